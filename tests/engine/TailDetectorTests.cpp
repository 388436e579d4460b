// When a ringing tail counts as over: 400 ms in a row below -70 dBFS, or the longest tail the
// performer allows, measured a block at a time on the first two channels, at every rate and
// block size a device may use.

#include "engine/TailDetector.h"
#include "BlockSequence.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>

using namespace brennic::test;

namespace
{
    constexpr float minus70dB = 0.00031622776f;

    /** Feeds detector blocks of signal (the same on both channels) until it reports the tail
        over or limitSamples pass; returns the sample position where it did, or -1. */
    juce::int64 feedUntilOver (TailDetector& detector, const TailDetector::Limits& limits, BlockSequence& blocks,
                               const std::function<float (juce::int64)>& signal, juce::int64 limitSamples)
    {
        juce::AudioBuffer<float> block (2, 4096);
        juce::int64 position = 0;

        while (position < limitSamples)
        {
            const int n = blocks.next();

            for (int i = 0; i < n; ++i)
            {
                block.setSample (0, i, signal (position + i));
                block.setSample (1, i, signal (position + i));
            }

            position += n;

            if (detector.addSound (block, n, limits))
                return position;
        }

        return -1;
    }
}

class TailDetectorTest : public testing::TestWithParam<UnitDevice>
{
protected:
    UnitDevice device = GetParam();
    BlockSequence blocks { device };
    TailDetector detector;
    // A tail limit far away, so only silence ends the tail.
    TailDetector::Limits limits = TailDetector::limitsFor (device.rate, 60.0);
    juce::int64 hold = (juce::int64) std::llround (device.rate * 0.4);
};

INSTANTIATE_TEST_SUITE_P (Devices, TailDetectorTest, unitDevices, unitDeviceName);

TEST_P (TailDetectorTest, ADecayingTailIsOverAfter400msBelowMinus70dB)
{
    // A reverb-like decay from 0.5 that falls by 60 dB a second.
    const double decayPerSample = std::pow (10.0, -3.0 / device.rate);
    const auto tailSignal = [decayPerSample] (juce::int64 i) { return (float) (0.5 * std::pow (decayPerSample, (double) i)); };

    juce::int64 firstQuiet = 0;

    while (tailSignal (firstQuiet) >= minus70dB)
        ++firstQuiet;

    const auto over = feedUntilOver (detector, limits, blocks, tailSignal, (juce::int64) (device.rate * 5.0));

    // Silence is counted in whole blocks, so the block holding the last loud sample adds
    // nothing: over at the end of the first block that completes 400 ms after it.
    ASSERT_GE (over, firstQuiet + hold);
    EXPECT_LT (over, firstQuiet + hold + 2 * device.blockSize);
    EXPECT_GE (detector.getSilentSamples(), (std::uint64_t) hold);
    EXPECT_EQ (detector.getElapsedSamples(), (std::uint64_t) over);
}

TEST_P (TailDetectorTest, AnEchoAfterAPauseStartsTheSilenceOver)
{
    // A slow delay: an echo 300 ms into the quiet, then nothing. The pause alone is too short;
    // the tail ends 400 ms after the echo.
    const auto echoAt = (juce::int64) (device.rate * 0.3);
    const auto echo = [echoAt] (juce::int64 i) { return i == echoAt ? 0.01f : 0.0f; };

    const auto over = feedUntilOver (detector, limits, blocks, echo, (juce::int64) (device.rate * 5.0));

    ASSERT_GE (over, echoAt + 1 + hold);
    EXPECT_LT (over, echoAt + 1 + hold + 2 * device.blockSize);
}

TEST_P (TailDetectorTest, ATailThatNeverFallsSilentEndsAtTheLongestTailAllowed)
{
    for (const double longest : { 0.25, 1.0, 3.0 })
    {
        SCOPED_TRACE (juce::String (longest) + " s");
        TailDetector ringing;
        const auto maximum = TailDetector::limitsFor (device.rate, longest);
        const auto loud = [] (juce::int64 i) { return i % 2 == 0 ? 0.1f : -0.1f; };

        const auto over = feedUntilOver (ringing, maximum, blocks, loud, (juce::int64) (device.rate * 10.0));

        // Over with the block that reaches the limit.
        const auto limit = (juce::int64) std::llround (device.rate * longest);
        ASSERT_GE (over, limit);
        EXPECT_LT (over, limit + device.blockSize + 1);
        EXPECT_EQ (ringing.getSilentSamples(), 0u);
    }
}

TEST_P (TailDetectorTest, SilenceKnownBeforehandCountsLikeMeasuredSilence)
{
    juce::int64 position = 0;

    while (! detector.addSilence (blocks.next(), limits))
        position = (juce::int64) detector.getElapsedSamples();

    EXPECT_LT (position, hold);
    EXPECT_GE ((juce::int64) detector.getElapsedSamples(), hold);

    // A new tail starts from nothing.
    detector.restart();
    EXPECT_EQ (detector.getElapsedSamples(), 0u);
    EXPECT_EQ (detector.getSilentSamples(), 0u);
    EXPECT_FALSE (detector.addSilence (1, limits));
}

TEST (TailDetector, OnlyTheFirstTwoChannelsAreMeasuredAgainstTheThreshold)
{
    // A plug-in wider than stereo leaves whatever it likes in its other channels; the engine
    // only plays the first two.
    const struct { int channel; float level; bool silent; } cases[] = {
        { 0, 0.001f, false }, { 1, 0.001f, false }, { 2, 0.5f, true }, { 7, 1.0f, true },
        { 0, minus70dB * 0.99f, true }, { 1, -minus70dB * 0.99f, true }, { 0, minus70dB, false }, { 1, -minus70dB, false },
    };
    const TailDetector::Limits limits { 100, 1000000 };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer (8, 100);
        buffer.clear();
        buffer.setSample (c.channel, 37, c.level);
        TailDetector detector;

        EXPECT_EQ (detector.addSound (buffer, 100, limits), c.silent) << "channel " << c.channel << " at " << c.level;
        EXPECT_EQ (detector.getSilentSamples(), c.silent ? 100u : 0u) << "channel " << c.channel << " at " << c.level;
    }
}

TEST (TailDetector, LimitsAreTheHoldAndTheLongestTailInSamplesAtTheRate)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct { double rate, longest; std::uint64_t silence, maximum; } cases[] = {
        { 44100.0, 3.0, 17640, 132300 }, { 48000.0, 3.0, 19200, 144000 }, { 96000.0, 0.5, 38400, 48000 },
        { 88200.0, 1.00001, 35280, 88201 }, { 48000.0, 0.0, 19200, 0 }, { 48000.0, -1.0, 19200, 0 },
        { 48000.0, std::numeric_limits<double>::quiet_NaN(), 19200, 0 }, { 48000.0, inf, 19200, 0 },
    };

    for (const auto& c : cases)
    {
        const auto limits = TailDetector::limitsFor (c.rate, c.longest);
        EXPECT_EQ (limits.silenceSamples, c.silence) << c.rate << " Hz, " << c.longest << " s";
        EXPECT_EQ (limits.maximumSamples, c.maximum) << c.rate << " Hz, " << c.longest << " s";
    }

    // A tail allowed no length is over with its first block, silent or not.
    TailDetector detector;
    juce::AudioBuffer<float> loud (2, 16);
    loud.clear();
    loud.setSample (0, 3, 1.0f);
    EXPECT_TRUE (detector.addSound (loud, 16, TailDetector::limitsFor (48000.0, 0.0)));
}
