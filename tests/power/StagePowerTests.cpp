/*
 * Tests vn_power_acquire and vn_power_release on the recording backend. The tests cover the order
 * in which measures are taken and undone, how reasons are checked and passed on, and how error
 * text is written into the caller's buffer. On success vn_power_acquire returns a record and
 * leaves an empty error string; on failure it returns null with a message. Every test creates a
 * RecordingPowerBackend first, so the functions use it while it lives.
 */
#include "RecordingPowerBackend.h"
#include "power/StagePower.h"

#include <gtest/gtest.h>
#include <cstring>

namespace
{
    using Measure = StagePowerBackend::Measure;
    using Answer = RecordingPowerBackend::Answer;
    using Events = std::vector<std::string>;

    constexpr const char* liveReason = "Velunor Brennic: live audio";

    // Each case gives one measure a chosen answer. Events are checked after acquiring, and also
    // after releasing when the acquire succeeded.
    struct AcquisitionCase
    {
        const char* name;
        bool providesAppNap;
        Measure troubled;
        Answer answer;
        const char* expectedError;            // empty: acquired
        Events eventsAfterAcquire;
        Events eventsAfterRelease;            // only when acquired
    };

    // Without App Nap, the refuse answer for appNap is never asked for, so that case succeeds with
    // two holds. A throwing backend yields the same error and the same undoing as a refusal.
    const AcquisitionCase acquisitionCases[] = {
        { "all granted, with App Nap", true, Measure::appNap, Answer::grant, "",
          { "hold system", "hold display", "hold appNap" },
          { "hold system", "hold display", "hold appNap", "release appNap", "release display", "release system" } },

        { "all granted, no App Nap on this platform", false, Measure::appNap, Answer::refuse, "",
          { "hold system", "hold display" },
          { "hold system", "hold display", "release display", "release system" } },

        { "system sleep refused", true, Measure::systemSleep, Answer::refuse, "Could not prevent idle system sleep",
          { "refuse system" }, {} },

        { "display sleep refused", true, Measure::displaySleep, Answer::refuse, "Could not prevent idle display sleep",
          { "hold system", "refuse display", "release system" }, {} },

        { "App Nap refused", true, Measure::appNap, Answer::refuse, "Could not prevent App Nap",
          { "hold system", "hold display", "refuse appNap", "release display", "release system" }, {} },

        { "display service throws", true, Measure::displaySleep, Answer::raise, "Could not prevent idle display sleep",
          { "hold system", "raise display", "release system" }, {} },
    };

    // Each measure is taken in order; a refusal undoes everything taken before it, newest first,
    // and the release of a held record runs in the same reverse order.
    TEST (StagePowerFunctions, TakeMeasuresInOrderAndUndoThemInReverse)
    {
        for (const auto& c : acquisitionCases)
        {
            SCOPED_TRACE (c.name);
            RecordingPowerBackend backend;
            backend.providesAppNap = c.providesAppNap;
            backend.answer (c.troubled, c.answer);

            char error[256];
            // The buffer is filled with 'x' first, so comparing it against "" shows that a
            // terminator is written on success as well.
            std::memset (error, 'x', sizeof (error));
            auto* record = vn_power_acquire (liveReason, error, sizeof (error));

            EXPECT_STREQ (c.expectedError, error);
            EXPECT_EQ (c.eventsAfterAcquire, backend.events);
            // The expected vector has as many entries as were recorded, each the live reason, so
            // the check passes only if every measure was asked with exactly that text.
            EXPECT_EQ (Events (backend.reasons.size(), liveReason), backend.reasons);   // each measure asked with the reason

            // A non-empty expected error marks a failing case: no record is returned and nothing
            // may be left held.
            if (*c.expectedError != 0)
            {
                EXPECT_EQ (nullptr, record);
                EXPECT_EQ (0, backend.heldCount());
                continue;
            }

            ASSERT_NE (nullptr, record);
            vn_power_release (record);
            EXPECT_EQ (c.eventsAfterRelease, backend.events);
            EXPECT_EQ (0, backend.heldCount());
        }
    }

    // A reason the system could not show is refused before any measure is taken.
    TEST (StagePowerFunctions, RefuseMissingOrMalformedReasonsBeforeTouchingTheSystem)
    {
        // The cases cover a null reason, an empty reason, and six malformed UTF-8 byte sequences,
        // each named by its kind.
        const struct { const char* name; const char* reason; const char* expectedError; } cases[] = {
            { "null",                    nullptr,              "Power assertion requires a reason" },
            { "empty",                   "",                   "Power assertion requires a reason" },
            { "stray continuation byte", "live \x80 audio",    "Invalid power assertion reason" },
            { "invalid lead byte",       "live \xff",          "Invalid power assertion reason" },
            { "truncated sequence",      "live \xd0",          "Invalid power assertion reason" },
            { "overlong slash",          "live \xc0\xaf",      "Invalid power assertion reason" },
            { "UTF-16 surrogate",        "live \xed\xa0\x80",  "Invalid power assertion reason" },
            { "beyond U+10FFFF",         "live \xf4\x90\x80\x80", "Invalid power assertion reason" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            RecordingPowerBackend backend;
            // The buffer starts as "stale" so the checks show that it gets overwritten.
            char error[256] = "stale";

            EXPECT_EQ (nullptr, vn_power_acquire (c.reason, error, sizeof (error)));
            EXPECT_STREQ (c.expectedError, error);
            EXPECT_TRUE (backend.events.empty());
        }
    }

    TEST (StagePowerFunctions, PassANonAsciiReasonThroughUnchanged)
    {
        RecordingPowerBackend backend;
        // A reason outside ASCII must reach the backend byte for byte.
        const char* reason = u8"Живой звук 🎸";
        char error[64];

        auto* record = vn_power_acquire (reason, error, sizeof (error));
        ASSERT_NE (nullptr, record);
        EXPECT_STREQ ("", error);
        ASSERT_FALSE (backend.reasons.empty());
        EXPECT_EQ (std::string (reason), backend.reasons.front());
        vn_power_release (record);
    }

    // The error text is written with snprintf semantics: cut to the buffer, always terminated,
    // and nothing at all when there is no buffer.
    TEST (StagePowerFunctions, WriteErrorsOnlyWithinTheGivenBuffer)
    {
        RecordingPowerBackend backend;
        backend.answer (Measure::displaySleep, Answer::refuse);

        // Only 10 of the 12 bytes are offered. The text is cut to "Could not", 9 characters plus
        // the terminator, and byte 10 keeps its 'x'.
        char small[12];
        std::memset (small, 'x', sizeof (small));
        EXPECT_EQ (nullptr, vn_power_acquire (liveReason, small, 10));
        EXPECT_STREQ ("Could not", small);
        EXPECT_EQ ('x', small[10]);

        // A size of 0 writes nothing, not even a terminator, so the old contents remain.
        char untouched[4] = { 'a', 'b', 'c', 0 };
        EXPECT_EQ (nullptr, vn_power_acquire (liveReason, untouched, 0));
        EXPECT_STREQ ("abc", untouched);

        // A null buffer is not written to. The failed acquire still leaves nothing held.
        EXPECT_EQ (nullptr, vn_power_acquire (liveReason, nullptr, 256));
        EXPECT_EQ (0, backend.heldCount());
    }

    TEST (StagePowerFunctions, ReleaseOfNullDoesNothing)
    {
        RecordingPowerBackend backend;
        // A null record is ignored and causes no release events.
        vn_power_release (nullptr);
        EXPECT_TRUE (backend.events.empty());
    }
}
