#pragma once

#include "bridge/BridgeHost.h"
#include "bridge/BridgeRacks.h"
#include "bridge/BridgeStatusDocument.h"
#include "bridge/ResidentBankPlanner.h"
#include "bridge/ResidentBanks.h"
#include "engine/EngineLimits.h"

#include <juce_core/juce_core.h>
#include <array>
#include <vector>

/** The bank commands of the bridge: "loadBank" places the current song's presets on the loaded
    plug-in slots, "stageBank" prepares the next song's on silent slots, "adoptStagedBank" makes
    the staged bank the loaded one, "discardStagedBank" forgets it, "activateBankSlot" switches
    to a loaded bank preset; and the completions of "loadBank" and "stageBank" once the server's
    wait is over.

    Both placements choose their slots with the one ResidentBankPlanner; they differ in the slots
    they offer it and in how they read a request's entries. "loadBank" is forgiving: it skips
    entries it cannot read and stops at the first preset it cannot place, after handing the
    earlier ones to the engine. "stageBank" checks the whole bank before it queues anything.

    Every change to the banks goes through ResidentBanks' transitions. */
class BridgeBankCommands
{
public:
    /** How long the server waits for a loaded bank and a staged bank. */
    static constexpr double loadBankTimeoutMs = 800.0;
    static constexpr double stageBankTimeoutMs = 5000.0;
    /** A rack whose published output level is at most this counts as silent. */
    static constexpr float silentOutputLevel = 0.00001f;

    /** host, banks and status must outlive this object. */
    BridgeBankCommands (BridgeHost& host, ResidentBanks& banks, const BridgeStatusDocument& status);

    juce::var loadBank (const juce::var& request);
    juce::var stageBank (const juce::var& request);
    juce::var adoptStagedBank (const juce::var& request);
    juce::var discardStagedBank (const juce::var& request);
    juce::var activateBankSlot (const juce::var& request);

    /** "finishPreparation" of kind "loadBank" and "stageBank": ready is the wait's conclusion,
        re-checked. */
    juce::var finishLoadBank (const juce::var& request, bool ready);
    juce::var finishStageBank (const juce::var& request, bool ready);

private:
    /** Which slots a placement may use. */
    enum class SlotOffer
    {
        loading,        ///< every loaded slot, sounding or not
        stagingNow,     ///< loaded, not protected, on a silent rack other than the active one,
                        ///< not ringing out, not being loaded
        stagingLater    ///< loaded, not protected, not being loaded: what waiting could free
    };

    /** The physical slots offered to the planner, for each current rack, slot A then B. */
    std::vector<ResidentBankPhysicalSlot> offeredSlots (SlotOffer offer, const std::array<bool, brennic::numSlots>& protectedSlots) const;

    BridgeHost& host;
    ResidentBanks& banks;
    const BridgeStatusDocument& status;
    BridgeRacks racks;
};
