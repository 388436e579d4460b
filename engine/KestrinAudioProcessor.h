#pragma once

#include "engine/AudioThreadScheduling.h"
#include "engine/BackingTrackInput.h"
#include "engine/EngineSlot.h"
#include "engine/EngineLimits.h"
#include "engine/EqualPowerFade.h"
#include "engine/GainRamp.h"
#include "engine/LoadMeter.h"
#include "engine/OutputSilencer.h"
#include "engine/PluginParameterJournal.h"
#include "engine/RackMixer.h"
#include "engine/RealtimeGate.h"
#include "engine/SlotPresetQueue.h"
#include "engine/TailDetector.h"
#include "engine/TunerTap.h"
#include "engine/TempoPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class AudioBridgeReader;

/** Brennic's audio engine: the guitar input runs through three racks of VST3 plug-ins, each rack
    holding the same plug-in twice (slot A and slot B), and the racks are mixed to the output.

    A preset change goes to the slot that is not sounding (queuePreset); once the engine has
    published that it was applied (appliedGeneration), the controller crossfades the rack to that
    slot (switchToSlot) while the old slot may ring out its tail.

    Threads. processBlock runs on the audio thread and never allocates, locks or waits: it only
    tries the slot gates, the bridge gate and the per-slot queue locks, and a slot it cannot enter
    is silent for that block. Everything that loads, exchanges, captures or destroys plug-ins runs
    on the message thread (or a thread holding the message-manager lock). The settings and the
    published state are atomics behind the commands and queries below, safe from any thread.

    Identifiers: rack 0..2, slot 0 = A / 1 = B, slotIndex = rack * 2 + slot. An operation given a
    rack or slot out of range does nothing and returns its failure value. Programs are 1..128 at
    every interface; the MIDI program byte is program - 1. */
class KestrinAudioProcessor : public juce::AudioProcessor
{
public:

    /** rack * 2 + slot; only meaningful for a valid pair. */

    /** Message thread. All slots empty, slot A of every rack active, rack 0 active. */
    KestrinAudioProcessor();

    /** Message thread, after the engine was detached from the audio player. Releases the
        plug-ins, drops the bridge reader, then destroys journals and instances. */
    ~KestrinAudioProcessor() override;

    //==============================================================================
    // juce::AudioProcessor

    /** "Brennic audio engine". */
    const juce::String getName() const override;

    /** Audio player (device start, message thread). Prepares scratch buffers, MIDI storage and
        every loaded plug-in for the device; drops an audio bridge reader whose sample rate no
        longer matches the device. */
    void prepareToPlay (double newSampleRate, int newBlockSize) override;

    /** Audio player (device stop). Releases every loaded plug-in. */
    void releaseResources() override;

    /** Audio thread. The buffer carries the device input in and the engine output out. A block
        longer than the prepared block size is processed in segments of at most that size. Never
        allocates, locks or waits. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    /** Main input mono or stereo, main output stereo. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** maximumTailSeconds while preserveTails is on, else 0. */
    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    /** The engine's configuration lives in the settings file, not in a host's state blob. */
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    //==============================================================================
    // Plug-in slots (message thread)

    /** Widest plug-in the slots can run: buffers grow to a plug-in's own width up to this (wider
        ones would need the audio thread to allocate for their channel list). */
    static constexpr int maximumPluginChannels = 31;

    /** Message thread. Loads instance into the slot (or empties the slot when instance is null).
        Its bus layout is chosen first (chooseLayout); a plug-in that then needs more than
        maximumPluginChannels channels is refused: it is destroyed, the slot keeps what it had,
        refusal (when given) receives the Russian reason and the result is false. Otherwise
        the slot's buffer is widened to the plug-in's width (here, under the slot's gate, never
        on the audio thread) and the result is true.
        Before the instance is published it is prepared (when the engine is prepared), given the
        state blob (when state is non-null and non-empty) and the parameter snapshot
        (PluginParameterJournal::applySnapshot); capturedStateOut, when given, receives the
        instance's own state right after that. The exchange itself holds the slot's gate only for
        a pointer swap and the clearing of the slot's queue: every queued or in-flight preset of
        the slot is dropped and appliedGenerationOf and programOf become 0. The previous
        instance is released and destroyed on the calling thread. An invalid pair destroys the
        given instance and changes nothing. */
    bool setPlugin (int rack, int slot, std::unique_ptr<juce::AudioPluginInstance> instance,
                    const juce::MemoryBlock* state, const juce::var& parameters,
                    const juce::String& pluginIdentifier, juce::MemoryBlock* capturedStateOut,
                    juce::String* refusal = nullptr);

    /** Message thread. Asks the instance for one stereo input and one stereo output; failing
        that, for stereo main buses with every other bus switched off; failing that, it keeps
        its own main buses and every other bus (a side chain) is switched off where it allows. */
    static void chooseLayout (juce::AudioPluginInstance& instance);

    /** Message thread. Chooses the layout (chooseLayout) and prepares one instance for the
        current rate and block size. Then runs one block of silence through it, so the hosting
        layer's first-call allocations happen here rather than on the audio thread. */
    void preparePlugin (juce::AudioPluginInstance& instance);

    /** Any thread but the audio thread. The name of the plug-in in slot A of the rack (both slots
        hold the same plug-in, so slot selects nothing); "Не загружен" for an invalid rack or an
        empty name. */
    juce::String getPluginName (int rack, int slot) const;

    /** Message thread. Fills out with the plug-in's full state and, when its parameter set is
        unchanged, refreshes its journal (flags cleared, revision + 1); when the parameter set
        changed the slot gets a fresh journal. Keeps the slot silent while the plug-in produces
        its state. False for an invalid pair, an empty slot or an empty state. */
    bool capturePluginState (int rack, int slot, juce::MemoryBlock& out) const;

    /** Message thread. Empties the slot (as setPlugin with no instance does) and hands back the
        removed plug-in's state in out; the instance is destroyed on the calling thread. False
        when the slot was empty, the pair invalid or the state empty. */
    bool removePluginAndCaptureState (int rack, int slot, juce::MemoryBlock& out);

    /** Message thread. Calls function with the slot's instance while configLock keeps it from
        being exchanged or destroyed; nothing for an invalid pair or an empty slot. The audio
        thread goes on processing the instance meanwhile, so the function may do only what a
        plug-in allows alongside its processing: create, show or destroy its editor, read or
        set parameters; never load a state or prepare it. */
    void withPluginInstance (int rack, int slot, std::function<void (juce::AudioPluginInstance&)> function);

    /** Any thread but the audio thread. The slot's current parameter journal (copied under
        journalLock), or null for an empty slot or an invalid pair. */
    std::shared_ptr<PluginParameterJournal> getParameterJournal (int rack, int slot) const;

    //==============================================================================
    // Switching

    /** Any thread. Starts an equal-power crossfade of the rack to slot over milliseconds (at
        least one sample) and makes the rack the active one, fading racks over the same length.
        Nothing for an invalid pair. */
    void switchToSlot (int rack, int slot, double milliseconds);

    //==============================================================================
    // Preset and controller queue

    /** Any thread (MIDI input, message thread); spins briefly on the slot's queue lock. Queues a
        program change (program clamped to 1..128) followed, 250 ms later, by controllers
        ((number, value) pairs, each clamped to 0..127), replacing a preset still waiting in the
        slot's queue. Returns the preset's generation, published as appliedGenerationOf (rack, slot)
        once delivery is complete (with settle, no earlier than 250 ms after the program change
        reached the plug-in); 0 when nothing was queued (invalid pair, or the plug-in was
        exchanged during the call). */
    std::uint64_t queuePreset (int rack, int slot, int program,
                               const std::vector<std::pair<int, int>>& controllers, bool settle);

    /** Any thread. Queues one controller value (clamped to 0..127); while a preset is pending or
        in delivery it follows that preset's controllers. */
    void queueControlChange (int rack, int slot, int controller, int value);

    //==============================================================================
    // Silencing

    /** Any thread. The performer's panic: the whole output (racks, tails, the backing track)
        fades out within a few milliseconds and stays silent until finishPanic; settings are
        left as they are. */
    void panic() noexcept                               { silencer.requestPanic(); }

    /** Message thread, repeatedly after panic until it returns true. Once the output is silent
        (or at once with evenIfNotSilent, for a device that is not running) every plug-in is
        reset under its slot's gate, so its delay lines and reverb are empty, every queued or
        in-flight preset is dropped (the programs the slots have stay published), and sound
        comes back for new playing. False while the fade is still running, or when a later panic
        came in meanwhile (that one is finished by the next call). */
    bool finishPanic (bool evenIfNotSilent);

    /** Any thread. Mutes the racks and their tails with a short fade (the backing track plays
        on), or brings them back the same way: the tuner's mute. */
    void setRacksMuted (bool muted) noexcept            { silencer.setMuted (muted); }
    bool areRacksMuted() const noexcept                 { return silencer.isMuted(); }

    //==============================================================================
    // Audio bridge

    /** Any thread but the audio thread; takes as long as AudioBridgeReader::open (the ring is
        read in page by page), so the bridge calls it without the message-manager lock. Connects
        Velunor's audio channel file, replacing the current reader. On failure error receives
        the Russian message and the current reader stays. */
    bool connectAudioBridge (const juce::File& file, juce::String& error);

    /** Any thread but the audio thread. Removes the reader, if any. */
    void disconnectAudioBridge();

    /** Any thread but the audio thread. Calls function with the current reader (null when none)
        while the backing track's lock keeps it alive; for status reads. */
    void withAudioBridgeReader (const std::function<void (const AudioBridgeReader*)>& function) const;

    /** Message thread, regularly. Disconnects a reader whose file was truncated or replaced
        under it and returns the Russian status message saying so; empty when the channel is
        fine or not connected. */
    juce::String checkAudioBridge();

    //==============================================================================
    // Settings: commands from the controller, read by the audio thread at the next segment.
    // Any thread; each query returns what was last set.

    /** Gain of the plug-in mix in dB; -100 or lower is silence. */
    void setGuitarGainDb (float decibels) noexcept          { guitarGainDb.store (decibels); }
    float getGuitarGainDb() const noexcept                  { return guitarGainDb.load(); }
    /** 0 = left input, 1 = right input, 2 = left + right (a mono device always uses its one channel). */
    void setInputMode (int mode) noexcept                   { inputMode.store (mode); }
    int getInputMode() const noexcept                       { return inputMode.load(); }
    /** Keep the delay and reverb tails of a slot or rack that was switched away. */
    void setPreserveTails (bool enabled) noexcept           { preserveTails.store (enabled); }
    bool getPreserveTails() const noexcept                  { return preserveTails.load(); }
    /** Longest tail kept, in seconds. */
    void setMaximumTailSeconds (double seconds) noexcept    { maximumTailSeconds.store (seconds); }
    double getMaximumTailSeconds() const noexcept           { return maximumTailSeconds.load(); }
    /** Only the active rack is heard. */
    void setMuteInactiveRacks (bool enabled) noexcept       { muteInactiveRacks.store (enabled); }
    bool getMuteInactiveRacks() const noexcept              { return muteInactiveRacks.load(); }

    /** Makes rack (0..2) the one that is played and receives incoming MIDI, fading racks over
        the length the last switch set (switchToSlot, setRackFadeSamples). Nothing for an
        invalid rack. */
    void switchToRack (int rack) noexcept;
    /** The rack that is played, 0..2. */
    int getActiveRack() const noexcept                      { return activeRack.load(); }
    /** Length of the next fade between racks in samples (at least 1 is used). */
    void setRackFadeSamples (int samples) noexcept          { mixer.setRackFadeSamples (samples); }
    int getRackFadeSamples() const noexcept                 { return mixer.getRackFadeSamples(); }

    /** The slot the rack's crossfade goes to (0 = A, 1 = B; B counts from halfway); 0 for an
        invalid rack. */
    int activeSlotOf (int rack) const noexcept          { return brennic::isRack (rack) ? mixer.activeSlotOf (rack) : 0; }
    /** Length of the rack's next A/B crossfade in samples; 0 for an invalid rack. */
    int crossfadeSamplesOf (int rack) const noexcept    { return brennic::isRack (rack) ? mixer.crossfadeSamplesOf (rack) : 0; }
    /** Holds the rack's A/B crossfade at position (0 = slot A, 1 = slot B) after a fade of
        samples, without making the rack active: both slots sound, as a benchmark needs.
        Nothing for an invalid rack. */
    void setCrossfadePosition (int rack, float position, int samples) noexcept;

    /** Linear gain of a slot of the rack while program (1..128) plays; 1 by default. Nothing,
        or 1, for an invalid rack or program. */
    void setPresetGain (int rack, int program, float linearGain) noexcept;
    float getPresetGain (int rack, int program) const noexcept;

    /** Any thread: the host's tempo in BPM (clamped to TempoPlayHead's range), handed to every
        plug-in through its play head from the next segment on. */
    void setTempo (double bpm) noexcept      { playHead.setTempo (bpm); }
    double getTempo() const noexcept         { return playHead.getTempo(); }

    //==============================================================================
    // Published state: written by the engine, read from any thread (the MIDI thread too). A
    // rack or slot that does not exist reads as empty, silent, 0.

    /** The slot holds an instance. */
    bool isSlotLoaded (int rack, int slot) const noexcept   { return brennic::isSlot (rack, slot) && slotAt (rack, slot).isLoaded(); }
    /** A rack can take presets and crossfade only with both of its slots loaded. */
    bool bothSlotsLoaded (int rack) const noexcept   { return isSlotLoaded (rack, 0) && isSlotLoaded (rack, 1); }
    bool anySlotLoaded (int rack) const noexcept     { return isSlotLoaded (rack, 0) || isSlotLoaded (rack, 1); }
    /** +1 every time the slot's instance is exchanged or removed. */
    std::uint64_t instanceSerialOf (int rack, int slot) const noexcept      { return brennic::isSlot (rack, slot) ? slotAt (rack, slot).getPresetQueue().getSerial() : 0; }
    /** Generation of the slot's last preset whose delivery completed; 0 after an exchange. */
    std::uint64_t appliedGenerationOf (int rack, int slot) const noexcept   { return brennic::isSlot (rack, slot) ? slotAt (rack, slot).getPresetQueue().getAppliedGeneration() : 0; }
    /** Program the slot's plug-in was last told, 1..128; 0 = none since it was loaded. */
    int programOf (int rack, int slot) const noexcept   { return brennic::isSlot (rack, slot) ? slotAt (rack, slot).getPresetQueue().getProgram() : 0; }
    /** The slot is ringing out a tail. */
    bool isTailing (int rack, int slot) const noexcept  { return brennic::isSlot (rack, slot) && mixer.isTailing (brennic::slotIndex (rack, slot)); }
    /** Square root of the rack's output gain at the end of the last block. */
    float outputLevelOf (int rack) const noexcept       { return brennic::isRack (rack) ? mixer.outputLevelOf (rack) : 0.0f; }
    /** Samples of the engine's output that were NaN or infinite (a plug-in gone wrong) and were
        replaced by silence; the audio thread only counts, the message thread reports. */
    std::uint64_t getNonFiniteOutputSamples() const noexcept   { return nonFiniteOutputSamples.load(); }
    /** The generation the next queuePreset will hand out (1 before the first). */
    std::uint64_t getNextGeneration() const noexcept          { return nextGeneration.load(); }

    /** Any thread but the audio thread: whether any slot's journal waits for a full state
        capture, and whether any slot's parameter recovery was refused at load (one consistent
        look at every slot's journal). */
    struct JournalSummary { bool fullStatePending = false, recoveryRejected = false; };
    JournalSummary summariseJournals() const;

    /** The engine's DSP load: the time processBlock takes over the block's duration. */
    LoadMeter& getLoadMeter() noexcept                                   { return load; }
    /** The audio thread's scheduling, as it reads it itself. */
    const AudioThreadScheduling& getAudioThreadScheduling() const noexcept   { return audioThreadScheduling; }
    /** The guitar input, as the input mode takes it, for the tuner while it listens. */
    TunerTap& getTunerTap() noexcept                                     { return tunerTap; }

private:
    // Settings (see their commands above).
    std::atomic<float> guitarGainDb { 0.0f };
    std::atomic<int> inputMode { 0 };
    std::atomic<bool> preserveTails { true };
    std::atomic<double> maximumTailSeconds { 3.0 };
    std::atomic<bool> muteInactiveRacks { true };
    std::atomic<int> activeRack { 0 };

    // Published state (see the queries above).
    std::atomic<std::uint64_t> nonFiniteOutputSamples { 0 };
    LoadMeter load;
    AudioThreadScheduling audioThreadScheduling;
    TunerTap tunerTap;
    std::atomic<std::uint64_t> nextGeneration { 1 };

    /** Guards every slot's plug-in name and journal. Lock order on ordinary threads: configLock,
        a slot gate, journalLock, a slot's preset queue; configLock, then the backing track's own. */
    mutable juce::CriticalSection journalLock;

    void processBlockSegment (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    // The steps of a segment that are the engine's own (the rack mixer takes the others), in
    // the order processBlockSegment takes them. The ones that call a plug-in or move MIDI
    // between buffers are not noexcept: whatever a plug-in throws travels up to the device
    // callback, as from any processBlock.
    using Segment = RackMixer::Segment;
    void readSettings (Segment& segment) noexcept;
    void deliverPresets (const Segment& segment);
    void routeInput (const juce::AudioBuffer<float>& buffer, const Segment& segment) noexcept;
    void processSlots (const Segment& segment);
    void writeOutput (juce::AudioBuffer<float>& buffer, const Segment& segment) noexcept;

    void collectPendingMidi (int slotIndex);
    int samplesForMilliseconds (double milliseconds) const noexcept;

    /** Every slot's plug-in is given this play head when it is loaded; declared before the
        slots, so it outlives every plug-in that points at it. */
    TempoPlayHead playHead;

    mutable std::array<EngineSlot, brennic::numSlots> slots { EngineSlot (journalLock), EngineSlot (journalLock),
                                                              EngineSlot (journalLock), EngineSlot (journalLock),
                                                              EngineSlot (journalLock), EngineSlot (journalLock) };
    const EngineSlot& slotAt (int rack, int slot) const noexcept   { return slots[(size_t) brennic::slotIndex (rack, slot)]; }
    RackMixer mixer { slots };
    juce::AudioBuffer<float> inputScratch;   // the mixed-down input when both sides are taken

    std::atomic<double> sampleRate { 44100.0 };
    int blockSize = 512;
    bool prepared = false;
    /** How many samples every slot and rack buffer holds, published once prepareToPlay has sized
        them (0 before): the audio thread checks it before touching any buffer, instead of reading
        a slot buffer's size while an exchange may be widening that buffer under the slot's gate. */
    std::atomic<int> preparedSamples { 0 };
    /** Serialises preparing, releasing, exchanging and removing plug-ins and withPluginInstance:
        whoever holds it knows every slot's instance stays where it is, without closing any
        slot's gate. */
    juce::CriticalSection configLock;

    juce::LinearSmoothedValue<float> guitarGain { 1.0f };

    OutputSilencer silencer;

    BackingTrackInput backingTrack;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrinAudioProcessor)
};
