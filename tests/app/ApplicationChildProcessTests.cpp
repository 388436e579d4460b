#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>
#include <iostream>
#include <set>
#include <unistd.h>

using namespace brennic::test;

// However Brennic ends during a plug-in scan (the close button, the desktop's SIGTERM, a
// SIGKILL or crash), its scanner must not outlive it: an orphan stuck in a hanging plug-in
// would run for ever, keep its private temporary folder, and (holding Brennic's descriptors)
// keep the bridge port from the next Brennic.

namespace
{
    constexpr int bridgePort = 47621;
    const juce::String windowTitle ("Velunor: Brennic");
    const juce::String scanFolderPrefix ("brennic-vst3-scan-");

    juce::File hangingBundle()   { return fixtureFolder().getChildFile ("broken/BrennicBrokenHang.vst3"); }

    /** Living processes whose command line mentions text (a zombie's is empty). */
    std::vector<int> processesMentioning (const juce::String& text)
    {
        std::vector<int> pids;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto name = entry.getFile().getFileName();

            if (! name.containsOnly ("0123456789"))
                continue;

            juce::MemoryBlock cmdline;

            if (! entry.getFile().getChildFile ("cmdline").loadFileAsData (cmdline))
                continue;

            juce::String arguments;

            for (size_t i = 0; i < cmdline.getSize(); ++i)
                arguments += juce::juce_wchar (cmdline[i] == 0 ? ' ' : (unsigned char) cmdline[i]);

            if (arguments.contains (text))
                pids.push_back (name.getIntValue());
        }

        return pids;
    }

    /** The processes holding a socket that listens on 127.0.0.1:port. */
    std::set<int> listenersOf (int port)
    {
        std::set<juce::String> inodes;
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/net/tcp").loadFileAsString());

        // "sl local_address rem_address st ... inode": the port in hex, state 0A is LISTEN.
        const auto local = "0100007F:" + juce::String::toHexString (port).toUpperCase().paddedLeft ('0', 4);

        for (const auto& line : lines)
        {
            juce::StringArray fields;
            fields.addTokens (line.trim(), " ", "");
            fields.removeEmptyStrings();

            if (fields.size() > 9 && fields[1] == local && fields[3] == "0A")
                inodes.insert ("socket:[" + fields[9] + "]");
        }

        std::set<int> pids;

        if (inodes.empty())
            return pids;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto name = entry.getFile().getFileName();

            if (! name.containsOnly ("0123456789"))
                continue;

            for (const auto& fd : entry.getFile().getChildFile ("fd").findChildFiles (juce::File::findFiles, false))
            {
                char target[128] = {};
                const auto length = ::readlink (fd.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);

                if (length > 0 && inodes.count (juce::String::fromUTF8 (target, (int) length)) > 0)
                    pids.insert (name.getIntValue());
            }
        }

        return pids;
    }

    juce::Array<juce::File> scanFolders (const juce::File& temporary)
    {
        return temporary.findChildFiles (juce::File::findDirectories, false, scanFolderPrefix + "*");
    }

    bool hasScanFolderOf (const juce::File& temporary, int pid)
    {
        for (const auto& folder : scanFolders (temporary))
            if (folder.getFileName().startsWith (scanFolderPrefix + juce::String (pid) + "-"))
                return true;

        return false;
    }

    struct EndCase
    {
        const char* label;
        std::function<void (Process&, const XDisplay&, unsigned long window)> end;
        bool cleansUpItself;   // false: the killed run's folder is removed by the next start
    };
}

TEST (ApplicationChildProcesses, EndingBrennicDuringAScanLeavesNothingBehind)
{
    XDisplay display (XDisplay::Kind::privateServer);
    ASSERT_TRUE (display.isAvailable());
    ASSERT_TRUE (hangingBundle().isDirectory()) << hangingBundle().getFullPathName();
    ASSERT_TRUE (listenersOf (bridgePort).empty()) << "another program holds the bridge port";

    const auto home = juce::File::createTempFile ("brennic-children");
    ASSERT_TRUE (home.createDirectory().wasOk());
    const auto temporary = home.getChildFile ("tmp");
    ASSERT_TRUE (temporary.createDirectory().wasOk());
    const auto data = home.getChildFile (".config/Velunor/Brennic");
    ASSERT_TRUE (data.createDirectory().wasOk());

    // No cache, so the start-up scans, and the hanging bundle is among the files it inspects.
    auto settings = std::make_unique<juce::DynamicObject>();
    settings->setProperty ("pluginFolders", juce::Array<juce::var> { hangingBundle().getFullPathName() });
    ASSERT_TRUE (data.getChildFile ("settings.json").replaceWithText (juce::JSON::toString (juce::var (settings.release()))));

    const std::map<std::string, std::string> environment { { "HOME", home.getFullPathName().toStdString() },
                                                           { "TMPDIR", temporary.getFullPathName().toStdString() },
                                                           { "DISPLAY", display.getName() } };

    const auto hangMarker = hangingBundle().getFullPathName();
    int killedPid = -1;
    int runs = 0;

    // Starts Brennic and checks what every start must find: the previous run's processes,
    // port and folders gone.
    const auto startBrennic = [&] (Process& app, unsigned long& window)
    {
        ASSERT_TRUE (app.start ({ appExecutable().getFullPathName().toStdString() }, environment,
                                home.getChildFile ("output-" + juce::String (++runs) + ".txt")));

        std::vector<unsigned long> windows;
        ASSERT_TRUE (waitUntil ([&] { windows = display.findWindows (windowTitle, app.getPid()); return windows.size() == 1; }, 30000, 50));
        window = windows.front();

        EXPECT_TRUE (waitUntil ([&] { return listenersOf (bridgePort) == std::set<int> { app.getPid() }; }, 10000, 20))
            << "the bridge port is not this Brennic's";

        if (killedPid > 0)
            EXPECT_FALSE (hasScanFolderOf (temporary, killedPid)) << "the killed run's scan folder is still there";
    };

    const std::vector<EndCase> cases {
        { "close button", [] (Process& app, const XDisplay& d, unsigned long window)
          {
              // Repeated: a close request in the window's first moments can be dropped under Xvfb.
              waitUntil ([&] { d.requestClose (window); return ! app.isRunning(); }, 30000, 1000);
          }, true },
        { "SIGTERM", [] (Process& app, const XDisplay&, unsigned long) { app.sendSignal (SIGTERM); }, true },
        { "SIGKILL", [] (Process& app, const XDisplay&, unsigned long) { app.sendSignal (SIGKILL); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Process app;
        unsigned long window = 0;
        startBrennic (app, window);

        if (::testing::Test::HasFatalFailure())
            break;

        const auto pid = app.getPid();
        ASSERT_TRUE (waitUntil ([&] { return processesMentioning (hangMarker).size() == 1; }, 120000, 20))
            << "the scan never reached the hanging plug-in";
        ASSERT_TRUE (hasScanFolderOf (temporary, pid));

        c.end (app, display, window);
        const auto exitCode = app.waitForExit (30000);
        ASSERT_TRUE (exitCode.has_value());
        EXPECT_EQ (*exitCode, c.cleansUpItself ? 0 : 128 + SIGKILL);

        EXPECT_TRUE (waitUntil ([&] { return processesMentioning (hangMarker).empty(); }, 1000, 10))
            << "the scanner outlived Brennic";

        if (c.cleansUpItself)
            EXPECT_TRUE (waitUntil ([&] { return scanFolders (temporary).isEmpty(); }, 1000, 10));
        else
            killedPid = pid;
    }

    // The start after the SIGKILL: the folder it left is gone and the port is the new run's.
    if (! ::testing::Test::HasFatalFailure())
    {
        Process next;
        unsigned long window = 0;
        startBrennic (next, window);
        next.sendSignal (SIGTERM);
        EXPECT_EQ (next.waitForExit (30000), std::optional<int> (0));
        EXPECT_TRUE (waitUntil ([&] { return processesMentioning (hangMarker).empty(); }, 1000, 10));
    }

    if (::testing::Test::HasFailure())
        for (const auto& f : home.findChildFiles (juce::File::findFiles, false, "output-*.txt"))
            std::cerr << f.getFileName() << ":\n" << f.loadFileAsString() << "\n";

    home.deleteRecursively();
}
