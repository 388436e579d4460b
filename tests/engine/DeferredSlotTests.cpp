// Slots whose plug-in works elsewhere (a DeferredBlockProcessor, here one that works on a thread
// of its own): the engine hands every such slot its block before it collects any, so racks in
// other processes work at the same time, and what comes back sounds exactly like the same
// plug-in run in place.

#include "EngineDriver.h"
#include "ThreadedPlugin.h"

#include <gtest/gtest.h>
#include <bitset>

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

    /** Slot i's plug-in: an echo of its own length, and one mono slot, whose right side the
        engine fills after the block comes back. */
    ProbePlugin::Options slotProbe (int index)
    {
        ProbePlugin::Options options;
        options.echoDelaySamples = 40 + 13 * index;
        options.echoFeedback = 0.5f;
        options.channels = index == 3 ? 1 : 2;
        return options;
    }

    /** Every slot sounds: no rack muted, every crossfade held halfway. */
    void letEverySlotSound (KestrinAudioProcessor& engine)
    {
        engine.setMuteInactiveRacks (false);

        for (int rack = 0; rack < brennic::numRacks; ++rack)
            engine.setCrossfadePosition (rack, 0.5f, 1);
    }

    struct OrderCheck
    {
        int segments = 0;
        int segmentsWithEverySlot = 0;
        juce::String fault;
    };

    /** Reads the log as segments: a run of blocks begun, then each of those finished once,
        before the next segment begins any. */
    OrderCheck checkOrder (const std::vector<DeferredBlockLog::Event>& events)
    {
        OrderCheck check;
        std::bitset<brennic::numSlots> begun, finished;

        const auto endSegment = [&]
        {
            if (finished != begun)
                check.fault = "segment " + juce::String (check.segments) + " began a block before it finished every one";

            check.segmentsWithEverySlot += begun.all() ? 1 : 0;
            ++check.segments;
            begun.reset();
            finished.reset();
        };

        for (const auto& event : events)
        {
            if (check.fault.isNotEmpty())
                break;

            const auto plugin = (size_t) event.plugin;

            if (! event.finished)
            {
                if (finished.any())
                    endSegment();

                if (begun[plugin])
                    check.fault = "slot " + juce::String (event.plugin) + " begun twice in segment " + juce::String (check.segments);

                begun.set (plugin);
            }
            else
            {
                if (! begun[plugin] || finished[plugin])
                    check.fault = "slot " + juce::String (event.plugin) + " finished without a block begun in segment "
                                  + juce::String (check.segments);

                finished.set (plugin);
            }
        }

        if (check.fault.isEmpty() && begun.any())
            endSegment();

        return check;
    }
}

class DeferredSlots : public testing::TestWithParam<DeviceConfig>
{
protected:
    DeviceConfig config = GetParam();
    KestrinAudioProcessor inPlace, deferred;
    EngineDriver inPlaceDriver { inPlace, config.rate, config.blockSize, config.seed };
    EngineDriver deferredDriver { deferred, config.rate, config.blockSize, config.seed };
    std::shared_ptr<DeferredBlockLog> log = std::make_shared<DeferredBlockLog>();
    std::vector<ThreadedPlugin*> threaded;
    std::shared_ptr<ProbeObservations> deferredSlotB;

    void SetUp() override
    {
        for (int i = 0; i < brennic::numSlots; ++i)
        {
            const int rack = i / 2, slot = i % 2;
            inPlace.setPlugin (rack, slot, std::make_unique<ProbePlugin> (slotProbe (i)), nullptr, {}, "probe", nullptr);

            auto probe = std::make_unique<ProbePlugin> (slotProbe (i));

            if (i == 1)
                deferredSlotB = probe->getObservations();

            auto plugin = std::make_unique<ThreadedPlugin> (std::move (probe), ThreadedPlugin::Options { i, log });
            threaded.push_back (plugin.get());
            ASSERT_TRUE (deferred.setPlugin (rack, slot, std::move (plugin), nullptr, {}, "threaded", nullptr));
        }

        for (auto* engine : { &inPlace, &deferred })
        {
            letEverySlotSound (*engine);
            engine->setPresetGain (0, 5, 0.5f);
        }

        const auto sine = [rate = config.rate] (juce::int64 n) { return 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) n / rate); };
        inPlaceDriver.left = deferredDriver.left = sine;
        inPlaceDriver.right = deferredDriver.right = sine;

        // Preparing each plug-in ran a block of silence through it; only the engine's blocks count.
        log->clear();
    }
};

TEST_P (DeferredSlots, SoundBitForBitLikeThePlugInsRunInPlaceAndAreAllBegunBeforeAnyIsFinished)
{
    const int quarterSecond = (int) (config.rate / 4);
    int blocks = 0;

    for (auto* driver : { &inPlaceDriver, &deferredDriver })
        driver->run (quarterSecond);

    // A preset on slot B of rack 0 reaches the plug-in in its MIDI and its gain applies.
    const auto generation = inPlace.queuePreset (0, 1, 5, { { 7, 100 } }, true);
    ASSERT_EQ (deferred.queuePreset (0, 1, 5, { { 7, 100 } }, true), generation);

    for (auto* driver : { &inPlaceDriver, &deferredDriver })
    {
        driver->run (quarterSecond);

        // Host calls longer than the prepared block are cut into segments.
        for (int i = 0; i < 3; ++i)
            driver->runBlockOf (config.blockSize * 2 + 3);
    }

    blocks = (int) deferredDriver.blockEnds.size();

    ASSERT_EQ (inPlaceDriver.outLeft.size(), deferredDriver.outLeft.size());
    EXPECT_EQ (inPlaceDriver.outLeft, deferredDriver.outLeft) << "the left output differs";
    EXPECT_EQ (inPlaceDriver.outRight, deferredDriver.outRight) << "the right output differs";
    EXPECT_GT (juce::FloatVectorOperations::findMaximum (deferredDriver.outRight.data(), (int) deferredDriver.outRight.size()), 0.1f);

    EXPECT_EQ (deferred.appliedGenerationOf (0, 1), generation);
    EXPECT_EQ (deferred.programOf (0, 1), 5);
    const bool programHeard = std::any_of (deferredSlotB->midi.begin(), deferredSlotB->midi.end(), [] (const auto& event)
                                           { return event.bytes.size() == 2 && event.bytes[0] == 0xc0 && event.bytes[1] == 4; });
    EXPECT_TRUE (programHeard) << "the program change did not reach the plug-in on its thread";

    for (auto* plugin : threaded)
        EXPECT_EQ (plugin->getMissedBlocks(), 0);

    ASSERT_LE (log->count.load(), (int) log->events.size());
    const auto order = checkOrder (log->recorded());
    EXPECT_EQ (order.fault, juce::String());
    EXPECT_GE (order.segments, blocks);
    EXPECT_EQ (order.segmentsWithEverySlot, order.segments) << "every slot sounds, so every segment begins all six";
}

INSTANTIATE_TEST_SUITE_P (Devices, DeferredSlots,
                          testing::Values (DeviceConfig { 44100.0, 64, 0 }, DeviceConfig { 48000.0, 256, 0 },
                                           DeviceConfig { 96000.0, 512, 0 }, DeviceConfig { 48000.0, 128, 5 },
                                           DeviceConfig { 96000.0, 256, 11 }),
                          configName);

TEST (DeferredSlotsWork, AtTheSameTimeOnTheirOwnThreads)
{
    // Three racks of heavy plug-ins, each working a quarter of the block's period on its own
    // thread: handed their blocks together, two of them are seen working at once. Run one after
    // the other (begin, finish, begin...), they never would be.
    KestrinAudioProcessor engine;
    EngineDriver driver { engine, 48000.0, 256 };
    auto log = std::make_shared<DeferredBlockLog>();

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        ProbePlugin::Options options;
        options.busyFraction = 0.25;
        auto probe = std::make_unique<ProbePlugin> (options);
        probe->getObservations()->logging = false;
        engine.setPlugin (rack, 0, std::make_unique<ThreadedPlugin> (std::move (probe), ThreadedPlugin::Options { rack, log }),
                          nullptr, {}, "threaded", nullptr);
    }

    engine.setMuteInactiveRacks (false);
    driver.left = [] (juce::int64 n) { return 0.1f * (float) std::sin (0.05 * (double) n); };

    const auto cap = juce::Time::getMillisecondCounterHiRes() + 20000.0;

    while (log->mostWorking.load() < 2 && juce::Time::getMillisecondCounterHiRes() < cap)
        driver.runBlock();

    EXPECT_GE (log->mostWorking.load(), 2) << "after " << driver.blockEnds.size() << " blocks";
}
