#pragma once

#include "engine/EngineLimits.h"
#include <juce_core/juce_core.h>
#include <array>

/** Which MIDI input drives which rack, as the MIDI input thread sees it.

    The message thread builds a new snapshot whenever a binding, the rack count or the device list
    changes and publishes it as a whole (an atomic shared pointer); the MIDI thread only ever reads
    a snapshot, so it never sees a half-updated table and never waits for the message thread. */
struct MidiRoutingSnapshot
{

    /** Per rack, the identifier of the input its binding found in the current device list (see
        MidiPortMatcher); empty when none. */
    std::array<juce::String, brennic::numRacks> identifiers;
    int rackCount = 1;

    /** The input whose MIDI clock sets the tempo (found by the port's name); empty when none. */
    juce::String clockIdentifier;
    /** The controller number that taps the tempo on any rack's input; -1 when none. */
    int tapController = -1;

    /** True when sourceIdentifier is the input of an existing rack. */
    bool routesToAnyRack (const juce::String& sourceIdentifier) const noexcept
    {
        for (int rack = 0; rack < juce::jmin (rackCount, brennic::numRacks); ++rack)
            if (routesTo (rack, sourceIdentifier))
                return true;

        return false;
    }

    /** True when messages from the input sourceIdentifier belong to rack. */
    bool routesTo (int rack, const juce::String& sourceIdentifier) const noexcept
    {
        return rack >= 0 && rack < juce::jmin (rackCount, brennic::numRacks)
            && identifiers[(size_t) rack].isNotEmpty()
            && identifiers[(size_t) rack] == sourceIdentifier;
    }
};
