#pragma once

#include <cstdint>
#include <vector>

/** Measurements on a recorded channel, for telling what Brennic did to a known signal. */
namespace SignalAnalysis
{
    /** The largest departure of a sample from the course of the three samples before it (the
        third difference x[n] - 3x[n-1] + 3x[n-2] - x[n-3]), and where it is.

        A smooth signal (sines, windowed bursts, gains that ramp) departs from its course only
        by a little; a value that jumps departs by twice the jump. A change of slope, which is
        what a linear fade does where it starts and ends, departs by the slope change only,
        which for any fade of a millisecond or more is far below a jump a listener would hear. */
    struct Jump
    {
        double size = 0.0;
        std::int64_t position = -1;
    };

    Jump largestJump (const std::vector<float>& samples, std::int64_t begin, std::int64_t end);

    /** The same measure over a whole signal: the most a signal departs from its own course. */
    double largestJumpOf (const std::vector<float>& samples);

    /** Where samples [begin, end) hold at least minimumLength exact zeros in a row: the first
        frame of each such run. A signal that never rests (a steady tone through the racks) has
        none; a cycle the audio server lost leaves one as long as the cycle, since the server
        hands on silence for it. A cut or a step in the signal leaves none. */
    std::vector<std::int64_t> silentRuns (const std::vector<float>& samples, std::int64_t begin, std::int64_t end,
                                          std::int64_t minimumLength);

    /** Amplitude of the sinusoid of the given frequency in samples [begin, end), by a least-
        squares fit of a sine and a cosine (so its phase does not matter). */
    double toneAmplitude (const std::vector<float>& samples, std::int64_t begin, std::int64_t end,
                          double frequency, double sampleRate);

    /** The factor by which shape, placed at position, best fits the samples there (least
        squares): 1 where a copy of shape sits at that place, 0.25 for a copy a quarter as loud,
        about 0 where nothing like it is. */
    double shapeLevel (const std::vector<float>& samples, std::int64_t position, const std::vector<float>& shape);

    /** The offset in [0, maxOffset] at which shape, placed at position + offset, fits best:
        where a shape sent at position came back. */
    std::int64_t bestOffset (const std::vector<float>& samples, std::int64_t position,
                             const std::vector<float>& shape, std::int64_t maxOffset);
}
