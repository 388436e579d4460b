#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>

using namespace brennic::test;

// The desktop's logout and `kill` end a program with SIGTERM, a terminal with SIGINT (Ctrl+C)
// or, when it is closed or the login session ends, SIGHUP. Brennic must then quit as from its
// close button: exit code 0, and the settings written on the way out (a fresh home has no
// settings file until the shutdown writes it).
TEST (ApplicationSignals, TermIntAndHupQuitCleanlyAndSaveTheSettings)
{
    XDisplay display (XDisplay::Kind::privateServer);
    ASSERT_TRUE (display.isAvailable());

    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE (signal);
        const ScopedTempFolder homeFolder ("signal-home");
        const auto& home = homeFolder.getFolder();
        ASSERT_TRUE (home.isDirectory());
        const auto data = home.getChildFile (".config/Velunor/Brennic");

        Process app;
        ASSERT_TRUE (app.start ({ appExecutable().getFullPathName().toStdString() },
                                { { "HOME", home.getFullPathName().toStdString() }, { "DISPLAY", display.getName() } },
                                home.getChildFile ("output.txt")));

        ASSERT_TRUE (waitUntil ([&] { return display.findWindows ("Velunor: Brennic", app.getPid()).size() == 1; }, 30000, 50));
        EXPECT_FALSE (data.getChildFile ("settings.json").existsAsFile());

        app.sendSignal (signal);
        EXPECT_EQ (app.waitForExit (30000), std::optional<int> (0)) << home.getChildFile ("output.txt").loadFileAsString();

        const auto settings = juce::JSON::parse (data.getChildFile ("settings.json").loadFileAsString());
        EXPECT_NE (settings.getDynamicObject(), nullptr);
        EXPECT_EQ (settings["racks"].size(), 3);
    }
}
