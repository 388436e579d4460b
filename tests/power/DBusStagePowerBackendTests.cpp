#include "PowerServiceStandIn.h"
#include "PrivateBus.h"
#include "power/StagePower.h"
#include "power/StagePowerController.h"
#include "power/StagePowerWorker.h"

#include <gtest/gtest.h>

// The real Linux backend against a private bus: a dbus-daemon of the test's own and the
// stand-in logind and screen saver services, reached through the usual bus address variables.
namespace
{
    using brennic::test::waitUntil;
    using Events = std::vector<std::string>;

    constexpr const char* liveReason = StagePowerController::reason;
    const std::string sleepLockRequest = std::string ("login1 Inhibit idle:sleep|Brennic|") + liveReason + "|block";
    const std::string screenSaverRequest = std::string ("ScreenSaver Inhibit Brennic|") + liveReason;

    struct Acquired
    {
        vn_power_assertion* record = nullptr;
        std::string error;
    };

    Acquired acquire()
    {
        char error[256];
        Acquired a;
        a.record = vn_power_acquire (liveReason, error, sizeof (error));
        a.error = error;
        return a;
    }

    TEST (DBusStagePower, HoldsTheSleepLockAndTheScreenSaverCookieUntilReleased)
    {
        PrivateBus bus;
        ASSERT_FALSE (bus.getAddress().empty()) << "dbus-daemon did not start";
        PowerServiceStandIn services (bus.getAddress(), {});
        ASSERT_TRUE (services.isReady());

        auto held = acquire();
        ASSERT_NE (nullptr, held.record) << held.error;
        EXPECT_EQ ("", held.error);
        EXPECT_EQ ((Events { sleepLockRequest, screenSaverRequest + " -> 1" }), services.getEvents());
        EXPECT_EQ (1, services.openLocks());

        vn_power_release (held.record);

        // Reverse order: the cookie goes back (and is answered) before the lock is closed.
        EXPECT_TRUE (waitUntil ([&] { return services.openLocks() == 0; }, 5000));
        EXPECT_EQ ((Events { sleepLockRequest, screenSaverRequest + " -> 1", "ScreenSaver UnInhibit 1", "lock 1 closed" }),
                   services.getEvents());
    }

    TEST (DBusStagePower, ReportsWhichMeasureWasRefusedAndLeavesNothingHeld)
    {
        const struct
        {
            const char* name;
            PowerServiceStandIn::Options options;
            const char* expectedError;
            Events expectedEvents;
        } cases[] = {
            { "screen saver refuses", { true, true }, "Could not prevent idle display sleep",
              { sleepLockRequest, screenSaverRequest + " -> refused", "lock 1 closed" } },
            { "no logind on the bus", { false, false }, "Could not prevent idle system sleep",
              {} },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            PrivateBus bus;
            ASSERT_FALSE (bus.getAddress().empty()) << "dbus-daemon did not start";
            PowerServiceStandIn services (bus.getAddress(), c.options);
            ASSERT_TRUE (services.isReady());

            auto refused = acquire();
            EXPECT_EQ (nullptr, refused.record);
            EXPECT_EQ (c.expectedError, refused.error);

            EXPECT_TRUE (waitUntil ([&] { return services.getEvents().size() >= c.expectedEvents.size(); }, 5000));
            EXPECT_EQ (c.expectedEvents, services.getEvents());
            EXPECT_EQ (0, services.openLocks());
        }
    }

    /** Calls the controller every 100 ms, as the main window's timer does, with audio that
        matters playing throughout. */
    struct LiveAudioTicks final : juce::Timer
    {
        LiveAudioTicks (StagePowerController& c, double& now) : controller (c), nowMs (now) { startTimer (100); }
        ~LiveAudioTicks() override { stopTimer(); }

        void timerCallback() override
        {
            nowMs = juce::Time::getMillisecondCounterHiRes();
            controller.update ({ true, true, false, nowMs });
        }

        StagePowerController& controller;
        double& nowMs;   // the clock reading of the tick in progress
    };

    // Without any bus the host keeps running unprotected, says why, retries after the delay
    // (shortened here) and takes the protection once the services are there.
    TEST (DBusStagePower, WithoutABusTheHostWarnsAndRetriesUntilTheServicesAppear)
    {
        constexpr double retryDelayMs = 300.0;
        StagePowerController controller (retryDelayMs);
        struct Status { juce::String text; double atMs; };
        std::vector<Status> statuses;
        juce::StringArray logLines;
        double tickNowMs = 0.0;
        controller.onStatus = [&] (const juce::String& text) { statuses.push_back ({ text, tickNowMs }); };
        controller.onLog = [&] (const juce::String& line) { logLines.add (line); };

        {
            PrivateBus noBus (PrivateBus::Daemon::absent);
            LiveAudioTicks ticks (controller, tickNowMs);

            ASSERT_TRUE (brennic::test::pumpMessagesUntil ([&] { return statuses.size() >= 2; }, 10000));
            EXPECT_FALSE (controller.isHeld());
            EXPECT_EQ (juce::String::fromUTF8 (u8"Не удалось отключить автоматический сон: Could not prevent idle system sleep"),
                       statuses[0].text);
            EXPECT_EQ (statuses[0].text, statuses[1].text);
            EXPECT_GE (statuses[1].atMs - statuses[0].atMs, retryDelayMs);
            EXPECT_EQ (juce::String ("Stage power protection: Could not prevent idle system sleep"), logLines[0]);
        }

        PrivateBus bus;
        ASSERT_FALSE (bus.getAddress().empty()) << "dbus-daemon did not start";
        PowerServiceStandIn services (bus.getAddress(), {});
        ASSERT_TRUE (services.isReady());
        LiveAudioTicks ticks (controller, tickNowMs);

        EXPECT_TRUE (brennic::test::pumpMessagesUntil ([&] { return controller.isHeld(); }, 10000));
        EXPECT_EQ (1, services.openLocks());
        EXPECT_TRUE (controller.getLastError().isEmpty());

        controller.release();
        EXPECT_TRUE (waitUntil ([&] { return services.openLocks() == 0; }, 5000));
    }

    // A screen saver that takes the call and never answers keeps each attempt waiting for the
    // call's full time limit. The window's ticks must not wait with it: the worker makes the
    // calls, the message thread only hands over its inputs, and the refusals still come back
    // to the window, retried after the delay.
    TEST (DBusStagePower, AServiceThatNeverAnswersLeavesTheMessageThreadResponsive)
    {
        PrivateBus bus;
        ASSERT_FALSE (bus.getAddress().empty()) << "dbus-daemon did not start";
        PowerServiceStandIn::Options options;
        options.screenSaverNeverAnswers = true;
        PowerServiceStandIn services (bus.getAddress(), options);
        ASSERT_TRUE (services.isReady());

        constexpr double retryDelayMs = 300.0;
        auto worker = std::make_unique<StagePowerWorker> (retryDelayMs);
        juce::StringArray statuses;
        worker->onStatus = [&] (const juce::String& text) { statuses.add (text); };

        struct MeasuredTicks final : juce::Timer
        {
            explicit MeasuredTicks (StagePowerWorker& w) : target (w) { startTimer (100); }
            ~MeasuredTicks() override { stopTimer(); }

            void timerCallback() override
            {
                const auto now = juce::Time::getMillisecondCounterHiRes();

                if (lastMs > 0.0)
                    longestGapMs = juce::jmax (longestGapMs, now - lastMs);

                lastMs = now;
                target.update ({ true, true, false, now });
            }

            StagePowerWorker& target;
            double lastMs = 0.0, longestGapMs = 0.0;
        } ticks (*worker);

        // Two attempts, each waiting out the call's limit on the worker.
        ASSERT_TRUE (brennic::test::pumpMessagesUntil ([&] { return statuses.size() >= 2; }, 20000));
        ticks.stopTimer();

        EXPECT_EQ (juce::String::fromUTF8 (u8"Не удалось отключить автоматический сон: Could not prevent idle display sleep"),
                   statuses[0]);
        EXPECT_FALSE (worker->isHeld());
        EXPECT_LT (ticks.longestGapMs, 1000.0) << "the message thread waited on the bus";

        // The sleep lock taken before each refusal was handed back.
        worker.reset();
        EXPECT_TRUE (waitUntil ([&] { return services.openLocks() == 0; }, 5000));
    }
}
