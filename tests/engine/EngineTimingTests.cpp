// The short fades the performer hears as "instant" but not as a click: a slot coming in and the
// tuner's mute take 5 ms at every rate. The length is written here in milliseconds, as it was
// chosen, so a different length in the engine turns these red even where the other block tests
// only check the shape of a fade.

#include "EngineDriver.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace brennic::test;

namespace
{
    /** A slot or rack that comes in, and the tuner's mute, fade over this. */
    constexpr double slotFadeInMs = 5.0;

    /** The number of samples from start until the output first equals target (within a
        rounding error) and stays there for the rest of what was played; -1 if it never does. */
    juce::int64 samplesUntilSettledAt (const std::vector<float>& out, juce::int64 start, float target)
    {
        juce::int64 settled = -1;

        for (auto i = (juce::int64) out.size() - 1; i >= start; --i)
        {
            if (std::abs (out[(size_t) i] - target) > 1.0e-6f)
                break;

            settled = i;
        }

        return settled < 0 ? -1 : settled - start;
    }

    /** The largest change from one output sample to the next in [from, to). */
    float largestStep (const std::vector<float>& out, juce::int64 from, juce::int64 to)
    {
        float step = 0.0f;

        for (auto i = juce::jmax ((juce::int64) 1, from); i < to; ++i)
            step = juce::jmax (step, std::abs (out[(size_t) i] - out[(size_t) i - 1]));

        return step;
    }

    struct TimingDevice { double rate; int blockSize; };

    std::string timingDeviceName (const testing::TestParamInfo<TimingDevice>& info)
    {
        return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.blockSize);
    }
}

class EngineTiming : public testing::TestWithParam<TimingDevice>
{
protected:
    void SetUp() override
    {
        loadProbe (engine, 0, 0);
        loadProbe (engine, 0, 1);
        driver.left = driver.right = [] (juce::int64) { return 1.0f; };
        driver.run (samplesFor (device.rate, 20.0));
        ASSERT_FLOAT_EQ (driver.outLeft.back(), 1.0f);
    }

    KestrinAudioProcessor engine;
    TimingDevice device = GetParam();
    EngineDriver driver { engine, device.rate, device.blockSize };
    const int fadeIn = samplesFor (device.rate, slotFadeInMs);
};

INSTANTIATE_TEST_SUITE_P (Devices, EngineTiming,
                          testing::Values (TimingDevice { 44100.0, 64 }, TimingDevice { 48000.0, 1 },
                                           TimingDevice { 48000.0, 128 }, TimingDevice { 96000.0, 37 }),
                          timingDeviceName);

// The tuner's mute takes the racks to silence in a straight 5 ms fade, and its release brings
// them back over the same length. The mute moves once per block, in a straight line across it,
// so the fade ends with the block in which the 5 ms ran out.
TEST_P (EngineTiming, TheTunersMuteFadesTheRacksOutAndBackIn5ms)
{
    for (const bool muted : { true, false })
    {
        SCOPED_TRACE (muted ? "mute" : "release");
        const auto start = driver.position;
        engine.setRacksMuted (muted);
        driver.run (samplesFor (device.rate, 3.0 * slotFadeInMs));

        const auto settled = samplesUntilSettledAt (driver.outLeft, start, muted ? 0.0f : 1.0f);
        const auto blocks = (fadeIn + device.blockSize - 1) / device.blockSize;
        EXPECT_GE (settled, fadeIn - 1);
        EXPECT_LE (settled, blocks * device.blockSize);
        EXPECT_LE (largestStep (driver.outLeft, start, driver.position), 1.0f / (float) fadeIn + 1.0e-5f);
    }
}

// With tails kept the crossfade acts on what enters the plug-ins, and the slot switched to comes
// in at its output over 5 ms: after a one-sample crossfade, blocks of one sample show that fade
// alone, a straight line from silence to full level.
TEST (EngineTimingOfASwitch, TheSlotSwitchedToFadesInOver5ms)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        KestrinAudioProcessor engine;
        EngineDriver driver { engine, rate, 1 };
        loadProbe (engine, 0, 0);
        loadProbe (engine, 0, 1);
        driver.left = driver.right = [] (juce::int64) { return 1.0f; };
        driver.run (samplesFor (rate, 20.0));
        ASSERT_FLOAT_EQ (driver.outLeft.back(), 1.0f);

        const int fadeIn = samplesFor (rate, slotFadeInMs);
        const auto start = driver.position;
        engine.switchToSlot (0, 1, 0.0);
        driver.run (samplesFor (rate, 3.0 * slotFadeInMs));

        const auto settled = samplesUntilSettledAt (driver.outLeft, start, 1.0f);
        EXPECT_GE (settled, fadeIn - 1);
        EXPECT_LE (settled, fadeIn + 1);
        EXPECT_NEAR (driver.outLeft[(size_t) (start + 1 + fadeIn / 2)], 0.5f, 2.0f / (float) fadeIn);
        EXPECT_LE (largestStep (driver.outLeft, start + 2, driver.position), 1.0f / (float) fadeIn + 1.0e-5f);
    }
}
