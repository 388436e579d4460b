/*
 * Counts real-time rule breaks on threads that arm themselves. It does this by replacing the
 * malloc family, free, mutex and rwlock locks, condition and semaphore waits, sleeps and
 * sched_yield with versions that count the call and then forward to the real function. Per-thread
 * flags pick the bucket: an armed thread counts into counts() and prints a backtrace for the first
 * three violations. Inside a ForeignCode scope the same calls go to foreignCounts() without a
 * report. Allocation forwards straight to glibc's internal entry points, and the other functions
 * are looked up once with dlsym into a static table. Builds with ThreadSanitizer compile none of
 * the replacements, and available() reports false.
 */
#include "RealtimeProbe.h"

#if defined(__SANITIZE_THREAD__)
 // ThreadSanitizer replaces these same functions itself, so the probe is switched off in such
 // builds.
 #define BRENNIC_REALTIME_PROBE 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define BRENNIC_REALTIME_PROBE 0
 #endif
#endif

#ifndef BRENNIC_REALTIME_PROBE
 #define BRENNIC_REALTIME_PROBE 1
#endif

#if BRENNIC_REALTIME_PROBE
 #include <dlfcn.h>
 #include <pthread.h>
 #include <semaphore.h>
 #include <time.h>
 #include <sched.h>
 #include <cstdlib>
#endif

#include <execinfo.h>
#include <unistd.h>

namespace realtime_probe
{
    namespace
    {
        // Thread-local, so arming watches only the calling thread while other threads allocate and
        // lock freely.
        thread_local bool armed = false;
        // Holds the armed state saved by ForeignCode while its scope is open.
        thread_local bool foreign = false;
        Counts globalCounts, foreignGlobalCounts;
        std::atomic<int> reported { 0 };
        std::atomic<bool> tracing { true };

        // The first few violations print where they happened (disarmed meanwhile, since
        // printing allocates), so a failure says which code broke the rule.
        void reportViolation()
        {
            // fetch_add returns the old count, so calls 0, 1 and 2 print and later ones return.
            // With tracing off, reported is not advanced, but the violation is still counted by
            // the caller.
            if (! tracing.load() || reported.fetch_add (1) >= 3)
                return;

            // Backtracing and printing may allocate, so the thread is disarmed meanwhile;
            // otherwise the report would count and report itself. Output goes through write to
            // descriptor 2 to avoid stdio buffering.
            armed = false;
            void* frames[32];
            const int n = backtrace (frames, 32);
            static const char header[] = "--- audio-thread violation at:\n";
            (void) ! write (2, header, sizeof (header) - 1);
            backtrace_symbols_fd (frames, n, 2);
            armed = true;
        }
    }

    Counts& counts() { return globalCounts; }
    // Affects only the calling thread.
    void arm (bool shouldBeArmed) { armed = shouldBeArmed; }
    bool available() { return BRENNIC_REALTIME_PROBE != 0; }

    Counts& foreignCounts() { return foreignGlobalCounts; }
    void setTracing (bool shouldTrace) { tracing.store (shouldTrace); }

    // Moves the armed state aside so calls made inside the scope land in the foreign counters; the
    // destructor moves it back.
    ForeignCode::ForeignCode()  { foreign = armed; armed = false; }
    ForeignCode::~ForeignCode() { armed = foreign; foreign = false; }

    // An armed thread counts a violation and reports it, a thread inside ForeignCode counts a
    // foreign call, and any other thread counts nothing. Relaxed ordering is enough because only
    // the totals are read.
    static inline void count (std::atomic<long>& counter, std::atomic<long>& foreignCounter)
    {
        if (armed)
        {
            counter.fetch_add (1, std::memory_order_relaxed);
            reportViolation();
        }
        else if (foreign)
        {
            foreignCounter.fetch_add (1, std::memory_order_relaxed);
        }
    }

    // Called from the interposers below (outside the namespace).
    void countAllocation() { count (globalCounts.allocations, foreignGlobalCounts.allocations); }
    void countFree()       { count (globalCounts.frees, foreignGlobalCounts.frees); }
    void countLock()       { count (globalCounts.locks, foreignGlobalCounts.locks); }
    void countWait()       { count (globalCounts.waits, foreignGlobalCounts.waits); }
}

#if BRENNIC_REALTIME_PROBE

extern "C"
{
    // glibc's own entry points, so the replacements need no lookup for memory.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    // RTLD_NEXT finds the next definition after this library's own, so a replacement forwards to
    // libc instead of calling itself.
    template <typename Function>
    Function real (const char* name)
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    using MutexFunction = int (*) (pthread_mutex_t*);
    using TimedMutexFunction = int (*) (pthread_mutex_t*, const struct timespec*);
    using CondWaitFunction = int (*) (pthread_cond_t*, pthread_mutex_t*);
    using CondTimedWaitFunction = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    using SemFunction = int (*) (sem_t*);
    using NanosleepFunction = int (*) (const struct timespec*, struct timespec*);
    using ClockNanosleepFunction = int (*) (clockid_t, int, const struct timespec*, struct timespec*);
    using YieldFunction = int (*)();
    using RwFunction = int (*) (pthread_rwlock_t*);

    struct RealFunctions
    {
        MutexFunction mutexLock = real<MutexFunction> ("pthread_mutex_lock");
        TimedMutexFunction mutexTimedLock = real<TimedMutexFunction> ("pthread_mutex_timedlock");
        CondWaitFunction condWait = real<CondWaitFunction> ("pthread_cond_wait");
        CondTimedWaitFunction condTimedWait = real<CondTimedWaitFunction> ("pthread_cond_timedwait");
        SemFunction semWait = real<SemFunction> ("sem_wait");
        NanosleepFunction nanosleepFunction = real<NanosleepFunction> ("nanosleep");
        ClockNanosleepFunction clockNanosleep = real<ClockNanosleepFunction> ("clock_nanosleep");
        YieldFunction yield = real<YieldFunction> ("sched_yield");
        RwFunction readLock = real<RwFunction> ("pthread_rwlock_rdlock");
        RwFunction writeLock = real<RwFunction> ("pthread_rwlock_wrlock");
    };

    // A function-local static, so the lookups run once, on the first call.
    RealFunctions& functions()
    {
        static RealFunctions f;
        return f;
    }
}

namespace realtime_probe
{
    void countAllocation();
    void countFree();
    void countLock();
    void countWait();

    // Forces the lookups to happen now, before any thread is armed, rather than inside the first
    // counted call.
    void initialise() { (void) functions(); }
}

extern "C"
{
    // Forwards to __libc_malloc directly rather than through dlsym, since dlsym itself may
    // allocate and would recurse.
    void* malloc (size_t size)                      { realtime_probe::countAllocation(); return __libc_malloc (size); }
    void* calloc (size_t n, size_t size)            { realtime_probe::countAllocation(); return __libc_calloc (n, size); }
    void* realloc (void* p, size_t size)            { realtime_probe::countAllocation(); return __libc_realloc (p, size); }
    void* memalign (size_t alignment, size_t size)  { realtime_probe::countAllocation(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { realtime_probe::countAllocation(); return __libc_memalign (alignment, size); }

    // Counted like the other allocators; it returns 0 when memory came back and a nonzero code
    // when the result is null.
    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        realtime_probe::countAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12;
    }

    void free (void* p)
    {
        // free of a null pointer does nothing, so it is not counted as a free.
        if (p != nullptr)
            realtime_probe::countFree();

        __libc_free (p);
    }

    // Counted before forwarding, so every lock is recorded whether it is contended or not.
    int pthread_mutex_lock (pthread_mutex_t* m)     { realtime_probe::countLock(); return functions().mutexLock (m); }
    int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t) { realtime_probe::countLock(); return functions().mutexTimedLock (m, t); }
    int pthread_rwlock_rdlock (pthread_rwlock_t* l) { realtime_probe::countLock(); return functions().readLock (l); }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l) { realtime_probe::countLock(); return functions().writeLock (l); }
    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { realtime_probe::countWait(); return functions().condWait (c, m); }
    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) { realtime_probe::countWait(); return functions().condTimedWait (c, m, t); }
    int sem_wait (sem_t* s)                         { realtime_probe::countWait(); return functions().semWait (s); }
    // Sleeps and yields are counted as waits, because they give up the thread just as blocking
    // would.
    int nanosleep (const struct timespec* a, struct timespec* b) { realtime_probe::countWait(); return functions().nanosleepFunction (a, b); }
    int clock_nanosleep (clockid_t c, int f, const struct timespec* a, struct timespec* b) { realtime_probe::countWait(); return functions().clockNanosleep (c, f, a, b); }
    int sched_yield()                               { realtime_probe::countWait(); return functions().yield(); }
}

// operator new and delete of libstdc++ go through malloc and free, so they are counted there.

#else

namespace realtime_probe
{
    // With the probe compiled out there is nothing to resolve ahead of time.
    void initialise() {}
}

#endif
