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

/** Plans a bank (the "slots" array of a staging request: objects with "slot" 0 to 3, "program"
    1 to 128, "targetId" and optional "ccs") onto the offered physical slots, which come in the
    order rack 0 A, rack 0 B, rack 1 A, ...

    Every entry is checked completely before anything is placed, and one failure fails the whole
    plan: nothing is returned and error holds the reason (the Russian text Velunor shows). A
    preset stays on its own rack when one of that rack's slots is available, spills over to
    another rack running the same plug-in when it must, and never shares a physical slot with
    another preset. The result has one preset per entry, in entry order.

    Pure: it reads its arguments only; resolveTarget turns a rack identifier into a rack index
    (-1 for none). */
std::optional<std::vector<ResidentBankPreset>> planResidentBank (const juce::var& slots,
                                                                 const std::vector<ResidentBankPhysicalSlot>& physicalSlots,
                                                                 const std::function<int (const juce::String&)>& resolveTarget,
                                                                 juce::String& error);
