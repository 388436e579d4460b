/*
 * Tests PreparedSlotWait against a clock that only the test moves and a hand-set table of applied
 * presets. The fixture's wait reads that table for each slot, reports now as the time, and turns
 * every sleep into an advance of now by its length, followed by an optional hook. Tests use the
 * hook to apply presets at chosen moments, and the exact elapsed time then shows how long the wait
 * polled or settled. The cases check the per-entry verdicts of evaluate, the clamping of the
 * settle time, waiting for several slots, the ways a wait gives up, and stillReady.
 */
#include "bridge/PreparedSlotWait.h"

#include <gtest/gtest.h>
#include <array>
#include <functional>

namespace
{
    /** The wait against a hand-driven clock and a hand-set engine record: every sleep advances
        time by its length, so durations are counted exactly and nothing really waits. */
    class PreparedSlotWaitTest : public ::testing::Test
    {
    protected:
        PreparedSlotWait makeWait()
        {
            // The reader maps a slot index straight onto applied. The sleep adds ms to now and
            // then runs onSleep, so a test can change applied at an exact elapsed time.
            return PreparedSlotWait ([this] (int slotIndex) { return applied[(size_t) slotIndex]; },
                                     { [this] { return now; },
                                       [this] (int ms)
                                       {
                                           now += ms;
                                           if (onSleep != nullptr)
                                               onSleep();
                                       } });
        }

        static juce::var reply (const juce::String& json) { return juce::JSON::parse (json); }

        // Six entries indexed as rack * 2 + slot: rack 1, slot 1 is index 3, and rack 2, slot 0 is
        // index 4. Each entry is set as { generation, program }.
        std::array<PreparedSlotWait::AppliedPreset, 6> applied {};
        double now = 1000.0;
        std::function<void()> onSleep;
        // A stop check that never asks to stop, so only the timeout or a slot's state can end a
        // wait.
        const std::function<bool()> neverStop = [] { return false; };
    };

    TEST_F (PreparedSlotWaitTest, EntriesAreJudgedAgainstTheAppliedRecord)
    {
        using State = PreparedSlotWait::SlotState;
        applied[3] = { 10, 7 };   // rack 1, slot B

        struct Case { const char* entry; State expected; };

        // Against { generation 10, program 7 }: an equal generation passes only if the program is
        // also equal, a higher requested generation keeps waiting, and a lower one fails. An entry
        // with no rack or slot passes only when program and generation are both 0.
        const Case cases[] = {
            { R"({"rack":1,"slot":1,"program":7,"generation":10})", State::satisfied },
            { R"({"rack":1,"slot":1,"program":8,"generation":10})", State::failed },     // another program landed
            { R"({"rack":1,"slot":1,"program":7,"generation":11})", State::waiting },    // not applied yet
            { R"({"rack":1,"slot":1,"program":7,"generation":9})",  State::failed },     // overtaken
            { R"({"program":0,"generation":0})",                    State::satisfied },  // no slot, nothing asked
            { R"({"program":3,"generation":0})",                    State::failed },
            { R"({"rack":3,"slot":0,"program":0,"generation":4})",  State::waiting },    // no such rack: never
            { R"({"rack":0,"slot":2,"program":0,"generation":0})",  State::satisfied },  // no such slot
            { R"({"rack":1,"slot":1,"program":7,"generation":1e300})", State::waiting },
            { R"(5)",                                               State::satisfied },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.entry);
            EXPECT_EQ (PreparedSlotWait::evaluate (reply (c.entry), [this] (int i) { return applied[(size_t) i]; }), c.expected);
        }
    }

    TEST_F (PreparedSlotWaitTest, SettleTimeIsClampedToAQuarterSecond)
    {
        struct Case { const char* settle; int expectedMs; };

        const Case cases[] = { { "1000", 250 }, { "-5", 0 }, { "100", 100 }, { "null", 250 }, { "\"x\"", 250 }, { "1e400", 250 } };

        // The slot is already applied, so the elapsed time measures the settle time alone.
        applied[0] = { 5, 2 };
        const auto wait = makeWait();

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.settle);
            // For the "null" case, waitSettleMs is left out of the object altogether and replaced
            // by an unrelated member.
            const auto r = reply (juce::String (R"({"waitSlots":[{"rack":0,"slot":0,"program":2,"generation":5}],"waitTimeoutMs":100,)")
                                   + (juce::String (c.settle) == "null" ? juce::String ("\"other\":1}") : "\"waitSettleMs\":" + juce::String (c.settle) + "}"));
            const auto start = now;
            EXPECT_TRUE (wait (r, neverStop));
            // Examples: a settle of 1000 becomes 250, -5 becomes 0, 100 stays 100, and a missing,
            // non-numeric or out-of-range value becomes 250.
            EXPECT_EQ (now - start, c.expectedMs);
        }
    }

    TEST_F (PreparedSlotWaitTest, WaitsUntilEverySlotIsApplied)
    {
        const auto r = reply (R"({"waitSlots":[{"rack":0,"slot":1,"program":4,"generation":20},
                                               {"rack":2,"slot":0,"program":9,"generation":21}],
                                  "waitTimeoutMs":2000,"waitSettleMs":0})");
        const auto start = now;

        // Slot 1 of rack 0 is applied at 30 ms and slot 0 of rack 2 at 70 ms; with a settle of 0,
        // the wait must end at exactly 70 ms.
        onSleep = [this, start]
        {
            if (now - start == 30)  applied[1] = { 20, 4 };
            if (now - start == 70)  applied[4] = { 21, 9 };
        };

        EXPECT_TRUE (makeWait() (r, neverStop));
        EXPECT_EQ (now - start, 70);
    }

    TEST_F (PreparedSlotWaitTest, GivesUpOnTimeoutOvertakingMismatchOrStop)
    {
        const auto wait = makeWait();
        const auto oneSlot = [] (int generation, int timeoutMs)
        {
            return reply (R"({"waitSlots":[{"rack":0,"slot":0,"program":4,"generation":)" + juce::String (generation)
                           + R"(}],"waitTimeoutMs":)" + juce::String (timeoutMs) + R"(,"waitSettleMs":200})");
        };

        // Never applied: the timeout ends it.
        auto start = now;
        // The slot is never applied, so the full 500 ms timeout elapses and the wait fails.
        EXPECT_FALSE (wait (oneSlot (20, 500), neverStop));
        EXPECT_EQ (now - start, 500);

        // A newer preset already on the slot: over at once, whatever the timeout.
        applied[0] = { 30, 4 };
        start = now;
        // Generation 30 is already past the requested 20, so the wait fails without sleeping at
        // all.
        EXPECT_FALSE (wait (oneSlot (20, 60000), neverStop));
        EXPECT_EQ (now - start, 0);

        // Stopped while waiting, and while settling.
        applied[0] = { 0, 0 };
        start = now;
        // The stop request at 15 ms ends the wait while the slot is still unapplied.
        EXPECT_FALSE (wait (oneSlot (40, 60000), [&] { return now - start >= 15; }));
        EXPECT_EQ (now - start, 15);

        applied[0] = { 40, 4 };
        start = now;
        // The slot is applied at once, so the wait goes straight into its 200 ms settle, and the
        // stop request at 120 ms cuts that short.
        EXPECT_FALSE (wait (oneSlot (40, 60000), [&] { return now - start >= 120; }));
        EXPECT_EQ (now - start, 120);

        // Nothing to wait for is not success.
        for (const auto* json : { R"({"waitTimeoutMs":100})", R"({"waitSlots":[]})", R"({"waitSlots":{"rack":0}})" })
            EXPECT_FALSE (wait (reply (json), neverStop)) << json;
    }

    TEST_F (PreparedSlotWaitTest, StillReadyRechecksEverySlot)
    {
        applied[2] = { 8, 3 };
        const auto reader = [this] (int i) { return applied[(size_t) i]; };
        const auto slots = [] (const char* json) { return juce::JSON::parse (json); };

        // An entry with no rack or slot and both values 0 counts as ready alongside the matching
        // rack 1, slot 0 entry.
        EXPECT_TRUE (PreparedSlotWait::stillReady (slots (R"([{"rack":1,"slot":0,"program":3,"generation":8},{"program":0,"generation":0}])"), true, reader));
        // With false as the second argument, the result is false even though the slot matches.
        EXPECT_FALSE (PreparedSlotWait::stillReady (slots (R"([{"rack":1,"slot":0,"program":3,"generation":8}])"), false, reader));
        // A generation or program that differs from the applied { 8, 3 } fails the recheck.
        EXPECT_FALSE (PreparedSlotWait::stillReady (slots (R"([{"rack":1,"slot":0,"program":3,"generation":7}])"), true, reader));
        EXPECT_FALSE (PreparedSlotWait::stillReady (slots (R"([{"rack":1,"slot":0,"program":4,"generation":8}])"), true, reader));
        // An entry with no slot but a non-zero generation is not ready.
        EXPECT_FALSE (PreparedSlotWait::stillReady (slots (R"([{"program":0,"generation":2}])"), true, reader));
    }
}
