#pragma once

#include "host/AudioSession.h"
#include "host/RackModel.h"
#include "host/StatusSink.h"
#include "base/StatusColour.h"
#include "scanning/PluginScanner.h"

#include <juce_core/juce_core.h>
#include <functional>

/** Brennic's start-up after the window is up: the plug-in list (from the cache, or a scan), the
    audio set-up of last run, and then last run's racks.

    The first timer tick starts it (performDeferredStartup), so the window shows before any slow
    work. The racks begin to load only once the plug-in list and the audio set-up are settled
    (the gate), so every plug-in is created at the device's sample rate; they load one after
    another, since several plug-ins created at once slow each other down.

    Message thread only. */
class StartupSequence
{
public:
    /** Start-up rack loading looks again this often while a rack is still loading. */
    static constexpr int rackPollMs = 50;

    /** scanner, audio, racks and status must outlive the sequence. The first restore attempt
        comes audioRestoreDelayMs after the first tick (AudioSession::restoreAfter). */
    StartupSequence (PluginScanner& scanner, AudioSession& audio, RackModel& racks, StatusSink& status,
                     int audioRestoreDelayMs);

    /** Loads a rack's plug-in into both of its slots. */
    std::function<void (int rack)> loadRack;

    /** The first timer tick: plug-in list from the cache or a scan; audio restore. */
    void performDeferredStartup();
    bool isDeferredStartupDone() const noexcept   { return deferredStartupDone; }

    /** Begins loading last run's racks once the plug-in list and the audio set-up are settled. */
    void evaluateGate();
    /** Loads last run's racks one after another. */
    void loadNextRack();

private:
    void report (const juce::String& text, StatusColour colour) const;

    PluginScanner& scanner;
    AudioSession& audio;
    RackModel& racks;
    StatusSink& status;
    const int audioRestoreDelayMs;

    bool deferredStartupDone = false;
    bool racksStarted = false;
    int nextRack = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (StartupSequence)
    JUCE_DECLARE_NON_COPYABLE (StartupSequence)
};
