#include "SettingsWriterDocuments.h"
#include "host/SettingsCheckpoint.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>

using namespace brennic::test;

// A process saving settings over and over is killed at random moments, a few hundred times.
// After every kill the settings file, or failing that its backup, must hold one of the two
// documents being written: never nothing, never a mixture.
TEST (SettingsCrashSafety, KillingAWriterAtRandomMomentsNeverLosesTheSettings)
{
    ScopedTempHome home;
    const auto file = home.getDataFolder().getChildFile ("settings.json");
    const juce::String expected[] = { juce::JSON::toString (SettingsWriterDocuments::make (0)),
                                      juce::JSON::toString (SettingsWriterDocuments::make (1)) };

    ASSERT_TRUE (SettingsDocument::save (file, juce::JSON::parse (expected[0])).wasOk());

    // How long one save takes here: the kills are spread over a few saves' time.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (SettingsDocument::save (file, juce::JSON::parse (expected[0])).wasOk());
    const auto saveMs = (juce::Time::getMillisecondCounterHiRes() - started) / 4.0;
    const auto ready = file.getSiblingFile (file.getFileName() + ".ready");

    juce::Random random (20240613);
    int seen[2] = {}, fromBackup = 0;
    constexpr int kills = 300;

    for (int i = 0; i < kills; ++i)
    {
        ready.deleteFile();
        Process writer;
        ASSERT_TRUE (writer.start ({ BRENNIC_SETTINGS_WRITER, file.getFullPathName().toStdString() }));
        ASSERT_TRUE (waitUntil ([&] { return ready.existsAsFile() || ! writer.isRunning(); }, 10000, 1));

        juce::Thread::sleep (random.nextInt (juce::jmax (1, (int) (3.0 * saveMs))));
        writer.sendSignal (SIGKILL);
        const auto code = writer.waitForExit (10000);
        ASSERT_EQ (code, std::optional<int> (128 + SIGKILL)) << "the writer stopped by itself at kill " << i;

        const bool mainValid = ! SettingsCheckpoint::read (file).isVoid();
        fromBackup += mainValid ? 0 : 1;

        const auto text = juce::JSON::toString (SettingsCheckpoint::load (file));
        const int which = text == expected[0] ? 0 : (text == expected[1] ? 1 : -1);
        ASSERT_NE (which, -1) << "after kill " << i << " neither file holds a written document";
        ++seen[which];
    }

    // The kills did land while documents were being replaced.
    EXPECT_GT (seen[0], 0);
    EXPECT_GT (seen[1], 0);
 std::cout << "one save: " << saveMs << " ms; documents after kills: " << seen[0] << " / " << seen[1] << ", read from the backup: " << fromBackup << "\n";
}
