// The engine's DSP load as the status band shows it: a plug-in that takes most of the block
// period raises it to that share, an idle one does not, and the peak keeps one slow block.

#include "EngineDriver.h"

#include <gtest/gtest.h>

using namespace brennic::test;

TEST (EngineLoad, APlugInTakingMostOfTheBlockPeriodRaisesTheLoad)
{
    struct Case { double rate; int blockSize; };

    for (const auto c : { Case { 48000.0, 128 }, Case { 44100.0, 256 }, Case { 96000.0, 512 } })
    {
        SCOPED_TRACE (std::to_string ((int) c.rate) + " Hz, block " + std::to_string (c.blockSize));

        const auto measure = [&c] (double busyFraction)
        {
            KestrinAudioProcessor engine;
            EngineDriver driver (engine, c.rate, c.blockSize);
            ProbePlugin::Options options;
            options.busyFraction = busyFraction;
            loadProbe (engine, 0, 0, options);
            driver.left = driver.right = [] (juce::int64 i) { return 0.1f * (float) std::sin (0.01 * (double) i); };
            // Three smoothing time constants of audio: the average has all but settled.
            driver.run ((int) (c.rate * LoadMeter::smoothingSeconds * 3.0));
            return engine.getLoadMeter().takeReading();
        };

        const auto heavy = measure (0.75);
        const auto light = measure (0.0);

        // The busy time is a floor: a preempted test only adds to it.
        EXPECT_GE (heavy.average, 0.7f);
        EXPECT_GE (heavy.peak, heavy.average);
        EXPECT_LT (light.average, heavy.average - 0.3f);
    }
}

TEST (EngineLoad, ThePeakKeepsOneSlowBlockUntilItIsRead)
{
    LoadMeter meter;
    constexpr double rate = 48000.0;
    constexpr int block = 480;   // 10 ms

    const auto callback = [&] (double seconds)
    {
        meter.begin();
        const auto until = juce::Time::getHighResolutionTicks() + juce::Time::secondsToHighResolutionTicks (seconds);

        while (juce::Time::getHighResolutionTicks() < until)
        {
        }

        meter.end (block, rate);
    };

    callback (0.009);

    for (int i = 0; i < 5; ++i)
        callback (0.0);

    const auto first = meter.takeReading();
    EXPECT_GE (first.peak, 0.9f);
    EXPECT_LT (first.average, 0.1f);   // one block of six, smoothed over half a second

    callback (0.0);
    EXPECT_LT (meter.takeReading().peak, 0.5f);
}
