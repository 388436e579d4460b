// The time limits, periods and settings Brennic ships with, read where the product takes them
// from. The other tests pass shorter limits so they stay fast, and each would still pass if a
// shipped default were wrong (a bridge that drops a quiet client after 6 s instead of a minute,
// a scan that kills a slow plug-in early); this table holds each default to the figure the
// performer was promised, written as it was promised.

#include "power/StagePowerController.h"
#include "bridge/KestrinServer.h"
#include "bridge/PreparedSlotWait.h"
#include "engine/KestrinAudioProcessor.h"
#include "engine/TailDetector.h"
#include "host/AudioSession.h"
#include "host/MainComponent.h"
#include "host/MidiRouter.h"
#include "host/RackModel.h"
#include "host/RackRestartPolicy.h"
#include "host/RackSupervisor.h"
#include "host/SettingsDocument.h"
#include "host/SettingsStore.h"
#include "host/StatusSink.h"
#include "scanning/IsolatedPluginScan.h"
#include "scanning/PluginScanner.h"

#include <gtest/gtest.h>

namespace
{
    /** The store only reports a failed write; nothing is written here. */
    struct NoStatus final : StatusSink
    {
        void showStatus (const juce::String&, StatusColour) override {}
    };

    struct ShippedDefault
    {
        const char* what;
        double shipped;
        double promised;
    };
}

TEST (ShippedDefaults, EveryTimeLimitPeriodAndSettingIsTheOnePromised)
{
    const MainComponent::Options host;
    const PluginScanner::Options scanner;
    const SettingsDocument settings;
    KestrinAudioProcessor engine;
    RackModel racks;
    NoStatus status;
    const SettingsStore store (engine, racks, status, host.checkpointIntervalMs, {});

    const ShippedDefault defaults[] {
        // The bridge (milliseconds).
        { "a bridge client silent this long is disconnected", KestrinServer::defaultIdleTimeoutMs, 60000 },
        { "one wait for bridge input", KestrinServer::readinessWaitMs, 250 },
        { "a prepared preset settles by default", PreparedSlotWait::defaultSettleMs, 250 },
        { "a prepared preset settles at most", PreparedSlotWait::maximumSettleMs, 250 },

        // The plug-in scan (milliseconds).
        { "the scanner may take this long for one file", IsolatedPluginScan::defaultTimeLimitMs, 30000 },
        { "the host's scanner time limit", (double) scanner.timeLimitMs, 30000 },

        // The host controller (milliseconds, attempts).
        { "the main timer's period", MainComponent::timerIntervalMs, 100 },
        { "the first audio restore comes after the first tick by", (double) host.audioRestoreDelayMs, 100 },
        { "a failed audio restore is tried again after", (double) host.audioRestoreRetryMs, 750 },
        { "audio restore attempts in all", AudioSession::restoreAttemptLimit, 5 },
        { "the parameter checkpoint's period", host.checkpointIntervalMs, 2000 },
        { "a MIDI program change is crossfaded to no earlier than", MidiRouter::midiSwitchDelayMs, 250 },
        { "stage power protection is tried again after a failure", host.stagePowerRetryDelayMs, 5000 },

        // The rack processes (milliseconds, failures).
        { "a rack that misses every block this long is taken for hung", (double) host.rackHost.hangLimitMs, 500 },
        { "the racks' processes are looked at every", RackSupervisor::pollIntervalMs, 50 },
        { "failures that keep a rack down", RackRestartPolicy::failuresToStayDown, 3 },
        { "within", RackRestartPolicy::windowMs, 60000 },
        { "plug-in isolation (settings file, 1 = on)", settings.pluginIsolation ? 1.0 : 0.0, 1 },
        { "plug-in isolation (host, before the file is read)", store.getPluginIsolation() ? 1.0 : 0.0, 1 },

        // The settings a fresh installation plays with (milliseconds, seconds).
        { "the A/B crossfade (settings file)", settings.crossfadeMs, 60 },
        { "the A/B crossfade (host, before the file is read)", store.getCrossfadeMs(), 60 },
        { "the bank crossfade (settings file)", settings.bankCrossfadeMs, 6 },
        { "the bank crossfade (host, before the file is read)", store.getBankCrossfadeMs(), 6 },
        { "the longest tail kept (settings)", settings.maximumTailSeconds, 3 },
        { "the longest tail kept (engine)", engine.getTailLengthSeconds(), 3 },
        { "a tail is over after this long below -70 dBFS", TailDetector::silenceHoldSeconds, 0.4 },
    };

    for (const auto& entry : defaults)
        EXPECT_EQ (entry.shipped, entry.promised) << entry.what;
}
