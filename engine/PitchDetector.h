#pragma once

#include <optional>
#include <vector>

/** Finds the pitch of a guitar note in a stretch of its signal: from a drop-tuned low B
    (61.7 Hz) to the 24th fret of the high E (1,319 Hz), to well within a cent.

    The method is the cumulative mean normalised difference of YIN: the first lag whose
    normalised difference dips below a threshold is the period (the threshold keeps the octave
    below, whose dip is as deep, from being taken), refined between samples by a parabola. A
    parabola through three samples is not exact for a short period rich in harmonics, so the
    period is then measured once more at the largest multiple of it the analysis reaches, where
    the same interpolation error is divided by the multiple.

    A stretch that is too quiet, or whose best dip is shallow (noise, a chord), has no pitch.

    Not real-time: it allocates its work buffers when the sample rate changes. One thread at a
    time. */
class PitchDetector
{
public:
    static constexpr double lowestFrequency = 55.0;     ///< below drop B, so its period fits with room
    static constexpr double highestFrequency = 1400.0;  ///< above the 24th fret of the high E

    struct Pitch
    {
        double frequency = 0.0;   ///< Hz
        float clarity = 0.0f;     ///< 1 - the dip's normalised difference: 1 for a pure periodic signal
    };

    /** How a frequency reads against a reference A4. */
    struct Note
    {
        int midiNote = 0;         ///< 69 = A4
        int octave = 0;           ///< scientific: A4 is in octave 4, middle C is C4
        const char* name = "";    ///< "C", "C#", ... "B"
        double cents = 0.0;       ///< -50..+50 from the nearest note
    };

    explicit PitchDetector (double sampleRate = 48000.0);

    /** Prepares for a sample rate (allocates). */
    void setSampleRate (double sampleRate);
    double getSampleRate() const noexcept   { return rate; }

    /** Samples analyse wants: two of the longest period, so the lowest note is compared with
        one whole period of itself. */
    int getWindowSamples() const noexcept   { return 2 * maximumLag; }

    /** The pitch of the last getWindowSamples() samples ending at samples + numSamples (fewer
        samples: no pitch). */
    std::optional<Pitch> analyse (const float* samples, int numSamples);

    /** The note a frequency is nearest to, with A4 at referenceHz. */
    static Note describe (double frequency, double referenceHz) noexcept;

    /** Below this RMS level (-50 dBFS) a stretch has no pitch: the string has died away. */
    static constexpr float silenceRms = 0.00316f;
    /** The first dip of the normalised difference below this is the period. */
    static constexpr float dipThreshold = 0.15f;
    /** A best dip above this is no clear pitch. */
    static constexpr float clarityLimit = 0.35f;

private:
    double refine (const float* window, int lag) const noexcept;
    double differenceAt (const float* window, int lag) const noexcept;

    double rate = 48000.0;
    int minimumLag = 1, maximumLag = 2;
    std::vector<float> difference, normalised;
};
