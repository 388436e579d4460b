/*
 * Drives RackRestartPolicy with a clock lambda that reads a local now, so each failure lands at an
 * exact millisecond. The cases pin the window: a third failure less than 60000 ms after the oldest
 * one counted keeps the rack down, and reset clears the count.
 */
#include "host/RackRestartPolicy.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
    using Decision = RackRestartPolicy::Decision;
    constexpr auto restart = Decision::restart;
    constexpr auto stayDown = Decision::stayDown;

    /** A rack's failures at the given times (ms), each with the decision it must get. */
    struct Case
    {
        const char* what;
        std::vector<std::pair<double, Decision>> failures;
    };
}

TEST (RackRestartPolicy, ThreeFailuresWithinAMinuteKeepTheRackDown)
{
    // In the last case the failure at 0 is 100000 ms old at the fourth call, leaving 50000, 70000
    // and 100000 inside the window. In the fifth case the one at 0 is exactly 60000 ms old at the
    // third call and no longer counts.
    const Case cases[] = {
        { "one crash is a hiccup",                     { { 0, restart } } },
        { "two in a row still restart",                { { 0, restart }, { 200, restart } } },
        { "the third within a minute stays down",      { { 0, restart }, { 200, restart }, { 400, stayDown } } },
        { "the third just inside the minute",          { { 0, restart }, { 30000, restart }, { 59999, stayDown } } },
        { "a minute apart they never add up",          { { 0, restart }, { 30000, restart }, { 60000, restart },
                                                         { 90000, restart }, { 120000, restart } } },
        { "only the failures of the last minute count", { { 0, restart }, { 50000, restart }, { 70000, restart },
                                                          { 100000, stayDown } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        double now = 0.0;
        // The lambda captures now by reference, so setting now before each recordFailure moves the
        // policy's clock.
        RackRestartPolicy policy ([&now] { return now; });

        for (const auto& [timeMs, expected] : c.failures)
        {
            now = timeMs;
            EXPECT_EQ (policy.recordFailure(), expected) << "at " << timeMs << " ms";
        }
    }
}

TEST (RackRestartPolicy, LoadingTheRackAgainStartsTheCountOver)
{
    double now = 0.0;
    RackRestartPolicy policy ([&now] { return now; });

    policy.recordFailure();
    now = 100.0;
    policy.recordFailure();
    now = 200.0;
    ASSERT_EQ (policy.recordFailure(), stayDown);

    policy.reset();
    EXPECT_EQ (policy.failuresInWindow(), 0);
    now = 300.0;
    EXPECT_EQ (policy.recordFailure(), restart);
    now = 400.0;
    EXPECT_EQ (policy.recordFailure(), restart);

    // Old failures leave the window as time goes by, without a new one.
    now = 60350.0;
    // At 60350 the failure at 300 is 60050 ms old and has left; the one at 400, 59950 ms old,
    // remains.
    EXPECT_EQ (policy.failuresInWindow(), 1);
}
