// The equal-power law of the A/B crossfade and of the rack fades: the two sides' gains are cos
// and sin of the position at every block boundary, so their summed power stays 1 through the
// fade, and the kept gains of the last position are never stale.

#include "engine/EqualPowerFade.h"
#include "engine/GainRamp.h"
#include "BlockSequence.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace brennic::test;

namespace
{
    constexpr double halfPi = juce::MathConstants<double>::halfPi;
}

class EqualPowerFadeTest : public testing::TestWithParam<UnitDevice>
{
protected:
    UnitDevice device = GetParam();
};

INSTANTIATE_TEST_SUITE_P (Devices, EqualPowerFadeTest, unitDevices, unitDeviceName);

TEST_P (EqualPowerFadeTest, ACrossfadeRendersCosineAndSineAndKeepsThePowerConstant)
{
    // Both directions: a switch to B, and one back to A from the end of the first.
    for (const float towards : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (towards == 1.0f ? "A to B" : "B to A");
        const int length = juce::jmax (1, (int) std::nearbyint (0.03 * device.rate));
        const float from = 1.0f - towards;
        GainRamp position;
        position.jumpTo (from);
        position.setTarget (towards, length);
        EqualPowerFade fade;
        BlockSequence blocks (device);

        // One channel per side, rendered the way the engine applies them: each block ramps from
        // the gains at its start to the gains at its end.
        const int total = length + 500;
        juce::AudioBuffer<float> sides (2, total);
        std::vector<int> blockEnds;
        int done = 0;
        double worstPowerAtBoundaries = 0.0;

        while (done < total)
        {
            const int n = juce::jmin (blocks.next(), total - done);
            const auto atStart = fade.gainsAt (position.getCurrent());
            position.advance (n);
            const auto atEnd = fade.gainsAt (position.getCurrent());

            for (int i = 0; i < n; ++i)
            {
                sides.setSample (0, done + i, 1.0f);
                sides.setSample (1, done + i, 1.0f);
            }

            sides.applyGainRamp (0, done, n, atStart.a, atEnd.a);
            sides.applyGainRamp (1, done, n, atStart.b, atEnd.b);
            worstPowerAtBoundaries = juce::jmax (worstPowerAtBoundaries,
                                                 std::abs ((double) atEnd.a * atEnd.a + (double) atEnd.b * atEnd.b - 1.0));
            done += n;
            blockEnds.push_back (done);
        }

        EXPECT_LE (worstPowerAtBoundaries, 1.0e-6);

        // At every block boundary the gains are exactly cos and sin of the position; inside a
        // block they are the chord between the boundaries' values.
        const auto angle = [&] (int sample) { return halfPi * (from + (towards - from) * juce::jmin (1.0, (double) sample / length)); };
        int start = 0;

        for (const int end : blockEnds)
        {
            for (int i = start; i < end; ++i)
            {
                const double along = (double) (i - start) / (end - start);
                const double expectedA = std::cos (angle (start)) + along * (std::cos (angle (end)) - std::cos (angle (start)));
                const double expectedB = std::sin (angle (start)) + along * (std::sin (angle (end)) - std::sin (angle (start)));
                ASSERT_NEAR (sides.getSample (0, i), expectedA, 5.0e-5) << "sample " << i << " of " << length;
                ASSERT_NEAR (sides.getSample (1, i), expectedB, 5.0e-5) << "sample " << i << " of " << length;
            }

            start = end;
        }

        // Where the fade ends, the side faded to is at full gain and the other is silent.
        const auto end = fade.gainsAt (towards);
        EXPECT_EQ (towards == 1.0f ? end.b : end.a, 1.0f);
        EXPECT_NEAR (towards == 1.0f ? end.a : end.b, 0.0f, 1.0e-7f);
    }
}

TEST (EqualPowerFade, KeptGainsAreAlwaysThoseOfThePositionAsked)
{
    // A fade that has seen other positions answers every position as a fresh one does: the
    // gains kept from the last position are only reused for that same position.
    const unsigned seed = 4711;
    std::printf ("[ positions] random, seed %u\n", seed);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> anywhere (0.0f, 1.0f);
    EqualPowerFade used;

    for (int i = 0; i < 2000; ++i)
    {
        // Repeats and a return to the start, as a block-by-block crossfade asks for them.
        const float position = i % 7 == 0 ? 0.0f : (i % 3 == 0 ? anywhere (random) : (float) (i % 11) / 10.0f);
        const auto kept = used.gainsAt (position);
        const auto again = used.gainsAt (position);
        const auto fresh = EqualPowerFade().gainsAt (position);

        ASSERT_EQ (kept.a, fresh.a) << "position " << position << " after " << i << " others";
        ASSERT_EQ (kept.b, fresh.b) << "position " << position << " after " << i << " others";
        ASSERT_EQ (again.a, kept.a);
        ASSERT_EQ (again.b, kept.b);
    }

    // A fade that has not moved is all side A.
    const auto start = EqualPowerFade().gainsAt (0.0f);
    EXPECT_EQ (start.a, 1.0f);
    EXPECT_EQ (start.b, 0.0f);
}

TEST (EqualPowerFade, AmplitudeOfAPowerIsItsSquareRootWithinZeroToOne)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct { float power, amplitude; } cases[] = {
        { 0.0f, 0.0f }, { -0.5f, 0.0f }, { -inf, 0.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { 0.25f, 0.5f }, { 0.5f, std::sqrt (0.5f) }, { 1.0f, 1.0f }, { 1.5f, 1.0f }, { inf, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (EqualPowerFade::amplitudeOfPower (c.power), c.amplitude) << "power " << c.power;

    // Two racks with power ramps running in opposite directions keep the total power at 1.
    for (int i = 0; i <= 1000; ++i)
    {
        const float power = (float) i / 1000.0f;
        const double out = EqualPowerFade::amplitudeOfPower (1.0f - power);
        const double in = EqualPowerFade::amplitudeOfPower (power);
        ASSERT_NEAR (out * out + in * in, 1.0, 1.0e-6) << "power " << power;
    }
}
