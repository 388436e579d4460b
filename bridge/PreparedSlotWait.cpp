/*
 * Decides when presets a host command queued have really reached their engine slots. Each
 * "waitSlots" entry is parsed by readEntry and judged by evaluate against the AppliedPresetReader.
 * operator() repeats that pass every millisecond until all entries are satisfied, one fails, the
 * timeout passes or shouldStop turns true, and then sleeps out the settle time. stillReady applies
 * a stricter exact-match test once, without waiting, and waitSlot builds the entries the other
 * functions read.
 */
#include "bridge/PreparedSlotWait.h"

#include "engine/EngineLimits.h"
#include "bridge/BridgeProtocol.h"

namespace
{
    // The parsed form of one entry; slotIndex is -1 when rack or slot is missing or out of range.
    struct Entry
    {
        int slotIndex;
        std::uint64_t generation;
        int program;
    };

    // A missing generation or program reads as 0, so an entry without them is judged as one
    // waiting for no preset.
    Entry readEntry (const juce::var& entry) noexcept
    {
        return { PreparedSlotWait::slotIndexOf (entry),
                 static_cast<std::uint64_t> (BridgeProtocol::readInteger (entry.getProperty ("generation", 0), 0)),
                 BridgeProtocol::readInt (entry.getProperty ("program", 0), 0) };
    }
}

PreparedSlotWait::Clock PreparedSlotWait::systemClock()
{
    return { [] { return juce::Time::getMillisecondCounterHiRes(); },
             [] (int ms) { juce::Thread::sleep (ms); } };
}

PreparedSlotWait::PreparedSlotWait (AppliedPresetReader reader, Clock clockToUse)
    : readApplied (std::move (reader)), clock (std::move (clockToUse))
{
}

juce::var PreparedSlotWait::waitSlot (int rack, int slot, int program, std::uint64_t generation)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("rack", rack);
    entry->setProperty ("slot", slot);
    entry->setProperty ("program", program);
    // Stored as juce::int64 because var holds signed integers; readEntry casts it back to
    // std::uint64_t.
    entry->setProperty ("generation", (juce::int64) generation);
    return entry;
}

int PreparedSlotWait::slotIndexOf (const juce::var& entry) noexcept
{
    // A missing member reads as -1, which isSlot rejects, so such an entry names no slot.
    const auto rack = BridgeProtocol::readInt (entry.getProperty ("rack", -1), -1);
    const auto slot = BridgeProtocol::readInt (entry.getProperty ("slot", -1), -1);

    return brennic::isSlot (rack, slot) ? brennic::slotIndex (rack, slot) : -1;
}

int PreparedSlotWait::settleMilliseconds (const juce::var& reply) noexcept
{
    const auto requested = BridgeProtocol::readMilliseconds (reply.getProperty ("waitSettleMs", defaultSettleMs),
                                                             defaultSettleMs);
    // Example: a waitSettleMs of 400 gives 250, and -10 gives 0.
    return static_cast<int> (juce::jlimit (0.0, static_cast<double> (maximumSettleMs), requested));
}

PreparedSlotWait::SlotState PreparedSlotWait::evaluate (const juce::var& entry, const AppliedPresetReader& reader)
{
    const auto e = readEntry (entry);

    if (e.slotIndex < 0)
    {
        if (e.generation != 0)
            return SlotState::waiting;   // a preset on no slot can never arrive: only the timeout ends it

        return e.program == 0 ? SlotState::satisfied : SlotState::failed;
    }

    const auto applied = reader (e.slotIndex);

    if (applied.generation > e.generation)
        return SlotState::failed;        // a newer preset went to the slot meanwhile

    if (applied.generation < e.generation)
        return SlotState::waiting;

    // Same generation means the slot took exactly this request, so only the program decides; a
    // mismatch cannot change by waiting.
    return applied.program == e.program ? SlotState::satisfied : SlotState::failed;
}

bool PreparedSlotWait::operator() (const juce::var& reply, const std::function<bool()>& shouldStop) const
{
    const auto stopRequested = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };

    const auto waitSlots = reply.getProperty ("waitSlots", juce::var());
    const auto* entries = waitSlots.getArray();

    if (entries == nullptr || entries->isEmpty())
        return false;

    // With no waitTimeoutMs the deadline is now, so the loop makes one full pass and gives up if
    // any slot is still waiting.
    const auto deadline = clock.nowMs() + BridgeProtocol::readMilliseconds (reply.getProperty ("waitTimeoutMs", 0), 0.0);

    for (;;)
    {
        if (stopRequested())
            return false;

        bool allSatisfied = true;

        // Every entry is read again on each pass, and one failed entry ends the wait at once even
        // while others are still waiting.
        for (const auto& entry : *entries)
        {
            const auto state = evaluate (entry, readApplied);

            if (state == SlotState::failed)
                return false;

            if (state == SlotState::waiting)
                allSatisfied = false;
        }

        if (allSatisfied)
            break;

        if (clock.nowMs() >= deadline)
            return false;

        clock.sleepMs (1);
    }

    // The plug-ins got their program changes; give them a moment to finish switching before
    // the host reports the preset ready. The slots are not examined again here: the host's
    // completion re-checks them.
    const auto settleEnd = clock.nowMs() + settleMilliseconds (reply);

    while (clock.nowMs() < settleEnd)
    {
        if (stopRequested())
            return false;

        clock.sleepMs (1);
    }

    // Stop is checked once more after the settle, so a stop that arrives during the last sleep
    // still fails the wait.
    return ! stopRequested();
}

bool PreparedSlotWait::stillReady (const juce::var& waitSlots, bool ready, const AppliedPresetReader& reader)
{
    if (const auto* entries = waitSlots.getArray())
    {
        for (const auto& entry : *entries)
        {
            // Once ready is false the remaining entries are not read; a false ready passed in, or
            // a missing array, returns ready unchanged.
            if (! ready)
                break;

            const auto e = readEntry (entry);

            if (e.slotIndex < 0)
            {
                // Unlike evaluate, an entry without a slot is never pending here: any nonzero
                // generation makes it not ready.
                ready = e.generation == 0 && e.program == 0;
            }
            else
            {
                const auto applied = reader (e.slotIndex);
                // Only exact equality keeps ready, so a slot overtaken by a newer preset since the
                // wait ended turns the reply not ready.
                ready = applied.generation == e.generation && applied.program == e.program;
            }
        }
    }

    return ready;
}
