#pragma once

#include <atomic>
#include <cstddef>

/** Counts what a thread must never do on the audio path: allocate or free memory, take a
    blocking lock, or wait. Memory and lock functions of this test program are replaced by ones
    that count a violation when called on a thread that armed the probe, then do their work as
    usual; other threads are not affected. (Not built under ThreadSanitizer, which replaces the
    same functions itself.) */
namespace realtime_probe
{
    struct Counts
    {
        std::atomic<long> allocations { 0 }, frees { 0 }, locks { 0 }, waits { 0 };
        long total() const { return allocations.load() + frees.load() + locks.load() + waits.load(); }
    };

    /** True when the interposers are in this program. */
    bool available();

    /** Arms or disarms the probe for the calling thread. */
    void arm (bool shouldBeArmed);

    /** What the engine's own code did on armed threads. */
    Counts& counts();

    /** What code the engine called into (a plug-in and its hosting layer) did meanwhile: that
        code is not the engine's, so it is counted apart while a ForeignCode object lives. */
    Counts& foreignCounts();

    struct ForeignCode
    {
        ForeignCode();
        ~ForeignCode();
        ForeignCode (const ForeignCode&) = delete;
        ForeignCode& operator= (const ForeignCode&) = delete;
    };

    /** Whether the first violations print a backtrace to stderr (on by default). */
    void setTracing (bool shouldTrace);

    /** Makes sure the real functions are looked up before any thread is armed. */
    void initialise();
}
