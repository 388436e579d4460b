#pragma once

#include "engine/EngineLimits.h"
#include <juce_core/juce_core.h>
#include <cstdint>
#include <functional>

/** The wait routine behind a preparation: given a host reply with waiting instructions
    ("waitSlots", "waitTimeoutMs", "waitSettleMs"), waits until every listed engine slot has
    applied its preset, then lets the plug-ins settle.

    The owner of the bridge server installs an instance as the server's finishCallback. It never
    touches the engine directly: the owner hands in an AppliedPresetReader that returns a slot's
    applied-preset record (the engine's appliedGenerationOf and programOf for that slot), e.g.

        PreparedSlotWait ([&engine] (int slotIndex)
        {
            return PreparedSlotWait::AppliedPreset { engine.appliedGenerationOf (slotIndex / 2, slotIndex % 2),
                                                     engine.programOf (slotIndex / 2, slotIndex % 2) };
        })

    The reader is called from the server thread and from preparation workers, never the message
    thread, and must not lock: lock-free queries only. It loads the generation before the
    program: the engine stores a slot's program before its generation, so a reader that sees a
    new generation also sees that preset's program (the other order could pair a new generation
    with the old program and fail the wait for a preset that did arrive). */
class PreparedSlotWait
{
public:
    static constexpr int maximumSettleMs = 250;
    static constexpr int defaultSettleMs = 250;

    /** What the engine last finished applying to a slot. */
    struct AppliedPreset
    {
        std::uint64_t generation = 0;
        int program = 0;
    };

    /** Returns the applied-preset record of engine slot index 0 to 5 (rack * 2 + slot). */
    using AppliedPresetReader = std::function<AppliedPreset (int slotIndex)>;

    /** Time as the wait sees it; tests drive it by hand. */
    struct Clock
    {
        std::function<double()> nowMs;          ///< a monotonic millisecond counter
        std::function<void (int)> sleepMs;      ///< pauses the calling thread
    };

    static Clock systemClock();

    explicit PreparedSlotWait (AppliedPresetReader reader, Clock clock = systemClock());

    /** The finishCallback: true when every slot of reply["waitSlots"] applied its preset and the
        settle time passed without shouldStop turning true. Returns false at once for a missing or
        empty list, a slot overtaken by a newer preset or a program mismatch; false when the
        timeout passes first or shouldStop turns true (checked every millisecond). */
    bool operator() (const juce::var& reply, const std::function<bool()>& shouldStop) const;

    enum class SlotState { satisfied, waiting, failed };

    /** One "waitSlots" entry against the engine's record. An entry names a slot when "slot" is
        0 or 1 and "rack" is 0 to 2; one that names none is satisfied only with generation and
        program both 0, fails with generation 0 and another program, and never completes with a
        generation. For a slot: an applied generation above the entry's fails (overtaken), below
        it waits, equal to it is satisfied when the programs match and fails otherwise. */
    static SlotState evaluate (const juce::var& entry, const AppliedPresetReader& reader);

    /** The "waitSlots" entry a command answers for a preset it queued: the engine slot and the
        program and generation it waits for. */
    static juce::var waitSlot (int rack, int slot, int program, std::uint64_t generation);

    /** Engine slot index of an entry, or -1 when it names none. */
    static int slotIndexOf (const juce::var& entry) noexcept;

    /** "waitSettleMs" (default 250) clamped to 0 to 250. */
    static int settleMilliseconds (const juce::var& reply) noexcept;

    /** The re-check the host's "finishPreparation" starts with: ready stays true only while
        every entry's slot shows exactly its generation and program (an entry without a slot only
        with both 0). Reads each slot once; no waiting. */
    static bool stillReady (const juce::var& waitSlots, bool ready, const AppliedPresetReader& reader);

private:
    AppliedPresetReader readApplied;
    Clock clock;
};
