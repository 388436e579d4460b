#pragma once

#include "base/DeferredBlockProcessor.h"
#include "engine/PluginParameterJournal.h"
#include "engine/RealtimeGate.h"
#include "engine/SlotPresetQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>
#include <optional>

/** One of the engine's six plug-in slots: its instance and the buffer it plays in, the name and
    parameter journal published for it, its preset queue and the gain of the preset it plays.
    KestrinAudioProcessor owns the slots; the rack mixer reads their output.

    Threads. The instance, its channel counts and the buffer belong to whoever holds the slot's
    gate: the audio thread for a segment (tryEnter), or a message-thread operation below, each of
    which closes the gate itself for as short as it can. The operations that may exchange or
    destroy the instance (prepare, release, exchange, captureState, resetAfterPanic, getInstance)
    run on the message thread while the caller holds the engine's configuration lock, so they
    never overlap. The name and the journal are guarded by the engine's one journal lock, shared
    by every slot so a reader can look at all of them at once. isLoaded and the queue's queries
    are safe from any thread. The block operations run on the audio thread inside the gate. */
class EngineSlot
{
public:
    /** nameAndJournalLock is the engine's lock for every slot's name and journal; it must
        outlive the slot. */
    explicit EngineSlot (juce::CriticalSection& nameAndJournalLock);

    /** Detaches the journal from the instance, then destroys the instance. */
    ~EngineSlot();

    //==============================================================================
    // Layout (message thread)

    /** Asks the instance for one stereo input and one stereo output; failing that, for stereo
        main buses with every other bus switched off; failing that, it keeps its own main buses
        and every other bus (a side chain) is switched off where it allows. */
    static void chooseLayout (juce::AudioPluginInstance& instance);

    /** The channels a plug-in's buffer must have: its widest side, at least 2. */
    static int channelsNeeded (juce::AudioPluginInstance& instance) noexcept;

    /** Chooses the layout and prepares the instance for rate and blockSize, then runs one block
        of silence through it, so the hosting layer's first-call allocations happen here rather
        than on the audio thread. */
    static void prepareInstance (juce::AudioPluginInstance& instance, double rate, int blockSize);

    //==============================================================================
    // The plug-in (message thread, the engine's configuration lock held)

    /** What a slot holds and publishes: exchanged as one. */
    struct Contents
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::shared_ptr<PluginParameterJournal> journal;
        juce::String pluginName;
    };

    /** Under the gate: room for samples in the buffer (at least 8 channels, or as many as the
        plug-in needs), the preset gain's smoothing over gainSmoothingSamples, room for
        midiStorageBytes in the queue, and the plug-in prepared (prepareInstance) and its width
        taken. */
    void prepare (int samples, int gainSmoothingSamples, int midiStorageBytes, double rate, int blockSize);

    /** Under the gate: the plug-in releases its resources. */
    void release();

    /** Under the gate: resets the plug-in (when pluginPrepared), so its delay lines and reverb
        are empty, and drops every queued or in-flight preset; the program it has stays
        published. */
    void resetAfterPanic (bool pluginPrepared);

    /** Puts incoming in the slot and hands back what it held. The gate is held only for the
        pointer swap, the channel counts (the buffer widens here, never on the audio thread),
        the name and journal (under the journal lock) and a fresh start of the queue and the
        preset gain. Whether the instance is a DeferredBlockProcessor is noted here, so the audio
        thread never has to ask. The caller detaches, releases and destroys what comes back,
        outside the gate. */
    Contents exchange (Contents incoming);

    /** Under the gate, with the slot silent meanwhile: fills out with the plug-in's full state
        and gives it the state back, so JUCE's VST3 host re-reads every value from it; then
        refreshes the journal, or starts a fresh one when the plug-in's parameter set changed.
        False for an empty slot or an empty state. */
    bool captureState (juce::MemoryBlock& out);

    /** The instance, or null. The audio thread keeps processing it: only for what a plug-in
        allows alongside its processing (see KestrinAudioProcessor::withPluginInstance). */
    juce::AudioPluginInstance* getInstance() const noexcept   { return instance.get(); }

    //==============================================================================
    // Published (any thread but the audio thread for the name and journal)

    /** Any thread: the slot holds an instance. */
    bool isLoaded() const noexcept                            { return loaded.load(); }
    /** The plug-in's name; empty for an empty slot. */
    juce::String getPluginName() const;
    /** The slot's current journal (copied under the journal lock), or null. */
    std::shared_ptr<PluginParameterJournal> getJournal() const;

    /** The queue's own contract says which thread may call what. */
    SlotPresetQueue& getPresetQueue() noexcept                { return queue; }
    const SlotPresetQueue& getPresetQueue() const noexcept    { return queue; }

    //==============================================================================
    // The block (audio thread)

    /** Tries the gate once; access keeps it until it ends. True when the audio thread may use
        the slot for the segment. */
    bool tryEnter (std::optional<RealtimeGate::TryAccess>& access) noexcept;

    /** The slot's input for this segment: source in both of the first two channels, ramped
        from startGain to endGain (or as it is). */
    void takeInput (const float* source, int numSamples, float startGain, float endGain) noexcept;
    void takeInput (const float* source, int numSamples) noexcept;
    /** The slot does not run this segment: its buffer holds nothing worth reading. */
    void markSilent() noexcept                                { bufferSilent = true; }

    /** Its plug-in does its work elsewhere: begin and finish instead of run. */
    bool isDeferred() const noexcept                          { return deferred != nullptr; }

    /** Gate held: runs the plug-in over the buffer's first numSamples with the block's MIDI from
        the queue; silence for an empty slot or one too narrow for its plug-in. Whatever the
        plug-in throws travels up. */
    void run (int numSamples);

    /** Gate held, for a deferred slot: the same preparation as run, then hands the block over.
        finish must follow before the buffer is touched again. */
    void begin (int numSamples) noexcept;

    /** Gate held: collects the block begun (nothing when none was). */
    void finish (int numSamples) noexcept;

    /** After the plug-in ran: moves the slot's gain towards presetGain (gliding while heard,
        at once while not, so it comes in at the right level) and applies it to the output. */
    void applyPresetGain (float presetGain, bool heard, int numSamples) noexcept;

    /** The first two channels of the output hold nothing this segment. */
    bool isSilent() const noexcept                            { return bufferSilent; }
    /** The slot's output: the first two channels of its buffer. */
    const juce::AudioBuffer<float>& getOutput() const noexcept   { return buffer; }

private:
    /** Gate held: takes the channel counts of the instance (2 each for none) and widens the
        buffer to them, so the audio thread never has to. */
    void updateChannels();

    /** Audio thread: the first two channels of the buffer hold silence. */
    void silence (int numSamples) noexcept;

    /** Audio thread: publishes the program the block's MIDI sends, clears what the plug-in must
        not hear and points the plug-in's view at the buffer. False (and silence) when the
        plug-in cannot run. */
    bool prepareBlock (int numSamples) noexcept;

    /** A mono plug-in would otherwise leave the right side empty. */
    void widenMonoOutput (int numSamples) noexcept;

    // Guarded by the gate.
    std::unique_ptr<juce::AudioPluginInstance> instance;
    DeferredBlockProcessor* deferred = nullptr;   // instance, when it is one
    int pluginChannels = 2;    // channels the plug-in's buffer must have
    int pluginOutputs = 2;     // output channels the plug-in writes
    int pluginMainInputs = 2;  // channels of its main input bus: the only ones fed the guitar
    RealtimeGate gate;
    std::atomic<bool> loaded { false };

    // Guarded by journalLock.
    juce::CriticalSection& journalLock;
    juce::String pluginName;
    std::shared_ptr<PluginParameterJournal> journal;

    SlotPresetQueue queue;

    // Audio thread (and an operation holding the gate).
    juce::LinearSmoothedValue<float> presetGain { 1.0f };
    juce::AudioBuffer<float> buffer;
    juce::AudioBuffer<float> pluginView;   // what the plug-in is given: a view onto buffer
    bool bufferSilent = true;
    bool begun = false;                    // a deferred block was handed over and not collected

    JUCE_DECLARE_NON_COPYABLE (EngineSlot)
};
