#include "engine/RealtimeGate.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace brennic::test;

TEST (RealtimeGate, TheAudioSideIsRefusedWhileAWriterHoldsOrWaitsAndNeverBlocks)
{
    RealtimeGate gate;

    {
        const RealtimeGate::TryAccess first (gate);
        EXPECT_TRUE (first.isGranted());
        // A second try while the first is inside (a nested use) is refused, not blocked.
        const RealtimeGate::TryAccess second (gate);
        EXPECT_FALSE (second.isGranted());
    }

    {
        const RealtimeGate::ExclusiveAccess writer (gate);
        EXPECT_TRUE (gate.isWriterWaiting());
        const RealtimeGate::TryAccess refused (gate);
        EXPECT_FALSE (refused.isGranted());
    }

    EXPECT_FALSE (gate.isWriterWaiting());
    const RealtimeGate::TryAccess again (gate);
    EXPECT_TRUE (again.isGranted());
}

TEST (RealtimeGate, AWriterWaitsForTheAudioSideToLeaveAndKeepsItOutMeanwhile)
{
    RealtimeGate gate;
    std::atomic<bool> writerIn { false };
    std::optional<RealtimeGate::TryAccess> audio;
    audio.emplace (gate);
    ASSERT_TRUE (audio->isGranted());

    std::thread writer ([&]
    {
        const RealtimeGate::ExclusiveAccess access (gate);
        writerIn.store (true);
    });

    // The writer announces itself and then waits for the audio side to leave.
    ASSERT_TRUE (waitUntil ([&] { return gate.isWriterWaiting(); }, 5000));
    EXPECT_FALSE (writerIn.load());

    // While it waits, a new block is refused: the writer cannot be starved.
    {
        const RealtimeGate::TryAccess nextBlock (gate);
        EXPECT_FALSE (nextBlock.isGranted());
    }

    audio.reset();
    ASSERT_TRUE (waitUntil ([&] { return writerIn.load(); }, 5000));
    writer.join();

    const RealtimeGate::TryAccess after (gate);
    EXPECT_TRUE (after.isGranted());
}

TEST (RealtimeGate, WritersQueueBehindEachOther)
{
    RealtimeGate gate;
    std::atomic<int> inside { 0 }, most { 0 };
    std::vector<std::thread> writers;

    for (int t = 0; t < 4; ++t)
        writers.emplace_back ([&]
        {
            for (int i = 0; i < 50; ++i)
            {
                const RealtimeGate::ExclusiveAccess access (gate);
                const auto now = inside.fetch_add (1) + 1;
                most.store (std::max (most.load(), now));
                std::this_thread::yield();
                inside.fetch_sub (1);
            }
        });

    // Meanwhile an "audio thread" tries and must never get in while a writer is inside.
    std::atomic<bool> stop { false };
    std::atomic<int> violations { 0 };
    std::thread audio ([&]
    {
        while (! stop.load())
        {
            const RealtimeGate::TryAccess access (gate);

            if (access.isGranted() && inside.load() != 0)
                violations.fetch_add (1);
        }
    });

    for (auto& w : writers)
        w.join();

    stop.store (true);
    audio.join();
    EXPECT_EQ (most.load(), 1);
    EXPECT_EQ (violations.load(), 0);
}
