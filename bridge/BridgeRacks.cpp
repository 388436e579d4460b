#include "bridge/BridgeRacks.h"

#include "bridge/BridgeArguments.h"
#include "engine/EngineLimits.h"
#include "engine/KestrinAudioProcessor.h"

namespace
{
    const juce::String targetPrefix ("rack-");
}

BridgeRacks::BridgeRacks (BridgeHost& hostToUse)
    : host (hostToUse)
{
}

int BridgeRacks::count() const
{
    return juce::jlimit (1, brennic::numRacks, host.getRackCount());
}

int BridgeRacks::activeRack() const
{
    return host.getEngine().getActiveRack();
}

bool BridgeRacks::audioDeviceOpen() const
{
    return host.getAudioDevice().open;
}

juce::String BridgeRacks::targetIdOf (int rack)
{
    return targetPrefix + juce::String (rack + 1);
}

int BridgeRacks::resolveTarget (const juce::String& targetId, int rackCount)
{
    if (targetId.isEmpty() || targetId == "default")
        return 0;

    if (! targetId.startsWith (targetPrefix))
        return -1;

    // atoi's reading: leading blanks and a sign, then digits up to the first other character.
    // Bounded so that an absurdly long number cannot overflow on its way to "no such rack".
    const auto number = BridgeArguments::readInt64 (targetId.substring (targetPrefix.length()));
    const auto rack = number - 1;
    return rack >= 0 && rack < rackCount ? (int) rack : -1;
}

int BridgeRacks::resolveTarget (const juce::String& targetId) const
{
    return resolveTarget (targetId, count());
}

PreparedSlotWait::AppliedPresetReader BridgeRacks::appliedPresetReader() const
{
    auto* engine = &host.getEngine();

    return [engine] (int slotIndex)
    {
        if ((unsigned) slotIndex >= (unsigned) brennic::numSlots)
            return PreparedSlotWait::AppliedPreset {};

        // The generation first: the engine stores a slot's program before its generation.
        const auto generation = engine->appliedGenerationOf (slotIndex / brennic::slotsPerRack, slotIndex % brennic::slotsPerRack);
        const auto program = engine->programOf (slotIndex / brennic::slotsPerRack, slotIndex % brennic::slotsPerRack);
        return PreparedSlotWait::AppliedPreset { generation, program };
    };
}
