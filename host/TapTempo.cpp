/*
 * Turns tap times into a tempo. Each tap either continues the count or restarts it, and intervals
 * go into a four-slot ring. The tempo is the mean of the intervals within tolerance of their
 * median, clamped by TempoPlayHead.
 */
#include "host/TapTempo.h"

#include "engine/TempoPlayHead.h"

#include <algorithm>
#include <cmath>

std::optional<double> TapTempo::tap (double nowMs)
{
    // A tap at or before the last one, or 2000 ms or more after it, starts a new count.
    const bool continues = tapped && nowMs > lastTapMs && nowMs - lastTapMs < resetAfterMs;

    if (! continues)
        intervalCount = 0;

    // Computed before lastTapMs moves; it is used only when the count continues.
    const auto interval = nowMs - lastTapMs;
    lastTapMs = nowMs;
    tapped = true;

    if (! continues)
        return {};

    // The ring overwrites the oldest interval: the fifth interval replaces the first.
    intervals[(size_t) (intervalCount % intervalsKept)] = interval;
    ++intervalCount;

    const int count = std::min (intervalCount, intervalsKept);
    std::array<double, intervalsKept> sorted {};
    std::copy (intervals.begin(), intervals.begin() + count, sorted.begin());
    std::sort (sorted.begin(), sorted.begin() + count);
    // Worked example: intervals 500, 510, 490 and 900 sort to 490, 500, 510, 900 with median 505
    // and tolerance 126.25. The 900 is dropped, and the mean of the other three is 500 ms, which
    // gives 120 BPM.
    const auto median = count % 2 == 1 ? sorted[(size_t) (count / 2)]
                                       : 0.5 * (sorted[(size_t) (count / 2 - 1)] + sorted[(size_t) (count / 2)]);

    double sum = 0.0;
    int agreeing = 0;

    for (int i = 0; i < count; ++i)
    {
        if (std::abs (sorted[(size_t) i] - median) <= outlierTolerance * median)
        {
            sum += sorted[(size_t) i];
            ++agreeing;
        }
    }

    // With two intervals the median lies between them and both would pass: if they are far apart
    // the tempo waits for a tap that shows which one was meant.
    if (count == 2 && std::abs (sorted[1] - sorted[0]) > outlierTolerance * sorted[0])
        return {};

    // Guards the division below when every interval lies outside the tolerance.
    if (agreeing == 0)
        return {};

    return TempoPlayHead::clampTempo (60000.0 / (sum / agreeing));
}

void TapTempo::reset() noexcept
{
    intervalCount = 0;
    tapped = false;
}

bool TapTempo::isCounting (double nowMs) const noexcept
{
    return tapped && nowMs >= lastTapMs && nowMs - lastTapMs < resetAfterMs;
}
