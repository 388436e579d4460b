/*
 * Binds each rack to at most one MIDI input port and routes control and program changes from that
 * port to the rack's two plug-in slots. populateMidiSelectors matches the saved bindings against
 * the current device list and writes back any binding whose port moved. It then publishes an
 * immutable routing snapshot, opens only the ports some rack wants and refills every rack's
 * selector. pollMidiInputs reruns it whenever the device list changes, and midiSelectionChanged
 * saves a new choice before rerunning it. Incoming messages read the snapshot through an atomic
 * load: a control change goes straight to the active slot, while a program change loads a preset
 * into the other slot and records a pending switch that processPendingSwitches later claims and
 * performs.
 */
#include "resources/Utf8Text.h"
#include "engine/EngineLimits.h"
#include "host/MainComponent.h"
#include "host/MidiPortMatcher.h"
#include "host/SystemMidiInputs.h"

#include <algorithm>

namespace
{
    using brennic::text;

    // Selector item ids: 1 is the no-port entry and device k of the list gets id k + 2, so the
    // third device (k = 2) is id 4. A ComboBox id of 0 means nothing selected, so no item may use
    // it.
    constexpr int noPortId = 1;
    constexpr int firstDeviceId = 2;

    // The lists count as equal only when they have the same length and the same identifier and
    // name at each position. Order matters, so a reordered list counts as a change and triggers a
    // repopulate.
    bool sameDevices (const juce::Array<juce::MidiDeviceInfo>& a, const juce::Array<juce::MidiDeviceInfo>& b)
    {
        if (a.size() != b.size())
            return false;

        for (int i = 0; i < a.size(); ++i)
            if (a.getReference (i).identifier != b.getReference (i).identifier || a.getReference (i).name != b.getReference (i).name)
                return false;

        return true;
    }
}

// When the options supply a lister, it is used in place of the system's device list.
juce::Array<juce::MidiDeviceInfo> MainComponent::listMidiInputs() const
{
    return options.listMidiInputs ? options.listMidiInputs() : SystemMidiInputs::list();
}

void MainComponent::populateMidiSelectors()
{
    const auto devices = listMidiInputs();
    // Stored first, so that pollMidiInputs compares every later list with this one.
    knownMidiInputs = devices;

    // Each binding finds its port by number while the number still names it, otherwise by name,
    // so a re-plugged or rebooted controller keeps its rack and a reused number takes no rack.
    std::vector<MidiPortMatcher::Binding> bindings;

    // One binding per possible rack. Racks beyond the current count get an empty binding, so that
    // found keeps one position for each rack index.
    for (int rack = 0; rack < brennic::numRacks; ++rack)
        bindings.push_back (rack < racks.getRackCount() ? MidiPortMatcher::Binding { racks.getMidiBinding (rack).identifier, racks.getMidiBinding (rack).portName }
                                             : MidiPortMatcher::Binding {});

    const auto found = MidiPortMatcher::match (bindings, devices);

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        // For each rack, found holds the index of the matched device in devices, or a negative
        // value when no port matched; such a rack routes nowhere.
        const auto index = found[(size_t) rack];
        midiInputOfRack[(size_t) rack] = index >= 0 ? devices.getReference (index).identifier : juce::String();

        if (index < 0)
            continue;

        // The binding follows its controller: the next start tries the number it has now first,
        // and a binding from a file without names learns the name of the port it found.
        const auto& device = devices.getReference (index);

        // Only a changed identifier or name is logged and written back, so an unchanged set-up
        // causes no binding write.
        if (device.identifier != racks.getMidiBinding (rack).identifier || device.name != racks.getMidiBinding (rack).portName)
        {
            juce::Logger::writeToLog ("MIDI: rack " + juce::String (rack + 1) + " port \"" + device.name + "\" found as "
                                      + device.identifier + " (saved as " + racks.getMidiBinding (rack).identifier + " \""
                                      + racks.getMidiBinding (rack).portName + "\")");
            racks.setMidiBinding (rack, { device.identifier, device.name });
        }
    }

    // A fresh snapshot is built and swapped in atomically. handleMidiFromInput loads it on the
    // MIDI thread, so that thread never sees a half-updated array, and an old snapshot lives on
    // while a reader still holds it.
    auto snapshot = std::make_shared<MidiRoutingSnapshot>();
    snapshot->identifiers = midiInputOfRack;
    snapshot->rackCount = racks.getRackCount();
    std::atomic_store (&routingSnapshot, std::shared_ptr<const MidiRoutingSnapshot> (std::move (snapshot)));

    // Every callback registered last time is dropped first, so a port that is no longer wanted
    // stops delivering messages here.
    for (const auto& identifier : openedMidiInputs)
        deviceManager.removeMidiInputDeviceCallback (identifier, this);

    openedMidiInputs.clear();

    for (const auto& device : devices)
    {
        // An empty identifier never counts as wanted, even though unbound racks hold empty strings
        // in midiInputOfRack.
        const bool wanted = device.identifier.isNotEmpty()
                         && std::find (midiInputOfRack.begin(), midiInputOfRack.end(), device.identifier) != midiInputOfRack.end();

        // Ports no rack wants are closed, so the host holds no other port open.
        deviceManager.setMidiInputDeviceEnabled (device.identifier, wanted);

        if (wanted)
        {
            // Removing before adding keeps this callback from being registered twice on the same
            // port.
            deviceManager.removeMidiInputDeviceCallback (device.identifier, this);
            deviceManager.addMidiInputDeviceCallback (device.identifier, this);
            openedMidiInputs.add (device.identifier);
        }
    }

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& selector = rackControls[(size_t) rack].midiSelector;
        selector.clear (juce::dontSendNotification);
        selector.addItem (text (u8"Без MIDI-порта"), noPortId);

        // Stays on the no-port entry when the rack has no port or its port is missing from the
        // list.
        int selectedId = noPortId;

        for (int k = 0; k < devices.size(); ++k)
        {
            const auto& device = devices.getReference (k);

            // A device with an empty name gets no entry, but k still advances, so the ids of the
            // remaining devices stay k + firstDeviceId.
            if (device.name.isNotEmpty())
                selector.addItem (device.name, k + firstDeviceId);

            if (midiInputOfRack[(size_t) rack].isNotEmpty() && device.identifier == midiInputOfRack[(size_t) rack])
                selectedId = k + firstDeviceId;
        }

        selector.setSelectedId (selectedId, juce::dontSendNotification);
    }
}

void MainComponent::pollMidiInputs()
{
    // The system announces no change of its MIDI device list here; comparing the list with the
    // last one seen serves the same purpose: a bound port plugged in again is opened again.
    if (! sameDevices (listMidiInputs(), knownMidiInputs))
        populateMidiSelectors();
}

void MainComponent::midiSelectionChanged (int rack)
{
    if (rack < 0 || rack >= brennic::numRacks)
        return;

    const auto id = rackControls[(size_t) rack].midiSelector.getSelectedId();
    const auto devices = listMidiInputs();
    // This reverses the id scheme: id 1 (no port) gives index -1 and chooses nothing, and id 3
    // gives index 1, the second device.
    const auto index = id - firstDeviceId;
    const auto chosen = (id > noPortId && index < devices.size()) ? devices[index] : juce::MidiDeviceInfo();

    // A name is stored only together with a real port, so choosing no port leaves an entirely
    // empty binding.
    racks.setMidiBinding (rack, { chosen.identifier, chosen.identifier.isNotEmpty() ? chosen.name : juce::String() });

    // One port drives at most one rack: the rack that has it now, or whose binding means it,
    // gives it up.
    if (chosen.identifier.isNotEmpty())
    {
        for (int other = 0; other < racks.getRackCount(); ++other)
        {
            if (other != rack && (midiInputOfRack[(size_t) other] == chosen.identifier
                                  || (racks.getMidiBinding (other).identifier == chosen.identifier
                                      && (racks.getMidiBinding (other).portName.isEmpty() || racks.getMidiBinding (other).portName == chosen.name))))
            {
                racks.setMidiBinding (other, {});
                rackControls[(size_t) other].midiSelector.setSelectedId (noPortId, juce::dontSendNotification);
            }
        }
    }

    // Repopulating rematches every binding, reopens the ports and republishes the snapshot so the
    // new choice takes effect.
    saveSettings (false);
    populateMidiSelectors();
}

//==============================================================================
void MainComponent::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    // Routing goes by the port identifier, so a message with no source is dropped.
    if (source != nullptr)
        handleMidiFromInput (source->getIdentifier(), message);
}

void MainComponent::handleMidiFromInput (const juce::String& sourceIdentifier, const juce::MidiMessage& message)
{
    const auto snapshot = std::atomic_load (&routingSnapshot);

    // Messages shorter than two bytes are ignored, and only control changes (status 0xB0 to 0xBF)
    // and program changes (0xC0 to 0xCF) pass, on any channel.
    if (snapshot == nullptr || message.getRawDataSize() < 2)
        return;

    const auto status = message.getRawData()[0];
    const bool controlChange = status >= 0xb0 && status <= 0xbf;
    const bool programChange = status >= 0xc0 && status <= 0xcf;

    if (! controlChange && ! programChange)
        return;

    // Bounded by both the snapshot's rack count and numRacks. A rack gets a message only when the
    // snapshot routes this source to it and both of its slots are loaded.
    for (int rack = 0; rack < juce::jmin (snapshot->rackCount, brennic::numRacks); ++rack)
    {
        if (! snapshot->routesTo (rack, sourceIdentifier) || ! bothSlotsLoaded (rack))
            continue;

        const int activeSlot = brennic::activeSlotOf (engine.switchTarget[(size_t) rack].load());

        if (controlChange)
        {
            engine.queueControlChange (rack, activeSlot, message.getControllerNumber(), message.getControllerValue());
            continue;
        }

        // MIDI program numbers start at 0, so PC 0 selects program 1.
        const int program = message.getProgramChangeNumber() + 1;
        // The preset goes into the slot that is not playing: active slot 0 gives target 1, and
        // active slot 1 gives target 0.
        const int target = 1 - activeSlot;
        const auto generation = engine.queuePreset (rack, target, program, {}, false);
        // The generation returned by queuePreset is recorded so that the switch is claimed only
        // after that load has been applied.
        pendingSwitches[(size_t) rack].publish (generation, target, program, nowMs());
    }
}

// For each rack, tryClaim gets a reader of the slots' applied generations, the current time and
// midiSwitchDelayMs. Only a claimed outcome switches slots, using the configured crossfade, and
// the status shows the 1-based rack and program.
void MainComponent::processPendingSwitches()
{
    const auto now = nowMs();

    for (int rack = 0; rack < racks.getRackCount(); ++rack)
    {
        const auto claim = pendingSwitches[(size_t) rack].tryClaim ([this, rack] (int slot)
        {
            return engine.appliedGeneration[(size_t) brennic::slotIndex (rack, slot)].load();
        }, now, midiSwitchDelayMs);

        if (claim.outcome != PendingSwitch::Outcome::claimed)
            continue;

        engine.switchToSlot (rack, claim.slot, settings.getCrossfadeMs());
        setStatus ("MIDI: " + text (u8"плагин ") + juce::String (rack + 1) + " PC " + juce::String (claim.program),
                   greenColour());
    }
}
