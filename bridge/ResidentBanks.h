#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <cstdint>

/** The song banks Velunor keeps resident on the plug-in slots: the loaded bank the current song
    plays from, and the staged bank, the next song's presets prepared on silent slots.

    A bank holds up to four presets (bank slots 0 to 3, shown as A to D), each already applied
    to a physical plug-in slot of its own, so that changing preset inside a song is only a
    crossfade. Revisions count every clear, so a reply that carried a revision can later be
    matched against the current one; leases are Velunor's tokens for one staging attempt.

    Message-thread data: the controller owns one instance, the bridge commands use it under the
    message-manager lock. The controller calls clearLoadedBank whenever the plug-ins of a rack
    change (loading, unloading or removing a rack), because the slots the banks rely on are gone.
    Clearing never touches the engine: presets already applied stay in their slots. */
class ResidentBanks
{
public:
    static constexpr int numBankSlots = 4;

    /** One bank preset placed on a physical slot. */
    struct LoadedBankSlot
    {
        int rack = -1;            ///< rack of the physical slot, -1 when unassigned
        int slot = -1;            ///< 0 = A, 1 = B, -1 when unassigned
        int program = 0;          ///< 1 to 128, 0 when unassigned
        juce::String targetId;    ///< the rack the preset was meant for, as Velunor sent it

        /** Placed on a slot with a program: reported "ready" and usable. */
        bool isAssigned() const noexcept { return rack >= 0 && slot >= 0 && program > 0; }
    };

    using Bank = std::array<LoadedBankSlot, numBankSlots>;

    /** The letter Velunor's user sees for bank slot 0 to 3. */
    static juce::String bankSlotLetter (int bankSlot);

    /** Forgets the staged bank; its revision advances. */
    void clearStagedBank();

    /** Forgets the loaded bank and the staged bank; both revisions advance. */
    void clearLoadedBank();

    // The loaded bank ("bankSlots" in the status document).
    Bank loadedBank;
    juce::String bankId;
    juce::int64 bankRevision = 0;
    int activeBankSlot = -1;
    bool bankReady = false;
    juce::String bankLease;

    // The staged bank.
    Bank stagedBank;
    std::array<std::uint64_t, numBankSlots> stagedGenerations {};
    juce::String stagedBankId;
    juce::String stagedBankLease;
    juce::int64 stagedBankRevision = 0;
    bool stagedBankReady = false;
};
