#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>

using namespace brennic::test;

// On a machine without an ALSA sequencer (no sound hardware, or its module not loaded) every
// look at the MIDI device list used to make the ALSA library print an error line on the standard
// error stream, twice a second for as long as Brennic ran. The log says it once instead.
TEST (ApplicationAlsaNoise, WithoutASequencerTheMidiDeviceChecksPrintNothing)
{
    if (juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "this machine has an ALSA sequencer; the case is a machine without one";

    XDisplay display (XDisplay::Kind::privateServer);
    ASSERT_TRUE (display.isAvailable());
    const auto home = juce::File::createTempFile ("brennic-alsa-noise");
    ASSERT_TRUE (home.createDirectory().wasOk());
    const auto output = home.getChildFile ("output.txt");
    const auto log = home.getChildFile (".config/Velunor/Brennic/brennic.log");

    Process app;
    ASSERT_TRUE (app.start ({ appExecutable().getFullPathName().toStdString() },
                            { { "HOME", home.getFullPathName().toStdString() }, { "DISPLAY", display.getName() } },
                            output));
    ASSERT_TRUE (waitUntil ([&] { return display.findWindows ("Velunor: Brennic", app.getPid()).size() == 1; }, 30000, 50));

    // The first look at the device list is logged; the device list is looked at every 500 ms
    // after that, so four seconds hold several more. The ALSA library's own error lines start
    // with "ALSA lib"; a second one ends the wait early. (A Debug build echoes each log line on
    // the standard error stream, so the one log line may show there too.)
    const auto missingSequencer = juce::String ("no ALSA sequencer");
    EXPECT_TRUE (waitUntil ([&] { return log.loadFileAsString().contains (missingSequencer); }, 10000, 50)) << log.loadFileAsString();

    const auto alsaLines = [&]
    {
        juce::StringArray lines, found;
        lines.addLines (output.loadFileAsString());

        for (const auto& line : lines)
            if (line.containsIgnoreCase ("alsa"))
                found.add (line);

        return found;
    };

    const auto libraryLines = [&]
    {
        int count = 0;

        for (const auto& line : alsaLines())
            count += line.contains ("ALSA lib") ? 1 : 0;

        return count;
    };

    EXPECT_FALSE (waitUntil ([&] { return libraryLines() > 1; }, 4000, 100)) << output.loadFileAsString();

    app.sendSignal (SIGTERM);
    EXPECT_EQ (app.waitForExit (30000), std::optional<int> (0));
    EXPECT_EQ (libraryLines(), 0) << output.loadFileAsString();
    EXPECT_LE (alsaLines().size(), 1) << output.loadFileAsString();

    // Said once, not every half second.
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());
    int mentions = 0;

    for (const auto& line : lines)
        mentions += line.contains (missingSequencer) ? 1 : 0;

    EXPECT_EQ (mentions, 1) << log.loadFileAsString();

    if (! ::testing::Test::HasFailure())
        home.deleteRecursively();
}
