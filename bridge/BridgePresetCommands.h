#pragma once

#include "bridge/BridgeHost.h"
#include "bridge/BridgeStatusDocument.h"
#include "bridge/ResidentBanks.h"

#include <juce_core/juce_core.h>

/** The per-rack preset commands of the bridge: "prepare" queues a preset on a rack's silent slot
    and answers "pending" with the slot to wait for, "activate" crossfades to that slot once the
    preset is there, "control" sends controller values to the slot that sounds; and the
    completion of a "prepare" once the server's wait is over.

    The dispatcher has already checked the rack (it exists, both slots are loaded, an audio
    device is open) before any of these runs. A single preset ends any bank, so "prepare" clears
    the resident banks. */
class BridgePresetCommands
{
public:
    /** How long the server waits for a prepared preset. */
    static constexpr double prepareTimeoutMs = 2000.0;

    /** host, banks and status must outlive this object. */
    BridgePresetCommands (BridgeHost& host, ResidentBanks& banks, const BridgeStatusDocument& status);

    juce::var prepare (const juce::var& request, int rack);
    juce::var activate (const juce::var& request, int rack);
    juce::var control (const juce::var& request, int rack);

    /** "finishPreparation" of kind "prepare": ready is the wait's conclusion, re-checked. */
    juce::var finishPrepare (const juce::var& request, bool ready);

private:
    BridgeHost& host;
    ResidentBanks& banks;
    const BridgeStatusDocument& status;
};
