#include "bridge/ResidentBanks.h"

juce::String ResidentBanks::bankSlotLetter (int bankSlot)
{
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
    clearStagedBank();
    bankLease = {};
    ++bankRevision;
    loadedBank.fill (LoadedBankSlot());
    bankId = {};
    activeBankSlot = -1;
    bankReady = false;
}
