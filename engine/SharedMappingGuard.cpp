/*
 * Implements the process-wide SIGBUS guard. registerMapping installs onBusError once and claims a
 * registry entry. onBusError matches the faulting address against each entry in force and covers a
 * matched mapping with anonymous zero pages. passOn hands any other SIGBUS to the action that was
 * installed before. An entry is in force only while its begin is nonzero, so the handler reads
 * nothing but atomics.
 */
#include "engine/SharedMappingGuard.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>

namespace
{
    // One guarded mapping, held in atomics because the handler reads it from whichever thread
    // faulted.
    struct Registration
    {
        std::atomic<bool> used { false };
        std::atomic<std::uintptr_t> begin { 0 };   // 0 while the entry is not in force
        std::atomic<size_t> length { 0 };
        std::atomic<bool> broken { false };
    };

    static_assert (std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free
                       && std::atomic<bool>::is_always_lock_free,
                   "the signal handler may only touch lock-free atomics");

    Registration registry[SharedMappingGuard::capacity];

    struct sigaction previousAction {};
    std::once_flag installOnce;
    std::atomic<bool> installed { false };

    void passOn (int signal, siginfo_t* info, void* context) noexcept
    {
        if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr)
        {
            previousAction.sa_sigaction (signal, info, context);
            return;
        }

        if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN
            && previousAction.sa_handler != nullptr)
        {
            previousAction.sa_handler (signal);
            return;
        }

        // The default action. A fault re-executes the access on return and ends the process
        // there, with the real faulting context; a signal somebody sent is raised again.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset (&fallback.sa_mask);
        sigaction (SIGBUS, &fallback, nullptr);

        // A positive si_code is a fault the kernel reported, so returning re-runs the access under
        // the default action; a zero or negative code came from a sender and needs the signal
        // raised again.
        if (info == nullptr || info->si_code <= 0)
            raise (SIGBUS);
    }

    void onBusError (int signal, siginfo_t* info, void* context)
    {
        const auto address = info != nullptr ? reinterpret_cast<std::uintptr_t> (info->si_addr) : 0;

        for (auto& entry : registry)
        {
            const auto begin = entry.begin.load (std::memory_order_acquire);
            const auto length = entry.length.load (std::memory_order_acquire);

            // Unsigned offset test: with begin 4096 and length 8192, address 12287 gives offset
            // 8191 and matches, while 12288 gives 8192 and is skipped; an address below begin is
            // skipped before the subtraction.
            if (begin == 0 || address < begin || address - begin >= length)
                continue;

            // Zero pages over the whole mapping: the faulting access and every later one read
            // zeros, which the reader takes for an inactive channel.
            void* replaced = mmap (reinterpret_cast<void*> (begin), length, PROT_READ | PROT_WRITE,
                                   MAP_FIXED | MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
            entry.broken.store (true, std::memory_order_release);

            // broken is set even when mmap fails, and that failure falls through to the previous
            // action.
            if (replaced != MAP_FAILED)
                return;

            break;
        }

        passOn (signal, info, context);
    }

    void install() noexcept
    {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset (&action.sa_mask);

        if (sigaction (SIGBUS, &action, &previousAction) == 0)
            installed.store (true);
    }
}

int SharedMappingGuard::registerMapping (void* address, size_t length) noexcept
{
    if (address == nullptr || length == 0)
        return -1;

    std::call_once (installOnce, install);

    if (! installed.load())
        return -1;

    for (int i = 0; i < capacity; ++i)
    {
        auto& entry = registry[i];
        bool expected = false;

        if (! entry.used.compare_exchange_strong (expected, true))
            continue;

        entry.broken.store (false);
        entry.length.store (length, std::memory_order_release);
        // length is stored before begin, so once the handler's acquire load sees a nonzero begin
        // it also sees this length.
        entry.begin.store (reinterpret_cast<std::uintptr_t> (address), std::memory_order_release);
        return i;
    }

    return -1;
}

void SharedMappingGuard::unregisterMapping (int index) noexcept
{
    if (index < 0 || index >= capacity)
        return;

    auto& entry = registry[index];
    // begin goes to 0 first, so the handler stops matching before length is zeroed; used is
    // released last, so no new registration claims the entry while it is still in force.
    entry.begin.store (0, std::memory_order_release);
    entry.length.store (0, std::memory_order_release);
    entry.used.store (false, std::memory_order_release);
}

bool SharedMappingGuard::isBroken (int index) noexcept
{
    return index >= 0 && index < capacity && registry[index].broken.load (std::memory_order_acquire);
}
