#include "host/RackRestartPolicy.h"

RackRestartPolicy::RackRestartPolicy (std::function<double()> clockMs) : clock (std::move (clockMs))
{
}

double RackRestartPolicy::nowMs() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

void RackRestartPolicy::forgetOlderThanWindow (double now) const
{
    // A failure exactly windowMs ago is outside the window: three failures "within a minute"
    // means closer together than a minute.
    while (! failureTimesMs.empty() && now - failureTimesMs.front() >= windowMs)
        failureTimesMs.pop_front();
}

RackRestartPolicy::Decision RackRestartPolicy::recordFailure()
{
    const auto now = nowMs();
    forgetOlderThanWindow (now);
    failureTimesMs.push_back (now);

    return (int) failureTimesMs.size() >= failuresToStayDown ? Decision::stayDown : Decision::restart;
}

int RackRestartPolicy::failuresInWindow() const
{
    forgetOlderThanWindow (nowMs());
    return (int) failureTimesMs.size();
}

void RackRestartPolicy::reset()
{
    failureTimesMs.clear();
}
