#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

/** A rack's A/B switch that waits for its program change to be applied.

    A program change from a foot controller goes to the rack's silent slot; the crossfade to that
    slot may only start once the plug-in has taken the program (and had a moment to settle),
    otherwise the performer would hear the old sound fade into itself. The MIDI input thread
    records the request here (publish) and the 100 ms timer completes it (tryClaim).

    One writer (the MIDI thread) and one consumer (the message thread). The writer clears the
    generation first and publishes it last, and the consumer claims the record with a
    compare-and-swap on the generation it read, so a record rewritten meanwhile is never claimed
    with mixed fields. The other fields are atomics only so that a torn read is impossible; their
    order is carried by the generation. */
struct PendingSwitch
{
    /** Generation of the queued preset; 0 = nothing pending. */
    std::atomic<std::uint64_t> generation { 0 };
    /** Slot receiving the program, 0 = A, 1 = B. */
    std::atomic<int> slot { 0 };
    /** Hi-resolution clock in ms when the message arrived. */
    std::atomic<double> receivedMs { 0.0 };
    /** Program 1..128. */
    std::atomic<int> program { 0 };

    /** MIDI thread: replaces whatever was pending with a new request. */
    void publish (std::uint64_t newGeneration, int newSlot, int newProgram, double nowMs) noexcept;

    enum class Outcome
    {
        nothing,      ///< no request pending
        superseded,   ///< the slot already applied a later preset (queued elsewhere); record cleared
        waiting,      ///< not applied yet, too early, or a newer request arrived meanwhile
        claimed       ///< the request is this caller's: switch to slot now
    };

    struct Claim
    {
        Outcome outcome = Outcome::nothing;
        int slot = 0;
        int program = 0;
    };

    /** Message thread. appliedGeneration (slot) gives the generation that slot of the rack last
        applied. A request is claimed once its slot applied exactly its generation and at least
        minimumDelayMs passed since it arrived. */
    Claim tryClaim (const std::function<std::uint64_t (int slot)>& appliedGeneration,
                    double nowMs, double minimumDelayMs) noexcept;
};
