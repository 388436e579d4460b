#pragma once

#include <cstdint>
#include <vector>

/** The sounds of the rehearsal, all at 48 kHz.

    Guitar: a steady sine with short tone bursts at a fixed period. The sine shows that every
    crossfade is continuous; the bursts make each slot's delay audible as a train of echoes, so the
    tail of a slot that was switched away can be seen (and measured) after the switch. The bursts
    are a 1 kHz tone under a Hann window rather than clicks: the whole signal stays smooth, so any
    sample-to-sample jump in the recording is Brennic's doing, not the signal's.

    Backing track: a tone of its own frequency, a little quieter on the right than on the left, so
    its presence, its level and the channel it lands on can each be measured by correlation. */
class StageSignal
{
public:
    static constexpr double sampleRate = 48000.0;

    static constexpr double guitarFrequency = 110.0;
    static constexpr double guitarAmplitude = 0.3;

    static constexpr double burstFrequency = 1000.0;
    static constexpr double burstAmplitude = 0.5;
    static constexpr int burstLength = 288;              // 6 ms
    static constexpr std::int64_t burstPeriod = 28800;   // 600 ms
    static constexpr std::int64_t firstBurst = 4800;

    static constexpr double backingFrequency = 330.0;
    static constexpr double backingLeftAmplitude = 0.2;
    static constexpr double backingRightAmplitude = 0.15;

    /** The guitar signal's sample at a frame counted from the start of the signal. */
    static float guitar (std::int64_t frame) noexcept;

    /** The first frames of the guitar signal. */
    static std::vector<float> guitarSignal (std::int64_t numFrames);

    /** One burst, starting at its first sample, at amplitude burstAmplitude. */
    static std::vector<float> burstShape();

    /** The frame at which burst k (from 0) starts. */
    static std::int64_t burstStart (std::int64_t k) noexcept   { return firstBurst + k * burstPeriod; }

    /** The start of the last burst that starts at or before frame (or the first burst). */
    static std::int64_t lastBurstAtOrBefore (std::int64_t frame) noexcept;

    /** The backing track's frame k of the stream, left and right, at full level. */
    static float backingLeft (std::uint64_t streamFrame) noexcept;
    static float backingRight (std::uint64_t streamFrame) noexcept;

    /** The largest jump (SignalAnalysis::largestJump) accepted in what Brennic plays of these
        sounds: eight times the most the guitar and the backing track depart from their own
        course. That leaves room for plug-in gains, overlapping echoes and the slope changes
        where fades begin and end, while a cut by as little as 0.005 of full scale (about
        -46 dBFS, a faint click) still exceeds it. */
    static double jumpLimit();

    /** Frames in the given number of milliseconds, rounded. */
    static std::int64_t frames (double milliseconds) noexcept;
};
