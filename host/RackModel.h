#pragma once

#include "engine/EngineLimits.h"
#include "host/SettingsDocument.h"

#include <juce_core/juce_core.h>
#include <array>

/** What Brennic remembers of its racks: how many exist, which plug-in each one holds, the MIDI
    input bound to it, whether it was loaded (and is loading now), and what each of its two slots
    restores on the next load (the plug-in's state, its parameter snapshot and the snapshot's
    revision already written to settings.json).

    The one writer of that state, so its rules hold in one place:
    - there is always at least one rack and never more than brennic::numRacks;
    - saved states and snapshots belong to the plug-in they came from: naming another plug-in
      for a rack forgets them;
    - a rack that is added or removed is left empty (no plug-in, no binding, no saved states);
    - a slot's saved state replaced by a fresh capture drops the snapshot, which that capture
      already holds.

    Message thread only (bridge commands count, they hold the message-manager lock). The engine
    keeps what is playing; this keeps what is to be restored and saved. */
class RackModel
{
public:
    /** A rack's MIDI binding as saved: the port's identifier and its name (see MidiPortMatcher);
        both empty when the rack has no port. */
    struct MidiBinding
    {
        juce::String identifier;
        juce::String portName;
    };

    int getRackCount() const noexcept                         { return rackCount; }
    bool exists (int rack) const noexcept                     { return rack >= 0 && rack < rackCount; }
    bool canAddRack() const noexcept                          { return rackCount < brennic::numRacks; }

    /** Adds an empty rack after the last one and returns its index; -1 when all exist. */
    int addRack();
    /** Only the last rack can be removed, and never the first. */
    bool canRemoveRack (int rack) const noexcept              { return rack >= 1 && rack == rackCount - 1; }
    /** Removes the rack canRemoveRack allows and empties it; false for any other. */
    bool removeRack (int rack);

    const juce::String& getPluginIdentifier (int rack) const;
    /** Names the plug-in a rack holds once it is loaded; the saved states stay. */
    void setPluginIdentifier (int rack, const juce::String& identifier);
    /** The performer chose a plug-in for an empty rack: the saved states of another plug-in go. */
    void choosePlugin (int rack, const juce::String& identifier);

    const MidiBinding& getMidiBinding (int rack) const;
    void setMidiBinding (int rack, MidiBinding binding);

    bool isLoaded (int rack) const;
    void setLoaded (int rack, bool loaded);
    bool isLoading (int rack) const;
    void setLoading (int rack, bool loading);
    bool anyLoading() const;

    /** Per slot (brennic::slotIndex): the saved state (MemoryBlock::toBase64Encoding text, empty
        when none), the parameter snapshot and the snapshot revision written last. */
    const juce::String& getSlotState (int slotIndex) const;
    const juce::var& getSlotParameters (int slotIndex) const;
    juce::int64 getSavedRevision (int slotIndex) const;
    const std::array<juce::int64, brennic::numSlots>& getSavedRevisions() const noexcept   { return savedRevisions; }

    /** The plug-in's full state, captured now; the snapshot stays (shutdown capture, a plug-in's
        own initial state). */
    void setSlotState (int slotIndex, const juce::String& base64State);
    /** The state captured when the slot was unloaded: what its next load restores; the snapshot
        is part of it now. */
    void keepUnloadedState (int slotIndex, const juce::String& base64State);
    /** The journal's latest snapshot, about to be written. */
    void setSlotParameters (int slotIndex, const juce::var& snapshot);
    /** The revisions now written to settings.json. */
    void setSavedRevisions (const std::array<juce::int64, brennic::numSlots>& revisions)   { savedRevisions = revisions; }
    /** A freshly loaded slot's journal starts over. */
    void resetSavedRevision (int slotIndex);

    /** The racks as the settings file stores them (count, plug-ins, bindings, states). */
    void writeTo (SettingsDocument& document) const;
    /** The racks from a document read at start-up; loading flags and revisions are untouched. */
    void readFrom (const SettingsDocument& document);

private:
    void resetRack (int rack);
    void forgetSlot (int slotIndex);

    int rackCount = 1;
    std::array<juce::String, brennic::numRacks> pluginIdentifiers;
    std::array<MidiBinding, brennic::numRacks> midiBindings;
    std::array<bool, brennic::numRacks> loaded {};
    std::array<bool, brennic::numRacks> loading {};
    std::array<juce::String, brennic::numSlots> slotStates;
    std::array<juce::var, brennic::numSlots> slotParameters;
    std::array<juce::int64, brennic::numSlots> savedRevisions {};
};
