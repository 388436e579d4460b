/*
 * Carries out the per-rack preset commands against the engine's two slots per rack. prepare queues
 * a program on the silent slot and answers pending, with wait members that
 * BridgeProtocol::finishRequest later turns into a finishPreparation request answered by
 * finishPrepare. activate crossfades to that slot only while its applied generation still equals
 * the one prepare returned. control queues controller values on the sounding slot, or on a bank
 * entry's slot when its targetId matches.
 */
#include "bridge/BridgePresetCommands.h"

#include "bridge/BridgeArguments.h"
#include "bridge/PreparedSlotWait.h"
#include "engine/EngineLimits.h"
#include "engine/KestrinAudioProcessor.h"
#include "base/Utf8Text.h"

namespace
{
    using brennic::text;
}

BridgePresetCommands::BridgePresetCommands (BridgeHost& hostToUse, ResidentBanks& banksToUse, const BridgeStatusDocument& statusToUse)
    : host (hostToUse), banks (banksToUse), status (statusToUse)
{
}

juce::var BridgePresetCommands::prepare (const juce::var& request, int rack)
{
    // A single preset ends any bank, even one this request then fails to replace.
    banks.clearLoadedBank();

    const auto program = BridgeArguments::readInt (request["program"]);

    // The bank was already cleared above, so a refused program still leaves no bank loaded.
    if (program < 1 || program > brennic::numPrograms)
        return status.reply (false, rack, text (u8"Номер программы должен быть от 1 до 128"));

    const auto controllers = BridgeArguments::readControllers (request["ccs"]);
    auto& engine = host.getEngine();
    // With the active slot 0 the preset goes to slot 1, and with 1 it goes to slot 0.
    const auto inactiveSlot = 1 - engine.activeSlotOf (rack);
    // The returned generation names this queued preset; activate compares it with the slot's
    // applied generation, so the client must send it back.
    const auto generation = engine.queuePreset (rack, inactiveSlot, program, controllers, false);

    auto reply = status.reply (true, rack);
    BridgeStatusDocument::addMember (reply, "pending", true);
    // The single slot the server's wait watches, described from rack, slot, program and
    // generation.
    BridgeStatusDocument::addMember (reply, "waitSlots", juce::Array<juce::var> { PreparedSlotWait::waitSlot (rack, inactiveSlot, program, generation) });
    BridgeStatusDocument::addMember (reply, "waitTimeoutMs", prepareTimeoutMs);
    // Controller values take their time after the program change already; a bare program
    // change is given the settle time.
    BridgeStatusDocument::addMember (reply, "waitSettleMs", controllers.empty() ? PreparedSlotWait::defaultSettleMs : 0);
    BridgeStatusDocument::addMember (reply, "waitRack", rack);
    BridgeStatusDocument::addMember (reply, "generation", (juce::int64) generation);
    return reply;
}

juce::var BridgePresetCommands::activate (const juce::var& request, int rack)
{
    const auto generation = (std::uint64_t) BridgeArguments::readInt64 (request["generation"]);

    // Zero is refused before any comparison, so it can never match a slot's applied generation.
    if (generation == 0)
        return status.reply (false, rack, text (u8"Не указано поколение подготовленного пресета"));

    auto& engine = host.getEngine();
    const auto activeSlot = engine.activeSlotOf (rack);
    const auto inactiveSlot = 1 - activeSlot;

    // Checked first because after a successful activation the prepared slot has become the active
    // one, so a repeat of the same request lands here.
    if (engine.appliedGenerationOf (rack, activeSlot) == generation)
    {
        // Already sounding: a repeated activation succeeds without switching back and forth.
        auto reply = status.reply (true, rack);
        BridgeStatusDocument::addMember (reply, "activated", true);
        return reply;
    }

    // Fails when a later prepare replaced the silent slot's preset (another generation) or the
    // slot holds no program.
    if (engine.appliedGenerationOf (rack, inactiveSlot) != generation || engine.programOf (rack, inactiveSlot) == 0)
        return status.reply (false, rack, text (u8"Подготовленный пресет устарел или отсутствует"));

    engine.switchToSlot (rack, inactiveSlot, host.getCrossfadeMs());
    // Racks count from 0 internally but appear from 1 in the status text.
    host.postBridgeStatus (text (u8"Плагин ") + juce::String (rack + 1) + text (u8": включён слот ")
                               + BridgeStatusDocument::slotLetter (inactiveSlot),
                           StatusColour::green);

    auto reply = status.reply (true, rack);
    BridgeStatusDocument::addMember (reply, "activated", true);
    return reply;
}

juce::var BridgePresetCommands::control (const juce::var& request, int rack)
{
    auto& engine = host.getEngine();
    auto targetRack = rack;
    // The default target: the rack's sounding slot.
    auto targetSlot = engine.activeSlotOf (rack);

    // Controller values follow the bank preset that sounds for this target.
    const auto activeBankSlot = banks.getActiveBankSlot();

    // The bank entry is consulted only when a bank is ready and its active slot index is within 0
    // to numBankSlots - 1; otherwise the defaults stand.
    if (banks.isBankReady() && activeBankSlot >= 0 && activeBankSlot < ResidentBanks::numBankSlots)
    {
        const auto& entry = banks.getLoadedBank()[(size_t) activeBankSlot];

        // An unassigned entry or a different targetId leaves the values on the requested rack.
        if (entry.isAssigned() && entry.targetId == BridgeArguments::readString (request, "targetId"))
        {
            targetRack = entry.rack;
            targetSlot = entry.slot;
        }
    }

    // Each controller pair is queued on its own; an empty list queues nothing and the reply still
    // reports success.
    for (const auto& [cc, value] : BridgeArguments::readControllers (request["ccs"]))
        engine.queueControlChange (targetRack, targetSlot, cc, value);

    // The reply names the rack that received the values, which may differ from the requested rack.
    return status.reply (true, targetRack);
}

juce::var BridgePresetCommands::finishPrepare (const juce::var& request, bool ready)
{
    // These come from the finishPreparation request, which copied them from the prepare reply's
    // waitRack and generation.
    const auto rack = BridgeArguments::readInt (request["rack"]);
    const auto generation = BridgeArguments::readInt64 (request["generation"]);
    const auto failed = text (u8"Пресет не успел загрузиться");

    if (ready)
        host.postBridgeStatus (text (u8"Пресет подготовлен"), StatusColour::green);
    else
        host.postBridgeStatus (failed, StatusColour::red);

    // On failure the same text goes to both the status line and the reply's error.
    auto reply = status.reply (ready, rack, ready ? juce::String() : failed);
    BridgeStatusDocument::addMember (reply, "prepared", ready);
    // The generation is echoed so the client can pass it to activate.
    BridgeStatusDocument::addMember (reply, "generation", generation);
    return reply;
}
