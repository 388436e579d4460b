/*
 * Keeps a sliding window of the newest input, as long as the detector's analysis window, and hands
 * it to the PitchDetector only once the window has filled since the last setSampleRate. pull
 * drains the tap through scratch into push.
 */
#include "engine/TunerAnalyser.h"

#include <algorithm>

TunerAnalyser::TunerAnalyser (double sampleRate)
{
    setSampleRate (sampleRate);
}

void TunerAnalyser::setSampleRate (double sampleRate)
{
    detector.setSampleRate (sampleRate);
    history.assign ((size_t) detector.getWindowSamples(), 0.0f);
    scratch.assign ((size_t) TunerTap::capacity, 0.0f);
    filled = 0;
}

void TunerAnalyser::push (const float* samples, int numSamples)
{
    const int size = (int) history.size();

    if (samples == nullptr || numSamples <= 0)
        return;

    if (numSamples >= size)
    {
        // A block at least one window long replaces the whole history with its last size samples.
        std::copy (samples + numSamples - size, samples + numSamples, history.begin());
    }
    else
    {
        std::move (history.begin() + numSamples, history.end(), history.begin());
        std::copy (samples, samples + numSamples, history.end() - numSamples);
    }

    filled = std::min (size, filled + numSamples);
}

void TunerAnalyser::pull (TunerTap& tap)
{
    for (int got; (got = tap.read (scratch.data(), (int) scratch.size())) > 0;)
        push (scratch.data(), got);
}

std::optional<PitchDetector::Pitch> TunerAnalyser::analyse()
{
    if (filled < (int) history.size())
        return {};

    return detector.analyse (history.data(), (int) history.size());
}
