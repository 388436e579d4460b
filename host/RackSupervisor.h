#pragma once

#include "engine/EngineLimits.h"
#include "engine/KestrinAudioProcessor.h"
#include "host/RackModel.h"
#include "host/RackRestartPolicy.h"
#include "host/StatusSink.h"
#include "rackhost/RackConnection.h"

#include <juce_events/juce_events.h>
#include <array>
#include <functional>
#include <memory>

/** Watches the racks whose plug-in runs in a process of its own, and brings a rack back when its
    plug-in crashed or hung.

    SlotLoader hands it each rack's connection once both slots play through it; this keeps the
    connection (shared with the two proxies the engine holds) and polls it on a timer of its own.
    When the process died or hung it logs which plug-in and how it ended, shows an amber status,
    and restarts the process on the next poll with the states the settings checkpoint saved last
    (RackModel) and each slot's current program, then puts back each slot's parameter snapshot.
    RackRestartPolicy decides when a rack that keeps failing stays down instead: its process is
    ended, the rack is silent and the status is red until the performer loads the rack again.

    Nothing else stops meanwhile: the engine keeps running the other racks and the backing track
    (the proxies of the failed rack play silence), and the bridge keeps answering.

    A rack is forgotten (and its process ended, unless a proxy still holds it) once neither slot
    holds one of its proxies any more: unloaded, removed, or replaced by another load.

    Message thread only. */
class RackSupervisor final : private juce::Timer
{
public:
    /** How often every watched rack is polled. A crash is seen within this, and the restart
        follows one poll later, after the amber status was shown. */
    static constexpr int pollIntervalMs = 50;

    /** What a rack's process does, as the window and the bridge tell it. */
    enum class RackState
    {
        notIsolated,   ///< no process is watched for the rack (in-process, or not loaded)
        playing,       ///< the process runs and answers
        restarting,    ///< it failed; the restart is due or under way
        down           ///< it failed too often and stays silent until the rack is loaded again
    };

    /** engine, racks and status must outlive the supervisor. clockMs feeds the restart policy
        (juce::Time::getMillisecondCounterHiRes when empty). */
    RackSupervisor (KestrinAudioProcessor& engine, RackModel& racks, StatusSink& status,
                    std::function<double()> clockMs = {});
    ~RackSupervisor() override;

    /** The rack now plays through connection (both slots hold its proxies). It is watched from
        now on with no failures counted: loading a rack again is the manual reload of one that
        stayed down. A connection watched before for the rack is let go. */
    void watch (int rack, std::shared_ptr<RackConnection> connection);

    RackState getState (int rack) const;

    /** False while the rack's process failed, restarts or stays down; true otherwise (in-process
        racks included). */
    bool isAnswering (int rack) const;

    /** The rack's watched connection, or nullptr. */
    RackConnection* getConnection (int rack) const;

    /** One poll of every watched rack (the timer calls it; tests may too). */
    void poll();

private:
    struct Watched
    {
        std::shared_ptr<RackConnection> connection;
        RackState state = RackState::notIsolated;
        RackRestartPolicy policy;
        juce::String pluginName;
        /** Per slot: the snapshot revision the checkpoint had written when last looked at, and the
            slot's program at that moment (see restore()). */
        std::array<juce::int64, brennic::slotsPerRack> checkpointRevision {};
        std::array<int, brennic::slotsPerRack> programAtCheckpoint {};
    };

    void timerCallback() override   { poll(); }

    void followCheckpoint (int rack, Watched& watched);
    /** howItEnded for the log, whatHappened for the status line. */
    void handleFailure (int rack, Watched& watched, const juce::String& howItEnded, const juce::String& whatHappened);
    void restart (int rack, Watched& watched);
    void restoreSnapshots (int rack, Watched& watched);
    void report (const juce::String& text, StatusColour colour) const;

    KestrinAudioProcessor& engine;
    RackModel& racks;
    StatusSink& status;
    const std::function<double()> clock;

    std::array<Watched, brennic::numRacks> watchedRacks;

    JUCE_DECLARE_NON_COPYABLE (RackSupervisor)
};
