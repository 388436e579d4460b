#include "host/AudioSession.h"
#include "host/RackModel.h"
#include "host/StartupSequence.h"
#include "host/StatusSink.h"
#include "scanning/PluginCache.h"
#include "scanning/PluginScanner.h"
#include "support/TestPlugins.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <functional>
#include <vector>

using namespace brennic::test;

namespace
{
    /** The window's side of the scanner: a settings file in the test's HOME, nothing else. */
    class QuietScanOwner final : public PluginScanOwner
    {
    public:
        explicit QuietScanOwner (juce::File file) : settingsFile (std::move (file)) {}

        void setScanStatus (const juce::String&, StatusColour) override   {}
        juce::File getSettingsFile() override                             { return settingsFile; }
        juce::StringArray getPluginFolders() override                     { return {}; }
        void setPluginFolders (const juce::StringArray&) override         {}
        void saveSettings() override                                      {}
        juce::String getRackPluginIdentifier (int) override               { return {}; }
        void setRackPluginChoices (int, const juce::StringArray&, int) override {}
        void setRackLoadButtonEnabled (int, bool) override                {}
        void startupPluginListApplied() override                          { ++listsApplied; }

        juce::File settingsFile;
        int listsApplied = 0;
    };

    class RecordingStatus final : public StatusSink
    {
    public:
        void showStatus (const juce::String& text, StatusColour) override   { texts.add (text); }
        juce::StringArray texts;
    };

    /** A start-up over a real plug-in scanner (its cache holds the fixture effect, so no scan
        runs) and a real audio session whose restore attempts the test holds back: the audio
        set-up is settled only when the test says so. */
    class StartupSequenceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            const auto plugins = describeVst3 (fixtureBundle ("BrennicFixturePass"));
            ASSERT_FALSE (plugins.isEmpty());
            plugin = *plugins[0];
            ASSERT_TRUE (PluginCache::write (PluginCache::getCacheFile (owner.settingsFile), { plugin }));

            formats.addFormat (new juce::VST3PluginFormat());
            audio.savedSetup = [this] { return savedAudioSetup; };
            startup.loadRack = [this] (int rack) { loads.push_back (rack); racks.setLoading (rack, true); };
        }

        /** A rack as last run left it: loaded with the fixture, or holding nothing. */
        void lastRun (std::initializer_list<bool> loadedRacks)
        {
            int rack = 0;

            for (const auto loaded : loadedRacks)
            {
                if (rack > 0)
                    racks.addRack();

                if (loaded)
                {
                    racks.setPluginIdentifier (rack, plugin.fileOrIdentifier);
                    racks.setLoaded (rack, true);
                }

                ++rack;
            }
        }

        /** The loader finished the rack the sequence asked for last. */
        void finishLoad()   { racks.setLoading (loads.back(), false); }

        ScopedTempHome home;
        juce::PluginDescription plugin;
        QuietScanOwner owner { home.getDataFolder().getChildFile ("settings.json") };
        juce::AudioPluginFormatManager formats;
        PluginScanner scanner { owner, formats };
        RecordingStatus status;
        juce::String savedAudioSetup;
        std::vector<std::function<void()>> heldRestores;
        AudioSession audio { status, 750, [this] (int, std::function<void()> call) { heldRestores.push_back (std::move (call)); } };
        RackModel racks;
        StartupSequence startup { scanner, audio, racks, status, 100 };
        std::vector<int> loads;
    };
}

TEST_F (StartupSequenceTest, LastRunsRacksLoadOneAfterAnotherOnceTheListAndTheAudioAreSettled)
{
    lastRun ({ true, false, true });
    savedAudioSetup = "<DEVICESETUP deviceType=\"JACK\"/>";

    startup.performDeferredStartup();

    // The plug-in list came from the cache at once; the audio restore is still waiting.
    EXPECT_TRUE (scanner.isPluginListReady());
    EXPECT_EQ (owner.listsApplied, 1);
    EXPECT_EQ (heldRestores.size(), 1u);
    EXPECT_FALSE (audio.isReady());
    EXPECT_TRUE (status.texts.contains (juce::String::fromUTF8 (u8"Восстановление настроек звука...")));

    startup.evaluateGate();
    pumpMessagesFor (3 * StartupSequence::rackPollMs);
    EXPECT_TRUE (loads.empty()) << "a rack loaded before the audio set-up was settled";

    // The audio set-up settles: the first loaded rack goes, and only it, while it loads.
    audio.markReady();
    startup.evaluateGate();
    ASSERT_EQ (loads, std::vector<int> { 0 });
    pumpMessagesFor (3 * StartupSequence::rackPollMs);
    EXPECT_EQ (loads, std::vector<int> { 0 }) << "the next rack started while the first was loading";

    // Once it is done the next loaded rack follows; rack 2, which held nothing, is skipped.
    finishLoad();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return loads.size() == 2; }, 2000));
    EXPECT_EQ (loads, (std::vector<int> { 0, 2 }));

    // The gate opens once per run.
    finishLoad();
    startup.evaluateGate();
    pumpMessagesFor (3 * StartupSequence::rackPollMs);
    EXPECT_EQ (loads, (std::vector<int> { 0, 2 }));
}

TEST_F (StartupSequenceTest, WithoutASavedDeviceTheRacksLoadAtOnceAndThePerformerIsAskedForOne)
{
    lastRun ({ true });

    startup.performDeferredStartup();

    EXPECT_TRUE (heldRestores.empty()) << "nothing to restore";
    EXPECT_TRUE (audio.isReady());
    EXPECT_EQ (loads, std::vector<int> { 0 });
    EXPECT_EQ (status.texts[status.texts.size() - 1], juce::String::fromUTF8 (u8"Выберите вход и выход в настройках звука"));
}
