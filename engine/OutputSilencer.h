#pragma once

#include "engine/GainRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cstdint>

/** The two ways the performer silences the engine's output at once: the panic (everything,
    the backing track included, until the plug-ins were reset) and the tuner's mute (the racks
    and their tails only: the backing track plays on, as on stage).

    A panic goes through three steps. Any thread asks for it (requestPanic); the audio thread
    fades the whole output out over a few milliseconds and, once it is silent, says so
    (isPanicSilent) and tells its owner to settle its racks (beginSegment's answer); the message
    thread then resets what rang (the plug-ins) and releases the panic, after which the audio
    thread fades the output back in. A panic asked for while one runs starts over: the release
    of the older one lets nothing through.

    Threads. requestPanic, setMuted and the queries: any thread. releasePanic: the thread that
    reset the plug-ins. beginSegment, applyToMix and applyToOutput: the audio thread only, and
    they never allocate, lock or wait. */
class OutputSilencer
{
public:
    OutputSilencer() noexcept;

    /** Any thread. Starts a panic; returns its number (the first is 1). */
    std::uint32_t requestPanic() noexcept;

    /** Any thread. The panic asked for last, 0 before any. */
    std::uint32_t lastPanic() const noexcept          { return panicRequested.load(); }

    /** Any thread. The output is silent for panic number (or a later one). */
    bool isPanicSilent (std::uint32_t number) const noexcept;

    /** Once the plug-ins were reset: the output may come back, unless a later panic came in. */
    void releasePanic (std::uint32_t number) noexcept;

    /** Any thread. Mutes (or un-mutes) the racks and tails with a short fade. */
    void setMuted (bool shouldBeMuted) noexcept       { muteRequested.store (shouldBeMuted); }
    bool isMuted() const noexcept                     { return muteRequested.load(); }

    /** Audio thread, at the start of a segment: follows the requests, with fades of fadeSamples
        (at least 1). True exactly once per panic: in the first segment after its fade reached
        silence, when the owner drops its crossfades and tails. */
    bool beginSegment (int fadeSamples) noexcept;

    /** Audio thread. True from a panic's start until its release: nothing queued may reach the
        plug-ins meanwhile (the panic drops it). */
    bool isPanicking() const noexcept                 { return panicGain.getTarget() == 0.0f; }

    /** Audio thread. Applies the tuner's mute to the first numSamples samples of the racks' mix
        and moves its fade on. */
    void applyToMix (juce::AudioBuffer<float>& mix, int numSamples) noexcept;

    /** Audio thread. Applies the panic's fade to the whole output and moves it on. */
    void applyToOutput (juce::AudioBuffer<float>& output, int numSamples) noexcept;

private:
    static void applyRamp (GainRamp& ramp, juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    std::atomic<std::uint32_t> panicRequested { 0 }, panicSilent { 0 }, panicReleased { 0 };
    std::atomic<bool> muteRequested { false };

    // Audio thread only.
    std::uint32_t panicSeen = 0;
    bool panicFading = false;
    GainRamp panicGain, muteGain;
};
