/*
 * Builds the status object every bridge reply begins with, reading the engine, the host, the audio
 * device, the audio bridge reader and the resident banks into one juce::DynamicObject. reply
 * clamps the requested rack, writes top-level members for the device, journals, audio bridge
 * channel and that rack's slots and settings, then one entry per bank slot and one per rack.
 * addMember lets a command append its own members to the same object afterwards. Nothing is
 * cached: each call reads the current state.
 */
#include "bridge/BridgeStatusDocument.h"

#include "bridge/BridgeRacks.h"
#include "engine/AudioBridgeReader.h"
#include "engine/EngineLimits.h"
#include "engine/KestrinAudioProcessor.h"
#include "base/BrennicVersion.h"
#include "base/Utf8Text.h"

BridgeStatusDocument::BridgeStatusDocument (BridgeHost& hostToUse, const ResidentBanks& banksToUse)
    : host (hostToUse), banks (banksToUse), racks (hostToUse)
{
}

juce::StringArray BridgeStatusDocument::capabilities()
{
    return { "prepareActivate", "asyncPreparation", "multiRack", "loadedBanks", "stagedBanks", "tailSpillover",
             "audioBridge", "audioBridgeTimeline", "parameterCheckpoints", "bridgeAuthentication" };
}

juce::String BridgeStatusDocument::slotLetter (int slot)
{
    // Any value other than 1, including -1 or 2, yields "A".
    return slot == 1 ? "B" : "A";
}

void BridgeStatusDocument::addMember (juce::var& commandReply, const juce::Identifier& name, const juce::var& value)
{
    // A reply that holds no object is left unchanged.
    if (auto* object = commandReply.getDynamicObject())
        object->setProperty (name, value);
}

juce::var BridgeStatusDocument::reply (bool ok, int rack, const juce::String& error) const
{
    auto& engine = host.getEngine();
    const auto rackCount = racks.count();
    // With 3 racks, rack 7 becomes 2 and -1 becomes 0; count() is at least 1, so the range is
    // never empty.
    rack = juce::jlimit (0, rackCount - 1, rack);

    // The device state is copied once, so every member below reports the same snapshot.
    const auto device = host.getAudioDevice();
    const auto pluginsReady = engine.bothSlotsLoaded (rack);

    auto* document = new juce::DynamicObject();
    // result holds a reference to the new object and owns it from here on.
    juce::var result (document);

    document->setProperty ("ok", ok);
    document->setProperty ("protocolVersion", protocolVersion);
    document->setProperty ("hostVersion", brennic::version);

    juce::Array<juce::var> capabilityList;

    for (const auto& name : capabilities())
        capabilityList.add (name);

    document->setProperty ("capabilities", capabilityList);
    document->setProperty ("instanceId", host.getInstanceId());

    if (error.isNotEmpty())
        document->setProperty ("error", error);

    // A rack whose process crashed or hangs holds its slots but plays nothing until it is back.
    document->setProperty ("ready", device.open && pluginsReady && host.isRackAnswering (rack));
    document->setProperty ("pluginsReady", pluginsReady);
    document->setProperty ("settingsSaveError", host.getSettingsSaveError());

    const auto journals = engine.summariseJournals();
    document->setProperty ("fullStatePending", journals.fullStatePending);
    document->setProperty ("parameterRecoveryRejected", journals.recoveryRejected);
    document->setProperty ("audioReady", device.open);
    // While the device is closed, sampleRate and blockSize report 0 rather than the last known
    // values.
    document->setProperty ("sampleRate", device.open ? device.sampleRate : 0.0);
    document->setProperty ("blockSize", device.open ? device.blockSize : 0);

    AudioBridgeReader::Status channel;
    bool hasReader = false;

    // The reader pointer is used only inside the callback; its status is copied out into channel.
    engine.withAudioBridgeReader ([&] (const AudioBridgeReader* reader)
    {
        if (reader != nullptr)
        {
            hasReader = true;
            channel = reader->readStatus();
        }
    });

    document->setProperty ("audioBridgeActive", hasReader && channel.active);
    document->setProperty ("audioBridgePlaying", hasReader && channel.playing);
    // The fill is clamped to 0..1, so a reading of 1.3 is reported as 1.0.
    document->setProperty ("audioBridgeFill", hasReader ? juce::jlimit (0.0, 1.0, channel.fill) : 0.0);
    // The underrun count is stored as a 64-bit integer in the var.
    document->setProperty ("audioBridgeUnderruns", hasReader ? (juce::int64) channel.underruns : (juce::int64) 0);

    const auto activeSlot = engine.activeSlotOf (rack);
    document->setProperty ("activeSlot", slotLetter (activeSlot));
    // 1 - activeSlot names the other slot: 0 gives "B", 1 gives "A".
    document->setProperty ("inactiveSlot", slotLetter (1 - activeSlot));
    document->setProperty ("programA", engine.programOf (rack, 0));
    document->setProperty ("programB", engine.programOf (rack, 1));
    document->setProperty ("targetId", BridgeRacks::targetIdOf (rack));
    document->setProperty ("muteInactiveRacks", engine.getMuteInactiveRacks());
    document->setProperty ("preserveTails", engine.getPreserveTails());
    document->setProperty ("maximumTailSeconds", engine.getMaximumTailSeconds());
    document->setProperty ("crossfadeMs", host.getCrossfadeMs());
    document->setProperty ("bankCrossfadeMs", host.getBankCrossfadeMs());

    document->setProperty ("bankReady", banks.isBankReady());
    document->setProperty ("bankId", banks.getBankId());
    document->setProperty ("bankLease", banks.getBankLease());
    document->setProperty ("bankRevision", banks.getBankRevision());
    document->setProperty ("stagedBankId", banks.getStagedBankId());
    document->setProperty ("stagedBankLease", banks.getStagedBankLease());
    document->setProperty ("stagedBankRevision", banks.getStagedBankRevision());
    document->setProperty ("stagedBankReady", banks.isStagedBankReady());
    document->setProperty ("residentBankLimit", ResidentBanks::residentBankLimit);
    document->setProperty ("physicalSlotLimit", brennic::numSlots);
    document->setProperty ("activeBankSlot", banks.getActiveBankSlot());

    juce::Array<juce::var> bankSlots;

    for (int i = 0; i < ResidentBanks::numBankSlots; ++i)
    {
        const auto& entry = banks.getLoadedBank()[(size_t) i];
        auto* slot = new juce::DynamicObject();
        slot->setProperty ("slot", i);
        slot->setProperty ("ready", entry.isAssigned());
        slot->setProperty ("targetId", entry.targetId);
        slot->setProperty ("program", entry.program);
        // Racks are reported 1-based; an entry with a negative rack reports 0.
        slot->setProperty ("rack", entry.rack >= 0 ? entry.rack + 1 : 0);
        // Slots other than 0 and 1 get an empty string instead of slotLetter's "A" fallback.
        slot->setProperty ("physicalSlot", entry.slot == 0 || entry.slot == 1 ? slotLetter (entry.slot) : juce::String());
        bankSlots.add (slot);
    }

    document->setProperty ("bankSlots", bankSlots);

    juce::Array<juce::var> targets;

    // Every existing rack gets an entry, whichever rack the top-level members describe.
    for (int r = 0; r < rackCount; ++r)
    {
        const auto loaded = engine.bothSlotsLoaded (r);
        auto* target = new juce::DynamicObject();
        target->setProperty ("id", BridgeRacks::targetIdOf (r));
        // Without a plug-in in slot 0 the name is a fixed placeholder text.
        target->setProperty ("name", engine.isSlotLoaded (r, 0) ? engine.getPluginName (r, 0) : brennic::text (u8"Не загружен"));
        target->setProperty ("midiPort", host.getMidiPortText (r));
        target->setProperty ("ready", device.open && loaded && host.isRackAnswering (r));
        target->setProperty ("pluginsReady", loaded);
        // active compares with the engine's playing rack, not with the described rack.
        target->setProperty ("active", engine.getActiveRack() == r);
        target->setProperty ("activeSlot", slotLetter (engine.activeSlotOf (r)));
        target->setProperty ("outputGain", (double) engine.outputLevelOf (r));
        targets.add (target);
    }

    document->setProperty ("targets", targets);
    return result;
}
