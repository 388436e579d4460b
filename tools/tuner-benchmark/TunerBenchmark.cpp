// brennic_tuner_benchmark [sample-rate]
//
// What the tuner costs while it is on: every 20 ms (the tuner's timer) the latest stretch of
// the guitar input is analysed. One analysis is timed over a plucked low B, an open high E and
// a 24th-fret high E (the window is the same, so the cost hardly depends on the note), and the
// share of one core is that time over the 20 ms between analyses. Many short rounds, each note
// credited with its fastest: on a shared machine the slower rounds measure the other programs.

#include "engine/PitchDetector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
    /** The tuner's analysis interval (host/TunerController). */
    constexpr double intervalSeconds = 0.02;

    std::vector<float> pluck (double frequency, double rate, int numSamples)
    {
        const int length = (int) std::lround (rate / frequency - 0.5);
        std::vector<float> line ((size_t) length + 1), out ((size_t) numSamples);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (auto& sample : line)
            sample = noise (random);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto current = line[(size_t) i % line.size()];
            const auto next = line[(size_t) (i + 1) % line.size()];
            out[(size_t) i] = current;
            line[(size_t) i % line.size()] = 0.998f * 0.5f * (current + next);
        }

        return out;
    }
}

int main (int argc, char** argv)
{
    const double rate = argc > 1 ? std::atof (argv[1]) : 48000.0;
    PitchDetector detector (rate);
    const int window = detector.getWindowSamples();
    std::printf ("sample rate %.0f Hz, analysis window %d samples (%.1f ms), one analysis every %.0f ms\n",
                 rate, window, 1000.0 * window / rate, intervalSeconds * 1000.0);

    struct Note { const char* name; double frequency; };
    double worst = 0.0;

    for (const auto note : { Note { "low B  61.7 Hz", 61.735 }, Note { "high E 329.6 Hz", 329.63 }, Note { "24th fret 1318.5 Hz", 1318.51 } })
    {
        const auto signal = pluck (note.frequency, rate, window + (int) (rate * 0.05));
        double fastest = 1.0e9;
        double found = 0.0;

        for (int round = 0; round < 200; ++round)
        {
            const auto start = std::chrono::steady_clock::now();
            const auto pitch = detector.analyse (signal.data(), (int) signal.size());
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            fastest = std::min (fastest, seconds);
            found = pitch ? pitch->frequency : 0.0;
        }

        worst = std::max (worst, fastest);
        std::printf ("%-22s found %8.2f Hz  one analysis %7.3f ms  = %5.2f%% of one core\n",
                     note.name, found, fastest * 1000.0, 100.0 * fastest / intervalSeconds);
    }

    std::printf ("tuner on: at most %.2f%% of one core\n", 100.0 * worst / intervalSeconds);
    return 0;
}
