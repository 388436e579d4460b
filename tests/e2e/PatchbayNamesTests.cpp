#include "e2e/JackTestClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>
#include <map>
#include <set>
#include <sstream>

using namespace brennic::test;

// What a patchbay shows of the real Brennic on a JACK server of its own whose "system" client
// offers four capture and four playback channels: the client "Brennic", its ports named after
// what they carry (JUCE's names kept as aliases, so a connection made by the old name still
// works), only the stereo pair it uses connected, and two JACK clients of the test beside it
// under the names JUCE used to give every program.

namespace
{
    /** jack_lsp's listing: every port with the indented lines below it (its aliases with -A,
        its connections with -c). */
    std::map<std::string, std::set<std::string>> listPorts (const JackDummyServer& jack, const char* option)
    {
        std::map<std::string, std::set<std::string>> ports;
        const auto output = runAndCapture ({ "jack_lsp", option }, jack.environment());

        if (! output)
            return ports;

        std::istringstream lines (*output);
        std::string line, port;

        while (std::getline (lines, line))
        {
            if (line.empty())
                continue;

            if (line.front() == ' ' || line.front() == '\t')
                ports[port].insert (line.substr (line.find_first_not_of (" \t")));
            else
                ports[port = line];
        }

        return ports;
    }

    std::set<std::string> portsOf (const std::map<std::string, std::set<std::string>>& ports, const std::string& client)
    {
        std::set<std::string> names;

        for (const auto& [name, lines] : ports)
            if (name.rfind (client + ":", 0) == 0)
                names.insert (name);

        return names;
    }

    std::string describe (const std::map<std::string, std::set<std::string>>& ports)
    {
        std::string text;

        for (const auto& [name, lines] : ports)
        {
            text += name + "\n";

            for (const auto& line : lines)
                text += "   " + line + "\n";
        }

        return text;
    }

    juce::String settingsOnJack()
    {
        const juce::String audioState ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                       "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"\r\n"
                                       "             audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>\r\n");
        auto settings = std::make_unique<juce::DynamicObject>();
        settings->setProperty ("audioState", audioState);
        settings->setProperty ("rackCount", 1);
        return juce::JSON::toString (juce::var (settings.release()));
    }
}

TEST (PatchbayNames, BrennicNamesItsClientAndPortsAndOtherClientsKeepTheirs)
{
    XDisplay display { XDisplay::Kind::privateServer };
    ASSERT_TRUE (display.isAvailable());

    JackDummyServer jack { "brennic-patchbay-" + std::to_string (::getpid()), 48000, 256 };
    jack.setChannels (4, 4);
    ASSERT_TRUE (jack.start()) << "the JACK dummy server did not start";

    ScopedTempFolder home ("patchbay-home");
    const auto settingsFile = home.getFolder().getChildFile (".config/Velunor/Brennic/settings.json");
    ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (settingsFile.replaceWithText (settingsOnJack()));
    const auto output = home.getFolder().getChildFile ("brennic-output.txt");

    auto environment = jack.environment();
    environment["HOME"] = home.getFolder().getFullPathName().toStdString();
    environment["DISPLAY"] = display.getName();
    environment["JACK_NO_START_SERVER"] = "1";

    Process app;
    ASSERT_TRUE (app.start ({ appExecutable().getFullPathName().toStdString() }, environment, output));

    // Brennic reopens the saved device, and renames the ports of the pair it uses.
    const std::set<std::string> brennicPorts { "Brennic:guitar_in_left", "Brennic:guitar_in_right", "Brennic:in_3", "Brennic:in_4",
                                               "Brennic:main_out_left", "Brennic:main_out_right", "Brennic:out_3", "Brennic:out_4" };
    std::map<std::string, std::set<std::string>> aliases;
    ASSERT_TRUE (waitUntil ([&] { aliases = listPorts (jack, "-A"); return portsOf (aliases, "Brennic") == brennicPorts; }, 60000, 100))
        << describe (aliases) << output.loadFileAsString();

    // Two JACK clients of the test under the names JUCE gave Brennic and the next JUCE program:
    // both are free now, and each keeps its own.
    JackTestClient first, second;
    std::string error;
    ASSERT_TRUE (first.open (jack.getServerName(), "JUCEJack", {}, 0, error)) << error;
    ASSERT_TRUE (second.open (jack.getServerName(), "JUCEJack-01", {}, 0, error)) << error;
    ASSERT_TRUE (first.activate() && second.activate());

    // A connection made by JUCE's old port names still reaches the renamed ports.
    ASSERT_TRUE (first.connectTo ({ "Brennic:in_1" }, { "Brennic:out_1", "Brennic:out_2" }, error)) << error;

    aliases = listPorts (jack, "-A");
    const auto connections = listPorts (jack, "-c");

    std::set<std::string> clients;

    for (const auto& [name, lines] : connections)
        clients.insert (name.substr (0, name.find (':')));

    EXPECT_EQ (clients, (std::set<std::string> { "Brennic", "JUCEJack", "JUCEJack-01", "system" })) << describe (connections);
    EXPECT_EQ (portsOf (connections, "JUCEJack"), (std::set<std::string> { "JUCEJack:in_1", "JUCEJack:in_2", "JUCEJack:out" }));
    EXPECT_EQ (portsOf (connections, "JUCEJack-01"), (std::set<std::string> { "JUCEJack-01:in_1", "JUCEJack-01:in_2", "JUCEJack-01:out" }));

    // Each renamed port answers to JUCE's name as an alias; the unused channels keep theirs.
    const std::map<std::string, std::string> renamed { { "Brennic:guitar_in_left", "Brennic:in_1" }, { "Brennic:guitar_in_right", "Brennic:in_2" },
                                                       { "Brennic:main_out_left", "Brennic:out_1" }, { "Brennic:main_out_right", "Brennic:out_2" } };

    for (const auto& [port, alias] : renamed)
        EXPECT_EQ (aliases[port], (std::set<std::string> { alias })) << port << "\n" << describe (aliases);

    // Only the stereo pair Brennic uses is connected to the device, and the test's connections
    // made by the old names arrived at the renamed ports.
    const std::map<std::string, std::set<std::string>> expectedConnections {
        { "Brennic:guitar_in_left", { "system:capture_1", "JUCEJack:out" } },
        { "Brennic:guitar_in_right", { "system:capture_2" } },
        { "Brennic:main_out_left", { "system:playback_1", "JUCEJack:in_1" } },
        { "Brennic:main_out_right", { "system:playback_2", "JUCEJack:in_2" } },
        { "Brennic:in_3", {} }, { "Brennic:in_4", {} }, { "Brennic:out_3", {} }, { "Brennic:out_4", {} } };

    for (const auto& [port, expected] : expectedConnections)
        EXPECT_EQ (connections.count (port) ? connections.at (port) : std::set<std::string> { "(missing)" }, expected) << port;

    first.close();
    second.close();
    app.sendSignal (SIGTERM);
    EXPECT_EQ (app.waitForExit (30000), std::optional<int> (0)) << output.loadFileAsString();
}
