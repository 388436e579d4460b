#include "host/MidiClockFollower.h"

#include "engine/TempoPlayHead.h"

#include <cmath>

bool MidiClockFollower::pulse (double timeSeconds) noexcept
{
    if (count > 0)
    {
        const auto last = times[(size_t) newest];

        if (! (timeSeconds > last) || timeSeconds - last > gapSeconds)
            count = 0;
    }

    newest = (newest + 1) % capacity;
    times[(size_t) newest] = timeSeconds;
    count = count < capacity ? count + 1 : capacity;

    // Pulses older than the window no longer speak for the tempo (a slow clock keeps a beat's worth).
    while (count > pulsesBeforeTempo && timeSeconds - times[(size_t) ((newest - count + 1 + capacity) % capacity)] > windowSeconds)
        --count;

    if (count < pulsesBeforeTempo)
        return false;

    const auto bpm = estimate();

    if (bpm <= 0.0 || (reported > 0.0 && std::abs (bpm - reported) < stepBpm))
        return false;

    reported = bpm;
    return true;
}

void MidiClockFollower::restart() noexcept
{
    count = 0;
}

double MidiClockFollower::estimate() const noexcept
{
    // Least squares of time against pulse number, relative to the oldest pulse kept (so the
    // sums stay small and exact enough); the slope is the seconds per pulse.
    const auto first = (newest - count + 1 + capacity) % capacity;
    const auto origin = times[(size_t) first];
    const double meanIndex = 0.5 * (count - 1);
    double meanTime = 0.0;

    for (int i = 0; i < count; ++i)
        meanTime += times[(size_t) ((first + i) % capacity)] - origin;

    meanTime /= count;
    double covariance = 0.0, variance = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const auto di = i - meanIndex;
        covariance += di * (times[(size_t) ((first + i) % capacity)] - origin - meanTime);
        variance += di * di;
    }

    if (variance <= 0.0 || covariance <= 0.0)
        return 0.0;

    const auto secondsPerPulse = covariance / variance;
    return TempoPlayHead::clampTempo (60.0 / (secondsPerPulse * pulsesPerQuarter));
}
