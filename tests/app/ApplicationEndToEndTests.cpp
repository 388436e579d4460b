#include "base/BrennicVersion.h"
#include "BridgeTestClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>
#include <iostream>

using namespace brennic::test;

namespace
{
    const juce::String windowTitle ("Velunor: Brennic");

    /** A temporary HOME for one run of the real Brennic: its settings, cache and log land inside. */
    struct AppHome
    {
        AppHome()
        {
            folder = testFolder().getNonexistentChildFile ("e2e", {}, false);
            folder.createDirectory();
        }

        ~AppHome() { if (::testing::Test::HasFailure()) { for (auto f : folder.findChildFiles (juce::File::findFiles, false, "*.txt")) std::cerr << f.getFileName() << ":\n" << f.loadFileAsString().removeCharacters ("\r") << "\n"; } folder.deleteRecursively(); }

        juce::File dataFolder() const { return folder.getChildFile (".config/Velunor/Brennic"); }

        std::map<std::string, std::string> environment (const XDisplay& display) const
        {
            return { { "HOME", folder.getFullPathName().toStdString() }, { "DISPLAY", display.getName() } };
        }

        bool start (Process& p, const XDisplay& display, const char* outputName = "brennic-output.txt") const
        {
            return p.start ({ appExecutable().getFullPathName().toStdString() }, environment (display),
                            folder.getChildFile (outputName));
        }

        juce::File folder;
    };

    /** The main windows of one process, once it shows exactly one (the display may be shared). */
    std::vector<unsigned long> waitForWindow (const XDisplay& display, const Process& app, int timeoutMs = 30000)
    {
        std::vector<unsigned long> windows;
        waitUntil ([&] { windows = display.findWindows (windowTitle, app.getPid()); return windows.size() == 1; }, timeoutMs, 50);
        return windows;
    }

    /** Presses the window's close button and returns the program's exit code. Under Xvfb with
        no window manager, JUCE's X11 layer occasionally drops a close request that arrives in
        the first moments after the window is mapped (a performer's click comes much later), so
        the request is repeated every second until the program has gone. */
    std::optional<int> closeAndWaitForExit (const XDisplay& display, unsigned long window, Process& app)
    {
        std::optional<int> code;
        waitUntil ([&] { display.requestClose (window); return (code = app.waitForExit (1000)).has_value(); }, 30000, 1);
        return code;
    }
}

TEST (ApplicationEndToEnd, OneInstancePerUserAndTheCloseButtonQuits)
{
    XDisplay display (XDisplay::Kind::privateServer);
    ASSERT_TRUE (display.isAvailable());
    AppHome home;

    Process first;
    ASSERT_TRUE (home.start (first, display));
    const auto windows = waitForWindow (display, first);
    ASSERT_EQ (windows.size(), 1u) << "the main window did not appear";
    const auto window = windows.front();

    const auto log = home.dataFolder().getChildFile ("brennic.log").loadFileAsString();
    EXPECT_TRUE (log.startsWith ("\r\n" + juce::String::repeatedString ("*", 58) + "\r\nBrennic " + juce::String (brennic::version) + "\r\nLog started: ")) << log;

    std::optional<std::pair<juce::Point<int>, juce::Point<int>>> limits;
    ASSERT_TRUE (waitUntil ([&] { limits = display.sizeLimits (window); return limits.has_value(); }, 10000, 20));
    EXPECT_EQ (limits->first, juce::Point<int> (1120, 384));
    EXPECT_EQ (limits->second, juce::Point<int> (1680, 900));

    // A second launch hands over to the first and ends; the first keeps its one window.
    Process second;
    ASSERT_TRUE (home.start (second, display, "second-output.txt"));
    EXPECT_EQ (second.waitForExit (30000), std::optional<int> (0));
    EXPECT_TRUE (first.isRunning());
    EXPECT_EQ (display.findWindows (windowTitle, first.getPid()), std::vector<unsigned long> { window });
    EXPECT_TRUE (display.findWindows (windowTitle, second.getPid()).empty());

    // The window's close button quits the program cleanly.
    EXPECT_EQ (closeAndWaitForExit (display, window, first), std::optional<int> (0));
}

TEST (ApplicationEndToEnd, AnotherUsersHomeRunsItsOwnInstance)
{
    XDisplay display (XDisplay::Kind::privateServer);
    ASSERT_TRUE (display.isAvailable());
    AppHome alice, bob;

    Process a, b;
    ASSERT_TRUE (alice.start (a, display));
    const auto aliceWindow = waitForWindow (display, a);
    ASSERT_EQ (aliceWindow.size(), 1u);
    ASSERT_TRUE (bob.start (b, display));
    const auto bobWindow = waitForWindow (display, b);
    ASSERT_EQ (bobWindow.size(), 1u);

    EXPECT_EQ (closeAndWaitForExit (display, aliceWindow.front(), a), std::optional<int> (0));
    EXPECT_EQ (closeAndWaitForExit (display, bobWindow.front(), b), std::optional<int> (0));
}

TEST (ApplicationEndToEnd, OpensAtTheSavedInterfaceScale)
{
    XDisplay display (XDisplay::Kind::privateServer);
    ASSERT_TRUE (display.isAvailable());

    struct Case { const char* settings; float scale; };
    const Case cases[] = { { R"({"interfaceScale": 2.0})", 1.15f }, { R"({"interfaceScale": 1.0})", 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.settings);
        AppHome home;
        home.dataFolder().createDirectory();
        home.dataFolder().getChildFile ("settings.json").replaceWithText (c.settings);

        Process app;
        ASSERT_TRUE (home.start (app, display));
        const auto windows = waitForWindow (display, app);
        ASSERT_EQ (windows.size(), 1u);

        // The window's content starts 1180 points wide; X sees it in physical pixels.
        std::optional<juce::Rectangle<int>> bounds;
        EXPECT_TRUE (waitUntil ([&] { bounds = display.geometry (windows.front()); return bounds && bounds->getWidth() > 1; }, 10000));
        ASSERT_TRUE (bounds.has_value());
        EXPECT_NEAR (bounds->getWidth(), 1180 * c.scale, 2.0);

        EXPECT_EQ (closeAndWaitForExit (display, windows.front(), app), std::optional<int> (0));
    }
}

// A settings file no lenient or recursive reader survives (100000 nested brackets) is a
// corrupt file: the program starts from the backup, or from the defaults when the backup is
// hostile too, and quits cleanly.
TEST (ApplicationEndToEnd, HostileSettingsFilesStartFromTheFallback)
{
    XDisplay display (XDisplay::Kind::privateServer);
    ASSERT_TRUE (display.isAvailable());

    const auto deep = "{\"interfaceScale\": 2.0, \"racks\": " + std::string (100000, '[') + std::string (100000, ']') + "}";
    std::string overlong = "{\"interfaceScale\": 2.0, \"racks\": ";
    for (int i = 0; i < 100000; ++i)
        overlong += "\xc1\x9b";
    overlong += "}";

    struct Case { const char* name; std::string backup; float scale; };
    const Case cases[] = {
        { "good backup",    R"({"interfaceScale": 2.0})", 1.15f },
        { "hostile backup", overlong,                     1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AppHome home;
        home.dataFolder().createDirectory();
        ASSERT_TRUE (home.dataFolder().getChildFile ("settings.json").replaceWithData (deep.data(), deep.size()));
        ASSERT_TRUE (home.dataFolder().getChildFile ("settings.json.bak").replaceWithData (c.backup.data(), c.backup.size()));

        Process app;
        ASSERT_TRUE (home.start (app, display));
        const auto windows = waitForWindow (display, app);
        ASSERT_EQ (windows.size(), 1u) << "Brennic did not start";

        std::optional<juce::Rectangle<int>> bounds;
        EXPECT_TRUE (waitUntil ([&] { bounds = display.geometry (windows.front()); return bounds && bounds->getWidth() > 1; }, 10000));
        ASSERT_TRUE (bounds.has_value());
        EXPECT_NEAR (bounds->getWidth(), 1180 * c.scale, 2.0);

        EXPECT_EQ (closeAndWaitForExit (display, windows.front(), app), std::optional<int> (0));
    }
}

// The lines that used to take the program down are answered as invalid, and the same
// connection is served right after each; every reply is strict JSON (BridgeTestClient checks).
TEST (ApplicationEndToEnd, HostileBridgeLinesAreRefusedAndTheProgramServesOn)
{
    XDisplay display (XDisplay::Kind::privateServer);
    ASSERT_TRUE (display.isAvailable());
    AppHome home;

    Process app;
    ASSERT_TRUE (home.start (app, display));
    const auto windows = waitForWindow (display, app);
    ASSERT_EQ (windows.size(), 1u);

    BridgeTestClient client;
    ASSERT_TRUE (client.connect (47621, 30000));

    std::string overlongBrackets = "{\"a\":";
    for (int i = 0; i < 100000; ++i)
        overlongBrackets += "\xc1\x9b";
    overlongBrackets += "}";

    const std::string lines[] = {
        overlongBrackets,
        "{\"a\":'\"', \"b\":" + std::string (200000, '[') + "}",
        "{\"a\":\"\xc0\xa2" + std::string (200000, '[') + "\xc0\xa2\"}",
        R"({"command":"status"} {"command":"ping"})",
        R"({"command":"status",})",
        "{'command':'status'}",
    };

    for (const auto& line : lines)
    {
        SCOPED_TRACE (line.substr (0, 30));
        const auto refused = client.request (line, 10000);
        EXPECT_FALSE ((bool) refused["ok"]);
        EXPECT_EQ (refused["error"].toString(), "invalid JSON request");

        const auto status = client.request (R"({"command":"status"})", 10000);
        EXPECT_TRUE ((bool) status["ok"]);
    }

    client.close();
    EXPECT_TRUE (app.isRunning());
    EXPECT_EQ (closeAndWaitForExit (display, windows.front(), app), std::optional<int> (0));
}
