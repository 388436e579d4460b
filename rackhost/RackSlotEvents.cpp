/*
 * Watches one plug-in and turns its parameter moves and reported changes into "parameter" and
 * "changed" event objects for a slot. The listener callbacks only store into atomics: a
 * per-parameter value and dirty flag, an anyDirty flag and a bitmask of change kinds. collect
 * drains them, giving one event per dirty parameter with its latest value, then a single "changed"
 * event that merges every kind seen since the last call. attach sizes the arrays from the
 * plug-in's parameter count and must come before collect yields anything.
 */
#include "rackhost/RackSlotEvents.h"

RackSlotEvents::RackSlotEvents (int slotIndex)
    : slot (slotIndex)
{
}

RackSlotEvents::~RackSlotEvents()
{
    detach();
}

void RackSlotEvents::attach (juce::AudioPluginInstance& pluginToWatch)
{
    // Detaching first means a second attach never leaves this listener registered on two plug-ins.
    detach();
    numParameters = pluginToWatch.getParameters().size();
    values = std::make_unique<std::atomic<float>[]> ((size_t) numParameters);
    dirty = std::make_unique<std::atomic<bool>[]> ((size_t) numParameters);

    for (int i = 0; i < numParameters; ++i)
    {
        values[(size_t) i] = 0.0f;
        dirty[(size_t) i] = false;
    }

    plugin = &pluginToWatch;
    plugin->addListener (this);
}

void RackSlotEvents::detach()
{
    if (plugin != nullptr)
        plugin->removeListener (this);

    plugin = nullptr;
}

void RackSlotEvents::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    if (! juce::isPositiveAndBelow (parameterIndex, numParameters) || ! std::isfinite (newValue))
        return;

    // The value is stored before the dirty flag is released, so a collect that acquires the flag
    // reads this value or a newer one.
    values[(size_t) parameterIndex].store (newValue, std::memory_order_relaxed);
    dirty[(size_t) parameterIndex].store (true, std::memory_order_release);
    anyDirty.store (true, std::memory_order_release);
}

void RackSlotEvents::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    const int kinds = (details.programChanged ? programChange : 0)
                    | (details.nonParameterStateChanged ? stateChange : 0)
                    | (details.parameterInfoChanged ? parameterInfoChange : 0)
                    | (details.latencyChanged ? latencyChange : 0);

    if (kinds != 0)
        changes.fetch_or (kinds, std::memory_order_acq_rel);
}

void RackSlotEvents::collect (juce::Array<juce::var>& events)
{
    if (plugin == nullptr)
        return;

    // Several moves of one parameter between two collects become one event carrying only the last
    // value.
    if (anyDirty.exchange (false, std::memory_order_acq_rel))
    {
        for (int i = 0; i < numParameters; ++i)
        {
            if (! dirty[(size_t) i].exchange (false, std::memory_order_acq_rel))
                continue;

            juce::DynamicObject::Ptr event (new juce::DynamicObject());
            event->setProperty ("event", "parameter");
            event->setProperty ("slot", slot);
            event->setProperty ("index", i);
            event->setProperty ("value", (double) values[(size_t) i].load (std::memory_order_relaxed));
            events.add (juce::var (event.get()));
        }
    }

    // A program change followed by a latency change before the next collect gives one event with
    // both "program" and "latency" true.
    if (const auto kinds = changes.exchange (0, std::memory_order_acq_rel); kinds != 0)
    {
        juce::DynamicObject::Ptr event (new juce::DynamicObject());
        event->setProperty ("event", "changed");
        event->setProperty ("slot", slot);
        event->setProperty ("program", (kinds & programChange) != 0);
        event->setProperty ("state", (kinds & stateChange) != 0);
        event->setProperty ("parameterInfo", (kinds & parameterInfoChange) != 0);
        event->setProperty ("latency", (kinds & latencyChange) != 0);
        // Latency, program and tail are read at collect time and sent with the event, so the
        // receiver need not ask for them.
        event->setProperty ("latencySamples", plugin->getLatencySamples());
        event->setProperty ("currentProgram", plugin->getCurrentProgram());
        event->setProperty ("tailSeconds", plugin->getTailLengthSeconds());
        events.add (juce::var (event.get()));
    }
}
