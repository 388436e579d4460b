// Silencing the output at once: the tuner's mute fades the racks without a step and leaves the
// backing track alone; the panic fades everything, empties a real delay's lines and lets the
// next note through at once.

#include "EngineDriver.h"
#include "engine/OutputSilencer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace brennic::test;

namespace
{
    /** Runs a constant 1.0 through the silencer's mute (or panic) in blocks of blockSize and
        returns the output of the first channel. */
    std::vector<float> throughSilencer (OutputSilencer& silencer, bool panicStage, int fadeSamples,
                                        int blockSize, int totalSamples)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> block (2, blockSize);

        while ((int) out.size() < totalSamples)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), 1.0f, blockSize);

            silencer.beginSegment (fadeSamples);

            if (panicStage)
                silencer.applyToOutput (block, blockSize);
            else
                silencer.applyToMix (block, blockSize);

            for (int i = 0; i < blockSize; ++i)
                out.push_back (block.getSample (0, i));
        }

        return out;
    }

    float largestStep (const std::vector<float>& samples)
    {
        float step = 0.0f;

        for (size_t i = 1; i < samples.size(); ++i)
            step = std::max (step, std::abs (samples[i] - samples[i - 1]));

        return step;
    }
}

// The tuner's mute and its release move in steps no larger than a straight fade's over the fade
// length, whatever the block size, and end at silence and at full level.
TEST (OutputSilencer, TheMuteFadesWithoutAStepAndBack)
{
    struct Case { int fadeSamples, blockSize; };

    for (const auto c : { Case { 240, 64 }, Case { 240, 256 }, Case { 480, 17 }, Case { 441, 512 } })
    {
        SCOPED_TRACE (std::to_string (c.fadeSamples) + " samples in blocks of " + std::to_string (c.blockSize));
        OutputSilencer silencer;
        auto before = throughSilencer (silencer, false, c.fadeSamples, c.blockSize, c.blockSize * 2);
        EXPECT_EQ (before.back(), 1.0f);

        silencer.setMuted (true);
        auto fading = throughSilencer (silencer, false, c.fadeSamples, c.blockSize, c.fadeSamples * 3);
        fading.insert (fading.begin(), before.back());
        EXPECT_LE (largestStep (fading), 1.0f / (float) c.fadeSamples + 1.0e-5f);
        EXPECT_EQ (fading.back(), 0.0f);

        silencer.setMuted (false);
        auto back = throughSilencer (silencer, false, c.fadeSamples, c.blockSize, c.fadeSamples * 3);
        back.insert (back.begin(), fading.back());
        EXPECT_LE (largestStep (back), 1.0f / (float) c.fadeSamples + 1.0e-5f);
        EXPECT_EQ (back.back(), 1.0f);
    }
}

// A panic stays silent until it is released, a release of an older panic lets nothing through,
// and the settle signal comes exactly once per panic.
TEST (OutputSilencer, APanicStaysSilentUntilItsOwnRelease)
{
    OutputSilencer silencer;
    juce::AudioBuffer<float> block (2, 64);
    int settles = 0;

    const auto run = [&] (int blocks)
    {
        float last = 0.0f;

        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
            juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, 64);
            settles += silencer.beginSegment (100) ? 1 : 0;
            silencer.applyToOutput (block, 64);
            last = block.getSample (0, 63);
        }

        return last;
    };

    const auto first = silencer.requestPanic();
    EXPECT_FALSE (silencer.isPanicSilent (first));
    EXPECT_EQ (run (4), 0.0f);
    EXPECT_TRUE (silencer.isPanicSilent (first));
    EXPECT_EQ (settles, 1);
    EXPECT_EQ (run (20), 0.0f);

    const auto second = silencer.requestPanic();
    silencer.releasePanic (first);
    EXPECT_EQ (run (20), 0.0f);
    EXPECT_EQ (settles, 2);

    silencer.releasePanic (second);
    EXPECT_EQ (run (4), 1.0f);
    EXPECT_EQ (settles, 2);
}

//==============================================================================
// Debian's ZamDelay rings with its echoes; a panic leaves silence within 10 ms, the reset
// plug-in has nothing left to repeat, and the next note is heard at once.
TEST (EnginePanic, ARingingDelayFallsSilentAndTheNextNotePlaysAtOnce)
{
    const auto bundle = systemVst3Folder().getChildFile ("ZamDelay.vst3");
    BRENNIC_REQUIRE_PART (bundle.exists(), "Debian's zam-plugins (ZamDelay.vst3)");

    for (const int blockSize : { 64, 256 })
    {
        SCOPED_TRACE ("block " + std::to_string (blockSize));
        juce::String error;
        auto delay = loadVst3Plugin (bundle, error);
        ASSERT_NE (delay, nullptr) << error;

        // Repeats that go on for seconds (its default plays one echo only).
        for (auto* parameter : delay->getParameters())
            if (parameter->getName (64) == "Feedback")
                parameter->setValue (0.8f);

        constexpr double rate = 48000.0;
        KestrinAudioProcessor engine;
        EngineDriver driver (engine, rate, blockSize);
        engine.setPlugin (0, 0, std::move (delay), nullptr, {}, bundle.getFullPathName(), nullptr);

        // A 100 ms note, then nothing played: the delay's echoes are all that is heard.
        juce::int64 noteEnd = samplesFor (rate, 100.0);
        juce::int64 nextNote = std::numeric_limits<juce::int64>::max();
        driver.left = driver.right = [&] (juce::int64 i)
        {
            const bool playing = i < noteEnd || i >= nextNote;
            return playing ? 0.5f * (float) std::sin (0.06 * (double) i) : 0.0f;
        };

        driver.run (samplesFor (rate, 1500.0));
        float ringing = 0.0f;

        for (auto i = (size_t) samplesFor (rate, 1000.0); i < driver.outLeft.size(); ++i)
            ringing = std::max (ringing, std::abs (driver.outLeft[i]));

        ASSERT_GT (ringing, 0.001f) << "the delay should still be ringing";

        // The panic, as the performer's button gives it: between two blocks.
        engine.panic();
        const auto panicAt = driver.position;
        int blocks = 0;

        while (! engine.finishPanic (false))
        {
            ASSERT_LT (++blocks, 100);
            driver.runBlock();
        }

        for (auto i = (size_t) (panicAt + samplesFor (rate, 10.0)); i < driver.outLeft.size(); ++i)
            ASSERT_EQ (driver.outLeft[i], 0.0f) << "sample " << i - (size_t) panicAt << " after the panic";

        // Reset: a second of nothing played brings no echo back.
        const auto released = driver.position;
        driver.run (samplesFor (rate, 1000.0));

        for (auto i = (size_t) released; i < driver.outLeft.size(); ++i)
            ASSERT_LT (std::abs (driver.outLeft[i]), 1.0e-6f) << "echo at sample " << i - (size_t) released;

        // The next note sounds within a few milliseconds of its attack.
        nextNote = driver.position;
        driver.run (samplesFor (rate, 20.0));
        float heard = 0.0f;

        for (auto i = (size_t) nextNote; i < (size_t) (nextNote + samplesFor (rate, 10.0)); ++i)
            heard = std::max (heard, std::abs (driver.outLeft[i]));

        EXPECT_GT (heard, 0.05f);
    }
}

// The tuner's mute as the engine applies it: the racks fade out without a step and come back.
TEST (EnginePanic, TheTunerMuteSilencesTheRacksWithinItsFade)
{
    constexpr double rate = 48000.0;
    KestrinAudioProcessor engine;
    EngineDriver driver (engine, rate, 128);
    loadProbe (engine, 0, 0);
    driver.left = driver.right = [] (juce::int64) { return 0.25f; };
    driver.run (4800);
    ASSERT_NEAR (driver.outLeft.back(), 0.25f, 1.0e-4f);

    engine.setRacksMuted (true);
    const auto mutedAt = driver.position;
    driver.run (4800);
    EXPECT_EQ (driver.outLeft.back(), 0.0f);
    EXPECT_LE (largestStep ({ driver.outLeft.begin() + mutedAt - 1, driver.outLeft.end() }), 0.25f / 200.0f);

    engine.setRacksMuted (false);
    driver.run (4800);
    EXPECT_NEAR (driver.outLeft.back(), 0.25f, 1.0e-4f);
}

// What was under way when the panic came is gone after it: a long crossfade ends at its target
// at once, and a preset still waiting for its delivery never arrives; the programs the slots
// already have stay published.
TEST (EnginePanic, AHalfDoneCrossfadeEndsAndAWaitingPresetIsDropped)
{
    constexpr double rate = 48000.0;
    KestrinAudioProcessor engine;
    EngineDriver driver (engine, rate, 256);
    ProbePlugin::Options quiet;
    quiet.outputGain = 0.5f;
    loadProbe (engine, 0, 0);
    loadProbe (engine, 0, 1, quiet);
    driver.left = driver.right = [] (juce::int64) { return 0.25f; };
    driver.run (4800);

    const auto applied = engine.queuePreset (0, 0, 7, {}, false);
    ASSERT_TRUE (driver.runUntil ([&] { return engine.appliedGenerationOf (0, 0) == applied; }, 48000));

    engine.switchToSlot (0, 1, 500.0);
    driver.run (2400);   // 50 ms into the 500 ms crossfade
    const auto waiting = engine.queuePreset (0, 0, 9, { { 1, 2 } }, true);

    engine.panic();

    while (! engine.finishPanic (false))
        driver.runBlock();

    driver.run (samplesFor (rate, 20.0));
    EXPECT_NEAR (driver.outLeft.back(), 0.125f, 1.0e-4f) << "slot B alone, as at the crossfade's end";

    driver.run (samplesFor (rate, 500.0));
    EXPECT_NE (engine.appliedGenerationOf (0, 0), waiting);
    EXPECT_EQ (engine.programOf (0, 0), 7);
}
