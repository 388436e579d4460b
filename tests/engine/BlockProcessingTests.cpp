// Block processing against a device that runs at several rates and block sizes (fixed and
// random), as a real interface would: crossfade law, tails, rack fades, routing, gains and
// continuity of the output across every kind of switch.

#include "EngineDriver.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <limits>

using namespace brennic::test;

namespace
{
    struct DeviceConfig
    {
        double rate;
        int blockSize;
        unsigned seed;   // non-zero: random block sizes from 1 to blockSize
    };

    std::string configName (const testing::TestParamInfo<DeviceConfig>& info)
    {
        return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.blockSize)
               + (info.param.seed != 0 ? "_random" : "");
    }

    const auto deviceConfigs = testing::Values (DeviceConfig { 44100.0, 64, 0 }, DeviceConfig { 44100.0, 256, 0 },
                                                DeviceConfig { 44100.0, 512, 0 }, DeviceConfig { 48000.0, 64, 0 },
                                                DeviceConfig { 48000.0, 256, 0 }, DeviceConfig { 48000.0, 512, 0 },
                                                DeviceConfig { 96000.0, 64, 0 }, DeviceConfig { 96000.0, 256, 0 },
                                                DeviceConfig { 96000.0, 512, 0 }, DeviceConfig { 48000.0, 512, 7 },
                                                DeviceConfig { 96000.0, 256, 11 });

    constexpr float halfPi = juce::MathConstants<float>::halfPi;

    ProbePlugin::Options echoProbe (int delaySamples, float feedback)
    {
        ProbePlugin::Options options;
        options.echoDelaySamples = delaySamples;
        options.echoFeedback = feedback;
        return options;
    }

    ProbePlugin::Options gainProbe (float gain)
    {
        ProbePlugin::Options options;
        options.outputGain = gain;
        return options;
    }

    /** The deviation of a straight chord from cos/sin over a segment of n samples of an
        N-sample fade: gains move linearly inside a segment and follow the law exactly at its ends. */
    double chordTolerance (int n, int fadeLength)
    {
        const double angle = halfPi * (double) juce::jmin (n, fadeLength) / fadeLength;
        return angle * angle / 8.0 + 1.0e-5;
    }
}

class BlockProcessing : public testing::TestWithParam<DeviceConfig>
{
protected:
    KestrinAudioProcessor engine;
    DeviceConfig config = GetParam();
    EngineDriver driver { engine, config.rate, config.blockSize, config.seed };
};

INSTANTIATE_TEST_SUITE_P (Devices, BlockProcessing, deviceConfigs, configName);

TEST_P (BlockProcessing, AbCrossfadeIsEqualPowerCosineAndSineOverTheRequestedLength)
{
    for (const bool tails : { true, false })
    {
        SCOPED_TRACE (tails ? "tails kept" : "tails off");
        KestrinAudioProcessor local;
        EngineDriver d (local, config.rate, config.blockSize, config.seed);
        local.setPreserveTails (tails);
        auto a = loadProbe (local, 0, 0);
        auto b = loadProbe (local, 0, 1);
        d.left = d.right = [] (juce::int64) { return 1.0f; };
        d.run (samplesFor (config.rate, 20));

        local.switchToSlot (0, 1, 50.0);
        const int fade = samplesFor (config.rate, 50.0);
        EXPECT_EQ (local.crossfadeSamplesOf (0), fade);
        EXPECT_EQ (local.getRackFadeSamples(), fade);
        EXPECT_EQ (local.getActiveRack(), 0);
        EXPECT_EQ (local.activeSlotOf (0), 1);

        const auto switchAt = d.position;
        // B was idle (and not called) before the switch, so each log is indexed from here.
        const auto aBefore = (juce::int64) a->input.size();
        const auto bBefore = (juce::int64) b->input.size();
        d.run (fade + samplesFor (config.rate, 30));

        // With tails kept the law shapes what enters the plug-ins; without, what leaves them.
        // At every segment start the gains are exactly cos and sin of the position (t = elapsed
        // / length, capped at 1); inside a segment they move linearly to the next segment's.
        double worstPower = 0.0;

        for (size_t blk = 0; blk < d.blockEnds.size(); ++blk)
        {
            const auto start = blk == 0 ? 0 : d.blockEnds[blk - 1];
            const auto end = d.blockEnds[blk];

            if (start < switchAt)
                continue;

            const int n = (int) (end - start);
            const double t0 = juce::jmin (1.0, (double) (start - switchAt) / fade);
            const double t1 = juce::jmin (1.0, (double) (end - switchAt) / fade);

            for (auto i = start; i < end; ++i)
            {
                const double along = (double) (i - start) / n;
                const double expectedA = std::cos (halfPi * t0) + along * (std::cos (halfPi * t1) - std::cos (halfPi * t0));
                const double expectedB = std::sin (halfPi * t0) + along * (std::sin (halfPi * t1) - std::sin (halfPi * t0));

                if (tails)
                {
                    const auto gainA = a->input[(size_t) (aBefore + (i - switchAt))];
                    const auto gainB = b->input[(size_t) (bBefore + (i - switchAt))];
                    ASSERT_NEAR (gainA, expectedA, 3.0e-5) << "sample " << i - switchAt;
                    ASSERT_NEAR (gainB, expectedB, 3.0e-5) << "sample " << i - switchAt;
                    worstPower = juce::jmax (worstPower, std::abs ((double) gainA * gainA + (double) gainB * gainB - 1.0));
                }
                else
                {
                    // Both plug-ins pass their input through and are mixed after it.
                    ASSERT_NEAR (d.outLeft[(size_t) i], expectedA + expectedB, 5.0e-5) << "sample " << i - switchAt;
                    worstPower = juce::jmax (worstPower, std::abs (expectedA * expectedA + expectedB * expectedB - 1.0));
                }
            }
        }

        // Equal power: A² + B² stays 1 within twice the chord error of the largest segment.
        EXPECT_LE (worstPower, 4.0 * chordTolerance (config.blockSize, fade));
        EXPECT_NEAR (d.outLeft.back(), 1.0f, 1.0e-6f);
    }
}

TEST_P (BlockProcessing, SwitchingAnotherRackFadesTheRacksOverTheSameLength)
{
    auto rack0b = loadProbe (engine, 0, 1);
    auto rack1a = loadProbe (engine, 1, 0);
    driver.left = driver.right = [] (juce::int64) { return 1.0f; };

    engine.switchToSlot (1, 0, 0.0);   // rack 1 active at once
    EXPECT_EQ (engine.crossfadeSamplesOf (1), 1);
    EXPECT_EQ (engine.getRackFadeSamples(), 1);
    driver.run (samplesFor (config.rate, 20));

    engine.switchToSlot (0, 1, 50.0);
    const int fade = samplesFor (config.rate, 50.0);
    const auto switchAt = driver.position;
    const auto bBefore = rack0b->input.size();
    const auto rack1Before = rack1a->input.size();
    driver.run (fade);

    // Rack 0 comes in with its input power rising linearly (amplitude √t) while its slot B
    // comes in along sin; rack 1 stops receiving the guitar along √(1 − t) and rings on. Gains
    // are exact at every segment start (and linear in between).
    for (size_t blk = 0; blk < driver.blockEnds.size(); ++blk)
    {
        const auto start = blk == 0 ? 0 : driver.blockEnds[blk - 1];

        if (start < switchAt || start >= switchAt + fade)
            continue;

        const double t = (double) (start - switchAt) / fade;
        EXPECT_NEAR (rack0b->input[bBefore + (size_t) (start - switchAt)], std::sqrt (t) * std::sin (halfPi * t), 1.0e-5);
        EXPECT_NEAR (rack1a->input[rack1Before + (size_t) (start - switchAt)], std::sqrt (1.0 - t), 1.0e-5);
    }

    EXPECT_EQ (engine.getActiveRack(), 0);
}

TEST_P (BlockProcessing, SlotSwitchedAwayRingsAtFullGainUntil400msBelowMinus70ThenFadesIn50ms)
{
    // Echoes every 10 ms, each half the previous: the 12th is the first below -70 dBFS.
    const int echoDelay = samplesFor (config.rate, 10);
    KestrinAudioProcessor reference;
    EngineDriver ref (reference, config.rate, config.blockSize, config.seed);

    auto a = loadProbe (engine, 0, 0, echoProbe (echoDelay, 0.5f));
    loadProbe (engine, 0, 1);
    loadProbe (reference, 0, 0, echoProbe (echoDelay, 0.5f));
    loadProbe (reference, 0, 1);

    const auto impulse = [] (juce::int64 i) { return i == 0 ? 1.0f : 0.0f; };
    driver.left = driver.right = ref.left = ref.right = impulse;

    // Same block sizes in both runs, so the two outputs line up sample for sample.
    driver.run (samplesFor (config.rate, 15));

    while (ref.position < driver.position)
        ref.runBlockOf ((int) (driver.blockEnds[ref.blockEnds.size()] - ref.position));

    engine.switchToSlot (0, 1, 5.0);
    driver.runBlock();
    EXPECT_TRUE (engine.isTailing (0, 0));
    EXPECT_FALSE (engine.isTailing (0, 1));

    const auto limit = (int) (config.rate * 1.5);
    driver.runUntil ([&] { return ! engine.isTailing (0, 0); }, limit);
    ASSERT_FALSE (engine.isTailing (0, 0));

    while (ref.position < driver.position)
        ref.runBlockOf ((int) (driver.blockEnds[ref.blockEnds.size()] - ref.position));

    // Last block with an echo at or above the threshold.
    const float threshold = 0.00031622776f;
    juce::int64 lastLoudBlockEnd = 0;

    for (size_t b = 0; b < ref.blockEnds.size(); ++b)
    {
        const auto start = b == 0 ? 0 : ref.blockEnds[b - 1];

        for (auto i = start; i < ref.blockEnds[b]; ++i)
            if (std::abs (ref.outLeft[(size_t) i]) >= threshold)
                lastLoudBlockEnd = ref.blockEnds[b];
    }

    const auto silenceNeeded = std::llround (config.rate * 0.4);
    const auto fadeOut = samplesFor (config.rate, 50);

    // Until 400 ms of silence have passed the tail is exactly what it would be without a switch.
    for (juce::int64 i = 0; i < lastLoudBlockEnd + silenceNeeded; ++i)
        ASSERT_NEAR (driver.outLeft[(size_t) i], ref.outLeft[(size_t) i], 1.0e-6f) << "sample " << i;

    // Then it fades within 50 ms (plus the block in which the silence count completed).
    EXPECT_LE (driver.position, lastLoudBlockEnd + silenceNeeded + fadeOut + 2 * config.blockSize);

    // Idle now: its plug-in is no longer called.
    const auto calls = a->processCalls.load();
    driver.run (samplesFor (config.rate, 200));
    EXPECT_EQ (a->processCalls.load(), calls);
}

TEST_P (BlockProcessing, TailIsCutAtMaximumTailSecondsWithA50msFade)
{
    engine.setMaximumTailSeconds (0.2);
    const int echoDelay = samplesFor (config.rate, 10);
    loadProbe (engine, 0, 0, echoProbe (echoDelay, 0.95f));   // seconds of echoes
    loadProbe (engine, 0, 1);
    driver.left = driver.right = [] (juce::int64 i) { return i == 0 ? 1.0f : 0.0f; };
    driver.run (samplesFor (config.rate, 15));

    engine.switchToSlot (0, 1, 5.0);
    const auto switchAt = driver.position;
    driver.runBlock();
    ASSERT_TRUE (engine.isTailing (0, 0));
    driver.runUntil ([&] { return ! engine.isTailing (0, 0); }, (int) config.rate * 2);

    const auto limit = std::llround (config.rate * 0.2);
    const auto fadeOut = samplesFor (config.rate, 50);
    EXPECT_GE (driver.position, switchAt + limit + fadeOut - config.blockSize);
    EXPECT_LE (driver.position, switchAt + limit + fadeOut + 2 * config.blockSize);

    // Still ringing loudly just before the limit, silent once faded.
    float before = 0.0f;

    for (auto i = switchAt + limit - samplesFor (config.rate, 30); i < switchAt + limit - config.blockSize; ++i)
        before = juce::jmax (before, std::abs (driver.outLeft[(size_t) i]));

    EXPECT_GT (before, 0.01f);
    driver.run (samplesFor (config.rate, 20));
    EXPECT_EQ (driver.outLeft.back(), 0.0f);
}

TEST_P (BlockProcessing, WithoutTailsTheOldSlotFadesOutAndIsNoLongerCalled)
{
    engine.setPreserveTails (false);
    auto a = loadProbe (engine, 0, 0, echoProbe (samplesFor (config.rate, 10), 0.9f));
    loadProbe (engine, 0, 1);
    driver.left = driver.right = [] (juce::int64 i) { return i == 0 ? 1.0f : 0.0f; };
    driver.run (samplesFor (config.rate, 15));

    engine.switchToSlot (0, 1, 10.0);
    driver.run (samplesFor (config.rate, 10) + config.blockSize);
    EXPECT_FALSE (engine.isTailing (0, 0));

    const auto calls = a->processCalls.load();
    const auto end = driver.position;
    driver.run (samplesFor (config.rate, 200));
    EXPECT_EQ (a->processCalls.load(), calls);

    for (auto i = end; i < driver.position; ++i)
        ASSERT_EQ (driver.outLeft[(size_t) i], 0.0f);

    // Something queued for it wakes it for the block that delivers it.
    engine.queueControlChange (0, 0, 7, 100);
    driver.runBlock();
    EXPECT_EQ (a->processCalls.load(), calls + 1);
    driver.run (samplesFor (config.rate, 50));
    EXPECT_EQ (a->processCalls.load(), calls + 1);
}

TEST_P (BlockProcessing, TogglingPreserveTailsLeavesNoHalfFinishedTail)
{
    loadProbe (engine, 0, 0, echoProbe (samplesFor (config.rate, 10), 0.95f));
    auto b = loadProbe (engine, 0, 1);
    driver.left = driver.right = [] (juce::int64 i) { return i == 0 ? 1.0f : 0.0f; };
    driver.run (samplesFor (config.rate, 15));
    engine.switchToSlot (0, 1, 5.0);
    driver.run (samplesFor (config.rate, 30));
    ASSERT_TRUE (engine.isTailing (0, 0));

    engine.setPreserveTails (false);
    const auto at = driver.position;
    driver.runBlock();
    EXPECT_FALSE (engine.isTailing (0, 0));

    // Only B (silent input now) is heard: the ringing A is gone from the first block on.
    for (auto i = at; i < driver.position; ++i)
        ASSERT_EQ (driver.outLeft[(size_t) i], 0.0f);

    engine.setPreserveTails (true);
    driver.run (samplesFor (config.rate, 30));
    EXPECT_FALSE (engine.isTailing (0, 0));
    EXPECT_FALSE (engine.isTailing (0, 1));

    // And the engine still works normally afterwards: B carries the guitar at full gain.
    driver.left = driver.right = [] (juce::int64) { return 0.5f; };
    driver.run (samplesFor (config.rate, 30));
    EXPECT_NEAR (driver.outLeft.back(), 0.5f, 1.0e-6f);
    EXPECT_GT (b->processCalls.load(), 0);
}

TEST_P (BlockProcessing, RackMutingOffPlaysAllRacksAndOnPlaysOnlyTheActiveRack)
{
    // The racks' probes have different gains, so the output tells which racks are heard.
    for (const bool tails : { false, true })
    {
        SCOPED_TRACE (tails ? "tails kept" : "tails off");
        KestrinAudioProcessor local;
        EngineDriver d (local, config.rate, config.blockSize, config.seed);
        local.setPreserveTails (tails);
        loadProbe (local, 0, 0, gainProbe (1.0f));
        loadProbe (local, 1, 0, gainProbe (2.0f));
        loadProbe (local, 2, 0, gainProbe (4.0f));
        d.left = d.right = [] (juce::int64) { return 1.0f; };

        local.setMuteInactiveRacks (false);
        d.run (samplesFor (config.rate, 10) + config.blockSize);
        EXPECT_NEAR (d.outLeft.back(), 7.0f, 1.0e-5f);
        EXPECT_NEAR (d.outRight.back(), 7.0f, 1.0e-5f);

        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR (local.outputLevelOf (r), 1.0f, 1.0e-6f);

        local.setMuteInactiveRacks (true);
        d.run (samplesFor (config.rate, 10) + config.blockSize);
        // With tails kept the muted racks ring out (a pass-through has no tail) and fade.
        d.run (tails ? (int) (config.rate * 0.5) : 0);
        EXPECT_NEAR (d.outLeft.back(), 1.0f, 1.0e-5f);
        EXPECT_NEAR (local.outputLevelOf (1), 0.0f, 1.0e-6f);

        // Rack fade to rack 2 over 20 ms: equal power, √(1 − t) out and √t in.
        const int fade = samplesFor (config.rate, 20);
        local.setRackFadeSamples (fade);
        local.switchToRack (2);
        const auto at = d.position;
        d.run (fade + config.blockSize);

        if (! tails)
        {
            // Exact at every segment start, linear in between.
            for (size_t blk = 0; blk < d.blockEnds.size(); ++blk)
            {
                const auto start = blk == 0 ? 0 : d.blockEnds[blk - 1];

                if (start < at || start >= at + fade)
                    continue;

                const double t = (double) (start - at) / fade;
                EXPECT_NEAR (d.outLeft[(size_t) start], std::sqrt (1.0 - t) + 4.0 * std::sqrt (t), 1.0e-5);
            }
        }

        d.run (tails ? (int) (config.rate * 0.5) : 0);
        EXPECT_NEAR (d.outLeft.back(), 4.0f, 1.0e-5f);
    }
}

TEST_P (BlockProcessing, MutedRackWithTailsRingsOutThenStopsCallingItsPlugIns)
{
    auto rack0 = loadProbe (engine, 0, 0, echoProbe (samplesFor (config.rate, 10), 0.5f));
    loadProbe (engine, 1, 0);
    driver.left = driver.right = [] (juce::int64 i) { return i == 0 ? 1.0f : 0.0f; };
    driver.run (samplesFor (config.rate, 15));

    engine.setRackFadeSamples (samplesFor (config.rate, 5));
    engine.switchToRack (1);
    driver.runBlock();

    // The echo of rack 0 goes on at full output gain after the switch.
    driver.run (samplesFor (config.rate, 30));
    EXPECT_NEAR (engine.outputLevelOf (0), 1.0f, 1.0e-6f);

    driver.runUntil ([&] { return engine.outputLevelOf (0) == 0.0f; }, (int) config.rate * 2);
    EXPECT_EQ (engine.outputLevelOf (0), 0.0f);

    driver.runBlock();
    const auto calls = rack0->processCalls.load();
    driver.run (samplesFor (config.rate, 100));
    EXPECT_EQ (rack0->processCalls.load(), calls);
}

TEST_P (BlockProcessing, InputModeChoosesTheSourceAndAMonoDeviceAlwaysUsesItsChannel)
{
    struct Case { bool monoDevice; int mode; float expected; };
    const Case cases[] { { false, 0, 0.25f }, { false, 1, 0.5f }, { false, 2, 0.375f }, { false, 7, 0.25f },
                         { true, 0, 0.25f }, { true, 1, 0.25f }, { true, 2, 0.25f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("mono " + std::to_string (c.monoDevice) + " mode " + std::to_string (c.mode));
        KestrinAudioProcessor local;

        if (c.monoDevice)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            ASSERT_TRUE (local.setBusesLayout (layout));
        }

        EngineDriver d (local, config.rate, config.blockSize, config.seed);
        local.setInputMode (c.mode);
        loadProbe (local, 0, 0);
        d.left = [] (juce::int64) { return 0.25f; };
        d.right = [] (juce::int64) { return 0.5f; };
        d.run (config.blockSize * 2);
        EXPECT_NEAR (d.outLeft.back(), c.expected, 1.0e-6f);
        EXPECT_NEAR (d.outRight.back(), c.expected, 1.0e-6f);
    }
}

TEST_P (BlockProcessing, GuitarGainScalesThePlugInMixSmoothlyAndMinus100Silences)
{
    loadProbe (engine, 0, 0);
    driver.left = driver.right = [] (juce::int64) { return 1.0f; };
    driver.run (config.blockSize);

    const int ramp = (int) std::floor (config.rate * 0.02);
    engine.setGuitarGainDb (-6.0f);
    const auto at = driver.position;
    driver.run (ramp + config.blockSize);
    const float target = std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (driver.outLeft.back(), target, 1.0e-5f);

    // 20 ms linear: halfway there after half the ramp, no step anywhere.
    EXPECT_NEAR (driver.outLeft[(size_t) (at + ramp / 2)], 1.0f + (target - 1.0f) * 0.5f, 0.01f);

    for (auto i = at + 1; i < driver.position; ++i)
        ASSERT_LE (std::abs (driver.outLeft[(size_t) i] - driver.outLeft[(size_t) i - 1]), 1.0f / (float) ramp);

    engine.setGuitarGainDb (-100.0f);
    driver.run (ramp + config.blockSize);
    EXPECT_EQ (driver.outLeft.back(), 0.0f);
    EXPECT_EQ (driver.outRight.back(), 0.0f);
}

TEST_P (BlockProcessing, PresetGainFollowsTheProgramPlayingInTheSlot)
{
    loadProbe (engine, 0, 0);
    loadProbe (engine, 0, 1);
    engine.setPresetGain (0, 5, 0.5f);
    driver.left = driver.right = [] (juce::int64) { return 1.0f; };
    driver.run (config.blockSize);

    // The inactive slot B gets program 5 silently; the gain is there when it is switched in.
    engine.queuePreset (0, 1, 5, {}, false);
    driver.run (samplesFor (config.rate, 30));
    EXPECT_NEAR (driver.outLeft.back(), 1.0f, 1.0e-6f);

    engine.switchToSlot (0, 1, 10.0);
    driver.run (samplesFor (config.rate, 40));
    EXPECT_NEAR (driver.outLeft.back(), 0.5f, 1.0e-5f);

    // Program 5 reaching the playing slot A moves its gain over 20 ms, without a step.
    engine.switchToSlot (0, 0, 10.0);
    driver.run (samplesFor (config.rate, 40));
    EXPECT_NEAR (driver.outLeft.back(), 1.0f, 1.0e-5f);
    engine.queuePreset (0, 0, 5, {}, false);
    const auto at = driver.position;
    driver.run (samplesFor (config.rate, 40));
    EXPECT_NEAR (driver.outLeft.back(), 0.5f, 1.0e-5f);

    for (auto i = at + 1; i < driver.position; ++i)
        ASSERT_LE (std::abs (driver.outLeft[(size_t) i] - driver.outLeft[(size_t) i - 1]), 0.5f / (float) std::floor (config.rate * 0.02) + 1.0e-5f);
}

TEST_P (BlockProcessing, NoSwitchMakesAJumpTheSignalDoesNotHave)
{
    // A 1 kHz sine through pass-through plug-ins in every slot. Any gain applied stepwise would
    // show as a jump between neighbouring samples: the output may move by at most what the
    // sine moves (times √2, the most an equal-power fade of two identical signals adds) plus a
    // per-sample gain change of 2 %.
    for (int s = 0; s < 6; ++s)
        loadProbe (engine, s / 2, s % 2);

    const double omega = juce::MathConstants<double>::twoPi * 1000.0 / config.rate;
    driver.left = driver.right = [omega] (juce::int64 i) { return 0.5f * (float) std::sin (omega * (double) i); };
    engine.setPresetGain (1, 10, 0.3f);

    // Each step with the largest gain the output may have meanwhile: two identical signals
    // fading against each other reach √2 (√3 when a rack and a slot change at once); with
    // muting off the three racks add up.
    struct Step { std::function<void()> change; float maxGain; };
    const std::vector<Step> steps {
        { [&] { engine.switchToSlot (0, 1, 10.0); }, 2.0f },                       // A/B
        { [&] { engine.switchToSlot (0, 0, 5.0); }, 2.0f },                        // and back, fast
        { [&] { engine.switchToSlot (1, 1, 20.0); }, 2.0f },                       // bank-style: other rack and slot
        { [&] { engine.queuePreset (1, 1, 10, {}, false); }, 2.0f },               // preset gain on the playing slot
        { [&] { engine.setRackFadeSamples (samplesFor (config.rate, 15)); engine.switchToRack (2); }, 2.0f },
        { [&] { engine.setMuteInactiveRacks (false); }, 3.2f },
        { [&] { engine.setMuteInactiveRacks (true); }, 3.2f },
        { [&] { engine.setPreserveTails (false); }, 2.0f },
        { [&] { engine.switchToSlot (2, 1, 10.0); }, 2.0f },
        { [&] { engine.switchToSlot (0, 1, 10.0); }, 2.0f },
        { [&] { engine.setPreserveTails (true); }, 2.0f },
        { [&] { engine.switchToSlot (1, 0, 10.0); }, 2.0f },
        { [&] { engine.setGuitarGainDb (-12.0f); }, 2.0f },
    };

    driver.run (samplesFor (config.rate, 30));
    std::vector<float> maxGain ((size_t) driver.position, 1.0f);

    for (const auto& step : steps)
    {
        step.change();
        const auto from = driver.position;
        driver.run (samplesFor (config.rate, 60));
        maxGain.resize ((size_t) driver.position, step.maxGain);

        // A fade that began in the previous step may still be settling.
        for (auto i = from; i < from + samplesFor (config.rate, 30) && i < driver.position; ++i)
            maxGain[(size_t) i] = juce::jmax (maxGain[(size_t) i], maxGain[(size_t) from - 1]);
    }

    const auto signal = [&] (juce::int64 i) { return driver.left (i); };
    int worstAt = -1;
    float worstExcess = 0.0f;

    for (juce::int64 i = 1; i < driver.position; ++i)
    {
        const auto jump = std::abs (driver.outLeft[(size_t) i] - driver.outLeft[(size_t) i - 1]);
        const auto g = maxGain[(size_t) i];
        const auto allowed = g * std::abs (signal (i) - signal (i - 1)) + 0.5f * 0.02f * g;

        if (jump - allowed > worstExcess)
        {
            worstExcess = jump - allowed;
            worstAt = (int) i;
        }
    }

    EXPECT_EQ (worstAt, -1) << "jump beyond the signal's own by " << worstExcess << " at sample " << worstAt;
}

//==============================================================================
TEST (BlockSegments, HostBlocksLongerThanThePreparedSizeAreCutIntoSegments)
{
    struct Case { int prepared; int hostBlock; std::vector<int> segments; };
    const Case cases[] { { 256, 1024, { 256, 256, 256, 256 } }, { 256, 600, { 256, 256, 88 } }, { 256, 256, { 256 } },
                         { 64, 65, { 64, 1 } } };

    for (const auto& c : cases)
    {
        KestrinAudioProcessor engine;
        engine.prepareToPlay (48000.0, c.prepared);
        auto seen = loadProbe (engine, 0, 0, gainProbe (0.5f));
        seen->blockSizes.clear();   // the block of silence it was given at load

        juce::AudioBuffer<float> buffer (2, c.hostBlock);

        for (int i = 0; i < c.hostBlock; ++i)
            buffer.setSample (0, i, (float) i / (float) c.hostBlock);

        buffer.copyFrom (1, 0, buffer, 0, 0, c.hostBlock);
        juce::MidiBuffer midi;
        engine.processBlock (buffer, midi);

        EXPECT_EQ (seen->blockSizes, c.segments);

        // Each segment lands where it belongs in the host buffer.
        for (int i = 0; i < c.hostBlock; ++i)
            ASSERT_NEAR (buffer.getSample (0, i), 0.5f * (float) i / (float) c.hostBlock, 1.0e-6f) << i;
    }
}

//==============================================================================
// A third-party reverb (Debian's ZamVerb) switched away rings on, then its tail ends on its own.
TEST (BlockTails, ARealReverbRingsOutAfterTheSwitchAndThenGoesIdle)
{
    const auto bundle = systemVst3Folder().getChildFile ("ZamVerb.vst3");

    BRENNIC_REQUIRE_PART (bundle.exists(), "Debian's zam-plugins (ZamVerb.vst3)");

    juce::String error;
    auto reverb = loadVst3Plugin (bundle, error);
    ASSERT_NE (reverb, nullptr) << error;

    KestrinAudioProcessor engine;
    engine.setMaximumTailSeconds (6.0);
    EngineDriver driver (engine, 48000.0, 256);
    engine.setPlugin (0, 0, std::move (reverb), nullptr, {}, bundle.getFullPathName(), nullptr);
    loadProbe (engine, 0, 1);

    // A short burst into the reverb, then the switch to the (silent) other slot.
    driver.left = driver.right = [] (juce::int64 i) { return i < 2400 ? 0.5f * (float) std::sin (0.05 * (double) i) : 0.0f; };
    driver.run (4800);
    engine.switchToSlot (0, 1, 10.0);
    driver.runBlock();
    ASSERT_TRUE (engine.isTailing (0, 0));

    // The reverb is heard after the switch (B gets silence, so all of it is A's tail)...
    const auto switchedAt = driver.position;
    driver.run (4800);
    float tail = 0.0f;

    for (auto i = switchedAt; i < driver.position; ++i)
        tail = std::max (tail, std::abs (driver.outLeft[(size_t) i]));

    EXPECT_GT (tail, 0.001f);

    // ... until it has decayed, then the slot goes idle well before the 6 s limit.
    EXPECT_TRUE (driver.runUntil ([&] { return ! engine.isTailing (0, 0); }, 48000 * 5));
    driver.run (4800);
    EXPECT_EQ (driver.outLeft.back(), 0.0f);
}

//==============================================================================
// What a plug-in cannot do to the output: a NaN or an infinity it produces is silenced at the
// engine's output and counted (the message thread reports the count), and the output is sound
// again as soon as a healthy plug-in plays.
TEST (BlockOutputGuard, NonFinitePlugInOutputBecomesSilenceAndIsCounted)
{
    for (const float gain : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE ("gain " + std::to_string (gain));
        KestrinAudioProcessor engine;
        EngineDriver driver (engine, 48000.0, 256);
        loadProbe (engine, 0, 0, gainProbe (gain));
        driver.left = driver.right = [] (juce::int64) { return 0.25f; };
        driver.run (2048);

        for (size_t i = 0; i < driver.outLeft.size(); ++i)
        {
            ASSERT_EQ (driver.outLeft[i], 0.0f) << i;
            ASSERT_EQ (driver.outRight[i], 0.0f) << i;
        }

        EXPECT_EQ (engine.getNonFiniteOutputSamples(), (std::uint64_t) driver.outLeft.size() * 2);

        loadProbe (engine, 0, 0, gainProbe (0.5f));
        driver.run (4800);
        EXPECT_NEAR (driver.outLeft.back(), 0.125f, 1.0e-4f);
        EXPECT_NEAR (driver.outRight.back(), 0.125f, 1.0e-4f);
        EXPECT_EQ (engine.getNonFiniteOutputSamples(), 2048u * 2);
    }
}

// A real VST3 with ten channels on its main buses and no other layout: it gets a buffer of its
// own width and is heard, whether it was loaded before or after the device was prepared.
TEST (BlockOutputGuard, APlugInWiderThanTheUsualSlotBuffersPlays)
{
    for (const bool preparedFirst : { true, false })
    {
        SCOPED_TRACE (preparedFirst ? "loaded into a running engine" : "loaded before the device started");
        juce::String error;
        auto wide = loadVst3Plugin (fixtureBundle ("BrennicFixtureWide"), error);
        ASSERT_NE (wide, nullptr) << error;

        KestrinAudioProcessor engine;
        std::unique_ptr<EngineDriver> driver;

        if (preparedFirst)
            driver = std::make_unique<EngineDriver> (engine, 48000.0, 256);

        juce::String refusal;
        ASSERT_TRUE (engine.setPlugin (0, 0, std::move (wide), nullptr, {}, fixtureBundle ("BrennicFixtureWide").getFullPathName(),
                                       nullptr, &refusal)) << refusal;
        EXPECT_TRUE (engine.isSlotLoaded (0, 0));

        if (! preparedFirst)
            driver = std::make_unique<EngineDriver> (engine, 48000.0, 256);

        engine.withPluginInstance (0, 0, [] (juce::AudioPluginInstance& instance)
        {
            EXPECT_EQ (instance.getTotalNumInputChannels(), 10);
            EXPECT_EQ (instance.getTotalNumOutputChannels(), 10);
        });

        driver->left = driver->right = [] (juce::int64) { return 0.25f; };
        driver->run (4800);
        EXPECT_NEAR (driver->outLeft.back(), 0.25f, 1.0e-4f);
        EXPECT_NEAR (driver->outRight.back(), 0.25f, 1.0e-4f);
        engine.releaseResources();
    }
}

//==============================================================================
namespace
{
    /** The parts of an in-process plug-in these tests do not care about. */
    class PlainPlugin : public brennic::test::InProcessPlugin
    {
    public:
        using InProcessPlugin::InProcessPlugin;
        using InProcessPlugin::processBlock;

        const juce::String getName() const override { return "Plain"; }
    };

    /** A plug-in with a mono main input, a stereo output and a mono side chain, which takes no
        stereo main input. It plays its main input on both outputs and notes the loudest sample
        that reached its side chain. */
    class SideChainPlugin : public PlainPlugin
    {
    public:
        explicit SideChainPlugin (bool sideChainMayBeSwitchedOff)
            : PlainPlugin (BusesProperties()
                               .withInput ("Main", juce::AudioChannelSet::mono(), true)
                               .withInput ("Side chain", juce::AudioChannelSet::mono(), true)
                               .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
              optional (sideChainMayBeSwitchedOff) {}

        bool isBusesLayoutSupported (const BusesLayout& layouts) const override
        {
            const auto side = layouts.inputBuses.size() > 1 ? layouts.inputBuses[1] : juce::AudioChannelSet::disabled();
            return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
                   && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
                   && (side == juce::AudioChannelSet::mono() || (optional && side.isDisabled()));
        }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            if (getBus (true, 1)->isEnabled())
                sideChainPeak = juce::jmax (sideChainPeak.load(), getBusBuffer (buffer, true, 1).getMagnitude (0, 0, buffer.getNumSamples()));

            const auto main = getBusBuffer (buffer, true, 0);
            auto output = getBusBuffer (buffer, false, 0);
            output.copyFrom (1, 0, main, 0, 0, buffer.getNumSamples());
        }

        std::atomic<float> sideChainPeak { 0.0f };

    private:
        const bool optional;
    };
}

// Beyond what a slot can run without the audio thread allocating, a plug-in is refused, with
// the reason, and the slot keeps what it had.
TEST (BlockOutputGuard, APlugInTooWideForTheSlotsIsRefusedWithTheReason)
{
    KestrinAudioProcessor engine;
    EngineDriver driver (engine, 48000.0, 256);
    loadProbe (engine, 0, 0, gainProbe (0.5f));
    const auto serial = engine.instanceSerialOf (0, 0);

    juce::String refusal;
    const auto probeOfWidth = [] (int channels)
    {
        auto options = gainProbe (1.0f);
        options.channels = channels;
        return std::make_unique<ProbePlugin> (options);
    };

    EXPECT_FALSE (engine.setPlugin (0, 0, probeOfWidth (KestrinAudioProcessor::maximumPluginChannels + 1),
                                    nullptr, {}, "wide", nullptr, &refusal));
    EXPECT_EQ (refusal, juce::String::fromUTF8 (u8"слишком много аудиоканалов: 32 (не больше 31)"));
    EXPECT_TRUE (engine.isSlotLoaded (0, 0));
    EXPECT_EQ (engine.instanceSerialOf (0, 0), serial);

    driver.left = driver.right = [] (juce::int64) { return 0.25f; };
    driver.run (4800);
    EXPECT_NEAR (driver.outLeft.back(), 0.125f, 1.0e-4f);

    // The widest one allowed plays.
    EXPECT_TRUE (engine.setPlugin (0, 0, probeOfWidth (KestrinAudioProcessor::maximumPluginChannels),
                                   nullptr, {}, "wide", nullptr, &refusal));
    driver.run (4800);
    EXPECT_NEAR (driver.outLeft.back(), 0.25f, 1.0e-4f);
    engine.releaseResources();
}

// Only the main input hears the guitar: a plug-in that refuses stereo runs with its side chain
// switched off, and one that will not give its side chain up gets silence there.
TEST (BlockOutputGuard, APlugInThatRefusesStereoIsNeverFedTheGuitarOnItsSideChain)
{
    for (const bool optional : { true, false })
    {
        SCOPED_TRACE (optional ? "side chain can be switched off" : "side chain stays");
        KestrinAudioProcessor engine;
        EngineDriver driver (engine, 48000.0, 256);
        auto plugin = std::make_unique<SideChainPlugin> (optional);
        auto* raw = plugin.get();
        ASSERT_TRUE (engine.setPlugin (0, 0, std::move (plugin), nullptr, {}, "side-chain", nullptr));

        EXPECT_EQ (raw->getBus (true, 1)->isEnabled(), ! optional);

        driver.left = driver.right = [] (juce::int64) { return 0.25f; };
        driver.run (4800);
        EXPECT_EQ (raw->sideChainPeak.load(), 0.0f);
        EXPECT_NEAR (driver.outLeft.back(), 0.25f, 1.0e-4f);
        EXPECT_NEAR (driver.outRight.back(), 0.25f, 1.0e-4f);
        engine.releaseResources();
    }
}

TEST_P (BlockProcessing, PlugInsHearTheHostTempoFromTheNextBlockAtARunningPosition)
{
    const auto a = loadProbe (engine, 0, 0);
    const auto b = loadProbe (engine, 0, 1);
    driver.run (config.blockSize);

    // The default tempo, 4/4, no transport running, at the samples played before the block.
    EXPECT_EQ (a->tempoBpm.load(), TempoPlayHead::defaultBpm);
    EXPECT_FALSE (a->playing.load());
    EXPECT_EQ (a->timeSignatureNumerator.load(), 4);

    engine.setTempo (90.0);
    const auto before = driver.position;
    const auto beatsBefore = (double) before / config.rate * 2.0;   // 120 BPM: two beats a second
    driver.runBlockOf (juce::jmin (32, config.blockSize));
    EXPECT_EQ (a->tempoBpm.load(), 90.0);
    EXPECT_EQ (a->timeInSamples.load(), before);
    EXPECT_NEAR (a->beatPosition.load(), beatsBefore, 1.0e-9);

    // The beats run on at the new tempo, without a jump; the silent slot B hears the same.
    const auto at = driver.position;
    driver.run (config.blockSize * 8);
    const auto last = driver.blockEnds[driver.blockEnds.size() - 2];
    EXPECT_EQ (a->timeInSamples.load(), last);
    EXPECT_NEAR (a->beatPosition.load(), beatsBefore + (double) (last - before) / config.rate * 1.5, 1.0e-9);
    EXPECT_LT (at, last);

    engine.switchToSlot (0, 1, 10.0);
    driver.run (config.blockSize * 2);
    EXPECT_EQ (b->tempoBpm.load(), 90.0);

    // Out of range and not a number: the nearest limit, and the default.
    engine.setTempo (1000.0);
    EXPECT_EQ (engine.getTempo(), TempoPlayHead::maximumBpm);
    engine.setTempo (5.0);
    EXPECT_EQ (engine.getTempo(), TempoPlayHead::minimumBpm);
    engine.setTempo (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (engine.getTempo(), TempoPlayHead::defaultBpm);
}
