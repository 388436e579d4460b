#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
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

    /** The numeric entries of a /proc folder (processes, or a process's descriptors). */
    std::vector<std::string> numericEntries (const std::string& folder)
    {
        std::vector<std::string> names;

        if (auto* dir = ::opendir (folder.c_str()))
        {
            while (auto* entry = ::readdir (dir))
                if (juce::String (entry->d_name).containsOnly ("0123456789"))
                    names.emplace_back (entry->d_name);

            ::closedir (dir);
        }

        return names;
    }

    /** Living processes whose command line mentions text (a zombie's is empty). */
    std::vector<int> processesMentioning (const juce::String& text)
    {
        std::vector<int> pids;

        for (const auto& pid : numericEntries ("/proc"))
        {
            // Read with plain read(): a process that ends between the listing and the read
            // answers ESRCH, which is "nothing to say", not an error of the test.
            std::string arguments;
            const int descriptor = ::open (("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);

            if (descriptor >= 0)
            {
                char chunk[4096];
                ssize_t got;

                while ((got = ::read (descriptor, chunk, sizeof (chunk))) > 0)
                    arguments.append (chunk, (size_t) got);

                ::close (descriptor);
            }

            for (auto& c : arguments)
                if (c == 0)
                    c = ' ';

            if (juce::String::fromUTF8 (arguments.data(), (int) arguments.size()).contains (text))
                pids.push_back (std::stoi (pid));
        }

        return pids;
    }

    /** The processes holding a socket that listens on 127.0.0.1:port. */
    std::set<int> listenersOf (int port)
    {
        std::set<std::string> inodes;
        std::ifstream table ("/proc/net/tcp");
        std::string line;

        // "sl local_address rem_address st ... inode": the port in hex, state 0A is LISTEN.
        const auto local = ("0100007F:" + juce::String::toHexString (port).toUpperCase().paddedLeft ('0', 4)).toStdString();

        while (std::getline (table, line))
        {
            juce::StringArray fields;
            fields.addTokens (juce::String (line).trim(), " ", "");
            fields.removeEmptyStrings();

            if (fields.size() > 9 && fields[1].toStdString() == local && fields[3] == "0A")
                inodes.insert ("socket:[" + fields[9].toStdString() + "]");
        }

        std::set<int> pids;

        if (inodes.empty())
            return pids;

        for (const auto& pid : numericEntries ("/proc"))
        {
            const auto folder = "/proc/" + pid + "/fd";

            for (const auto& fd : numericEntries (folder))
            {
                char target[128] = {};
                const auto length = ::readlink ((folder + "/" + fd).c_str(), target, sizeof (target) - 1);

                if (length > 0 && inodes.count (std::string (target, (size_t) length)) > 0)
                    pids.insert (std::stoi (pid));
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

    // A copy of the hanging bundle of this test's own: other tests scan the fixture's copy at
    // the same time, and the scanner is recognised by the bundle's path on its command line.
    const auto bundle = home.getChildFile ("plugins/BrennicBrokenHang.vst3");
    ASSERT_TRUE (hangingBundle().copyDirectoryTo (bundle));

    // No cache, so the start-up scans, and the hanging bundle is among the files it inspects.
    auto settings = std::make_unique<juce::DynamicObject>();
    settings->setProperty ("pluginFolders", juce::Array<juce::var> { bundle.getFullPathName() });
    ASSERT_TRUE (data.getChildFile ("settings.json").replaceWithText (juce::JSON::toString (juce::var (settings.release()))));

    const std::map<std::string, std::string> environment { { "HOME", home.getFullPathName().toStdString() },
                                                           { "TMPDIR", temporary.getFullPathName().toStdString() },
                                                           { "DISPLAY", display.getName() } };

    const auto hangMarker = bundle.getFullPathName();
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
        {
            EXPECT_FALSE (hasScanFolderOf (temporary, killedPid)) << "the killed run's scan folder is still there";
        }
    };

    const std::vector<EndCase> cases {
        { "close button", [] (Process& app, const XDisplay& d, unsigned long window)
          {
              // Repeated: a close request in the window's first moments can be dropped under Xvfb.
              waitUntil ([&] { d.requestClose (window); return app.waitForExit (1000).has_value(); }, 30000, 1);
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
