#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>

/** Decides when a ringing tail (a slot switched away from, a rack no longer played) is over:
    after it has stayed below -70 dBFS for 400 ms in a row, or once it has rung for the longest
    tail the performer allows, whichever comes first. The owner then fades the tail out.

    It is fed whole segments; a segment counts as silent when the peak of its first two
    channels is below the threshold. Real-time safe: nothing allocates, locks or waits. */
class TailDetector
{
public:
    /** -70 dBFS: below what a delay or reverb tail still adds to a live guitar mix. */
    static constexpr float silenceThreshold = 0.00031622776f;
    /** How long a tail must stay below the threshold: long enough that the pause between two
        echoes of a slow delay is not taken for the end of the tail. */
    static constexpr double silenceHoldSeconds = 0.4;

    /** The hold time and the longest tail, in samples at one sample rate. */
    struct Limits
    {
        std::uint64_t silenceSamples = 0;
        std::uint64_t maximumSamples = 0;
    };

    /** The limits at sampleRate for tails of at most maximumTailSeconds (a negative or
        non-finite length counts as 0: the tail ends at once). */
    static Limits limitsFor (double sampleRate, double maximumTailSeconds) noexcept;

    TailDetector() noexcept = default;

    /** Starts measuring a new tail. */
    void restart() noexcept;

    /** Adds numSamples samples of sound (the first two channels of buffer are measured);
        true once the tail is over. */
    bool addSound (const juce::AudioBuffer<float>& buffer, int numSamples, const Limits& limits) noexcept;

    /** Adds numSamples samples known to be silent; true once the tail is over. */
    bool addSilence (int numSamples, const Limits& limits) noexcept;

    std::uint64_t getElapsedSamples() const noexcept    { return elapsed; }
    /** Samples below the threshold since the last one above it. */
    std::uint64_t getSilentSamples() const noexcept     { return silent; }

private:
    bool add (int numSamples, bool isSilent, const Limits& limits) noexcept;

    std::uint64_t elapsed = 0, silent = 0;
};
