/*
 * Runs the host's start-up in a fixed order. performDeferredStartup loads the plug-in list, then
 * either schedules an audio restore or marks audio ready. evaluateGate opens only once both
 * plug-in lists and the audio session report ready. loadNextRack then hands the racks to loadRack
 * one at a time, with racksStarted and nextRack as the shared state. Each timer poll calls back
 * through a weak reference, so a destroyed sequence ends the chain.
 */
#include "host/StartupSequence.h"

#include "base/Utf8Text.h"

namespace
{
    using brennic::text;
}

StartupSequence::StartupSequence (PluginScanner& scannerToUse, AudioSession& audioSession, RackModel& rackModel,
                                  StatusSink& statusSink, int restoreDelayMs)
    : scanner (scannerToUse),
      audio (audioSession),
      racks (rackModel),
      status (statusSink),
      audioRestoreDelayMs (restoreDelayMs)
{
}

void StartupSequence::report (const juce::String& message, StatusColour colour) const
{
    status.showStatus (message, colour);
}

void StartupSequence::performDeferredStartup()
{
    deferredStartupDone = true;

    scanner.loadCacheOrScan();

    if (audio.savedSetup && audio.savedSetup().isNotEmpty())
    {
        report (text (u8"Восстановление настроек звука..."), StatusColour::amber);

        audio.restoreAfter (audioRestoreDelayMs);
        // The gate is not evaluated on this path, so a later evaluateGate call has to open it.
        return;
    }

    audio.markReady();
    report (text (u8"Выберите вход и выход в настройках звука"), StatusColour::amber);
    evaluateGate();
}

void StartupSequence::evaluateGate()
{
    // All four conditions must hold, and racksStarted turns every call after the first opening
    // into a no-op.
    if (racksStarted || ! scanner.isStartupPluginListReady() || ! scanner.isPluginListReady() || ! audio.isReady())
        return;

    racksStarted = true;
    nextRack = 0;
    loadNextRack();
}

void StartupSequence::loadNextRack()
{
    if (! racksStarted)
        return;

    const auto again = [this]
    {
        juce::Timer::callAfterDelay (rackPollMs, [safe = juce::WeakReference<StartupSequence> (this)]
        {
            if (auto* sequence = safe.get())
                sequence->loadNextRack();
        });
    };

    if (racks.anyLoading())
    {
        again();
        return;
    }

    while (nextRack < racks.getRackCount())
    {
        // The loop skips racks that are unloaded or have no plug-in, so each rack reaches loadRack
        // at most once. Once past the last rack, no further poll is scheduled.
        const auto rack = nextRack++;

        if (racks.isLoaded (rack) && racks.getPluginIdentifier (rack).isNotEmpty())
        {
            if (loadRack)
                loadRack (rack);

            again();
            return;
        }
    }
}
