#pragma once

#include "engine/EngineLimits.h"
#include "engine/EngineSlot.h"
#include "engine/EqualPowerFade.h"
#include "engine/GainRamp.h"
#include "engine/TailDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>

/** The engine's three racks: which slot of each plays (the A/B crossfade and its target),
    which rack is heard (the fades between racks), the tails of slots and racks that were
    switched away, the preset gains, and the mixing of the slots' outputs into the output.

    Threads. The switching settings and the preset gains are atomics written from any thread;
    the published tail flags and output levels are read from any thread. Everything else runs
    on the audio thread, one segment at a time, in the order KestrinAudioProcessor calls the
    steps. Where each slot stands (playing, ringing out, fading) and its tail are the mixer's
    own; the slots are the engine's, and the mixer reads a slot's output and applies its preset
    gain only in a segment whose gate the audio thread holds. */
class RackMixer
{
public:
    /** A slot's share of its rack's input over one segment, at its first and its last sample. */
    struct SlotGain
    {
        float start = 0.0f, end = 0.0f;
        bool audible = false;
    };

    /** What the steps of one segment share: the settings, read once at its start, and what the
        earlier steps decided for the later ones. Lives on the audio thread's stack. */
    struct Segment
    {
        int numSamples = 0;
        bool keepTails = true;
        int playedRack = 0;
        bool muteInactive = true;
        int slotFadeInSamples = 1;
        int tailFadeOutSamples = 1;
        TailDetector::Limits tailLimits;

        std::array<bool, brennic::numSlots> entered {};        // the slot's gate let the audio thread in
        std::array<SlotGain, brennic::numSlots> inputGains {};
        std::array<bool, brennic::numSlots> inUse {};          // playing in a rack that sounds, or ringing out a tail
        std::array<bool, brennic::numSlots> runs {};           // its plug-in is called
        std::array<bool, brennic::numRacks> mixedDirectly {};  // bypassed its rack buffer
        bool outputEmpty = true;                               // nothing written to the host buffer yet
    };

    explicit RackMixer (std::array<EngineSlot, brennic::numSlots>& slotsToMix);

    /** Message thread, while the audio thread is not processing: room for samples in every
        rack buffer. */
    void prepare (int samples);

    //==============================================================================
    // Settings: any thread.

    /** Starts a crossfade of the rack to slot over samples and sets the rack fade length to
        the same. */
    void switchToSlot (int rack, int slot, int samples) noexcept;
    /** Holds the rack's crossfade at position after a fade of samples. */
    void setCrossfadePosition (int rack, float position, int samples) noexcept;
    void setRackFadeSamples (int samples) noexcept          { rackSwitchSamples.store (samples); }
    int getRackFadeSamples() const noexcept                 { return rackSwitchSamples.load(); }
    int activeSlotOf (int rack) const noexcept;
    int crossfadeSamplesOf (int rack) const noexcept;
    void setPresetGain (int rack, int program, float linearGain) noexcept;
    float getPresetGain (int rack, int program) const noexcept;

    //==============================================================================
    // Published: any thread.

    bool isTailing (int index) const noexcept               { return tailing[(size_t) index].load(); }
    float outputLevelOf (int rack) const noexcept           { return outputLevel[(size_t) rack].load(); }

    //==============================================================================
    // The steps of a segment (audio thread), in the order the engine takes them. The one that
    // mixes slot buffers is noexcept like the rest: no plug-in is called here.

    /** Every rack and slot where its settings put it, with nothing ringing; dropCrossfades also
        ends every A/B crossfade at its target. */
    void settleRacks (const Segment& segment, bool dropCrossfades) noexcept;
    void followTailSetting (const Segment& segment) noexcept;
    void followActiveRack (const Segment& segment) noexcept;
    void advanceCrossfades (Segment& segment) noexcept;
    /** Whether the slot's pending preset must wait for its tail (which this starts fading out
        over fadeSamples); called under the slot's queue lock when a preset is pending. */
    bool holdPresetBehindTail (int index, int fadeSamples) noexcept;
    void chooseSlotsToRun (Segment& segment) noexcept;
    void applyPresetGain (int index, const Segment& segment) noexcept;
    void measureSlotTails (const Segment& segment) noexcept;
    void mixSlots (juce::AudioBuffer<float>& buffer, Segment& segment) noexcept;
    void measureRackTails (const Segment& segment) noexcept;
    void mixRacks (juce::AudioBuffer<float>& buffer, Segment& segment) noexcept;

private:
    /** Where the mixer has a slot: playing, ringing out a tail, fading that tail. */
    enum SlotState { slotIdle = 0, slotActive = 1, slotRinging = 2, slotFading = 3 };

    struct SlotMix
    {
        int state = slotIdle;
        GainRamp tailGain;
        TailDetector tail;

        bool isRingingOut() const noexcept   { return state == slotRinging || state == slotFading; }
    };

    enum RackState { rackSilent = 0, rackActive = 1, rackTail = 2, rackFading = 3 };

    struct Rack
    {
        int activeSlot = 0;
        GainRamp fadePosition;   // 0 = slot A, 1 = slot B
        GainRamp inputGain, outputGain;   // powers: applied through their square roots
        EqualPowerFade crossfade;
        int rackState = rackSilent;
        TailDetector tail;
        juce::AudioBuffer<float> buffer;
    };

    void switchActiveSlot (int rackIndex, int newSlot, const Segment& segment) noexcept;

    std::array<EngineSlot, brennic::numSlots>& slots;
    std::array<SlotMix, brennic::numSlots> slotMixes;
    std::array<Rack, brennic::numRacks> racks;

    /** Length of the fade between racks in samples, at least 1. */
    std::atomic<int> rackSwitchSamples { 1 };
    /** Per rack: 0.0 = slot A, 1.0 = slot B; B counts as active at 0.5 and above. */
    std::array<std::atomic<float>, brennic::numRacks> switchTarget;
    /** Per rack: length of the next A/B crossfade in samples, at least 1. */
    std::array<std::atomic<int>, brennic::numRacks> switchSamples;
    /** Per rack: linear gain of a slot while program p plays, at index p - 1. */
    std::array<std::array<std::atomic<float>, brennic::numPrograms>, brennic::numRacks> rackPresetGains;

    std::array<std::atomic<bool>, brennic::numSlots> tailing;
    std::array<std::atomic<float>, brennic::numRacks> outputLevel;

    bool lastPreserveTails = true;
    int lastActiveRack = 0;
    bool lastMuteInactive = true;

    JUCE_DECLARE_NON_COPYABLE (RackMixer)
};
