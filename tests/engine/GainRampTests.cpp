// The linear ramp behind the engine's rack gains, crossfade positions and tail gains: advanced a
// block at a time, as the audio thread does, it must trace the straight line it was given and
// land on its target on the very sample it was asked to.

#include "engine/GainRamp.h"
#include "BlockSequence.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

using namespace brennic::test;

namespace
{
    struct RampCase
    {
        float from, to;
        double milliseconds;
    };

    /** A gain curve as the engine renders it, and where its blocks ended. */
    struct Curve
    {
        std::vector<float> samples;
        std::vector<int> blockEnds;
    };

    /** Applies ramp to a buffer of ones block by block, as the engine applies its gains (each
        block moves linearly from the ramp's value at its start to the one at its end), until
        numSamples samples. */
    Curve renderCurve (GainRamp& ramp, BlockSequence& blocks, int numSamples)
    {
        juce::AudioBuffer<float> buffer (1, numSamples);
        Curve curve;
        int done = 0;

        while (done < numSamples)
        {
            const int n = juce::jmin (blocks.next(), numSamples - done);
            const float start = ramp.getCurrent();
            ramp.advance (n);
            const float end = ramp.getCurrent();

            for (int i = 0; i < n; ++i)
                buffer.setSample (0, done + i, 1.0f);

            buffer.applyGainRamp (0, done, n, start, end);
            done += n;
            curve.blockEnds.push_back (done);
        }

        curve.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples);
        return curve;
    }

    /** Expects curve to be the line from `from` to `to` over length samples (then flat) at every
        block boundary, and straight between them. */
    void expectOnTheLine (const Curve& curve, double from, double to, int length)
    {
        const auto line = [&] (int sample) { return from + (to - from) * juce::jmin (1.0, (double) sample / length); };
        int start = 0;

        for (const int end : curve.blockEnds)
        {
            for (int i = start; i < end; ++i)
            {
                const double along = (double) (i - start) / (end - start);
                const double expected = line (start) + along * (line (end) - line (start));
                ASSERT_NEAR (curve.samples[(size_t) i], expected, 5.0e-5) << "sample " << i << " of " << length;
            }

            start = end;
        }
    }
}

class GainRampTest : public testing::TestWithParam<UnitDevice>
{
protected:
    UnitDevice device = GetParam();
};

INSTANTIATE_TEST_SUITE_P (Devices, GainRampTest, unitDevices, unitDeviceName);

TEST_P (GainRampTest, TracesTheStraightLineAndLandsOnTheTargetOnTheRequestedSample)
{
    const RampCase cases[] = {
        { 0.0f, 1.0f, 5.0 },      // a slot fading in
        { 1.0f, 0.0f, 50.0 },     // a tail fading out
        { 0.25f, 0.75f, 123.4 },  // a crossfade position from halfway through another
        { 1.0f, 1.0f, 10.0 },     // already there
    };

    for (const auto& rampCase : cases)
    {
        SCOPED_TRACE (juce::String (rampCase.from) + " -> " + juce::String (rampCase.to) + " over "
                      + juce::String (rampCase.milliseconds) + " ms");
        const int length = juce::jmax (1, (int) std::nearbyint (rampCase.milliseconds * device.rate / 1000.0));
        GainRamp ramp;
        ramp.jumpTo (rampCase.from);
        ramp.setTarget (rampCase.to, length);
        BlockSequence blocks (device);

        expectOnTheLine (renderCurve (ramp, blocks, length + 1000), rampCase.from, rampCase.to, length);

        EXPECT_EQ (ramp.getCurrent(), rampCase.to);
        EXPECT_EQ (ramp.getRemaining(), 0);
        EXPECT_FALSE (ramp.isRamping());
    }
}

TEST_P (GainRampTest, ReachesTheTargetExactlyAtTheBlockThatCrossesTheEnd)
{
    const int length = juce::jmax (1, (int) std::nearbyint (0.05 * device.rate));
    GainRamp ramp;
    ramp.jumpTo (0.3f);
    ramp.setTarget (0.9f, length);
    BlockSequence blocks (device);
    int position = 0;

    while (position < length)
    {
        EXPECT_EQ (ramp.getRemaining(), length - position);
        EXPECT_NE (ramp.getCurrent(), 0.9f) << "at " << position << " of " << length;

        const int n = blocks.next();
        ramp.advance (n);
        position += n;
    }

    // Exactly the target, not a rounding error short of it: the engine compares against it.
    EXPECT_EQ (ramp.getCurrent(), 0.9f);
    EXPECT_EQ (ramp.getRemaining(), 0);
}

TEST_P (GainRampTest, ANewTargetMidwayStartsFromWhereTheValueIsWithoutAJump)
{
    const int first = juce::jmax (2, (int) std::nearbyint (0.04 * device.rate));
    const int second = juce::jmax (1, (int) std::nearbyint (0.01 * device.rate));
    GainRamp ramp;
    ramp.jumpTo (0.0f);
    ramp.setTarget (1.0f, first);
    BlockSequence blocks (device);

    int position = 0;

    while (position < first / 2)
    {
        const int n = juce::jmin (blocks.next(), first / 2 - position);
        ramp.advance (n);
        position += n;
    }

    const float turnedAt = ramp.getCurrent();
    EXPECT_NEAR (turnedAt, (float) position / first, 1.0e-5f);

    ramp.setTarget (0.2f, second);
    EXPECT_EQ (ramp.getCurrent(), turnedAt);
    EXPECT_EQ (ramp.getTarget(), 0.2f);

    expectOnTheLine (renderCurve (ramp, blocks, second + 100), turnedAt, 0.2, second);

    EXPECT_EQ (ramp.getCurrent(), 0.2f);
}

TEST (GainRamp, JumpingCancelsARampAndNothingMovesWithoutOne)
{
    GainRamp ramp;
    EXPECT_EQ (ramp.getCurrent(), 0.0f);
    EXPECT_FALSE (ramp.isRamping());

    ramp.setTarget (1.0f, 100);
    ramp.advance (10);
    ramp.jumpTo (0.5f);
    EXPECT_EQ (ramp.getCurrent(), 0.5f);
    EXPECT_EQ (ramp.getTarget(), 0.5f);
    EXPECT_EQ (ramp.getRemaining(), 0);

    ramp.advance (1000);
    EXPECT_EQ (ramp.getCurrent(), 0.5f);

    // No samples to move over: the value stays until a real ramp is given.
    for (const int samples : { 0, -5 })
    {
        ramp.setTarget (0.8f, samples);
        ramp.advance (64);
        EXPECT_EQ (ramp.getCurrent(), 0.5f) << samples;
        EXPECT_EQ (ramp.getRemaining(), 0) << samples;
    }

    // Advancing by nothing (or less) changes nothing either.
    ramp.setTarget (1.0f, 10);
    ramp.advance (0);
    ramp.advance (-3);
    EXPECT_EQ (ramp.getCurrent(), 0.5f);
    EXPECT_EQ (ramp.getRemaining(), 10);
}
