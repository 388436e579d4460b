#include "engine/KestrinAudioProcessor.h"
#include "host/RackModel.h"
#include "host/SettingsCheckpoint.h"
#include "host/SettingsLocation.h"
#include "host/SettingsStore.h"
#include "host/StatusSink.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

using namespace brennic::test;

namespace
{
    class RecordingStatus final : public StatusSink
    {
    public:
        void showStatus (const juce::String& text, StatusColour colour) override   { messages.push_back ({ text, colour }); }
        std::vector<std::pair<juce::String, StatusColour>> messages;
    };

    /** A store over a real engine (no device) and its own racks, in a private HOME, measuring time
        on a clock only the test moves. */
    class SettingsStoreTest : public ::testing::Test
    {
    protected:
        ScopedTempHome home;
        KestrinAudioProcessor engine;
        RackModel racks;
        RecordingStatus status;
        double nowMs = 1000.0;
        SettingsStore store { engine, racks, status, 2000.0, [this] { return nowMs; } };

        juce::File file() const   { return SettingsLocation::getSettingsFile(); }

        /** One timer tick at the given time. */
        void tickAt (double ms)
        {
            nowMs = ms;
            store.tick();
        }
    };
}

TEST_F (SettingsStoreTest, ABurstOfChangesIsWrittenOnceItPausesOrAtTheLatestDelay)
{
    // The first tick runs the parameter checkpoint, which writes nothing while no plug-in is loaded.
    tickAt (nowMs);
    ASSERT_EQ (store.getWriteCount(), 0);

    // One change: written saveQuietMs after it, not a millisecond before.
    const auto start = nowMs;
    store.saveSoon();
    tickAt (start + SettingsStore::saveQuietMs - 1.0);
    EXPECT_EQ (store.getWriteCount(), 0);
    tickAt (start + SettingsStore::saveQuietMs);
    EXPECT_EQ (store.getWriteCount(), 1);
    EXPECT_TRUE (file().existsAsFile());

    // A drag that never pauses for saveQuietMs: written saveLatestMs after its first step (all
    // of it within one checkpoint period, which would take a waiting change with it).
    const auto dragStart = nowMs + 100.0;
    const auto step = SettingsStore::saveQuietMs - 50.0;

    for (double t = dragStart; t < dragStart + SettingsStore::saveLatestMs; t += step)
    {
        nowMs = t;
        store.saveSoon();
        tickAt (t);
        EXPECT_EQ (store.getWriteCount(), 1) << "written during the drag at " << (t - dragStart) << " ms";
    }

    tickAt (dragStart + SettingsStore::saveLatestMs);
    EXPECT_EQ (store.getWriteCount(), 2);

    // An immediate save takes the waiting change with it; nothing is written twice.
    store.saveSoon();
    store.save (false);
    EXPECT_EQ (store.getWriteCount(), 3);
    tickAt (nowMs + SettingsStore::saveLatestMs);
    EXPECT_EQ (store.getWriteCount(), 3);
}

TEST_F (SettingsStoreTest, WhatTheFileSaysReachesTheEngineAndComesBackUnchanged)
{
    auto written = SettingsDocument();
    written.guitarGainDb = -12.5;
    written.inputMode = 2;
    written.muteInactiveRacks = false;
    written.preserveTails = false;
    written.maximumTailSeconds = 7.5;
    written.crossfadeMs = 120.0;
    written.bankCrossfadeMs = 12.0;
    written.interfaceScale = 1.15;
    written.pluginFolders = { "/opt/vst3" };
    written.audioState = "<DEVICESETUP deviceType=\"JACK\"/>";
    written.panicController = 64;
    written.tunerController = 65;
    written.tunerReferenceHz = 442.0;
    written.tempoBpm = 97.5;
    written.tapTempoCc = 80;
    written.midiClockPort = "Drums";
    written.pluginIsolation = false;
    written.rackCount = 2;
    written.racks[1].pluginIdentifier = "/plug-ins/Pass.vst3";
    written.racks[1].loaded = true;
    written.racks[1].pluginStates[0] = "c3RhdGU=";
    written.presetGainsDb["/plug-ins/Pass.vst3"].fill (0.0f);
    written.presetGainsDb["/plug-ins/Pass.vst3"][4] = -6.0f;
    ASSERT_TRUE (SettingsDocument::save (file(), written.toVar()).wasOk());

    const auto applied = store.load();
    ASSERT_TRUE (applied.has_value());

    // Every value went where it is kept (the engine, the racks, the store) and is read back from
    // there: the document built now is the one in the file.
    const auto now = store.currentSettings();
    EXPECT_EQ (juce::JSON::toString (now.toVar()), juce::JSON::toString (written.toVar()));
    EXPECT_EQ (racks.getRackCount(), 2);
    EXPECT_FLOAT_EQ (store.getPresetGain (1, 5), -6.0f);

    // A file that cannot be read leaves everything as it was.
    ASSERT_TRUE (file().replaceWithText ("{ not json"));
    ASSERT_TRUE (SettingsCheckpoint::backupFileFor (file()).deleteFile());
    EXPECT_FALSE (store.load().has_value());
    EXPECT_EQ (juce::JSON::toString (store.currentSettings().toVar()), juce::JSON::toString (written.toVar()));
}

TEST_F (SettingsStoreTest, AFailedWriteIsReportedAndRetriedByTheCheckpointUntilItWorks)
{
    // The settings folder is a file: nothing can be written into it.
    const auto folder = file().getParentDirectory();
    folder.getParentDirectory().createDirectory();
    folder.deleteRecursively();
    ASSERT_TRUE (folder.replaceWithText ("in the way"));

    store.save (false);
    EXPECT_TRUE (store.lastSaveFailed());
    EXPECT_FALSE (store.getLastSaveError().isEmpty());
    ASSERT_EQ (status.messages.size(), 1u);
    EXPECT_EQ (status.messages[0].first,
               juce::String::fromUTF8 (u8"Не удалось сохранить настройки Brennic: ") + store.getLastSaveError());
    EXPECT_EQ (status.messages[0].second, StatusColour::red);
    EXPECT_EQ (store.getWriteCount(), 0);

    // The way clears; the next checkpoint writes without another change.
    ASSERT_TRUE (folder.deleteFile());
    ASSERT_TRUE (folder.createDirectory());
    tickAt (nowMs + 2000.0);
    EXPECT_EQ (store.getWriteCount(), 1);
    EXPECT_FALSE (store.lastSaveFailed());
    EXPECT_TRUE (store.getLastSaveError().isEmpty());
    EXPECT_TRUE (file().existsAsFile());

    // While the device is being restored nothing is written at all.
    bool restoring = true;
    store.isWriteBlocked = [&restoring] { return restoring; };
    store.save (false);
    EXPECT_EQ (store.getWriteCount(), 1);
    restoring = false;
    store.save (false);
    EXPECT_EQ (store.getWriteCount(), 2);
}
