#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

/** One engine slot offered to the planner. */
struct ResidentBankPhysicalSlot
{
    int rack = 0;
    int slot = 0;                   ///< 0 = A, 1 = B
    juce::String pluginIdentifier;  ///< the rack's plug-in when this slot has one loaded, else empty
    bool available = false;         ///< the caller lets the planner use this slot
};

/** One bank preset and the physical slot chosen for it. */
struct ResidentBankPreset
{
    int slot = 0;                   ///< bank slot 0 to 3
    int rack = -1;                  ///< rack of the chosen physical slot
    int physicalSlot = -1;          ///< 0 = A, 1 = B of the chosen physical slot
    int program = 0;                ///< 1 to 128
    juce::String targetId;          ///< the rack the preset is meant for
    std::vector<std::pair<int, int>> ccs;   ///< (controller, value) pairs, in request order
};

/** Places bank presets on physical slots, one at a time: the one rule by which both loading a
    bank and staging the next one choose slots.

    The offered slots come in the order rack 0 A, rack 0 B, rack 1 A, ... A preset stays on its
    own rack when one of that rack's slots is available (A before B), spills over to another rack
    running the same plug-in (in rack order) when it must, and never shares a physical slot with
    another preset placed by the same planner. The two uses differ only in what they offer
    (loading may use every loaded slot, staging only the silent ones the current song does not
    need) and in how they read a request's entries, never in how a slot is chosen.

    It reads nothing but what it is given: no engine, no host. */
class ResidentBankPlanner
{
public:
    explicit ResidentBankPlanner (std::vector<ResidentBankPhysicalSlot> physicalSlots);

    /** The plug-in a preset for targetRack needs: the one loaded on that rack's first slot that
        holds one; empty when none does (or the rack is not offered). */
    juce::String pluginOf (int targetRack) const;

    /** Chooses the slot for one preset meant for targetRack, whose rack runs plugin, and keeps
        it from being chosen again; nullptr when no slot is left. */
    const ResidentBankPhysicalSlot* place (int targetRack, const juce::String& plugin);

    /** Plans a whole bank for staging (the "slots" array of a staging request: objects with
        "slot" 0 to 3, "program" 1 to 128, "targetId" and optional "ccs").

        Every entry is checked completely before anything is placed, and one failure fails the
        whole plan: nothing is returned and error holds the reason (the Russian text Velunor
        shows). The result has one preset per entry, in entry order. resolveTarget turns a rack
        identifier into a rack index (-1 for none). */
    static std::optional<std::vector<ResidentBankPreset>> planBank (const juce::var& slots,
                                                                    std::vector<ResidentBankPhysicalSlot> physicalSlots,
                                                                    const std::function<int (const juce::String&)>& resolveTarget,
                                                                    juce::String& error);

private:
    std::vector<ResidentBankPhysicalSlot> offered;
    std::vector<bool> used;
};
