#include "rackhost/RackHostProcess.h"
#include "engine/RealtimeProbe.h"
#include "RackHostSession.h"

#include <gtest/gtest.h>

#include <array>

using namespace brennic::test;

// The host side of the hand-off runs on Brennic's audio thread: posting a block, waiting for
// its answer with a deadline, copying the output back, and the late paths (the deadline
// passes; a block is refused because the one before is still outstanding) must not allocate,
// free, lock or wait on anything but the bounded futex. A real rack process with the hanging
// fixture gives all of them in one run.
TEST (RackChannelRealtime, HostSidePathNeitherAllocatesNorLocks)
{
    if (! realtime_probe::available())
        GTEST_SKIP() << "not built under ThreadSanitizer";

    realtime_probe::initialise();

    RackHostProcess rack;
    ASSERT_TRUE (startRack (rack, "BrennicFixtureHang", 48000.0, 256));

    constexpr int normalBlocks = 200;
    constexpr int lateBlocks = 20;
    constexpr std::int64_t deadlineNs = 2'000'000'000;
    constexpr std::int64_t hangDeadlineNs = 5'000'000;

    // Everything the audio thread uses is made before it is armed, as the engine's slots do.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer noMidi, someMidi, hangMidi;
    someMidi.addEvent (juce::MidiMessage::programChange (1, 2), 10);
    someMidi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 20);
    hangMidi.addEvent (juce::MidiMessage::programChange (1, 13), 0);
    std::array<RackChannel::Outcome, normalBlocks + lateBlocks + 1> outcomes {};
    auto& channel = rack.getChannel();

    const auto before = realtime_probe::counts().total();
    realtime_probe::arm (true);

    for (int b = 0; b < normalBlocks; ++b)
    {
        buffer.clear();
        buffer.setSample (0, b % 256, 0.5f);
        outcomes[(size_t) b] = channel.process (b % 2, buffer, b % 10 == 0 ? someMidi : noMidi, deadlineNs);
    }

    outcomes[normalBlocks] = channel.process (0, buffer, hangMidi, hangDeadlineNs);

    for (int b = 0; b < lateBlocks; ++b)
        outcomes[(size_t) (normalBlocks + 1 + b)] = channel.process (0, buffer, noMidi, hangDeadlineNs);

    realtime_probe::arm (false);
    const auto counted = realtime_probe::counts().total() - before;

    for (int b = 0; b < normalBlocks; ++b)
        ASSERT_EQ (outcomes[(size_t) b], RackChannel::Outcome::done) << "block " << b;

    for (int b = normalBlocks; b < (int) outcomes.size(); ++b)
        EXPECT_EQ (outcomes[(size_t) b], RackChannel::Outcome::late) << "block " << b;

    EXPECT_EQ (counted, 0) << "allocations, locks or waits on the host side of the hand-off";

    const auto group = rack.getProcessId();
    rack.kill();
    EXPECT_TRUE (processGroupIsGone (group));
}
