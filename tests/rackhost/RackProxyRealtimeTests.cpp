#include "rackhost/RackConnection.h"
#include "engine/RealtimeProbe.h"
#include "RackConnectionSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace brennic::test;

namespace
{
    /** A host play head with everything a block's transport carries, as the engine's is. */
    struct FullPlayHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo position;
            position.setBpm (97.0);
            position.setPpqPosition (12.5);
            position.setTimeInSamples (48000);
            position.setTimeSignature (TimeSignature { 4, 4 });
            return position;
        }
    };
}

// The proxy's block runs on Brennic's audio thread: blocks the process answers, blocks it
// misses once its plug-in crashed (faded to silence), parameter values set from that thread,
// and the blocks played while the message thread restarts the process and replaces the shared
// region under it (each block with the host's play head carried over) must not allocate, free,
// lock or wait on anything but the bounded futex.
TEST (RackProxyRealtime, ServedMissedAndRestartedBlocksNeitherAllocateNorLock)
{
    if (! realtime_probe::available())
        GTEST_SKIP() << "not built under ThreadSanitizer";

    realtime_probe::initialise();

    constexpr double rate = 48000.0;
    constexpr int block = 256;
    juce::String error;
    auto connection = connectRack ("BrennicFixtureCrash", rate, block, {}, error);
    ASSERT_NE (connection, nullptr) << error;
    auto proxy = preparedProxy (*connection, 0, rate, block);
    ASSERT_NE (proxy, nullptr);
    // The host's play head is read for every block and carried over with it.
    FullPlayHead playHead;
    proxy->setPlayHead (&playHead);

    // Everything the audio thread uses is made before it is armed, as the engine's slots do.
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer none, crash;
    crash.addEvent (juce::MidiMessage::programChange (1, 12), 0);
    SineSource sine;
    auto* feedback = proxy->getParameters()[2];
    std::atomic<bool> stopping { false }, crashNow { false };
    std::atomic<int> sounding { 0 }, silent { 0 };

    const auto before = realtime_probe::counts().total();

    std::thread audio ([&]
    {
        realtime_probe::arm (true);

        for (int b = 0; ! stopping.load(); ++b)
        {
            sine.fill (buffer);
            auto& midi = crashNow.exchange (false) ? crash : none;
            proxy->processBlock (buffer, midi);
            (buffer.getMagnitude (0, block) > 0.05f ? sounding : silent).fetch_add (1);

            if (b % 50 == 0)
                feedback->setValue (0.25f + 0.001f * (float) (b % 100));

            // Paced like a device, outside what is checked.
            realtime_probe::arm (false);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            realtime_probe::arm (true);
        }

        realtime_probe::arm (false);
    });

    const auto pollFor = [&] (const std::function<bool()>& condition, RackConnection::Failure& seen)
    {
        return waitUntil ([&]
        {
            if (const auto failure = connection->poll(); failure != RackConnection::Failure::none)
                seen = failure;

            return condition();
        }, controlTimeoutMs);
    };

    RackConnection::Failure seen = RackConnection::Failure::none;
    EXPECT_TRUE (pollFor ([&] { return sounding.load() >= 50; }, seen)) << "served blocks";

    crashNow = true;
    EXPECT_TRUE (pollFor ([&] { return seen != RackConnection::Failure::none; }, seen));
    EXPECT_EQ (seen, RackConnection::Failure::crashed);

    const auto silentAtCrash = silent.load();
    EXPECT_TRUE (waitUntil ([&] { return silent.load() >= silentAtCrash + 20; }, controlTimeoutMs)) << "missed blocks";

    // Restarted while the audio thread keeps playing the proxy.
    EXPECT_TRUE (connection->restart ({ RackConnection::SlotRestore { {}, 12 }, RackConnection::SlotRestore {} }, error)) << error;
    const auto soundingAtRestart = sounding.load();
    seen = RackConnection::Failure::none;
    EXPECT_TRUE (pollFor ([&] { return sounding.load() >= soundingAtRestart + 50; }, seen)) << "it plays again";
    EXPECT_EQ (seen, RackConnection::Failure::none);

    stopping = true;
    audio.join();
    const auto counted = realtime_probe::counts().total() - before;

    EXPECT_EQ (counted, 0) << "allocations, locks or waits on the proxy's audio path";
    EXPECT_GT (connection->getMissedBlocks(), 0u);

    const auto group = connection->getProcessId();
    proxy.reset();
    connection.reset();
    EXPECT_TRUE (processGroupIsGone (group));
}
