/*
 * Counts, in samples, how long a tail has rung and how long it has stayed below the threshold.
 * addSound and addSilence both go through add, and restart zeroes both counts. limitsFor turns
 * seconds into the sample counts that add compares against.
 */
#include "engine/TailDetector.h"

#include <cmath>

TailDetector::Limits TailDetector::limitsFor (double sampleRate, double maximumTailSeconds) noexcept
{
    const auto longest = std::isfinite (maximumTailSeconds) ? juce::jmax (0.0, maximumTailSeconds) : 0.0;
    return { (std::uint64_t) std::llround (sampleRate * silenceHoldSeconds),
             (std::uint64_t) std::llround (sampleRate * longest) };
}

void TailDetector::restart() noexcept
{
    elapsed = silent = 0;
}

bool TailDetector::addSound (const juce::AudioBuffer<float>& buffer, int numSamples, const Limits& limits) noexcept
{
    float peak = 0.0f;

    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, numSamples));

    return add (numSamples, peak < silenceThreshold, limits);
}

bool TailDetector::addSilence (int numSamples, const Limits& limits) noexcept
{
    return add (numSamples, true, limits);
}

bool TailDetector::add (int numSamples, bool isSilent, const Limits& limits) noexcept
{
    elapsed += (std::uint64_t) numSamples;

    if (isSilent)
        silent += (std::uint64_t) numSamples;
    else
        silent = 0;

    // Either limit ends the tail. One loud segment resets silent to 0, so at 48 kHz the full hold
    // of 19200 samples must be reached again.
    return silent >= limits.silenceSamples || elapsed >= limits.maximumSamples;
}
