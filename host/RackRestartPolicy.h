#pragma once

#include <juce_core/juce_core.h>
#include <deque>
#include <functional>

/** Whether a rack whose plug-in process failed is started again, or stays down.

    A plug-in that crashes or hangs once is a hiccup: its rack is restarted and plays on. One that
    keeps failing would otherwise crash, restart and crash again for the rest of the song, each time
    with a gap and a half-restored state; after failuresToStayDown failures within windowMs the rack
    stays silent until the performer loads it again (reset). A failed restart counts as a failure,
    so a plug-in that cannot even be started again ends the same way.

    Pure: the time comes from the clock it is given, so the rule is checked with a table of times.
    Message thread only (it holds no lock). */
class RackRestartPolicy
{
public:
    static constexpr int failuresToStayDown = 3;
    static constexpr double windowMs = 60000.0;

    enum class Decision
    {
        restart,     ///< start the rack's process again
        stayDown     ///< too many failures in the window: end the process, leave the rack silent
    };

    /** clockMs: milliseconds on any monotonic scale (juce::Time::getMillisecondCounterHiRes when
        empty). */
    explicit RackRestartPolicy (std::function<double()> clockMs = {});

    /** The rack's process failed now (crashed, hung, or could not be restarted). */
    Decision recordFailure();

    /** The failures still inside the window, now. */
    int failuresInWindow() const;

    /** The rack was loaded again: earlier failures no longer count. */
    void reset();

private:
    double nowMs() const;
    void forgetOlderThanWindow (double now) const;

    std::function<double()> clock;
    mutable std::deque<double> failureTimesMs;
};
