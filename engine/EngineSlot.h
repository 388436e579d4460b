#pragma once

#include "engine/GainRamp.h"
#include "engine/PluginParameterJournal.h"
#include "engine/RealtimeGate.h"
#include "engine/SlotPresetQueue.h"
#include "engine/TailDetector.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

/** One of the engine's six plug-in slots: its instance and the buffer it plays in, its name and
    parameter journal, its preset queue, and where the rack mixer has it. A record the engine's
    units share, each field guarded as its comment says; KestrinAudioProcessor owns the slots. */
struct EngineSlot
{
    /** Where the rack mixer has the slot: playing, ringing out a tail, fading that tail. */
    enum State { idle = 0, active = 1, ringing = 2, fading = 3 };

    // Guarded by the gate (message thread writes only while holding it).
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int pluginChannels = 2;   // channels the plug-in's buffer must have
    int pluginOutputs = 2;    // output channels the plug-in writes
    int pluginMainInputs = 2; // channels of its main input bus: the only ones fed the guitar
    RealtimeGate gate;

    // Guarded by journalLock.
    juce::String pluginName;
    std::shared_ptr<PluginParameterJournal> journal;

    SlotPresetQueue queue;

    // Audio thread (and a plug-in exchange holding the gate).
    juce::LinearSmoothedValue<float> slotGain { 1.0f };
    int slotState = idle;
    GainRamp tailGain;
    TailDetector tail;
    juce::AudioBuffer<float> buffer;
    juce::AudioBuffer<float> pluginView;   // what the plug-in is given: a view onto buffer
    bool bufferSilent = true;   // the first two channels of buffer hold nothing this segment

    /** Message thread. Asks the instance for one stereo input and one stereo output; failing
        that, for stereo main buses with every other bus switched off; failing that, it keeps
        its own main buses and every other bus (a side chain) is switched off where it allows. */
    static void chooseLayout (juce::AudioPluginInstance& instance);

    /** The channels a plug-in's buffer must have: its widest side, at least 2. */
    static int channelsNeeded (juce::AudioPluginInstance& instance) noexcept;

    /** Gate held: takes the channel counts of the instance (2 each for none) and widens the
        buffer to them, so the audio thread never has to. */
    void updateChannels();

    /** Audio thread: the first two channels of the buffer hold silence. */
    void silence (int numSamples) noexcept;

    /** Audio thread, gate held: runs the plug-in over the buffer's first numSamples with the
        block's MIDI from the queue; silence for an empty slot or one too narrow for its plug-in.
        Whatever the plug-in throws travels up. */
    void run (int numSamples);
};
