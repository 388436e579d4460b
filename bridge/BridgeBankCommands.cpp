/*
 * Moves a bank along two paths: loading presets straight into loaded slots, or staging the next
 * bank into idle slots of other racks and adopting it later. Load and stage queue presets and
 * reply pending, with wait slots and their generations. The caller waits on those slots and then
 * calls the matching finish command, which must repeat the bank revision or lease, so a result for
 * an older bank is refused. Activation only switches to an assigned slot of a loaded bank that is
 * ready.
 */
#include "bridge/BridgeBankCommands.h"

#include "bridge/BridgeArguments.h"
#include "bridge/PreparedSlotWait.h"
#include "engine/KestrinAudioProcessor.h"
#include "base/Utf8Text.h"

namespace
{
    using brennic::text;
}

BridgeBankCommands::BridgeBankCommands (BridgeHost& hostToUse, ResidentBanks& banksToUse, const BridgeStatusDocument& statusToUse)
    : host (hostToUse), banks (banksToUse), status (statusToUse), racks (hostToUse)
{
}

// Lists every physical slot of every rack, rack by rack, marking those the planner may use.
// Loading takes any loaded slot. Staging now takes a loaded, unprotected slot on a rack that is
// not active, is at or below the silent level, is not tailing and is not loading. Staging later
// drops the silence, tail and active-rack conditions.
std::vector<ResidentBankPhysicalSlot> BridgeBankCommands::offeredSlots (SlotOffer offer,
                                                                  const std::array<bool, brennic::numSlots>& protectedSlots) const
{
    auto& engine = host.getEngine();
    const auto currentRack = racks.activeRack();
    std::vector<ResidentBankPhysicalSlot> slots;

    for (int r = 0; r < racks.count(); ++r)
    {
        // Loading and output level belong to the rack, so they are read once for all its slots.
        const auto loading = host.isRackLoading (r);
        const auto silent = engine.outputLevelOf (r) <= silentOutputLevel;

        for (int s = 0; s < brennic::slotsPerRack; ++s)
        {
            const auto index = (size_t) brennic::slotIndex (r, s);
            const auto loaded = engine.isSlotLoaded (r, s);
            ResidentBankPhysicalSlot physical;
            physical.rack = r;
            physical.slot = s;
            // An unloaded slot gets an empty identifier, which also makes it unavailable when
            // staging later.
            physical.pluginIdentifier = loaded ? host.getRackPluginIdentifier (r) : juce::String();

            switch (offer)
            {
                case SlotOffer::loading:
                    physical.available = loaded;
                    break;

                case SlotOffer::stagingNow:
                    physical.available = loaded && ! protectedSlots[index] && r != currentRack && silent
                                      && ! engine.isTailing (r, s) && ! loading;
                    break;

                case SlotOffer::stagingLater:
                    physical.available = physical.pluginIdentifier.isNotEmpty() && ! protectedSlots[index] && ! loading;
                    break;
            }

            slots.push_back (physical);
        }
    }

    return slots;
}

//==============================================================================
juce::var BridgeBankCommands::loadBank (const juce::var& request)
{
    auto& engine = host.getEngine();

    banks.bankLoadStarted (BridgeArguments::readString (request, "bankId"));

    // Every loaded slot is offered, those of the active rack included; a load protects no slots.
    ResidentBankPlanner planner (offeredSlots (SlotOffer::loading, {}));
    ResidentBanks::Bank bank;
    ResidentBanks::Generations generations {};
    int requestedCount = 0;
    juce::String error;

    // Entries that cannot be read are skipped; the first preset that cannot be placed ends the
    // load, and the presets before it have already gone to the engine.
    if (auto* entries = request["slots"].getArray())
    {
        for (const auto& entry : *entries)
        {
            if (entry.getDynamicObject() == nullptr)
                continue;

            const auto bankSlot = BridgeArguments::readInt (entry["slot"]);
            const auto program = BridgeArguments::readInt (entry["program"]);
            const auto targetId = BridgeArguments::readString (entry, "targetId");

            // Out-of-range entries are skipped without being counted: a bank slot outside
            // 0..numBankSlots-1, a program outside 1..numPrograms, or no target. A program of 0,
            // for example, is skipped.
            if (bankSlot < 0 || bankSlot >= ResidentBanks::numBankSlots || program < 1 || program > brennic::numPrograms
                || targetId.isEmpty())
                continue;

            ++requestedCount;
            const auto targetRack = racks.resolveTarget (targetId);

            // A target that resolves to no rack, or whose rack has nothing in slot 0, ends the
            // whole load with an error.
            if (targetRack < 0 || ! engine.isSlotLoaded (targetRack, 0))
            {
                error = text (u8"Плагин для слота ") + ResidentBanks::bankSlotLetter (bankSlot) + text (u8" не загружен");
                break;
            }

            const auto* chosen = planner.place (targetRack, host.getRackPluginIdentifier (targetRack));

            if (chosen == nullptr)
            {
                error = text (u8"Не хватает загруженных экземпляров ") + engine.getPluginName (targetRack, 0)
                      + text (u8" для четырёх пресетов банка");
                break;
            }

            // The bank entry records the physical slot the planner chose, not the target rack's
            // slot 0, and keeps the generation queuePreset returns for the wait list.
            bank[(size_t) bankSlot] = { chosen->rack, chosen->slot, program, targetId };
            generations[(size_t) bankSlot] = engine.queuePreset (chosen->rack, chosen->slot, program,
                                                                 BridgeArguments::readControllers (entry["ccs"]), false);
        }
    }

    if (error.isNotEmpty())
    {
        // On error the loaded bank is cleared, and the failure is posted to the status line as
        // well as returned.
        banks.clearLoadedBank();
        host.postBridgeStatus (error, StatusColour::red);
        return status.reply (false, racks.activeRack(), error);
    }

    // A request with no usable entries is refused without clearing the loaded bank or posting a
    // status.
    if (requestedCount == 0)
        return status.reply (false, racks.activeRack(), text (u8"Банк не содержит пресетов"));

    banks.bankLoadPlaced (bank);
    juce::Array<juce::var> waitSlots;

    // Only assigned bank slots get a wait entry, in bank-slot order, each with the generation its
    // preset was queued under.
    for (int i = 0; i < ResidentBanks::numBankSlots; ++i)
    {
        const auto& entry = bank[(size_t) i];

        if (entry.isAssigned())
            waitSlots.add (PreparedSlotWait::waitSlot (entry.rack, entry.slot, entry.program, generations[(size_t) i]));
    }

    // The reply tells the caller to wait: pending, the slots with their generations, the timeout,
    // and the bank id and revision that finishLoadBank demands back.
    auto reply = status.reply (true, racks.activeRack());
    BridgeStatusDocument::addMember (reply, "pending", true);
    BridgeStatusDocument::addMember (reply, "waitSlots", waitSlots);
    BridgeStatusDocument::addMember (reply, "waitTimeoutMs", loadBankTimeoutMs);
    BridgeStatusDocument::addMember (reply, "requestedCount", requestedCount);
    BridgeStatusDocument::addMember (reply, "bankId", banks.getBankId());
    BridgeStatusDocument::addMember (reply, "bankRevision", banks.getBankRevision());
    return reply;
}

juce::var BridgeBankCommands::stageBank (const juce::var& request)
{
    auto& engine = host.getEngine();
    const auto bankId = BridgeArguments::readString (request, "bankId");
    const auto leaseId = BridgeArguments::readString (request, "leaseId");

    // Staging needs a bank id of 1 to 4096 characters, a lease of 1 to 128, an open audio device
    // and muting of inactive racks. Every one of these failures gives the same message.
    if (bankId.length() < 1 || bankId.length() > 4096 || leaseId.length() < 1 || leaseId.length() > 128
        || ! racks.audioDeviceOpen() || ! engine.getMuteInactiveRacks())
        return status.reply (false, racks.activeRack(),
                             text (u8"Для подготовки следующего банка настройте аудиовыход и включите заглушение неактивных стоек."));

    // The current song's slots stay untouched: the loaded bank's and those of the racks Velunor
    // names.
    std::array<bool, brennic::numSlots> protectedSlots {};

    // isSlot guards the index: an entry whose rack and slot are out of range protects nothing.
    for (const auto& entry : banks.getLoadedBank())
        if (entry.isAssigned() && brennic::isSlot (entry.rack, entry.slot))
            protectedSlots[(size_t) brennic::slotIndex (entry.rack, entry.slot)] = true;

    if (auto* targets = request["protectedTargets"].getArray())
        for (const auto& target : *targets)
        {
            const auto rack = racks.resolveTarget (target.toString());

            // One unknown target refuses the whole request, because the slots it should protect
            // cannot be known.
            if (rack < 0)
                return status.reply (false, racks.activeRack(), text (u8"Неизвестная стойка текущей песни"));

            for (int s = 0; s < brennic::slotsPerRack; ++s)
                protectedSlots[(size_t) brennic::slotIndex (rack, s)] = true;
        }

    const auto resolver = [this] (const juce::String& targetId) { return racks.resolveTarget (targetId); };
    juce::String error;
    const auto plan = ResidentBankPlanner::planBank (request["slots"], offeredSlots (SlotOffer::stagingNow, protectedSlots),
                                                     resolver, error);

    if (! plan.has_value())
    {
        // Would it work once the other racks are silent and done tailing? Then Velunor may try
        // again later.
        juce::String laterError;
        const auto retryable = ResidentBankPlanner::planBank (request["slots"], offeredSlots (SlotOffer::stagingLater, protectedSlots),
                                                              resolver, laterError).has_value();

        // The reply's success flag equals retryable, so a plan that could work later is answered
        // true, with the first plan's error text and retryable set.
        auto reply = status.reply (retryable, racks.activeRack(), error);
        BridgeStatusDocument::addMember (reply, "retryable", retryable);
        return reply;
    }

    ResidentBanks::Bank bank;
    ResidentBanks::Generations generations {};
    juce::Array<juce::var> waitSlots;

    // Each preset is queued with the flag true, where loadBank passes false. Its generation goes
    // both into the staged generations and into the wait list.
    for (const auto& preset : *plan)
    {
        const auto generation = engine.queuePreset (preset.rack, preset.physicalSlot, preset.program, preset.ccs, true);
        bank[(size_t) preset.slot] = { preset.rack, preset.physicalSlot, preset.program, preset.targetId };
        generations[(size_t) preset.slot] = generation;
        waitSlots.add (PreparedSlotWait::waitSlot (preset.rack, preset.physicalSlot, preset.program, generation));
    }

    // The staging is recorded under the request's bank id and lease; adoptStagedBank and
    // finishStageBank check against them.
    banks.bankStaged (bankId, leaseId, bank, generations);

    auto reply = status.reply (true, racks.activeRack());
    BridgeStatusDocument::addMember (reply, "pending", true);
    BridgeStatusDocument::addMember (reply, "waitSlots", waitSlots);
    BridgeStatusDocument::addMember (reply, "waitTimeoutMs", stageBankTimeoutMs);
    BridgeStatusDocument::addMember (reply, "waitSettleMs", 0);
    BridgeStatusDocument::addMember (reply, "leaseId", leaseId);
    return reply;
}

juce::var BridgeBankCommands::adoptStagedBank (const juce::var& request)
{
    const auto leaseId = BridgeArguments::readString (request, "leaseId");
    const auto bankId = BridgeArguments::readString (request, "bankId");
    const auto revision = BridgeArguments::readInt64 (request["stagedBankRevision"]);

    // Adoption needs a staged bank marked ready, and the caller's lease, bank id and staged
    // revision must all equal the current ones. A late request from an earlier staging fails here.
    if (! banks.isStagedBankReady() || leaseId != banks.getStagedBankLease() || bankId != banks.getStagedBankId()
        || revision != banks.getStagedBankRevision())
        return status.reply (false, racks.activeRack(),
                             text (u8"Следующий банк изменился перед переключением. Подготовьте его заново."));

    // Every staged preset must still be the one in its slot: nothing newer applied since.
    const auto reader = racks.appliedPresetReader();

    for (int i = 0; i < ResidentBanks::numBankSlots; ++i)
    {
        const auto& entry = banks.getStagedBank()[(size_t) i];

        if (! entry.isAssigned())
            continue;

        const auto applied = reader (brennic::slotIndex (entry.rack, entry.slot));

        // Generation and program must both match: a slot staged at generation 7 that now reports 8
        // refuses the adoption.
        if (applied.generation != banks.getStagedGenerations()[(size_t) i] || applied.program != entry.program)
            return status.reply (false, racks.activeRack(),
                                 text (u8"Пресет следующего банка изменился. Подготовьте банк заново."));
    }

    banks.adoptStagedBank();
    return status.reply (true, racks.activeRack());
}

juce::var BridgeBankCommands::discardStagedBank (const juce::var& request)
{
    // A lease other than the staged one leaves the staging alone, yet the reply is success either
    // way, so a repeated discard also succeeds.
    if (BridgeArguments::readString (request, "leaseId") == banks.getStagedBankLease())
        banks.clearStagedBank();

    return status.reply (true, racks.activeRack());
}

juce::var BridgeBankCommands::activateBankSlot (const juce::var& request)
{
    const auto bankId = BridgeArguments::readString (request, "bankId");

    // An empty bank id skips this check; only a given id must match.
    if (bankId.isNotEmpty() && bankId != banks.getBankId())
        return status.reply (false, racks.activeRack(), text (u8"Загруженный банк изменился до переключения"));

    const auto& expected = request["expectedBankRevision"];

    // A JSON null counts as not given, like a missing member.
    if (request.getDynamicObject()->hasProperty ("expectedBankRevision") && ! expected.isVoid()
        && BridgeArguments::readInt64 (expected) != banks.getBankRevision())
        return status.reply (false, racks.activeRack(), text (u8"Текущий банк изменился. Подготовьте его заново."));

    const auto leaseId = BridgeArguments::readString (request, "leaseId");

    // Likewise, an empty lease skips the lease check.
    if (leaseId.isNotEmpty() && leaseId != banks.getBankLease())
        return status.reply (false, racks.activeRack(),
                             text (u8"Не удалось включить подготовленные пресеты. Подготовьте банк заново."));

    const auto slot = BridgeArguments::readInt (request["slot"]);

    // The bank must be ready, and the slot must lie in 0..numBankSlots-1 and be assigned in the
    // loaded bank. All these failures share one message.
    if (! banks.isBankReady() || slot < 0 || slot >= ResidentBanks::numBankSlots || ! banks.getLoadedBank()[(size_t) slot].isAssigned())
        return status.reply (false, racks.activeRack(), text (u8"Слот загруженного банка не готов"));

    auto& engine = host.getEngine();
    const auto entry = banks.getLoadedBank()[(size_t) slot];
    const auto bankCrossfadeMs = host.getBankCrossfadeMs();

    // Controller values are queued to the target slot before the switch, in the order given.
    for (const auto& [cc, value] : BridgeArguments::readControllers (request["ccs"]))
        engine.queueControlChange (entry.rack, entry.slot, cc, value);

    // The crossfade length is taken from the host on each activation.
    engine.switchToSlot (entry.rack, entry.slot, bankCrossfadeMs);

    banks.activateBankSlot (slot);
    host.postBridgeStatus (text (u8"Загруженный банк: включён слот ") + ResidentBanks::bankSlotLetter (slot),
                           StatusColour::green);

    // The reply reports the rack switched to, not the one that was active before.
    auto reply = status.reply (true, entry.rack);
    BridgeStatusDocument::addMember (reply, "activated", true);
    return reply;
}

//==============================================================================
juce::var BridgeBankCommands::finishLoadBank (const juce::var& request, bool ready)
{
    // Revision and bank id must both match what loadBank returned; a finish for a superseded load
    // is refused before the bank state changes.
    if (BridgeArguments::readInt64 (request["bankRevision"]) != banks.getBankRevision()
        || BridgeArguments::readString (request, "bankId") != banks.getBankId())
        return status.reply (false, racks.activeRack(), text (u8"Пресеты банка изменились. Подготовьте банк заново."));

    banks.bankLoadFinished (ready);

    // The count shown is the requestedCount the caller sends back, not one counted here.
    if (ready)
        host.postBridgeStatus (text (u8"Загруженный банк готов: ") + juce::String (BridgeArguments::readInt (request["requestedCount"]))
                                   + text (u8" пресета"),
                               StatusColour::green);
    else
        host.postBridgeStatus (text (u8"Не удалось полностью подготовить загруженный банк"), StatusColour::red);

    return status.reply (ready, racks.activeRack(), ready ? juce::String() : text (u8"Банк не успел загрузиться"));
}

juce::var BridgeBankCommands::finishStageBank (const juce::var& request, bool ready)
{
    // The staging is identified by its staged revision and lease, not by bank id; a mismatch
    // leaves it untouched.
    if (BridgeArguments::readInt64 (request["stagedBankRevision"]) != banks.getStagedBankRevision()
        || BridgeArguments::readString (request, "leaseId") != banks.getStagedBankLease())
        return status.reply (false, racks.activeRack(), text (u8"Следующий банк изменился. Подготовьте его заново."));

    // A not-ready result is recorded too, and the reply then fails with a message asking for
    // another try.
    banks.stagedBankFinished (ready);
    return status.reply (ready, racks.activeRack(),
                         ready ? juce::String() : text (u8"Пресеты следующего банка ещё не готовы. Повторите запуск."));
}
