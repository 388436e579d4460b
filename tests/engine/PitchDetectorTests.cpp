// The tuner's pitch detection on the tones a guitar makes: pure, rich in harmonics and a plucked
// string dying away, from drop-tuned low B to the 24th fret of high E, at the common device
// rates; how fast a plucked note shows, and that silence shows nothing.

#include "engine/PitchDetector.h"
#include "engine/TunerAnalyser.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace
{
    constexpr double twoPi = 6.283185307179586;

    double centsBetween (double measured, double truth)
    {
        return 1200.0 * std::log2 (measured / truth);
    }

    /** A tone of numSamples samples and the frequency it truly has. */
    struct Tone
    {
        std::vector<float> samples;
        double frequency = 0.0;
    };

    Tone pureTone (double frequency, double rate, int numSamples)
    {
        Tone tone { {}, frequency };

        for (int i = 0; i < numSamples; ++i)
            tone.samples.push_back ((float) (0.5 * std::sin (twoPi * frequency * i / rate)));

        return tone;
    }

    /** Ten harmonics falling as 1/k, with phases all over the place: a bright pickup's spectrum. */
    Tone harmonicTone (double frequency, double rate, int numSamples)
    {
        Tone tone { std::vector<float> ((size_t) numSamples, 0.0f), frequency };

        for (int k = 1; k <= 10 && k * frequency < rate / 2; ++k)
            for (int i = 0; i < numSamples; ++i)
                tone.samples[(size_t) i] += (float) (0.25 / k * std::sin (twoPi * k * frequency * i / rate + 0.7 * k * k));

        return tone;
    }

    /** A plucked string (Karplus-Strong): a burst of noise circulating through a delay of
        length samples and a two-point average, losing a little each round. Its period is
        length + 1/2 samples (the average delays by half a sample at every frequency), so its
        true frequency is near, not at, the one asked for. */
    Tone pluckedString (double frequency, double rate, int numSamples, int silenceBefore = 0)
    {
        const int length = (int) std::lround (rate / frequency - 0.5);
        Tone tone { std::vector<float> ((size_t) numSamples, 0.0f), rate / (length + 0.5) };
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        std::vector<float> line ((size_t) length + 1);

        for (auto& sample : line)
            sample = noise (random);

        for (int i = silenceBefore; i < numSamples; ++i)
        {
            const auto n = (size_t) (i - silenceBefore);
            const auto current = line[n % line.size()];
            const auto next = line[(n + 1) % line.size()];
            tone.samples[(size_t) i] = current;
            line[n % line.size()] = 0.998f * 0.5f * (current + next);
        }

        return tone;
    }

    struct Case
    {
        const char* name;
        std::function<Tone (double frequency, double rate, int numSamples)> make;
    };
}

TEST (PitchDetector, FindsTheFrequencyWithinOneCentAcrossTheGuitarsRange)
{
    const std::vector<Case> tones {
        { "pure", [] (double f, double r, int n) { return pureTone (f, r, n); } },
        { "harmonic", [] (double f, double r, int n) { return harmonicTone (f, r, n); } },
        { "plucked", [] (double f, double r, int n) { return pluckedString (f, r, n); } },
    };

    // Drop B, low E, A, G, high E, its 12th fret, its 24th fret (and a quarter-tone off A).
    const double frequencies[] { 61.735, 82.407, 110.0, 196.0, 329.63, 452.893, 659.26, 1318.51 };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        PitchDetector detector (rate);
        const int length = detector.getWindowSamples() + (int) (rate * 0.1);

        for (const auto& tone : tones)
        {
            for (const double frequency : frequencies)
            {
                SCOPED_TRACE (std::string (tone.name) + " " + std::to_string (frequency) + " Hz at " + std::to_string ((int) rate));
                const auto signal = tone.make (frequency, rate, length);
                const auto pitch = detector.analyse (signal.samples.data(), (int) signal.samples.size());
                ASSERT_TRUE (pitch.has_value());
                EXPECT_NEAR (centsBetween (pitch->frequency, signal.frequency), 0.0, 1.0);
            }
        }
    }
}

TEST (PitchDetector, NamesTheNoteOctaveAndDeviationAgainstTheReference)
{
    struct NoteCase { double frequency, reference; const char* name; int octave; double cents; };

    for (const auto c : { NoteCase { 440.0, 440.0, "A", 4, 0.0 }, NoteCase { 61.735, 440.0, "B", 1, 0.0 },
                          NoteCase { 82.407, 440.0, "E", 2, 0.0 }, NoteCase { 1318.51, 440.0, "E", 6, 0.0 },
                          NoteCase { 261.626, 440.0, "C", 4, 0.0 }, NoteCase { 430.0, 430.0, "A", 4, 0.0 },
                          NoteCase { 440.0, 450.0, "A", 4, -38.9 }, NoteCase { 450.0, 430.0, "A#", 4, -21.3 } })
    {
        SCOPED_TRACE (std::to_string (c.frequency) + " Hz against " + std::to_string (c.reference));
        const auto note = PitchDetector::describe (c.frequency, c.reference);
        EXPECT_STREQ (note.name, c.name);
        EXPECT_EQ (note.octave, c.octave);
        EXPECT_NEAR (note.cents, c.cents, 0.1);
    }
}

// The tuner as the performer uses it: after a moment of silence a string is plucked, the
// analysis runs every 20 ms on what arrived, and the right note shows within 150 ms of the
// attack; before the pluck nothing shows.
TEST (PitchDetector, APluckedNoteShowsWithin150MsAndSilenceShowsNothing)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const double frequency : { 61.735, 110.0, 329.63, 1318.51 })
        {
            SCOPED_TRACE (std::to_string (frequency) + " Hz at " + std::to_string ((int) rate));
            const int attack = (int) (rate * 0.5);
            auto signal = pluckedString (frequency, rate, (int) (rate * 1.5), attack);

            // A quiet hum of noise under the silence, as a guitar's cable picks up.
            std::mt19937 random (3);
            std::uniform_real_distribution<float> hiss (-0.0003f, 0.0003f);

            for (auto& sample : signal.samples)
                sample += hiss (random);

            TunerAnalyser analyser (rate);
            const int step = (int) (rate * 0.02);
            const auto expected = PitchDetector::describe (signal.frequency, 440.0);
            int shownAt = -1;

            for (int position = 0; position + step <= (int) signal.samples.size() && shownAt < 0; position += step)
            {
                analyser.push (signal.samples.data() + position, step);
                const auto pitch = analyser.analyse();
                const int end = position + step;

                if (end <= attack)
                {
                    EXPECT_FALSE (pitch.has_value()) << "something shown " << end << " samples into the silence";
                    continue;
                }

                if (pitch && PitchDetector::describe (pitch->frequency, 440.0).midiNote == expected.midiNote)
                    shownAt = end - attack;
            }

            ASSERT_GE (shownAt, 0) << "the note never showed";
            EXPECT_LE (shownAt, (int) (rate * 0.15));
        }
    }
}
