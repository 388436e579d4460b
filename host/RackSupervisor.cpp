#include "host/RackSupervisor.h"

#include "engine/PluginParameterJournal.h"
#include "base/Utf8Text.h"

namespace
{
    using brennic::text;

    juce::String rackTitle (int rack)   { return text (u8"Стойка ") + juce::String (rack + 1); }

    juce::String quoted (const juce::String& name)   { return text (u8"«") + name + text (u8"»"); }
}

RackSupervisor::RackSupervisor (KestrinAudioProcessor& engineToUse, RackModel& rackModel, StatusSink& statusSink,
                                std::function<double()> clockMs)
    : engine (engineToUse), racks (rackModel), status (statusSink), clock (std::move (clockMs))
{
}

RackSupervisor::~RackSupervisor()
{
    stopTimer();
}

void RackSupervisor::report (const juce::String& message, StatusColour colour) const
{
    status.showStatus (message, colour);
}

//==============================================================================
void RackSupervisor::watch (int rack, std::shared_ptr<RackConnection> connection)
{
    if (! brennic::isRack (rack))
        return;

    auto& watched = watchedRacks[(size_t) rack];
    watched = Watched();
    watched.policy = RackRestartPolicy (clock);

    if (connection == nullptr)
        return;

    watched.pluginName = connection->getPluginName();
    watched.connection = std::move (connection);
    watched.state = RackState::playing;

    // What the slots were loaded with is what the checkpoint holds now.
    for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
    {
        watched.checkpointRevision[(size_t) slot] = racks.getSavedRevision (brennic::slotIndex (rack, slot));
        watched.programAtCheckpoint[(size_t) slot] = engine.programOf (rack, slot);
    }

    if (! isTimerRunning())
        startTimer (pollIntervalMs);
}

RackSupervisor::RackState RackSupervisor::getState (int rack) const
{
    return brennic::isRack (rack) ? watchedRacks[(size_t) rack].state : RackState::notIsolated;
}

bool RackSupervisor::isAnswering (int rack) const
{
    const auto state = getState (rack);
    return state == RackState::notIsolated || state == RackState::playing;
}

RackConnection* RackSupervisor::getConnection (int rack) const
{
    return brennic::isRack (rack) ? watchedRacks[(size_t) rack].connection.get() : nullptr;
}

//==============================================================================
void RackSupervisor::poll()
{
    bool anyWatched = false;

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& watched = watchedRacks[(size_t) rack];

        if (watched.connection == nullptr)
            continue;

        // The engine destroyed both proxies: the rack was unloaded, removed or loaded anew. Letting
        // go of the connection ends its process.
        if (watched.connection->getSlotInstance (0) == nullptr && watched.connection->getSlotInstance (1) == nullptr)
        {
            watched = Watched();
            continue;
        }

        anyWatched = true;

        switch (watched.state)
        {
            case RackState::playing:
            {
                const auto failure = watched.connection->poll();

                if (failure == RackConnection::Failure::crashed)
                    handleFailure (rack, watched, "crashed (" + watched.connection->getLastEnding().describe() + ")", text (u8"упал"));
                else if (failure == RackConnection::Failure::hung)
                    handleFailure (rack, watched, "hung (no answer within its limit)", text (u8"завис"));
                else
                    followCheckpoint (rack, watched);

                break;
            }

            case RackState::restarting:
                restart (rack, watched);
                break;

            case RackState::down:
            case RackState::notIsolated:
                break;
        }
    }

    if (! anyWatched)
        stopTimer();
}

void RackSupervisor::followCheckpoint (int rack, Watched& watched)
{
    for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
    {
        const auto revision = racks.getSavedRevision (brennic::slotIndex (rack, slot));

        if (revision != watched.checkpointRevision[(size_t) slot])
        {
            watched.checkpointRevision[(size_t) slot] = revision;
            watched.programAtCheckpoint[(size_t) slot] = engine.programOf (rack, slot);
        }
    }
}

void RackSupervisor::handleFailure (int rack, Watched& watched, const juce::String& howItEnded, const juce::String& whatHappened)
{
    juce::Logger::writeToLog ("Rack " + juce::String (rack + 1) + ": plug-in \"" + watched.pluginName + "\" " + howItEnded);

    if (watched.policy.recordFailure() == RackRestartPolicy::Decision::stayDown)
    {
        watched.connection->stop();
        watched.state = RackState::down;

        juce::Logger::writeToLog ("Rack " + juce::String (rack + 1) + ": " + juce::String (RackRestartPolicy::failuresToStayDown)
                                  + " failures within a minute, the rack stays down until it is loaded again");
        report (rackTitle (rack) + text (u8" выключена: плагин ") + quoted (watched.pluginName)
                    + text (u8" сбоит снова и снова. Выгрузите и загрузите стойку заново"),
                StatusColour::red);
        return;
    }

    // The restart follows on the next poll, so the amber message is on screen while it runs.
    watched.state = RackState::restarting;
    report (rackTitle (rack) + text (u8": плагин ") + quoted (watched.pluginName) + " " + whatHappened + text (u8" — перезапуск…"),
            StatusColour::amber);
}

void RackSupervisor::restart (int rack, Watched& watched)
{
    // The states the checkpoint saved last, and the program each slot plays now (the engine's
    // programs are 1..128, 0 for none; the process takes the plug-in's 0-based index).
    std::array<RackConnection::SlotRestore, 2> slots;

    for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
    {
        auto& restore = slots[(size_t) slot];
        const auto& saved = racks.getSlotState (brennic::slotIndex (rack, slot));

        if (saved.isNotEmpty() && ! restore.state.fromBase64Encoding (saved))
            restore.state.reset();

        const auto program = engine.programOf (rack, slot);
        restore.program = program >= 1 ? program - 1 : -1;
    }

    juce::String error;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    if (! watched.connection->restart (slots, error))
    {
        handleFailure (rack, watched, "could not be started again: " + error, text (u8"не запустился снова (") + error + ")");
        return;
    }

    restoreSnapshots (rack, watched);
    watched.state = RackState::playing;

    juce::Logger::writeToLog ("Rack " + juce::String (rack + 1) + ": plug-in \"" + watched.pluginName + "\" restarted in "
                              + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started)) + " ms");
    report (rackTitle (rack) + text (u8": плагин ") + quoted (watched.pluginName) + text (u8" перезапущен, стойка снова играет"),
            StatusColour::green);
}

void RackSupervisor::restoreSnapshots (int rack, Watched& watched)
{
    for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
    {
        // The saved state is the slot's last full capture; the snapshot holds the knob turns the
        // checkpoint wrote since. They were turned on the program the slot had when the snapshot
        // was written. If the slot has moved to another program since, that program (set by the
        // restart) is what the performer chose last, and putting the older program's values over
        // it would play neither; so the snapshot goes back only onto the program it was taken on.
        if (engine.programOf (rack, slot) != watched.programAtCheckpoint[(size_t) slot])
            continue;

        auto* proxy = watched.connection->getSlotInstance (slot);
        const auto i = brennic::slotIndex (rack, slot);
        const auto& snapshot = racks.getSlotParameters (i);

        if (proxy == nullptr || snapshot.isVoid())
            continue;

        // Under the engine's configuration lock, so the slot cannot be exchanged meanwhile.
        engine.withPluginInstance (rack, slot, [&] (juce::AudioPluginInstance& instance)
        {
            if (&instance == proxy && PluginParameterJournal::applySnapshot (instance, snapshot, racks.getPluginIdentifier (rack)))
                juce::Logger::writeToLog ("Rack " + juce::String (rack + 1) + ": the parameter snapshot of slot "
                                          + juce::String (slot == 0 ? "A" : "B") + " no longer fits the restarted plug-in");
        });
    }
}
