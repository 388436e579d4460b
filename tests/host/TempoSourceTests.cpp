// The two ways a tempo reaches Brennic without a window or a device: the performer's taps and a
// MIDI clock. Each is a table of sequences at several tempos; the tempo must come within 0.1 BPM
// of the one that was played.

#include "host/MidiClockFollower.h"
#include "host/TapTempo.h"

#include <gtest/gtest.h>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
    constexpr double tolerance = 0.1;

    double periodMs (double bpm)   { return 60000.0 / bpm; }

    //==============================================================================
    struct TapCase
    {
        std::string name;
        std::vector<double> tapsMs;
        std::optional<double> expected;   // the tempo after the last tap; none: no tempo yet
        double truth;                     // every tempo the taps give on the way is this one
    };

    std::vector<double> steadyTaps (double bpm, int count, double startMs = 1000.0)
    {
        std::vector<double> taps;

        for (int i = 0; i < count; ++i)
            taps.push_back (startMs + i * periodMs (bpm));

        return taps;
    }

    std::vector<TapCase> tapCases()
    {
        std::vector<TapCase> cases;

        for (const double bpm : { 40.0, 72.0, 120.0, 174.0, 240.0 })
        {
            const auto p = periodMs (bpm);
            const auto label = std::to_string ((int) bpm);
            cases.push_back ({ "steady" + label, steadyTaps (bpm, 8), bpm, bpm });

            // One tap 30 % of a beat late, then back on the beat: the two odd intervals count for nothing.
            auto late = steadyTaps (bpm, 9);
            late[5] += 0.3 * p;
            cases.push_back ({ "oneLateTap" + label, late, bpm, bpm });

            // The third tap is the late one: two intervals that disagree give no tempo until a
            // fourth tap settles it.
            auto earlyStumble = steadyTaps (bpm, 3);
            earlyStumble[2] += 0.3 * p;
            cases.push_back ({ "stumbleBeforeAnyTempo" + label, earlyStumble, std::nullopt, bpm });
        }

        // A pause of more than two seconds starts a new count: the old song's taps bend nothing.
        auto pause = steadyTaps (120.0, 6);
        const auto next = steadyTaps (90.0, 5, pause.back() + 2500.0);
        pause.insert (pause.end(), next.begin(), next.end());
        cases.push_back ({ "pauseThenNewTempo", pause, 90.0, 0.0 });

        // A pause, then one tap: a single tap gives no tempo.
        auto pauseOneTap = steadyTaps (120.0, 4);
        pauseOneTap.push_back (pauseOneTap.back() + 2100.0);
        cases.push_back ({ "pauseThenOneTap", pauseOneTap, std::nullopt, 120.0 });

        cases.push_back ({ "singleTap", { 5000.0 }, std::nullopt, 0.0 });

        // A real change of tempo without a pause wins once its intervals are the majority.
        auto change = steadyTaps (120.0, 5);
        const auto slower = steadyTaps (100.0, 5, change.back() + periodMs (100.0));
        change.insert (change.end(), slower.begin(), slower.end());
        cases.push_back ({ "changeWithoutPause", change, 100.0, 0.0 });

        return cases;
    }

    class TapSequences : public testing::TestWithParam<TapCase> {};

    std::string tapCaseName (const testing::TestParamInfo<TapCase>& info)   { return info.param.name; }
}

INSTANTIATE_TEST_SUITE_P (Taps, TapSequences, testing::ValuesIn (tapCases()), tapCaseName);

TEST_P (TapSequences, GiveTheTappedTempoAndIgnoreWhatIsFarOff)
{
    const auto& c = GetParam();
    TapTempo taps;
    std::optional<double> last;

    for (size_t i = 0; i < c.tapsMs.size(); ++i)
    {
        last = taps.tap (c.tapsMs[i]);

        if (last.has_value() && c.truth > 0.0)
            EXPECT_NEAR (*last, c.truth, tolerance) << "after tap " << i;
    }

    ASSERT_EQ (last.has_value(), c.expected.has_value());

    if (c.expected.has_value())
        EXPECT_NEAR (*last, *c.expected, tolerance);

    EXPECT_TRUE (taps.isCounting (c.tapsMs.back() + TapTempo::resetAfterMs - 1.0));
    EXPECT_FALSE (taps.isCounting (c.tapsMs.back() + TapTempo::resetAfterMs + 1.0));
}

//==============================================================================
namespace
{
    struct ClockCase
    {
        double bpm;           // the sender's tempo at the start
        double jitterMs;      // each pulse arrives up to this much early or late (uniform)
        double rateError;     // the sender's clock runs this much fast (its crystal): truth = bpm × (1 + error)
        double driftPerMinute;// and its tempo wanders by this fraction per minute
        double seconds;       // length of the stream
    };

    std::string clockCaseName (const testing::TestParamInfo<ClockCase>& info)
    {
        const auto& c = info.param;
        return std::to_string ((int) c.bpm) + "bpm_jitter" + std::to_string ((int) (c.jitterMs * 10)) + "tenthsMs"
               + (c.rateError != 0.0 ? "_fastCrystal" : "") + (c.driftPerMinute != 0.0 ? "_drifting" : "");
    }

    class ClockStreams : public testing::TestWithParam<ClockCase> {};
}

INSTANTIATE_TEST_SUITE_P (Clocks, ClockStreams,
                          testing::Values (ClockCase { 20.0, 2.0, 0.0, 0.0, 30.0 },
                                           ClockCase { 60.0, 2.0, 0.0, 0.0, 20.0 },
                                           ClockCase { 90.0, 1.0, 0.003, 0.0, 20.0 },
                                           ClockCase { 120.0, 0.0, 0.0, 0.0, 10.0 },
                                           ClockCase { 120.0, 1.0, 0.0, 0.0, 30.0 },
                                           ClockCase { 120.0, 2.0, -0.002, 0.01, 30.0 },
                                           ClockCase { 174.0, 1.0, 0.001, 0.005, 30.0 },
                                           ClockCase { 300.0, 1.0, 0.0, 0.0, 20.0 },
                                           ClockCase { 300.0, 0.5, 0.0, -0.005, 30.0 }),
                          clockCaseName);

TEST_P (ClockStreams, FollowTheSenderWithinATenthAndDoNotWobbleWithTheJitter)
{
    const auto& c = GetParam();
    MidiClockFollower follower;
    std::mt19937 random (1234);
    std::uniform_real_distribution<double> jitter (-c.jitterMs, c.jitterMs);

    // The sender's own pulse times: its tempo changes smoothly; each pulse is late or early on
    // the way (never before the previous one).
    double senderSeconds = 3.0, previousArrival = 0.0, truth = 0.0;
    const auto settlesAfter = MidiClockFollower::windowSeconds + 60.0 / c.bpm;
    int changes = 0, changesAfterSettling = 0;

    while (senderSeconds < 3.0 + c.seconds)
    {
        const auto minutes = (senderSeconds - 3.0) / 60.0;
        truth = c.bpm * (1.0 + c.rateError) * (1.0 + c.driftPerMinute * minutes);
        senderSeconds += 60.0 / (truth * MidiClockFollower::pulsesPerQuarter);

        const auto arrival = std::max (previousArrival + 1.0e-5, senderSeconds + jitter (random) / 1000.0);
        previousArrival = arrival;

        if (follower.pulse (arrival))
        {
            ++changes;
            const bool settled = senderSeconds - 3.0 > settlesAfter;

            if (settled)
            {
                ++changesAfterSettling;
                EXPECT_NEAR (follower.getTempo(), truth, tolerance) << "at " << senderSeconds - 3.0 << " s";
            }
        }

        if (senderSeconds - 3.0 > settlesAfter)
            ASSERT_NEAR (follower.getTempo(), truth, tolerance) << "at " << senderSeconds - 3.0 << " s";
    }

    EXPECT_GT (changes, 0);

    // A steady sender: a handful of updates at most, however much its pulses jitter, so a synced
    // delay is not retuned all the time. A drifting one: about one update per step of drift.
    const auto drift = std::abs (c.bpm * c.driftPerMinute * c.seconds / 60.0);
    EXPECT_LE (changesAfterSettling, 6 + (int) std::ceil (drift / MidiClockFollower::stepBpm) * 2)
        << "the reported tempo wobbles";
}

TEST (ClockStreams, AStoppedSenderStartsAfreshAndKeepsItsLastTempoMeanwhile)
{
    MidiClockFollower follower;
    double t = 10.0;

    for (int i = 0; i < 24 * 8; ++i, t += 60.0 / (120.0 * 24))
        follower.pulse (t);

    EXPECT_NEAR (follower.getTempo(), 120.0, tolerance);

    // Stopped for a while, then started at 90: nothing of the 120 run is averaged in.
    follower.restart();
    t += 3.0;
    bool changed = false;

    for (int i = 0; i < 24 * 2; ++i, t += 60.0 / (90.0 * 24))
    {
        changed = follower.pulse (t) || changed;

        if (i < MidiClockFollower::pulsesBeforeTempo - 1)
            EXPECT_NEAR (follower.getTempo(), 120.0, tolerance) << "before a beat of the new run";
    }

    EXPECT_TRUE (changed);
    EXPECT_NEAR (follower.getTempo(), 90.0, tolerance);

    // A pause without a stop message: the gap alone begins a new run.
    t += 1.0;

    for (int i = 0; i < 24 * 2; ++i, t += 60.0 / (150.0 * 24))
        follower.pulse (t);

    EXPECT_NEAR (follower.getTempo(), 150.0, tolerance);
}
