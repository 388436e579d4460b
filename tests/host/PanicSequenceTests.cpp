#include "host/PanicSequence.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace brennic::test;

// Sound comes back once the engine's fade has reached silence, which takes blocks of a running
// device; a device that stopped calling the engine would leave the output silent forever, so
// then it comes back after the sequence's limit. Pending switches are dropped before the engine
// is asked, and a panic during a panic starts over.
TEST (PanicSequence, SoundComesBackAfterTheFadeOrAfterTheLimitWhenTheDeviceStopped)
{
    struct Case { const char* name; bool deviceRuns; int forceAfterMs; };

    for (const auto& c : { Case { "a running device", true, 60000 },
                           Case { "a stopped device", false, 100 } })
    {
        SCOPED_TRACE (c.name);
        KestrinAudioProcessor engine;
        engine.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;

        PanicSequence panic (engine, c.forceAfterMs);
        std::vector<std::string> calls;
        panic.beforePanic = [&calls] { calls.push_back ("before"); };
        panic.onFinished = [&calls] { calls.push_back ("finished"); };

        panic.trigger();
        panic.trigger();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (panic.isRunning());

        // The fade needs blocks: a running device gives them, while the sequence polls.
        ASSERT_TRUE (pumpMessagesUntil ([&]
        {
            if (c.deviceRuns)
            {
                block.clear();
                engine.processBlock (block, midi);
            }

            return ! panic.isRunning();
        }, 10000));

        EXPECT_EQ (calls, (std::vector<std::string> { "before", "before", "finished" }));

        if (! c.deviceRuns)
            EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - started, (double) c.forceAfterMs);

        engine.releaseResources();
    }
}
