/*
 * Implements the rack model's storage: fixed arrays sized for the maximum racks and slots, with
 * rackCount telling how many are in use. Accessors check the index and return a shared empty
 * value, or do nothing, when it is out of range, so callers never index past an array. resetRack
 * and forgetSlot are the only places that empty a rack or a slot, used by adding, removing and
 * choosing another plug-in. writeTo and readFrom copy every rack entry, in use or not, to and from
 * the settings document.
 */
#include "host/RackModel.h"

namespace
{
    template <typename Value>
    const Value& emptyValue()
    {
        // A function-local static gives a reference that stays valid after return; it is built
        // once and never written.
        static const Value value {};
        return value;
    }

    // Checks against the full capacity, not only the racks now in use.
    constexpr bool isSlotIndex (int index) noexcept   { return index >= 0 && index < brennic::numSlots; }
}

//==============================================================================
int RackModel::addRack()
{
    if (! canAddRack())
        return -1;

    const int rack = rackCount;
    // Clears whatever the arrays hold at that index, such as entries read from settings for an
    // unused rack.
    resetRack (rack);
    // Only addRack clears loading; resetRack leaves it.
    loading[(size_t) rack] = false;
    ++rackCount;
    return rack;
}

bool RackModel::removeRack (int rack)
{
    if (! canRemoveRack (rack))
        return false;

    resetRack (rack);
    // Removal only empties the last rack, so no other rack's index moves.
    --rackCount;
    return true;
}

void RackModel::resetRack (int rack)
{
    pluginIdentifiers[(size_t) rack] = {};
    midiBindings[(size_t) rack] = {};
    loaded[(size_t) rack] = false;

    for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        forgetSlot (brennic::slotIndex (rack, slot));
}

void RackModel::forgetSlot (int slotIndex)
{
    slotStates[(size_t) slotIndex] = {};
    slotParameters[(size_t) slotIndex] = juce::var();
    savedRevisions[(size_t) slotIndex] = 0;
}

//==============================================================================
const juce::String& RackModel::getPluginIdentifier (int rack) const
{
    // An out-of-range rack gets a reference to the shared empty string rather than to an array
    // element.
    return brennic::isRack (rack) ? pluginIdentifiers[(size_t) rack] : emptyValue<juce::String>();
}

void RackModel::setPluginIdentifier (int rack, const juce::String& identifier)
{
    if (brennic::isRack (rack))
        pluginIdentifiers[(size_t) rack] = identifier;
}

void RackModel::choosePlugin (int rack, const juce::String& identifier)
{
    if (! brennic::isRack (rack))
        return;

    // Choosing the same identifier keeps the saved states; an empty identifier for a rack that
    // named a plug-in differs, so both slots are forgotten.
    if (identifier != pluginIdentifiers[(size_t) rack])
        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
            forgetSlot (brennic::slotIndex (rack, slot));

    pluginIdentifiers[(size_t) rack] = identifier;
}

const RackModel::MidiBinding& RackModel::getMidiBinding (int rack) const
{
    return brennic::isRack (rack) ? midiBindings[(size_t) rack] : emptyValue<MidiBinding>();
}

void RackModel::setMidiBinding (int rack, MidiBinding binding)
{
    if (brennic::isRack (rack))
        midiBindings[(size_t) rack] = std::move (binding);
}

// Both report false for an out-of-range rack.
bool RackModel::isLoaded (int rack) const        { return brennic::isRack (rack) && loaded[(size_t) rack]; }
bool RackModel::isLoading (int rack) const       { return brennic::isRack (rack) && loading[(size_t) rack]; }

void RackModel::setLoaded (int rack, bool isNowLoaded)
{
    if (brennic::isRack (rack))
        loaded[(size_t) rack] = isNowLoaded;
}

void RackModel::setLoading (int rack, bool isNowLoading)
{
    if (brennic::isRack (rack))
        loading[(size_t) rack] = isNowLoading;
}

// Scans the full array, including racks beyond rackCount.
bool RackModel::anyLoading() const
{
    for (auto rackLoading : loading)
        if (rackLoading)
            return true;

    return false;
}

//==============================================================================
const juce::String& RackModel::getSlotState (int slotIndex) const
{
    return isSlotIndex (slotIndex) ? slotStates[(size_t) slotIndex] : emptyValue<juce::String>();
}

const juce::var& RackModel::getSlotParameters (int slotIndex) const
{
    return isSlotIndex (slotIndex) ? slotParameters[(size_t) slotIndex] : emptyValue<juce::var>();
}

juce::int64 RackModel::getSavedRevision (int slotIndex) const
{
    return isSlotIndex (slotIndex) ? savedRevisions[(size_t) slotIndex] : 0;
}

void RackModel::setSlotState (int slotIndex, const juce::String& base64State)
{
    if (isSlotIndex (slotIndex))
        slotStates[(size_t) slotIndex] = base64State;
}

void RackModel::keepUnloadedState (int slotIndex, const juce::String& base64State)
{
    if (! isSlotIndex (slotIndex))
        return;

    // Unlike setSlotState, this also drops the snapshot and resets the revision, since the fresh
    // capture already includes those values.
    slotStates[(size_t) slotIndex] = base64State;
    slotParameters[(size_t) slotIndex] = juce::var();
    savedRevisions[(size_t) slotIndex] = 0;
}

void RackModel::setSlotParameters (int slotIndex, const juce::var& snapshot)
{
    if (isSlotIndex (slotIndex))
        slotParameters[(size_t) slotIndex] = snapshot;
}

void RackModel::resetSavedRevision (int slotIndex)
{
    if (isSlotIndex (slotIndex))
        savedRevisions[(size_t) slotIndex] = 0;
}

//==============================================================================
void RackModel::writeTo (SettingsDocument& document) const
{
    // Every capacity entry is written, including racks beyond rackCount, so a later readFrom
    // restores them too.
    document.rackCount = rackCount;

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& entry = document.racks[(size_t) rack];
        entry.pluginIdentifier = pluginIdentifiers[(size_t) rack];
        entry.midiIdentifier = midiBindings[(size_t) rack].identifier;
        entry.midiPortName = midiBindings[(size_t) rack].portName;
        entry.loaded = loaded[(size_t) rack];

        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        {
            const auto i = (size_t) brennic::slotIndex (rack, slot);
            entry.pluginStates[(size_t) slot] = slotStates[i];
            entry.pluginParameters[(size_t) slot] = slotParameters[i];
        }
    }
}

void RackModel::readFrom (const SettingsDocument& document)
{
    // Clamped to 1..numRacks, so a document with 0 or too many racks still yields a valid count;
    // e.g. 0 becomes 1.
    rackCount = juce::jlimit (1, brennic::numRacks, document.rackCount);

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        const auto& entry = document.racks[(size_t) rack];
        pluginIdentifiers[(size_t) rack] = entry.pluginIdentifier;
        midiBindings[(size_t) rack] = { entry.midiIdentifier, entry.midiPortName };
        loaded[(size_t) rack] = entry.loaded;

        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        {
            const auto i = (size_t) brennic::slotIndex (rack, slot);
            slotStates[i] = entry.pluginStates[(size_t) slot];
            slotParameters[i] = entry.pluginParameters[(size_t) slot];
        }
    }
}
