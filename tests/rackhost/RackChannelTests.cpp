#include "rackhost/RackChannel.h"

#include <gtest/gtest.h>

#include <chrono>

// The engine posts every rack of a callback before it collects any. A rack process that died
// answers none of its slots, and several racks may be late at once: if each wait had a window
// of its own, their deadlines would add up to more than the callback's period and take the
// answering racks and the backing track down with them. The window counts from the post.
TEST (RackChannel, BlocksPostedTogetherShareOneDeadline)
{
    RackChannel channel;
    juce::String error;
    ASSERT_TRUE (channel.create (error)) << error;

    // No rack process reads this region: nothing will ever answer.
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    const juce::MidiBuffer noMidi;

    for (int slot = 0; slot < RackChannel::maxSlots; ++slot)
        ASSERT_EQ (channel.post (slot, buffer, noMidi), RackChannel::Outcome::done);

    constexpr std::int64_t windowNs = 400'000'000;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();

    EXPECT_EQ (channel.waitForAnswerSincePost (0, windowNs), RackChannel::Outcome::late);
    const auto afterFirst = Clock::now();
    EXPECT_EQ (channel.waitForAnswerSincePost (1, windowNs), RackChannel::Outcome::late);
    const auto afterSecond = Clock::now();

    // The first wait used the window; the second finds it already spent. Half the window is
    // a wide margin for a loaded machine, and far below the window a second wait of its own
    // would take.
    EXPECT_GE (afterFirst - start, std::chrono::nanoseconds (windowNs) - std::chrono::milliseconds (5));
    EXPECT_LT (afterSecond - afterFirst, std::chrono::nanoseconds (windowNs / 2));

    // The slots stay outstanding: a later block is refused at once, never waited for.
    EXPECT_EQ (channel.post (1, buffer, noMidi), RackChannel::Outcome::late);
}
