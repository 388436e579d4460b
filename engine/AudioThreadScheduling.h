#pragma once

#include <atomic>
#include <sched.h>

/** The audio thread's scheduling as the audio thread itself sees it: whether it really runs
    real-time is known only there (a device may fall back to ordinary scheduling without a
    word), so it looks now and then and publishes what it found.

    Threads. sample: the audio thread; two system calls every sampleInterval calls, no lock (the
    pthread query would take the thread's own lock). The getters: any thread. */
class AudioThreadScheduling
{
public:
    /** About once a second or two at common block sizes. */
    static constexpr int sampleInterval = 256;

    void sample() noexcept
    {
        if (--countdown > 0)
            return;

        countdown = sampleInterval;
        sched_param parameters {};
        policy.store (sched_getscheduler (0), std::memory_order_relaxed);
        priority.store (sched_getparam (0, &parameters) == 0 ? parameters.sched_priority : 0, std::memory_order_relaxed);
        measured.store (true, std::memory_order_release);
    }

    bool isMeasured() const noexcept   { return measured.load (std::memory_order_acquire); }
    int getPolicy() const noexcept     { return policy.load (std::memory_order_relaxed); }
    int getPriority() const noexcept   { return priority.load (std::memory_order_relaxed); }

private:
    int countdown = 1;   // audio thread: the first call looks
    std::atomic<int> policy { 0 }, priority { 0 };
    std::atomic<bool> measured { false };
};
