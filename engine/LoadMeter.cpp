/*
 * Measures the engine's callback load: end divides the time since begin by the block's period,
 * smooths it with a one-pole filter and raises the shared peak; takeReading hands both out and
 * starts the peak over.
 */
#include "engine/LoadMeter.h"

#include <cmath>

void LoadMeter::end (int numSamples, double sampleRate) noexcept
{
    if (numSamples <= 0 || sampleRate <= 0.0)
        return;

    const auto elapsed = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    // Example: 512 samples at 48000 Hz give a period of about 10.7 ms.
    const double period = numSamples / sampleRate;
    const auto load = (float) (elapsed / period);

    // restart only sets a flag, because smoothed belongs to the audio thread; the next end zeroes
    // it here before smoothing.
    if (restartRequested.exchange (false))
        smoothed = 0.0f;

    // A one-pole smoother whose coefficient follows the block length, so the time constant is
    // the same at every block size and rate.
    const auto coefficient = (float) (1.0 - std::exp (-period / smoothingSeconds));
    smoothed += coefficient * (load - smoothed);
    average.store (smoothed, std::memory_order_relaxed);

    auto largest = peak.load (std::memory_order_relaxed);

    while (load > largest && ! peak.compare_exchange_weak (largest, load, std::memory_order_relaxed))
    {
    }
}

LoadMeter::Reading LoadMeter::takeReading() noexcept
{
    Reading reading;
    reading.average = average.load (std::memory_order_relaxed);
    reading.peak = juce::jmax (reading.average, peak.exchange (0.0f, std::memory_order_relaxed));
    return reading;
}

void LoadMeter::restart() noexcept
{
    restartRequested.store (true);
    average.store (0.0f);
    peak.store (0.0f);
}
