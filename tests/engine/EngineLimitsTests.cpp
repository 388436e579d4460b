/*
 * Checks the engine's limit helpers against tables of expected results: how milliseconds become
 * samples, which slot a crossfade target makes active, and the bounds of slot and rack indices.
 */
#include "engine/EngineLimits.h"

#include <gtest/gtest.h>

#include <limits>

TEST (EngineLimits, MillisecondsToSamplesRoundsHalvesToEvenAndNeverBelowOne)
{
    struct Case { double ms, rate; int samples; };
    // 2.5 and 3.5 samples round to 2 and 4, halves going to even; 0.4 rounds to 0 and is raised to
    // 1, as are a zero rate, NaN and infinity, while 1e12 ms overflows int and stops at its
    // maximum.
    const Case cases[] = { { 60.0, 48000.0, 2880 }, { 2.5, 1000.0, 2 }, { 3.5, 1000.0, 4 }, { 0.4, 1000.0, 1 },
                           { 60.0, 0.0, 1 }, { 10.0, 44100.0, 441 }, { 6.0, 44100.0, 265 },
                           { std::numeric_limits<double>::quiet_NaN(), 48000.0, 1 },
                           { std::numeric_limits<double>::infinity(), 48000.0, 1 },
                           { 1.0e12, 192000.0, std::numeric_limits<int>::max() } };

    for (const auto& c : cases)
        EXPECT_EQ (brennic::samplesForMilliseconds (c.ms, c.rate), c.samples) << c.ms << " ms at " << c.rate;
}

TEST (EngineLimits, ActiveSlotIsTheOneTheFadeHasReachedHalfwayTowards)
{
    struct Case { float target; int slot; };
    // 0.49 stays on slot 0, while 0.5 already picks slot 1.
    const Case cases[] = { { 0.0f, 0 }, { 0.49f, 0 }, { 0.5f, 1 }, { 1.0f, 1 } };

    for (const auto& c : cases)
        EXPECT_EQ (brennic::activeSlotOf (c.target), c.slot) << c.target;

    // Rack 2's slot 1 maps to the last flat index.
    EXPECT_EQ (brennic::slotIndex (2, 1), brennic::numSlots - 1);
    EXPECT_TRUE (brennic::isSlot (0, 1));
    EXPECT_FALSE (brennic::isSlot (brennic::numRacks, 0));
    // Slot 2 is out of range even in rack 0.
    EXPECT_FALSE (brennic::isSlot (0, 2));
    EXPECT_FALSE (brennic::isRack (-1));
}
