/*
 * Implements the transitions of the loaded and staged banks; each one resets or copies whole banks
 * and advances the matching revision, so a reply carrying an older revision no longer matches.
 */
#include "bridge/ResidentBanks.h"

juce::String ResidentBanks::bankSlotLetter (int bankSlot)
{
    // Out-of-range slots are clamped: 7 shows as D and -1 as A.
    return juce::String::charToString ((juce::juce_wchar) ('A' + juce::jlimit (0, numBankSlots - 1, bankSlot)));
}

void ResidentBanks::clearStagedBank()
{
    ++stagedBankRevision;
    stagedBank.fill (LoadedBankSlot());
    stagedGenerations.fill (0);
    stagedBankId = {};
    stagedBankLease = {};
    stagedBankReady = false;
}

void ResidentBanks::clearLoadedBank()
{
    // Clearing the staged bank first means its revision advances along with the loaded one.
    clearStagedBank();
    bankLease = {};
    ++bankRevision;
    loadedBank.fill (LoadedBankSlot());
    bankId = {};
    activeBankSlot = -1;
    bankReady = false;
}

void ResidentBanks::bankLoadStarted (const juce::String& newBankId)
{
    clearLoadedBank();
    // Set after the clear, which would otherwise empty it again.
    bankId = newBankId;
}

void ResidentBanks::bankLoadPlaced (const Bank& bank)
{
    loadedBank = bank;
}

void ResidentBanks::bankLoadFinished (bool ready)
{
    bankReady = ready;
}

void ResidentBanks::bankStaged (const juce::String& newBankId, const juce::String& leaseId, const Bank& bank,
                                const Generations& generations)
{
    clearStagedBank();
    stagedBankId = newBankId;
    stagedBankLease = leaseId;
    stagedBank = bank;
    stagedGenerations = generations;
}

void ResidentBanks::stagedBankFinished (bool ready)
{
    stagedBankReady = ready;
}

void ResidentBanks::adoptStagedBank()
{
    ++bankRevision;
    // The staged values are copied before clearStagedBank runs at the end; the other order would
    // adopt an empty bank.
    loadedBank = stagedBank;
    bankId = stagedBankId;
    bankLease = stagedBankLease;
    bankReady = true;
    activeBankSlot = -1;
    clearStagedBank();
}

void ResidentBanks::activateBankSlot (int bankSlot)
{
    activeBankSlot = bankSlot;
}
