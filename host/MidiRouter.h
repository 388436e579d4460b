#pragma once

#include "engine/EngineLimits.h"
#include "engine/KestrinAudioProcessor.h"
#include "host/MidiRoutingSnapshot.h"
#include "host/PendingSwitch.h"
#include "host/RackModel.h"
#include "host/TempoInbox.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <array>
#include <functional>
#include <memory>

/** Brings the performer's foot controllers to their racks.

    On the message thread it finds each rack's bound input in the device list (MidiPortMatcher:
    by number while the number still names the port, otherwise by name), lets the binding follow
    its controller, publishes the routing snapshot and opens exactly the inputs bound to existing
    racks. It compares the device list with the last one it saw, since the system announces no
    change of it here.

    On the MIDI input thread (handleMidiFromInput) it reads only the routing snapshot, the
    engine's atomics and queue and the per-rack pending switches: a control change goes to the
    rack's active slot, a program change to its silent slot, and the switch waits in the rack's
    PendingSwitch until the timer (processPendingSwitches, message thread) sees the program
    applied and crossfades. The tempo's sources come in the same way: a tap-tempo controller on
    any rack's input and the clock of the chosen clock input go into tempoInbox, for the timer. */
class MidiRouter final : private juce::MidiInputCallback
{
public:
    /** A program change must have been applied this long before the rack crossfades to it. */
    static constexpr double midiSwitchDelayMs = 250.0;

    /** deviceManager, engine and racks must outlive the router. listInputs gives the MIDI inputs
        present (SystemMidiInputs::list when empty); clockMs the clock the switch delay is
        measured on, also read on the MIDI thread (juce::Time::getMillisecondCounterHiRes when
        empty). */
    MidiRouter (juce::AudioDeviceManager& deviceManager, KestrinAudioProcessor& engine, RackModel& racks,
                std::function<juce::Array<juce::MidiDeviceInfo>()> listInputs, std::function<double()> clockMs);
    ~MidiRouter() override;

    /** Message thread: a rack crossfaded to the program a controller chose. */
    std::function<void (int rack, int program)> onSwitched;

    /** MIDI input thread: a control change from a rack's port, offered before it goes to the
        rack; true when it was one of the performer's own commands (panic, tuner), which then
        reaches no plug-in. Set before the first refresh. */
    std::function<bool (int controller, int value)> takeCommand;

    /** Message thread: forgets every switch still waiting for its program (a panic drops them). */
    void dropPendingSwitches() noexcept;

    //==============================================================================
    /** The MIDI inputs present now. */
    juce::Array<juce::MidiDeviceInfo> listInputs() const;

    /** Matches the bindings to the inputs present, publishes the routing snapshot and opens
        exactly the inputs bound to existing racks. */
    void refresh();

    /** True when the inputs present differ from those the last refresh saw. */
    bool inputsChanged() const;

    /** Binds a rack to an input (an empty identifier unbinds it). One port drives at most one
        rack: the rack that has it now, or whose binding means it, gives it up. The caller
        refreshes afterwards. */
    void bindRack (int rack, const juce::MidiDeviceInfo& input);

    /** The tempo's MIDI sources: the controller number that taps the tempo on any rack's input
        (-1 for none) and the name of the input whose clock sets it (empty for none). The clock's
        input is opened too. The caller refreshes afterwards. */
    void setTempoSources (int tapController, const juce::String& clockPortName);

    /** What the MIDI thread leaves for the tempo (taps and the clock's tempo). */
    TempoInbox tempoInbox;

    /** Closes every input this router opened (before the device manager goes). */
    void detach();

    //==============================================================================
    /** Any thread (the MIDI input thread): a message from the input sourceIdentifier. */
    void handleMidiFromInput (const juce::String& sourceIdentifier, const juce::MidiMessage& message);

    /** Message thread, on the timer: crossfades each rack whose program change has been applied. */
    void processPendingSwitches (double crossfadeMs);

    //==============================================================================
    /** The inputs the last refresh saw, in the order the selectors show them. */
    const juce::Array<juce::MidiDeviceInfo>& getKnownInputs() const noexcept   { return knownInputs; }
    /** The input a rack's binding found; empty when none. */
    const juce::String& getInputOfRack (int rack) const;
    /** Where the rack's input is in getKnownInputs (the last entry with its identifier), or -1
        when the rack has none or it is not present. */
    int knownInputIndexOfRack (int rack) const;
    const juce::StringArray& getOpenedInputs() const noexcept                  { return openedInputs; }
    std::shared_ptr<const MidiRoutingSnapshot> getRoutingSnapshot() const      { return std::atomic_load (&routingSnapshot); }
    const PendingSwitch& getPendingSwitch (int rack) const                     { return pendingSwitches[(size_t) rack]; }

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    double nowMs() const;

    juce::AudioDeviceManager& deviceManager;
    KestrinAudioProcessor& engine;
    RackModel& racks;
    const std::function<juce::Array<juce::MidiDeviceInfo>()> listMidiInputs;
    const std::function<double()> clock;

    std::shared_ptr<const MidiRoutingSnapshot> routingSnapshot;   // atomic load / store only
    juce::StringArray openedInputs;
    std::array<PendingSwitch, brennic::numRacks> pendingSwitches;
    juce::Array<juce::MidiDeviceInfo> knownInputs;
    std::array<juce::String, brennic::numRacks> inputOfRack;
    int tapTempoController = -1;
    juce::String clockPort;

    JUCE_DECLARE_NON_COPYABLE (MidiRouter)
};
