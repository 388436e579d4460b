/*
 * Tests StagePowerController against the recording backend with App Nap switched off, so held
 * protection means two measures: system sleep and display sleep. Each test feeds update() with
 * whether the device plays, whether plug-ins are loaded, whether an audio channel is active, and a
 * time in milliseconds. It then checks whether protection is held, how many holds the backend has
 * open, how often system sleep was granted, and which status and log lines came back through the
 * controller's callbacks.
 */
#include "RecordingPowerBackend.h"
#include "power/StagePowerController.h"

#include <gtest/gtest.h>

namespace
{
    using Measure = StagePowerBackend::Measure;
    using Answer = RecordingPowerBackend::Answer;

    /** A controller on the recording backend, remembering what it told the window and the log. */
    struct ControllerFixture
    {
        // With App Nap off, a held controller has exactly two holds open, which is what runTicks
        // expects.
        ControllerFixture()
        {
            backend.providesAppNap = false;
            controller.onStatus = [this] (const juce::String& text) { statuses.add (text); };
            controller.onLog = [this] (const juce::String& line) { logLines.add (line); };
        }

        // System sleep is taken first in every attempt, so an attempt that is refused later, at
        // display sleep, still counts as one acquisition.
        int acquisitions() const { return backend.grants (Measure::systemSleep); }

        RecordingPowerBackend backend;          // declared first: outlives the controller's hold
        StagePowerController controller;
        juce::StringArray statuses, logLines;
    };

    struct Tick
    {
        const char* what;
        bool playing, plugins, channel;
        bool expectHeld;
        int expectAcquisitions;
    };

    // Drives one fresh controller through the ticks, 100 ms apart from 1000 ms. After each tick it
    // checks that held means both measures are open. Nothing is refused in these runs, so no
    // status text may appear.
    void runTicks (const std::vector<Tick>& ticks)
    {
        ControllerFixture f;
        double now = 1000.0;

        for (const auto& t : ticks)
        {
            SCOPED_TRACE (t.what);
            f.controller.update ({ t.playing, t.plugins, t.channel, now });
            now += 100.0;

            EXPECT_EQ (t.expectHeld, f.controller.isHeld());
            EXPECT_EQ (t.expectHeld ? 2 : 0, f.backend.heldCount());
            EXPECT_EQ (t.expectAcquisitions, f.acquisitions());
        }

        EXPECT_TRUE (f.statuses.isEmpty());
    }

    // Protection is held only while the device plays and a plug-in or an audio channel is active.
    // It stays held without being retaken while that remains true.
    TEST (StagePowerController, TakesProtectionOnlyWhilePlayingAudioThatMatters)
    {
        //                                             playing plugins channel  held  acquisitions
        runTicks ({ { "device plays, nothing loaded",     true,  false,  false,  false, 0 },
                    { "first plug-in loaded",             true,  true,   false,  true,  1 },
                    { "still loaded: kept, not retaken",  true,  true,   false,  true,  1 },
                    { "last plug-in unloaded",            true,  false,  false,  false, 1 } });

        runTicks ({ { "audio channel alone",              true,  false,  true,   true,  1 },
                    { "channel stays active",             true,  false,  true,   true,  1 },
                    { "plug-in joins the channel",        true,  true,   true,   true,  1 },
                    { "plug-in goes, channel keeps it",   true,  false,  true,   true,  1 },
                    { "channel ends",                     true,  false,  false,  false, 1 } });

        // Stopping the device releases protection even though plug-ins stay loaded, so playing
        // again takes it afresh and the count reaches 2.
        runTicks ({ { "plug-ins loaded while playing",    true,  true,   true,   true,  1 },
                    { "device stops, plug-ins stay",      false, true,   true,   false, 1 },
                    { "device stopped: nothing taken",    false, true,   false,  false, 1 },
                    { "device plays again",               true,  true,   false,  true,  2 } });
    }

    // A refusal leaves the protection released, says why in the window and the log, and waits
    // five seconds before trying again; each further failure shows it again.
    TEST (StagePowerController, RetriesFiveSecondsAfterARefusal)
    {
        ControllerFixture f;
        f.backend.answer (Measure::displaySleep, Answer::refuse);
        // Plays with plug-ins at 10000 ms. The display refusal sets the retry time to 10000 + 5000
        // = 15000 ms.
        const StagePowerController::Inputs live { true, true, false, 10000.0 };
        // The window text is this UTF-8 prefix followed by the same reason that the log line and
        // getLastError carry.
        const auto failure = juce::String::fromUTF8 (u8"Не удалось отключить автоматический сон: Could not prevent idle display sleep");

        f.controller.update (live);
        EXPECT_FALSE (f.controller.isHeld());
        EXPECT_EQ (0, f.backend.heldCount());   // the system lock taken before the refusal went again
        EXPECT_EQ (juce::StringArray { failure }, f.statuses);
        EXPECT_EQ (juce::StringArray { "Stage power protection: Could not prevent idle display sleep" }, f.logLines);
        EXPECT_EQ (juce::String ("Could not prevent idle display sleep"), f.controller.getLastError());
        EXPECT_EQ (15000.0, f.controller.getRetryAt());

        // Produces the same inputs with only the time changed.
        auto at = [live] (double nowMs) { auto inputs = live; inputs.nowMs = nowMs; return inputs; };

        // At 14999, one millisecond before the retry time, nothing is attempted, so no acquisition
        // or status is added.
        f.controller.update (at (14999.0));
        EXPECT_EQ (1, f.acquisitions());
        EXPECT_EQ (1, f.statuses.size());

        // At exactly 15000 the retry runs, is refused again, shows the status again and moves the
        // retry time to 20000.
        f.controller.update (at (15000.0));
        EXPECT_EQ (2, f.acquisitions());
        EXPECT_EQ (2, f.statuses.size());
        EXPECT_EQ (failure, f.statuses[1]);
        EXPECT_EQ (20000.0, f.controller.getRetryAt());

        f.backend.answer (Measure::displaySleep, Answer::grant);
        // The backend would grant now, but 19900 is still before the retry time, so the controller
        // does not ask yet.
        f.controller.update (at (19900.0));
        EXPECT_FALSE (f.controller.isHeld());

        // Success resets the retry time to 0 and clears the last error without adding a status.
        f.controller.update (at (20000.0));
        EXPECT_TRUE (f.controller.isHeld());
        EXPECT_EQ (0.0, f.controller.getRetryAt());
        EXPECT_TRUE (f.controller.getLastError().isEmpty());
        EXPECT_EQ (2, f.statuses.size());
    }

    // Once protection is no longer wanted the failure is forgotten: when audio matters again,
    // the next attempt comes at once instead of waiting out the old delay.
    TEST (StagePowerController, ForgetsAFailureWhenProtectionIsNoLongerWanted)
    {
        ControllerFixture f;
        f.backend.answer (Measure::systemSleep, Answer::refuse);

        f.controller.update ({ true, true, false, 1000.0 });
        // The refusal at 1000 sets the retry time to 1000 + 5000.
        EXPECT_EQ (6000.0, f.controller.getRetryAt());

        // The device stops, so protection is no longer wanted and the pending retry and the error
        // are dropped.
        f.controller.update ({ false, true, false, 1100.0 });
        EXPECT_EQ (0.0, f.controller.getRetryAt());
        EXPECT_TRUE (f.controller.getLastError().isEmpty());

        f.backend.answer (Measure::systemSleep, Answer::grant);
        // At 1200, long before the old 6000, protection is taken at once.
        f.controller.update ({ true, true, false, 1200.0 });
        EXPECT_TRUE (f.controller.isHeld());
    }

    // Without the power services every attempt is refused, every five seconds for as long as
    // audio runs. The window shows each refusal, the log only the first of a run: again when
    // the reason changes or protection was held in between, not after a mere pause.
    TEST (StagePowerController, LogsARepeatedRefusalOnce)
    {
        struct Step
        {
            const char* what;
            Answer system, display;
            bool playing;
            double seconds;          // ticks every 100 ms for this long
            int expectLogLines;      // in total, afterwards
        };

        // The expected log totals: the pause adds no line (1), a different measure being refused
        // adds one (2), and a successful hold in between lets the same display refusal log again
        // (3).
        const Step steps[] {
            { "a minute of refusals",               Answer::refuse, Answer::grant,  true,  60.0, 1 },
            { "audio pauses and resumes",           Answer::refuse, Answer::grant,  false,  1.0, 1 },
            { "refused again after the pause",      Answer::refuse, Answer::grant,  true,  30.0, 1 },
            { "another measure refused",            Answer::grant,  Answer::refuse, true,  30.0, 2 },
            { "held for a while",                   Answer::grant,  Answer::grant,  true,  10.0, 2 },
            { "released as audio stops",            Answer::grant,  Answer::grant,  false,  1.0, 2 },
            { "the same refusal after a success",   Answer::grant,  Answer::refuse, true,  30.0, 3 },
        };

        ControllerFixture f;
        double now = 1000.0;

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            f.backend.answer (Measure::systemSleep, step.system);
            f.backend.answer (Measure::displaySleep, step.display);
            const auto statusesBefore = f.statuses.size();

            // Each step runs 100 ms ticks for its length. now carries over from one step to the
            // next, so the 5 s retry timing continues across steps.
            for (const auto end = now + step.seconds * 1000.0; now < end; now += 100.0)
                f.controller.update ({ step.playing, true, false, now });

            EXPECT_EQ (step.expectLogLines, f.logLines.size()) << f.logLines.joinIntoString ("\n");

            // With an attempt every 5 s, a refusing step shows at least seconds / 5 statuses. For
            // example, 60 s gives at least 12.
            if (step.playing && (step.system == Answer::refuse || step.display == Answer::refuse))
                EXPECT_GE (f.statuses.size() - statusesBefore, (int) (step.seconds / 5.0));
        }

        EXPECT_EQ ((juce::StringArray { "Stage power protection: Could not prevent idle system sleep",
                                        "Stage power protection: Could not prevent idle display sleep",
                                        "Stage power protection: Could not prevent idle display sleep" }),
                   f.logLines);
    }

    // Destroying the controller gives back both holds, display before system, which is the reverse
    // of the order they were taken in.
    TEST (StagePowerController, ReleasesOnTeardown)
    {
        // The backend is declared outside the inner block so that it outlives the controller and
        // sees the releases.
        RecordingPowerBackend backend;
        backend.providesAppNap = false;

        {
            StagePowerController controller;
            controller.update ({ true, true, false, 1000.0 });
            ASSERT_TRUE (controller.isHeld());
        }

        EXPECT_EQ (0, backend.heldCount());
        EXPECT_EQ ((std::vector<std::string> { "hold system", "hold display", "release display", "release system" }),
                   backend.events);
    }
}
