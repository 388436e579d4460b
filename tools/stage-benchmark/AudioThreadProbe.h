#pragma once

/** What the audio thread did inside one callback that it should not: allocate or free memory,
    take a lock, wait for one held elsewhere, or sleep, wait or yield. This program's memory,
    pthread lock and wait functions are replaced by ones that count on a thread that armed the
    probe and then do their work as usual; other threads are not affected and pay one
    thread-local test.

    Counts are per thread: the audio thread reads its own before and after a callback. */
namespace audio_thread_probe
{
    struct Counts
    {
        long locks = 0;     // blocking lock calls (taken at once or not)
        long waits = 0;     // lock calls that found the lock held, and every sleep, wait or yield
        long allocations = 0;   // malloc and its kin, and free
    };

    /** Looks the real functions up; call before any thread is armed. */
    void initialise();

    /** Arms the calling thread (its counts start counting). */
    void arm();

    /** The calling thread's counts so far. */
    Counts counts() noexcept;
}
