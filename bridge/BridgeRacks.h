#pragma once

#include "bridge/BridgeHost.h"
#include "bridge/PreparedSlotWait.h"

#include <juce_core/juce_core.h>

/** The racks as the bridge commands see them: how many the user has, which one plays, which
    engine slots hold a plug-in, what a "targetId" names, and what each slot last applied.

    Reads the host and the engine's atomics only, so every bridge command can ask it on the
    server thread without touching the audio thread's state. */
class BridgeRacks
{
public:
    /** host must outlive this object. */
    explicit BridgeRacks (BridgeHost& host);

    /** The racks the user has, 1 to brennic::numRacks. */
    int count() const;

    /** The rack the engine plays now. */
    int activeRack() const;

    bool audioDeviceOpen() const;

    /** The rack index a "targetId" names among the current racks, or -1. */
    int resolveTarget (const juce::String& targetId) const;

    /** How rack (0-based) is named towards Velunor and in the settings file: "rack-" + (rack + 1). */
    static juce::String targetIdOf (int rack);

    /** The rule itself: "" and "default" are rack 0; "rack-N" is N - 1 (N read as atoi reads it)
        when that is below rackCount; anything else -1. */
    static int resolveTarget (const juce::String& targetId, int rackCount);

    /** Engine slot index -> the generation and program last applied there (atomic loads). */
    PreparedSlotWait::AppliedPresetReader appliedPresetReader() const;

private:
    BridgeHost& host;
};
