/*
 * Builds the test signals: a guitar-like sine with periodic windowed bursts from firstBurst
 * onward, plus a left and right backing tone. burstShape returns exactly the samples burstAt adds,
 * so a search for that shape finds each burst in a recording, and lastBurstAtOrBefore maps a found
 * position back to its burst. jumpLimit derives the click threshold from the clean signals
 * themselves.
 */
#include "e2e/StageSignal.h"
#include "e2e/SignalAnalysis.h"

#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    // Returns zero outside the burst, so callers may pass any offset, including negative ones.
    double burstAt (std::int64_t offset) noexcept
    {
        if (offset < 0 || offset >= StageSignal::burstLength)
            return 0.0;

        // A Hann window that is zero at offsets 0 and burstLength - 1, so each burst starts and
        // ends without a step.
        const auto window = 0.5 - 0.5 * std::cos (twoPi * (double) offset / (double) (StageSignal::burstLength - 1));
        return StageSignal::burstAmplitude * window
             * std::sin (twoPi * StageSignal::burstFrequency * (double) offset / StageSignal::sampleRate);
    }
}

float StageSignal::guitar (std::int64_t frame) noexcept
{
    // Phases are taken modulo the period in whole frames so the signal stays exact however long
    // the rehearsal runs.
    const auto sinePhase = twoPi * guitarFrequency * (double) (frame % 48000) / sampleRate;
    auto value = guitarAmplitude * std::sin (sinePhase);

    if (frame >= firstBurst)
        value += burstAt ((frame - firstBurst) % burstPeriod);

    return (float) value;
}

std::vector<float> StageSignal::guitarSignal (std::int64_t numFrames)
{
    std::vector<float> samples ((size_t) numFrames);

    for (std::int64_t i = 0; i < numFrames; ++i)
        samples[(size_t) i] = guitar (i);

    return samples;
}

std::vector<float> StageSignal::burstShape()
{
    std::vector<float> shape (burstLength);

    for (int i = 0; i < burstLength; ++i)
        shape[(size_t) i] = (float) burstAt (i);

    return shape;
}

std::int64_t StageSignal::lastBurstAtOrBefore (std::int64_t frame) noexcept
{
    // Frames before the first burst map forward to firstBurst rather than to an earlier,
    // nonexistent burst.
    if (frame < firstBurst)
        return firstBurst;

    // Integer division rounds down to whole periods, e.g. firstBurst + 2.5 periods gives
    // firstBurst + 2 periods.
    return firstBurst + ((frame - firstBurst) / burstPeriod) * burstPeriod;
}

float StageSignal::backingLeft (std::uint64_t streamFrame) noexcept
{
    return (float) (backingLeftAmplitude * std::sin (twoPi * backingFrequency * (double) (streamFrame % 48000) / sampleRate));
}

float StageSignal::backingRight (std::uint64_t streamFrame) noexcept
{
    return (float) (backingRightAmplitude * std::sin (twoPi * backingFrequency * (double) (streamFrame % 48000) / sampleRate));
}

std::int64_t StageSignal::frames (double milliseconds) noexcept
{
    return (std::int64_t) std::llround (milliseconds * sampleRate / 1000.0);
}

double StageSignal::jumpLimit()
{
    std::vector<float> backing (48000);

    for (size_t k = 0; k < backing.size(); ++k)
        backing[k] = backingLeft (k);

    // The guitar span covers the sine plus one whole burst period, so both components are
    // measured.
    return 8.0 * (SignalAnalysis::largestJumpOf (guitarSignal (firstBurst + burstPeriod)) + SignalAnalysis::largestJumpOf (backing));
}
