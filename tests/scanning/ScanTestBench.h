#pragma once

#include "RecordingScanOwner.h"
#include "scanning/PluginScanner.h"
#include "support/TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

/** What the scanning tests share: an isolated HOME, a private temporary folder (so leftover
    result files can be seen), the real scanner and misbehaving bundles, and a stand-in scanner
    for documents the real one never writes.

    The stand-in is a shell script run as the scanner: for a bundle folder it sleeps for
    <bundle>/scan-delay seconds if that exists, copies <bundle>/scan-result.xml to the result
    path if that exists, and exits with <bundle>/scan-exit if that exists (else 0). Each run
    adds "start <bundle>" and "end <bundle>" lines to a log.
*/
class ScanTestBench : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    static juce::File realScanner()                         { return brennic::test::scannerExecutable(); }
    static juce::File brokenBundle (const juce::String& name);
    static juce::File zamBundle (const juce::String& name)  { return brennic::test::systemVst3Folder().getChildFile (name + ".vst3"); }

    /** The stand-in scanner script (written on first use). */
    juce::File standInScanner();

    /** A bundle folder <work>/plugins/<name>.vst3 for the stand-in to "inspect". */
    juce::File makeStandInBundle (const juce::String& name,
                                  const juce::String& resultDocument = {},
                                  double delaySeconds = 0.0,
                                  int exitCode = 0);

    /** A result document holding one "PLUGIN" element per description. */
    static juce::String resultDocument (const juce::Array<juce::PluginDescription>& plugins,
                                        const juce::String& error = {});
    static juce::PluginDescription description (const juce::String& name, const juce::String& file,
                                                int uniqueId, bool instrument = false);

    /** How many times the stand-in was started / has finished. */
    int standInStarts() const;
    int standInEnds() const;

    /** True when no scan result file or folder is left in the temporary folder. */
    bool temporaryFolderIsClean() const;

    /** Processes whose command line mentions text. */
    static int countProcessesMentioning (const juce::String& text);

    std::unique_ptr<PluginScanner> makeScanner (const juce::File& scanner, int timeLimitMs = 30000,
                                                PluginFolderWalk::Limits walkLimits = {});

    /** Runs the message loop until the file search is over and the inspection of the files
        has begun (its first status is shown); false on time-out. */
    static bool waitForInspection (const RecordingScanOwner& owner, int timeoutMs = 60000);

    /** Runs the message loop until the scan is over; false on time-out. */
    static bool waitForScanEnd (PluginScanner& scanner, int timeoutMs = 60000);

    juce::File settingsFile() const   { return home->getDataFolder().getChildFile ("settings.json"); }
    juce::File cacheFile() const      { return home->getDataFolder().getChildFile ("vst3-cache.xml"); }

    std::unique_ptr<brennic::test::ScopedTempHome> home;
    juce::File work, temporary;
    std::optional<std::string> previousTmpDir;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<RecordingScanOwner> owner;
};

namespace scan_texts
{
    inline juce::String ru (const char* utf8)   { return juce::String::fromUTF8 (utf8); }
}
