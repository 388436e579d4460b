/*
 * Measures recorded float samples: the largest third-difference jump in a range, where runs of
 * exact zeros start, the least-squares amplitude of a sine at one frequency, and how well a short
 * shape fits at a position. Each ranged function clamps [begin, end) to the vector, so a range
 * reaching outside it is cut rather than read. bestOffset calls shapeLevel over a window of
 * offsets and keeps the best fit.
 */
#include "e2e/SignalAnalysis.h"

#include <algorithm>
#include <cmath>

namespace SignalAnalysis
{
    Jump largestJump (const std::vector<float>& samples, std::int64_t begin, std::int64_t end)
    {
        Jump worst;
        // Starting at 3 keeps samples[i - 3] inside the vector. If nothing departs above zero, the
        // result keeps size 0 and position -1.
        begin = std::max<std::int64_t> (begin, 3);
        end = std::min<std::int64_t> (end, (std::int64_t) samples.size());

        for (auto n = begin; n < end; ++n)
        {
            const auto i = (size_t) n;
            const auto departure = std::abs ((double) samples[i] - 3.0 * samples[i - 1] + 3.0 * samples[i - 2] - samples[i - 3]);

            // Strictly greater keeps the earliest of equal departures. A step from 0 to 1 at frame
            // n gives 1 at n, 2 at n + 1 and 1 at n + 2, so it is reported at n + 1 with size 2.
            if (departure > worst.size)
                worst = { departure, n };
        }

        return worst;
    }

    double largestJumpOf (const std::vector<float>& samples)
    {
        return largestJump (samples, 0, (std::int64_t) samples.size()).size;
    }

    std::vector<std::int64_t> silentRuns (const std::vector<float>& samples, std::int64_t begin, std::int64_t end,
                                          std::int64_t minimumLength)
    {
        std::vector<std::int64_t> starts;
        begin = std::max<std::int64_t> (begin, 0);
        end = std::min<std::int64_t> (end, (std::int64_t) samples.size());
        std::int64_t run = 0;

        for (auto n = begin; n < end; ++n)
        {
            run = samples[(size_t) n] == 0.0f ? run + 1 : 0;

            // Equality fires once per run, when the run reaches the minimum, so a longer run is
            // not reported again. With a minimum of 3, zeros at frames 0 to 3 give the single
            // start 0. Zeros before begin do not count toward a run.
            if (run == std::max<std::int64_t> (minimumLength, 1))
                starts.push_back (n - run + 1);
        }

        return starts;
    }

    double toneAmplitude (const std::vector<float>& samples, std::int64_t begin, std::int64_t end,
                          double frequency, double sampleRate)
    {
        begin = std::max<std::int64_t> (begin, 0);
        end = std::min<std::int64_t> (end, (std::int64_t) samples.size());

        // Normal equations of x ≈ a sin + b cos.
        double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
        const double w = 2.0 * 3.14159265358979323846 * frequency / sampleRate;

        for (auto n = begin; n < end; ++n)
        {
            const auto s = std::sin (w * (double) n), c = std::cos (w * (double) n);
            const auto x = (double) samples[(size_t) n];
            ss += s * s; cc += c * c; sc += s * c; xs += x * s; xc += x * c;
        }

        const auto det = ss * cc - sc * sc;

        // An empty range, or a frequency whose sine is zero at every frame (0 Hz), leaves det at
        // 0.
        if (det <= 0.0)
            return 0.0;

        const auto a = (xs * cc - xc * sc) / det;
        const auto b = (xc * ss - xs * sc) / det;
        return std::sqrt (a * a + b * b);
    }

    double shapeLevel (const std::vector<float>& samples, std::int64_t position, const std::vector<float>& shape)
    {
        double dot = 0, energy = 0;

        for (size_t i = 0; i < shape.size(); ++i)
        {
            const auto n = position + (std::int64_t) i;
            const auto x = (n >= 0 && n < (std::int64_t) samples.size()) ? (double) samples[(size_t) n] : 0.0;
            dot += x * shape[i];
            energy += (double) shape[i] * shape[i];
        }

        // An empty or all-zero shape gives 0. Samples equal to a quarter of the shape give dot =
        // energy / 4, so 0.25.
        return energy > 0.0 ? dot / energy : 0.0;
    }

    std::int64_t bestOffset (const std::vector<float>& samples, std::int64_t position,
                             const std::vector<float>& shape, std::int64_t maxOffset)
    {
        std::int64_t best = 0;
        double bestLevel = -1.0;

        // A negative maxOffset skips the loop and returns 0. The level is signed, so an inverted
        // copy scores below zero.
        for (std::int64_t offset = 0; offset <= maxOffset; ++offset)
        {
            const auto level = shapeLevel (samples, position + offset, shape);

            if (level > bestLevel)
            {
                bestLevel = level;
                best = offset;
            }
        }

        return best;
    }
}
