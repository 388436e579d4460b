/*
 * Implements a single-writer publish and a compare-and-swap claim of one pending switch, with the
 * generation field guarding the other fields.
 */
#include "host/PendingSwitch.h"

void PendingSwitch::publish (std::uint64_t newGeneration, int newSlot, int newProgram, double nowMs) noexcept
{
    // Zeroing first means a claim that already read the old generation fails its compare-and-swap
    // once the fields change.
    generation.store (0, std::memory_order_release);
    slot.store (newSlot, std::memory_order_relaxed);
    program.store (newProgram, std::memory_order_relaxed);
    receivedMs.store (nowMs, std::memory_order_relaxed);
    generation.store (newGeneration, std::memory_order_release);
}

PendingSwitch::Claim PendingSwitch::tryClaim (const std::function<std::uint64_t (int)>& appliedGeneration,
                                              double nowMs, double minimumDelayMs) noexcept
{
    auto expected = generation.load (std::memory_order_acquire);

    if (expected == 0)
        return {};

    const int targetSlot = slot.load (std::memory_order_relaxed);
    const int targetProgram = program.load (std::memory_order_relaxed);
    const double arrived = receivedMs.load (std::memory_order_relaxed);
    const auto done = appliedGeneration (targetSlot);

    if (done > expected)
    {
        // The result is not checked: if a new request replaced the record meanwhile, the swap
        // fails and the new request stays.
        generation.compare_exchange_strong (expected, 0, std::memory_order_acq_rel);
        return { Outcome::superseded, targetSlot, targetProgram };
    }

    if (done != expected || nowMs - arrived < minimumDelayMs)
        return { Outcome::waiting, targetSlot, targetProgram };

    // Fails when publish ran since the load above.
    if (! generation.compare_exchange_strong (expected, 0, std::memory_order_acq_rel))
        return { Outcome::waiting, targetSlot, targetProgram };

    return { Outcome::claimed, targetSlot, targetProgram };
}
