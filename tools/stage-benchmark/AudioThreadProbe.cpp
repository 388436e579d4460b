/*
 * Replaces the process's allocation, lock, wait and sleep calls with versions that count what an
 * armed thread does, so a benchmark can show whether its audio thread allocates, locks or blocks.
 * Each replacement forwards to the real function. Memory calls go straight to glibc's internal
 * entry points. Lock and wait calls go to pointers that dlsym looks up once into a function-local
 * static. All counters and the armed flag are thread_local, so arm() and counts() affect only the
 * calling thread. Calling initialise() before arm() makes the lookup happen while no thread is
 * counting.
 */
#include "AudioThreadProbe.h"

#include <cerrno>
#include <cstddef>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

namespace
{
    // Set only by arm(); nothing here clears it, so a thread counts from arming until it ends.
    thread_local bool armed = false;
    // Per-thread totals that nothing here resets, so a caller takes differences between two
    // counts() calls.
    thread_local long locks = 0, waits = 0, allocations = 0;

    // RTLD_NEXT returns the next definition after this object in lookup order, which is the
    // library's own function that the replacements below hide.
    template <typename Function>
    Function real (const char* name)
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    // Each pointer is resolved once, when the struct is constructed.
    struct RealFunctions
    {
        int (*mutexLock) (pthread_mutex_t*) = real<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
        int (*mutexTryLock) (pthread_mutex_t*) = real<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
        int (*readLock) (pthread_rwlock_t*) = real<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
        int (*writeLock) (pthread_rwlock_t*) = real<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
        int (*condWait) (pthread_cond_t*, pthread_mutex_t*) = real<int (*) (pthread_cond_t*, pthread_mutex_t*)> ("pthread_cond_wait");
        int (*condTimedWait) (pthread_cond_t*, pthread_mutex_t*, const timespec*)
            = real<int (*) (pthread_cond_t*, pthread_mutex_t*, const timespec*)> ("pthread_cond_timedwait");
        int (*semWait) (sem_t*) = real<int (*) (sem_t*)> ("sem_wait");
        int (*nanosleepFunction) (const timespec*, timespec*) = real<int (*) (const timespec*, timespec*)> ("nanosleep");
        int (*clockNanosleep) (clockid_t, int, const timespec*, timespec*)
            = real<int (*) (clockid_t, int, const timespec*, timespec*)> ("clock_nanosleep");
        int (*yield)() = real<int (*)()> ("sched_yield");
    };

    // Constructed on first use, and only once even if several threads get here together.
    RealFunctions& functions()
    {
        static RealFunctions f;
        return f;
    }

    void countWait() noexcept
    {
        if (armed)
            ++waits;
    }
}

namespace audio_thread_probe
{
    // Forces the dlsym lookups now, so they are not counted on an armed thread.
    void initialise()         { (void) functions(); }
    void arm()                { armed = true; }
    // Returns only the calling thread's counters.
    Counts counts() noexcept  { return { locks, waits, allocations }; }
}

extern "C"
{
    // glibc's own entry points, so the replacements need no lookup for memory.
    void* __libc_malloc (size_t);
    // The replacements forward to these and not to dlsym lookups, since dlsym can itself allocate
    // and would re-enter malloc.
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)                          { if (armed) ++allocations; return __libc_malloc (size); }
    void* calloc (size_t n, size_t size)                { if (armed) ++allocations; return __libc_calloc (n, size); }
    void* realloc (void* p, size_t size)                { if (armed) ++allocations; return __libc_realloc (p, size); }
    void* memalign (size_t alignment, size_t size)      { if (armed) ++allocations; return __libc_memalign (alignment, size); }
    // Forwards to the memalign entry point, as there is no separate glibc entry declared for
    // aligned_alloc.
    void* aligned_alloc (size_t alignment, size_t size) { if (armed) ++allocations; return __libc_memalign (alignment, size); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        if (armed)
            ++allocations;

        *result = __libc_memalign (alignment, size);
        // Reports failure as a return code, the way posix_memalign is specified, not through
        // errno.
        return *result != nullptr ? 0 : ENOMEM;
    }

    // A free also adds to allocations, so one malloc followed by its free adds 2. Freeing a null
    // pointer adds nothing.
    void free (void* p)
    {
        if (armed && p != nullptr)
            ++allocations;

        __libc_free (p);
    }

    // Unarmed threads lock directly. An armed thread counts every lock, and counts a wait only
    // when the lock is already held.
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        if (! armed)
            return functions().mutexLock (m);

        ++locks;

        // A lock that is free costs a locked instruction; one that is held makes the audio
        // thread wait for whoever holds it.
        if (functions().mutexTryLock (m) == 0)
            return 0;

        // The trylock failed, so the blocking lock that follows may make the thread wait.
        ++waits;
        return functions().mutexLock (m);
    }

    // Read and write locks count as locks but never as waits, because their contention is not
    // probed.
    int pthread_rwlock_rdlock (pthread_rwlock_t* l)  { if (armed) ++locks; return functions().readLock (l); }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l)  { if (armed) ++locks; return functions().writeLock (l); }
    // Condition, semaphore, sleep and yield calls each count as a wait on an armed thread, whether
    // or not they actually block.
    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { countWait(); return functions().condWait (c, m); }
    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) { countWait(); return functions().condTimedWait (c, m, t); }
    int sem_wait (sem_t* s)                          { countWait(); return functions().semWait (s); }
    int nanosleep (const timespec* a, timespec* b)   { countWait(); return functions().nanosleepFunction (a, b); }
    int clock_nanosleep (clockid_t c, int f, const timespec* a, timespec* b) { countWait(); return functions().clockNanosleep (c, f, a, b); }
    int sched_yield()                                { countWait(); return functions().yield(); }
}
