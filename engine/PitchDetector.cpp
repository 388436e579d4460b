#include "engine/PitchDetector.h"

#include <algorithm>
#include <cmath>

PitchDetector::PitchDetector (double sampleRate)
{
    setSampleRate (sampleRate);
}

void PitchDetector::setSampleRate (double sampleRate)
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    minimumLag = std::max (2, (int) std::floor (rate / highestFrequency));
    maximumLag = (int) std::ceil (rate / lowestFrequency) + 2;
    difference.assign ((size_t) maximumLag + 2, 0.0f);
    normalised.assign ((size_t) maximumLag + 2, 1.0f);
}

double PitchDetector::differenceAt (const float* window, int lag) const noexcept
{
    // The squared difference between the first half of the window and the stretch lag later.
    double sum = 0.0;

    for (int i = 0; i < maximumLag; ++i)
    {
        const double delta = (double) window[i] - (double) window[i + lag];
        sum += delta * delta;
    }

    return sum;
}

std::optional<PitchDetector::Pitch> PitchDetector::analyse (const float* samples, int numSamples)
{
    const int windowSamples = getWindowSamples();

    if (samples == nullptr || numSamples < windowSamples)
        return {};

    const float* window = samples + (numSamples - windowSamples);
    double energy = 0.0;

    for (int i = 0; i < windowSamples; ++i)
        energy += (double) window[i] * window[i];

    if (std::sqrt (energy / windowSamples) < silenceRms)
        return {};

    // The difference function over every lag, and its cumulative mean normalisation (which
    // starts at 1 and keeps the short lags, where the difference is small for any smooth
    // signal, from looking like a period).
    double running = 0.0;
    normalised[0] = 1.0f;

    for (int lag = 1; lag <= maximumLag; ++lag)
    {
        difference[(size_t) lag] = (float) differenceAt (window, lag);
        running += difference[(size_t) lag];
        normalised[(size_t) lag] = running > 0.0 ? (float) (difference[(size_t) lag] * lag / running) : 1.0f;
    }

    int found = -1;

    for (int lag = minimumLag; lag < maximumLag; ++lag)
    {
        if (normalised[(size_t) lag] < dipThreshold)
        {
            // The bottom of this dip.
            while (lag + 1 < maximumLag && normalised[(size_t) lag + 1] < normalised[(size_t) lag])
                ++lag;

            found = lag;
            break;
        }
    }

    if (found < 0)
    {
        // No dip under the threshold: the deepest one, if it is clear enough.
        const auto deepest = std::min_element (normalised.begin() + minimumLag, normalised.begin() + maximumLag);
        found = (int) (deepest - normalised.begin());

        if (*deepest > clarityLimit)
            return {};
    }

    Pitch pitch;
    pitch.clarity = 1.0f - normalised[(size_t) found];
    const double period = refine (window, found);

    if (period <= 0.0)
        return {};

    pitch.frequency = rate / period;
    return pitch;
}

double PitchDetector::refine (const float* window, int lag) const noexcept
{
    // Vertex of the parabola through the difference at lag - 1, lag, lag + 1.
    const auto vertex = [this, window] (int centre, bool fromTable)
    {
        const auto at = [&] (int l) { return fromTable ? (double) difference[(size_t) l] : differenceAt (window, l); };
        const double left = at (centre - 1), middle = at (centre), right = at (centre + 1);
        const double curvature = left - 2.0 * middle + right;
        const double shift = curvature > 0.0 ? 0.5 * (left - right) / curvature : 0.0;
        return centre + std::clamp (shift, -1.0, 1.0);
    };

    const double first = vertex (lag, true);

    // The same measurement at the largest multiple of the period within reach: its
    // interpolation error, divided by the multiple, falls well under a cent.
    const int multiple = (int) std::floor ((maximumLag - 2) / first);

    if (multiple < 2)
        return first;

    int centre = (int) std::lround (first * multiple);
    const int reach = std::max (2, multiple / 2);
    int best = centre;
    double bestValue = differenceAt (window, centre);

    for (int l = std::max (minimumLag, centre - reach); l <= std::min (maximumLag - 1, centre + reach); ++l)
    {
        const auto value = differenceAt (window, l);

        if (value < bestValue)
        {
            bestValue = value;
            best = l;
        }
    }

    centre = best;

    if (centre <= 1 || centre >= maximumLag)
        return first;

    return vertex (centre, false) / multiple;
}

PitchDetector::Note PitchDetector::describe (double frequency, double referenceHz) noexcept
{
    static const char* const names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    Note note;

    if (! (frequency > 0.0) || ! (referenceHz > 0.0))
        return note;

    const double exact = 69.0 + 12.0 * std::log2 (frequency / referenceHz);
    note.midiNote = (int) std::lround (exact);
    note.cents = 100.0 * (exact - note.midiNote);
    note.name = names[((note.midiNote % 12) + 12) % 12];
    note.octave = (int) std::floor (note.midiNote / 12.0) - 1;
    return note;
}
