// The preset and controller queue: what reaches the plug-in in which block, when the generation
// is published, and how queued presets are replaced, clamped, held and dropped.

#include "EngineDriver.h"
#include "support/TestSupport.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace brennic::test;

namespace
{
    using Bytes = std::vector<juce::uint8>;

    struct DeviceConfig { double rate; int blockSize; unsigned seed; };

    std::string configName (const testing::TestParamInfo<DeviceConfig>& info)
    {
        return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.blockSize)
               + (info.param.seed != 0 ? "_random" : "");
    }

    /** Blocks (process calls) in which the probe received each message, in order. */
    std::vector<std::pair<int, Bytes>> received (const ProbeObservations& seen)
    {
        std::vector<std::pair<int, Bytes>> result;

        for (const auto& event : seen.midi)
            result.emplace_back (event.block, event.bytes);

        return result;
    }
}

class PresetQueue : public testing::TestWithParam<DeviceConfig>
{
protected:
    KestrinAudioProcessor engine;
    DeviceConfig config = GetParam();
    EngineDriver driver { engine, config.rate, config.blockSize, config.seed };

    /** Runs blocks until the probe has been called `calls` times in total. */
    void runUntilCalls (const ProbeObservations& seen, int calls)
    {
        while (seen.processCalls.load() < calls)
            driver.runBlock();
    }
};

INSTANTIATE_TEST_SUITE_P (Devices, PresetQueue,
                          testing::Values (DeviceConfig { 44100.0, 64, 0 }, DeviceConfig { 48000.0, 256, 0 },
                                           DeviceConfig { 96000.0, 512, 0 }, DeviceConfig { 48000.0, 512, 5 }),
                          configName);

TEST_P (PresetQueue, ProgramChangeNextBlockControllers250msLaterGenerationWithTheControllers)
{
    auto seen = loadProbe (engine, 0, 1);   // the inactive slot B of rack 0
    driver.run (config.blockSize * 3);
    const int callsBefore = seen->processCalls.load();

    const auto generation = engine.queuePreset (0, 1, 5, { { 7, 100 } }, false);
    ASSERT_NE (generation, 0u);

    // Block k: the program change, and the program is known at once.
    driver.runBlock();
    ASSERT_EQ (received (*seen), (std::vector<std::pair<int, Bytes>> { { callsBefore, { 0xc0, 0x04 } } }));
    EXPECT_EQ (engine.programOf (0, 1), 5);
    EXPECT_EQ (engine.appliedGenerationOf (0, 1), 0u);
    const auto programBlockStart = seen->midi[0].blockStart;

    // The controllers wait 250 ms; the generation is published in the block that sends them.
    const auto delay = std::llround (config.rate * 0.25);

    while (seen->midi.size() < 2)
    {
        EXPECT_EQ (engine.appliedGenerationOf (0, 1), 0u);
        driver.runBlock();
    }

    ASSERT_EQ (seen->midi[1].bytes, (Bytes { 0xb0, 0x07, 0x64 }));
    const auto controllerBlockStart = seen->midi[1].blockStart;
    EXPECT_GE (controllerBlockStart - programBlockStart, delay);
    // ... in the first block that starts with the delay run out.
    EXPECT_LT (controllerBlockStart - programBlockStart - delay, seen->blockSizes[(size_t) seen->midi[1].block - 1]);
    EXPECT_EQ (engine.appliedGenerationOf (0, 1), generation);
    EXPECT_EQ (engine.programOf (0, 1), 5);
}

TEST_P (PresetQueue, WithoutControllersTheGenerationIsPublishedInTheDeliveringBlockOrAfterSettling)
{
    auto seen = loadProbe (engine, 0, 1);
    driver.run (config.blockSize);

    const auto plain = engine.queuePreset (0, 1, 3, {}, false);
    driver.runBlock();
    EXPECT_EQ (seen->midi.size(), 1u);
    EXPECT_EQ (engine.appliedGenerationOf (0, 1), plain);

    const auto settled = engine.queuePreset (0, 1, 4, {}, true);
    EXPECT_GT (settled, plain);
    driver.runBlock();
    const auto deliveredAt = driver.position - seen->blockSizes.back();
    EXPECT_EQ (seen->midi.back().bytes, (Bytes { 0xc0, 0x03 }));
    EXPECT_EQ (engine.programOf (0, 1), 4);

    const auto delay = std::llround (config.rate * 0.25);

    while (engine.appliedGenerationOf (0, 1) != settled)
    {
        ASSERT_LT (driver.position - deliveredAt, delay) << "published late";
        driver.runBlock();
    }

    // Published at the end of the block in which the 250 ms ran out, not before.
    EXPECT_GE (driver.position - deliveredAt, delay);
    EXPECT_LT (driver.position - seen->blockSizes.back() - deliveredAt, delay);
}

TEST_P (PresetQueue, ControllerQueuedDuringTheWaitFollowsThePresetsControllersInTheSameBlock)
{
    auto seen = loadProbe (engine, 0, 1);
    driver.run (config.blockSize);

    const auto generation = engine.queuePreset (0, 1, 2, { { 20, 10 }, { 21, 11 } }, false);
    driver.runBlock();
    driver.run (samplesFor (config.rate, 50));
    engine.queueControlChange (0, 1, 22, 12);
    driver.run (samplesFor (config.rate, 300));

    const auto events = received (*seen);
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[1].second, (Bytes { 0xb0, 20, 10 }));
    EXPECT_EQ (events[2].second, (Bytes { 0xb0, 21, 11 }));
    EXPECT_EQ (events[3].second, (Bytes { 0xb0, 22, 12 }));
    EXPECT_EQ (events[1].first, events[3].first);
    EXPECT_EQ (engine.appliedGenerationOf (0, 1), generation);

    // With nothing pending a controller goes out in the next block.
    const auto calls = seen->processCalls.load();
    engine.queueControlChange (0, 1, 23, 13);
    driver.runBlock();
    EXPECT_EQ (seen->midi.back().block, calls);
    EXPECT_EQ (seen->midi.back().bytes, (Bytes { 0xb0, 23, 13 }));
}

TEST_P (PresetQueue, ASecondPresetBeforeTheNextBlockReplacesTheFirstForGood)
{
    auto seen = loadProbe (engine, 0, 1);
    driver.run (config.blockSize);

    const auto first = engine.queuePreset (0, 1, 8, { { 1, 1 } }, false);
    const auto second = engine.queuePreset (0, 1, 9, {}, false);
    EXPECT_EQ (second, first + 1);
    driver.run (samplesFor (config.rate, 400));

    EXPECT_EQ (received (*seen).size(), 1u);
    EXPECT_EQ (seen->midi[0].bytes, (Bytes { 0xc0, 0x08 }));
    EXPECT_EQ (engine.appliedGenerationOf (0, 1), second);

    // A preset queued while another is in its controller wait is delivered next block and the
    // earlier one's generation is never published.
    const auto waiting = engine.queuePreset (0, 1, 10, { { 5, 5 } }, false);
    driver.runBlock();
    const auto replacing = engine.queuePreset (0, 1, 11, {}, false);
    driver.runBlock();
    EXPECT_EQ (engine.appliedGenerationOf (0, 1), replacing);
    driver.run (samplesFor (config.rate, 400));
    EXPECT_EQ (engine.appliedGenerationOf (0, 1), replacing);
    EXPECT_NE (waiting, replacing);

    for (const auto& event : seen->midi)
        EXPECT_NE (event.bytes, (Bytes { 0xb0, 5, 5 }));
}

TEST_P (PresetQueue, APlugInExchangeClearsAQueuedPresetForGood)
{
    loadProbe (engine, 0, 1);
    driver.run (config.blockSize);
    engine.queuePreset (0, 1, 4, { { 7, 1 } }, true);

    auto replacement = loadProbe (engine, 0, 1);
    driver.run (samplesFor (config.rate, 600));

    EXPECT_TRUE (replacement->midi.empty());
    EXPECT_EQ (engine.appliedGenerationOf (0, 1), 0u);
    EXPECT_EQ (engine.programOf (0, 1), 0);

    // Also when the exchange comes in the middle of the controller wait.
    const auto inFlight = engine.queuePreset (0, 1, 6, { { 7, 2 } }, false);
    driver.runBlock();
    EXPECT_EQ (engine.programOf (0, 1), 6);
    auto third = loadProbe (engine, 0, 1);
    driver.run (samplesFor (config.rate, 600));
    EXPECT_TRUE (third->midi.empty());
    EXPECT_NE (engine.appliedGenerationOf (0, 1), inFlight);
    EXPECT_EQ (engine.programOf (0, 1), 0);
}

TEST_P (PresetQueue, APresetForARingingSlotWaitsUntilItsTailHasFaded)
{
    const int echoDelay = samplesFor (config.rate, 10);
    ProbePlugin::Options ringing;
    ringing.echoDelaySamples = echoDelay;
    ringing.echoFeedback = 0.9f;
    auto a = loadProbe (engine, 0, 0, ringing);
    // Loading runs one block of silence through the plug-in, which its own count includes.
    const auto countBeforeTheDriver = a->samplesProcessed.load() - driver.position;
    loadProbe (engine, 0, 1);
    driver.left = driver.right = [] (juce::int64 i) { return i < 100 ? 0.5f : 0.0f; };
    driver.run (samplesFor (config.rate, 15));

    engine.switchToSlot (0, 1, 5.0);
    driver.run (samplesFor (config.rate, 20));
    ASSERT_TRUE (engine.isTailing (0, 0));

    const auto queuedAt = driver.position;
    const auto generation = engine.queuePreset (0, 0, 3, {}, false);
    driver.runUntil ([&] { return ! a->midi.empty(); }, (int) config.rate);
    ASSERT_FALSE (a->midi.empty());

    // Held while the tail faded out over 50 ms (at most a block more)...
    const auto fade = samplesFor (config.rate, 50);
    // The probe ran in every block since it was loaded: its count is the position.
    const auto deliveredAt = a->midi[0].blockStart - countBeforeTheDriver;
    EXPECT_GE (deliveredAt - queuedAt, fade);
    EXPECT_LE (deliveredAt - queuedAt, fade + 2 * config.blockSize);
    EXPECT_FALSE (engine.isTailing (0, 0));
    EXPECT_EQ (engine.appliedGenerationOf (0, 0), generation);

    // ... gradually: the last 10 ms before delivery are far quieter than the tail was.
    const auto peakIn = [&] (juce::int64 from, juce::int64 to)
    {
        float peak = 0.0f;

        for (auto i = juce::jmax ((juce::int64) 0, from); i < to; ++i)
            peak = juce::jmax (peak, std::abs (driver.outLeft[(size_t) i]));

        return peak;
    };

    const auto window = samplesFor (config.rate, 10);
    const auto before = peakIn (queuedAt - window, queuedAt);
    ASSERT_GT (before, 0.01f);
    EXPECT_LT (peakIn (deliveredAt - window, deliveredAt), 0.3f * before);

    // After delivery nothing of the old tail comes back.
    driver.run (samplesFor (config.rate, 30));
    EXPECT_EQ (peakIn (deliveredAt, driver.position), 0.0f);
}

//==============================================================================
TEST (PresetQueueRules, ProgramsControllersAndValuesAreClampedNeverRejected)
{
    struct Case { int program; std::vector<std::pair<int, int>> controllers; Bytes programBytes; Bytes controllerBytes; int recorded; };
    const Case cases[] {
        { 0, { { 200, -5 } }, { 0xc0, 0 }, { 0xb0, 127, 0 }, 1 },
        { -3, { { -1, 300 } }, { 0xc0, 0 }, { 0xb0, 0, 127 }, 1 },
        { 300, { { 64, 64 } }, { 0xc0, 127 }, { 0xb0, 64, 64 }, 128 },
        { 128, { { 127, 127 } }, { 0xc0, 127 }, { 0xb0, 127, 127 }, 128 },
    };

    for (const auto& c : cases)
    {
        KestrinAudioProcessor engine;
        EngineDriver driver (engine, 48000.0, 256);
        auto seen = loadProbe (engine, 2, 0);
        const auto generation = engine.queuePreset (2, 0, c.program, c.controllers, false);
        ASSERT_NE (generation, 0u);
        driver.run (48000 / 2);

        ASSERT_EQ (seen->midi.size(), 2u);
        EXPECT_EQ (seen->midi[0].bytes, c.programBytes);
        EXPECT_EQ (seen->midi[1].bytes, c.controllerBytes);
        EXPECT_EQ (engine.programOf (2, 0), c.recorded);
        EXPECT_EQ (engine.appliedGenerationOf (2, 0), generation);

        engine.queueControlChange (2, 0, 999, -999);
        driver.runBlock();
        EXPECT_EQ (seen->midi.back().bytes, (Bytes { 0xb0, 127, 0 }));
    }
}

TEST (PresetQueueRules, InvalidPairsQueueNothingAndTheFirstGenerationIsOne)
{
    KestrinAudioProcessor engine;
    EXPECT_EQ (engine.queuePreset (3, 0, 1, {}, false), 0u);
    EXPECT_EQ (engine.queuePreset (0, 2, 1, {}, false), 0u);
    EXPECT_EQ (engine.queuePreset (-1, 0, 1, {}, false), 0u);
    engine.queueControlChange (0, -1, 1, 1);
    EXPECT_EQ (engine.queuePreset (0, 0, 1, {}, false), 1u);
    EXPECT_EQ (engine.queuePreset (1, 1, 1, {}, false), 2u);
}

TEST (PresetQueueRules, QueueingFromSeveralThreadsAtOnceHandsOutUniqueGenerations)
{
    KestrinAudioProcessor engine;
    EngineDriver driver (engine, 48000.0, 64);
    std::array<std::shared_ptr<ProbeObservations>, 6> seen;

    for (int i = 0; i < 6; ++i)
        seen[(size_t) i] = loadProbe (engine, i / 2, i % 2);

    constexpr int threads = 4, perThread = 500;
    std::vector<std::vector<std::pair<int, std::uint64_t>>> results (threads);
    std::atomic<bool> go { false }, stop { false };
    std::vector<std::thread> workers;

    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t]
        {
            while (! go.load()) {}

            for (int i = 0; i < perThread; ++i)
            {
                const int slot = (t + i) % 6;
                const auto generation = engine.queuePreset (slot / 2, slot % 2, 1 + (i % 16), { { 7, i % 128 } }, false);
                results[(size_t) t].emplace_back (slot, generation);
                engine.queueControlChange (slot / 2, slot % 2, 11, t);
            }
        });

    std::thread audio ([&] { while (! stop.load()) driver.runBlock(); });
    go.store (true);

    for (auto& w : workers)
        w.join();

    stop.store (true);
    audio.join();
    driver.run (48000);

    std::set<std::uint64_t> all;
    std::array<std::set<std::uint64_t>, 6> perSlot;

    for (const auto& list : results)
        for (const auto& [slot, generation] : list)
        {
            EXPECT_NE (generation, 0u);
            all.insert (generation);
            perSlot[(size_t) slot].insert (generation);
        }

    EXPECT_EQ (all.size(), (size_t) threads * perThread);
    EXPECT_EQ (*all.begin(), 1u);
    EXPECT_EQ (*all.rbegin(), (std::uint64_t) threads * perThread);
    EXPECT_EQ (engine.getNextGeneration(), (std::uint64_t) threads * perThread + 1);

    // Every slot ends with one of its own presets applied.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (perSlot[(size_t) i].count (engine.appliedGenerationOf (i / 2, i % 2)), 1u) << "slot " << i;
}

//==============================================================================
// The same path with real VST3 plug-ins: once the generation is published the slot plays the
// program (program p is gain -(p-1) dB, heard as the dry level before the first echo). The slow
// fixture takes 150 ms to apply a program, so it is queued with settle, as bank staging does.
TEST (PresetQueueWithRealPlugIn, ThePublishedProgramIsWhatTheFixtureDelayPlays)
{
    struct Case { const char* bundle; bool settle; };

    for (const auto& c : { Case { "BrennicFixtureDelay", false }, Case { "BrennicFixtureSlowDelay", true } })
    {
        SCOPED_TRACE (c.bundle);
        juce::String error;
        auto plugin = loadVst3Plugin (fixtureBundle (c.bundle), error);
        ASSERT_NE (plugin, nullptr) << error;

        KestrinAudioProcessor engine;
        EngineDriver driver (engine, 48000.0, 256);
        engine.setPlugin (0, 1, std::move (plugin), nullptr, {}, c.bundle, nullptr);
        driver.left = driver.right = [] (juce::int64) { return 0.25f; };
        driver.run (256);

        const auto generation = engine.queuePreset (0, 1, 5, {}, c.settle);
        driver.runUntil ([&] { return engine.appliedGenerationOf (0, 1) == generation; }, 48000);
        ASSERT_EQ (engine.appliedGenerationOf (0, 1), generation);
        EXPECT_EQ (engine.programOf (0, 1), 5);

        // Switch right away; 20 ms later B plays alone, before its first echo (90 ms).
        engine.switchToSlot (0, 1, 5.0);
        driver.run (48000 / 50);
        EXPECT_NEAR (driver.outLeft.back(), 0.25f * juce::Decibels::decibelsToGain (-4.0f), 1.0e-4f);
    }
}
