/*
 * Routes the performer's MIDI inputs to racks, splitting the work between the message thread and
 * the MIDI input thread. On the message thread, refresh matches each rack's saved binding to the
 * ports present, rewrites bindings whose port moved, publishes a fresh MidiRoutingSnapshot, and
 * registers this router only on the ports a rack or the clock wants. On the MIDI thread,
 * handleMidiFromInput reads only that snapshot, not the router's own fields. It sends clock bytes
 * and taps to tempoInbox, lets takeCommand intercept control changes, and queues program changes
 * into a rack's silent slot. processPendingSwitches, on the timer, crossfades a rack once its
 * program is applied; until the first refresh the snapshot is null and every message is dropped.
 */
#include "host/MidiRouter.h"

#include "host/MidiPortMatcher.h"
#include "host/SystemMidiInputs.h"

#include <algorithm>
#include <vector>

namespace
{
    // Order-sensitive: [A, B] against [B, A] counts as a change, so a reordered list also triggers
    // a refresh.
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

MidiRouter::MidiRouter (juce::AudioDeviceManager& devices, KestrinAudioProcessor& engineToUse, RackModel& rackModel,
                        std::function<juce::Array<juce::MidiDeviceInfo>()> listInputsToUse, std::function<double()> clockMs)
    : deviceManager (devices),
      engine (engineToUse),
      racks (rackModel),
      listMidiInputs (std::move (listInputsToUse)),
      clock (std::move (clockMs))
{
}

MidiRouter::~MidiRouter()
{
    detach();
}

double MidiRouter::nowMs() const
{
    // Both fallbacks are in milliseconds, the unit midiSwitchDelayMs and the tap inbox are
    // measured in.
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

juce::Array<juce::MidiDeviceInfo> MidiRouter::listInputs() const
{
    return listMidiInputs ? listMidiInputs() : SystemMidiInputs::list();
}

const juce::String& MidiRouter::getInputOfRack (int rack) const
{
    static const juce::String none;
    // An out-of-range rack gets a reference to a static empty string, so the array is never
    // indexed out of bounds.
    return brennic::isRack (rack) ? inputOfRack[(size_t) rack] : none;
}

int MidiRouter::knownInputIndexOfRack (int rack) const
{
    const auto& input = getInputOfRack (rack);

    // Searches from the end, so when two entries share an identifier the last one wins.
    if (input.isNotEmpty())
        for (int k = knownInputs.size(); --k >= 0;)
            if (knownInputs.getReference (k).identifier == input)
                return k;

    return -1;
}

//==============================================================================
void MidiRouter::refresh()
{
    const auto devices = listInputs();
    // Kept before matching so inputsChanged later compares against exactly this list.
    knownInputs = devices;

    // Each binding finds its port by number while the number still names it, otherwise by name,
    // so a re-plugged or rebooted controller keeps its rack and a reused number takes no rack.
    std::vector<MidiPortMatcher::Binding> bindings;

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        const auto& binding = racks.getMidiBinding (rack);
        // A rack that does not exist gets an empty binding, which both matcher passes skip, so it
        // neither takes a port nor blocks one by name.
        bindings.push_back (racks.exists (rack) ? MidiPortMatcher::Binding { binding.identifier, binding.portName }
                                                : MidiPortMatcher::Binding {});
    }

    const auto found = MidiPortMatcher::match (bindings, devices);

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        const auto index = found[(size_t) rack];
        // An unmatched rack gets an empty identifier, which routesTo never accepts.
        inputOfRack[(size_t) rack] = index >= 0 ? devices.getReference (index).identifier : juce::String();

        if (index < 0)
            continue;

        // The binding follows its controller: the next start tries the number it has now first,
        // and a binding from a file without names learns the name of the port it found.
        const auto& device = devices.getReference (index);
        const auto binding = racks.getMidiBinding (rack);

        // Example: saved "20:0" / "Pedal", found at "24:0" named "Pedal"; the binding becomes
        // "24:0" / "Pedal". An identical binding is left untouched.
        if (device.identifier != binding.identifier || device.name != binding.portName)
        {
            juce::Logger::writeToLog ("MIDI: rack " + juce::String (rack + 1) + " port \"" + device.name + "\" found as "
                                      + device.identifier + " (saved as " + binding.identifier + " \""
                                      + binding.portName + "\")");
            racks.setMidiBinding (rack, { device.identifier, device.name });
        }
    }

    juce::String clockInput;

    // The clock port is found by name alone; the loop does not break, so among same-named ports
    // the last one listed wins.
    for (const auto& device : devices)
        if (clockPort.isNotEmpty() && device.name == clockPort)
            clockInput = device.identifier;

    auto snapshot = std::make_shared<MidiRoutingSnapshot>();
    snapshot->identifiers = inputOfRack;
    snapshot->rackCount = racks.getRackCount();
    snapshot->clockIdentifier = clockInput;
    snapshot->tapController = tapTempoController;
    // Published as a whole before any callback is registered, so a newly opened input is routed
    // with the new table, not the old one.
    std::atomic_store (&routingSnapshot, std::shared_ptr<const MidiRoutingSnapshot> (std::move (snapshot)));

    // Every earlier registration is removed first, so ports that are no longer wanted stop calling
    // the router.
    for (const auto& identifier : openedInputs)
        deviceManager.removeMidiInputDeviceCallback (identifier, this);

    openedInputs.clear();

    for (const auto& device : devices)
    {
        const bool wanted = device.identifier.isNotEmpty()
                         && (std::find (inputOfRack.begin(), inputOfRack.end(), device.identifier) != inputOfRack.end()
                             || device.identifier == clockInput);

        // Ports neither a rack nor the tempo wants are closed, so the host holds no other port open.
        deviceManager.setMidiInputDeviceEnabled (device.identifier, wanted);

        if (wanted)
        {
            // Removing before adding leaves at most one registration of this router per input.
            deviceManager.removeMidiInputDeviceCallback (device.identifier, this);
            deviceManager.addMidiInputDeviceCallback (device.identifier, this);
            openedInputs.add (device.identifier);
        }
    }
}

bool MidiRouter::inputsChanged() const
{
    return ! sameDevices (listInputs(), knownInputs);
}

void MidiRouter::bindRack (int rack, const juce::MidiDeviceInfo& chosen)
{
    if (! brennic::isRack (rack))
        return;

    // Unbinding (empty identifier) also clears the name, so the binding is entirely empty and
    // matches nothing by name either.
    racks.setMidiBinding (rack, { chosen.identifier, chosen.identifier.isNotEmpty() ? chosen.name : juce::String() });

    // One port drives at most one rack: the rack that has it now, or whose binding means it,
    // gives it up.
    if (chosen.identifier.isEmpty())
        return;

    for (int other = 0; other < racks.getRackCount(); ++other)
    {
        const auto& binding = racks.getMidiBinding (other);

        // Example: rack 2 takes "24:0" named "Pedal". A rack saved as "24:0" with no name, or
        // named "Pedal", is cleared; a rack saved as "24:0" named "Other" keeps its binding.
        if (other != rack && (inputOfRack[(size_t) other] == chosen.identifier
                              || (binding.identifier == chosen.identifier
                                  && (binding.portName.isEmpty() || binding.portName == chosen.name))))
            racks.setMidiBinding (other, {});
    }
}

void MidiRouter::setTempoSources (int tapController, const juce::String& clockPortName)
{
    // Only controller numbers 0 to 127 are accepted; anything else disables tap tempo.
    tapTempoController = juce::isPositiveAndBelow (tapController, 128) ? tapController : -1;
    clockPort = clockPortName;
}

void MidiRouter::detach()
{
    for (const auto& identifier : openedInputs)
        deviceManager.removeMidiInputDeviceCallback (identifier, this);

    openedInputs.clear();
}

//==============================================================================
void MidiRouter::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    if (source != nullptr)
        handleMidiFromInput (source->getIdentifier(), message);
}

void MidiRouter::handleMidiFromInput (const juce::String& sourceIdentifier, const juce::MidiMessage& message)
{
    const auto snapshot = std::atomic_load (&routingSnapshot);

    if (snapshot == nullptr)
        return;

    // Every one-byte message from the clock input goes to the inbox, and the early return keeps
    // those bytes from reaching any rack.
    if (message.getRawDataSize() == 1 && snapshot->clockIdentifier.isNotEmpty() && sourceIdentifier == snapshot->clockIdentifier)
    {
        // The device's own arrival time when it gives one (ALSA does), so the pulses carry no
        // delay of this thread's.
        const auto stamp = message.getTimeStamp();
        // Falls back to the router's clock, converted from milliseconds to seconds to match the
        // stamp.
        tempoInbox.clockMessage (message, stamp > 0.0 ? stamp : nowMs() / 1000.0);
        return;
    }

    if (message.getRawDataSize() < 2)
        return;

    // The tap-tempo controller is the host's, not a plug-in's: a press (any value above 0) taps,
    // a release is dropped.
    if (message.isController() && message.getControllerNumber() == snapshot->tapController
        && snapshot->routesToAnyRack (sourceIdentifier))
    {
        // A release returns too, so the tap controller never reaches takeCommand or a plug-in from
        // a rack's port.
        if (message.getControllerValue() > 0)
            tempoInbox.tap (nowMs());

        return;
    }

    // Any MIDI channel is accepted: 0xB0 to 0xBF are control changes and 0xC0 to 0xCF are program
    // changes.
    const auto status = message.getRawData()[0];
    const bool controlChange = status >= 0xb0 && status <= 0xbf;
    const bool programChange = status >= 0xc0 && status <= 0xcf;

    if (! controlChange && ! programChange)
        return;

    if (controlChange && takeCommand)
    {
        bool fromRackPort = false;

        // Commands are taken only from a port bound to some existing rack; routesTo rejects racks
        // beyond rackCount.
        for (int rack = 0; rack < brennic::numRacks; ++rack)
            fromRackPort = fromRackPort || snapshot->routesTo (rack, sourceIdentifier);

        // When takeCommand declines, the control change falls through to the racks as usual.
        if (fromRackPort && takeCommand (message.getControllerNumber(), message.getControllerValue()))
            return;
    }

    for (int rack = 0; rack < juce::jmin (snapshot->rackCount, brennic::numRacks); ++rack)
    {
        // A rack needs both slots loaded, since a program change is loaded into the slot that is
        // not playing.
        if (! snapshot->routesTo (rack, sourceIdentifier) || ! engine.bothSlotsLoaded (rack))
            continue;

        const int activeSlot = engine.activeSlotOf (rack);

        if (controlChange)
        {
            engine.queueControlChange (rack, activeSlot, message.getControllerNumber(), message.getControllerValue());
            continue;
        }

        // MIDI program 0 to 127 becomes program 1 to 128; for example, a program change of 0 asks
        // for program 1.
        const int program = message.getProgramChangeNumber() + 1;
        // The silent slot: with slot 0 active the preset loads into slot 1.
        const int target = 1 - activeSlot;
        const auto generation = engine.queuePreset (rack, target, program, {}, false);
        pendingSwitches[(size_t) rack].publish (generation, target, program, nowMs());
    }
}

void MidiRouter::dropPendingSwitches() noexcept
{
    // A generation of 0 is how this router forgets a pending switch.
    for (auto& pending : pendingSwitches)
        pending.generation.store (0, std::memory_order_release);
}

void MidiRouter::processPendingSwitches (double crossfadeMs)
{
    const auto now = nowMs();

    for (int rack = 0; rack < racks.getRackCount(); ++rack)
    {
        // The claim compares the slot's applied generation with the one published and waits
        // midiSwitchDelayMs from now; only racks below the current rack count are checked.
        const auto claim = pendingSwitches[(size_t) rack].tryClaim ([this, rack] (int slot)
        {
            return engine.appliedGenerationOf (rack, slot);
        }, now, midiSwitchDelayMs);

        if (claim.outcome != PendingSwitch::Outcome::claimed)
            continue;

        engine.switchToSlot (rack, claim.slot, crossfadeMs);

        if (onSwitched)
            onSwitched (rack, claim.program);
    }
}
