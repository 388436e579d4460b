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

    The state changes only through the transitions below, so a revision cannot be skipped and a
    bank cannot be half replaced.

    Message-thread data: the controller owns one instance, the bridge commands use it under the
    message-manager lock. The controller calls clearLoadedBank whenever the plug-ins of a rack
    change (loading, unloading or removing a rack), because the slots the banks rely on are gone.
    Clearing never touches the engine: presets already applied stay in their slots. */
class ResidentBanks
{
public:
    static constexpr int numBankSlots = 4;
    /** The banks that can be resident at once: the loaded one and the staged one. */
    static constexpr int residentBankLimit = 2;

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
    using Generations = std::array<std::uint64_t, numBankSlots>;

    /** The letter Velunor's user sees for bank slot 0 to 3. */
    static juce::String bankSlotLetter (int bankSlot);

    //==============================================================================
    /** Forgets the staged bank; its revision advances. */
    void clearStagedBank();

    /** Forgets the loaded bank and the staged bank; both revisions advance. */
    void clearLoadedBank();

    /** A bank load begins: both banks are forgotten, and the new loaded bank has its identifier
        but no presets yet and is not ready. */
    void bankLoadStarted (const juce::String& bankId);

    /** The presets of the bank being loaded were handed to the engine on these slots; the bank
        is not ready until bankLoadFinished says so. */
    void bankLoadPlaced (const Bank& bank);

    /** The engine applied the loaded bank's presets (ready) or did not in time. */
    void bankLoadFinished (bool ready);

    /** A new staged bank replaces the old one (whose revision advances): its presets were handed
        to the engine with these generations, and it is not ready yet. */
    void bankStaged (const juce::String& bankId, const juce::String& leaseId, const Bank& bank,
                     const Generations& generations);

    /** The engine applied the staged bank's presets (ready) or did not in time. */
    void stagedBankFinished (bool ready);

    /** The staged bank becomes the loaded bank, ready and with no slot active; the loaded
        revision advances, and the staged bank is cleared. */
    void adoptStagedBank();

    /** The loaded bank's slot 0 to 3 is the one sounding now. */
    void activateBankSlot (int bankSlot);

    //==============================================================================
    // The loaded bank ("bankSlots" in the status document).
    const Bank& getLoadedBank() const noexcept              { return loadedBank; }
    const juce::String& getBankId() const noexcept          { return bankId; }
    juce::int64 getBankRevision() const noexcept            { return bankRevision; }
    int getActiveBankSlot() const noexcept                  { return activeBankSlot; }
    bool isBankReady() const noexcept                       { return bankReady; }
    const juce::String& getBankLease() const noexcept       { return bankLease; }

    // The staged bank.
    const Bank& getStagedBank() const noexcept              { return stagedBank; }
    const Generations& getStagedGenerations() const noexcept { return stagedGenerations; }
    const juce::String& getStagedBankId() const noexcept    { return stagedBankId; }
    const juce::String& getStagedBankLease() const noexcept { return stagedBankLease; }
    juce::int64 getStagedBankRevision() const noexcept      { return stagedBankRevision; }
    bool isStagedBankReady() const noexcept                 { return stagedBankReady; }

private:
    Bank loadedBank;
    juce::String bankId;
    juce::int64 bankRevision = 0;
    int activeBankSlot = -1;
    bool bankReady = false;
    juce::String bankLease;

    Bank stagedBank;
    Generations stagedGenerations {};
    juce::String stagedBankId;
    juce::String stagedBankLease;
    juce::int64 stagedBankRevision = 0;
    bool stagedBankReady = false;
};
