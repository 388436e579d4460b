#pragma once

#include <array>
#include <optional>

/** The tempo a performer taps: the mean of the last few intervals between taps.

    A pause of resetAfterMs without a tap starts a new count, so an old song's taps never bend a
    new one. An interval far from the others (more than outlierTolerance from their median, a tap
    that came late or was doubled) counts for nothing, so one stumble leaves the tempo alone;
    when the performer really changes the tempo, the new intervals soon are the majority.

    Plain logic on the caller's clock (milliseconds); not thread-safe, one owner. */
class TapTempo
{
public:
    static constexpr double resetAfterMs = 2000.0;
    /** The intervals the tempo is taken from: the last four (five taps). */
    static constexpr int intervalsKept = 4;
    static constexpr double outlierTolerance = 0.25;

    /** A tap at nowMs. The tempo in BPM the taps give now (limited to the host's range), or
        nothing: the first tap of a count, or no interval agreeing with the others. */
    std::optional<double> tap (double nowMs);

    /** Forgets every tap. */
    void reset() noexcept;

    /** True from a tap until resetAfterMs have passed without another. */
    bool isCounting (double nowMs) const noexcept;

    /** The time of the last tap (ms), the origin of the beats the taps set. */
    double getLastTapMs() const noexcept   { return lastTapMs; }

private:
    std::array<double, intervalsKept> intervals {};
    int intervalCount = 0;   // the newest is intervals[(intervalCount - 1) % intervalsKept]
    double lastTapMs = 0.0;
    bool tapped = false;
};
