#include "bridge/BridgeCommands.h"

#include "resources/BrennicVersion.h"
#include "resources/Utf8Text.h"
#include "engine/EngineLimits.h"
#include "bridge/BridgeArguments.h"
#include "engine/AudioBridgeReader.h"
#include "engine/KestrinAudioProcessor.h"

#include <array>
#include <cstdlib>

namespace
{
    using brennic::text;

    juce::String slotLetter (int slot)      { return slot == 1 ? "B" : "A"; }

    juce::var waitSlot (int rack, int slot, int program, std::uint64_t generation)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("rack", rack);
        entry->setProperty ("slot", slot);
        entry->setProperty ("program", program);
        entry->setProperty ("generation", (juce::int64) generation);
        return entry;
    }

    void set (juce::var& reply, const juce::Identifier& name, const juce::var& value)
    {
        if (auto* object = reply.getDynamicObject())
            object->setProperty (name, value);
    }
}

//==============================================================================
BridgeCommands::BridgeCommands (BridgeHost& hostToUse, ResidentBanks& banksToUse)
    : host (hostToUse), banks (banksToUse)
{
}

juce::StringArray BridgeCommands::capabilities()
{
    return { "prepareActivate", "asyncPreparation", "multiRack", "loadedBanks", "stagedBanks", "tailSpillover",
             "audioBridge", "audioBridgeTimeline", "parameterCheckpoints", "bridgeAuthentication" };
}

PreparedSlotWait::AppliedPresetReader BridgeCommands::appliedPresetReader()
{
    auto* engine = &host.getEngine();

    return [engine] (int slotIndex)
    {
        if ((unsigned) slotIndex >= (unsigned) brennic::numSlots)
            return PreparedSlotWait::AppliedPreset {};

        // The generation first: the engine stores a slot's program before its generation.
        const auto generation = engine->appliedGeneration[(size_t) slotIndex].load();
        const auto program = engine->currentProgram[(size_t) slotIndex].load();
        return PreparedSlotWait::AppliedPreset { generation, program };
    };
}

PreparedSlotWait BridgeCommands::makeFinishCallback()
{
    return PreparedSlotWait (appliedPresetReader());
}

//==============================================================================
int BridgeCommands::resolveTarget (const juce::String& targetId, int rackCount)
{
    if (targetId.isEmpty() || targetId == "default")
        return 0;

    if (! targetId.startsWith ("rack-"))
        return -1;

    // atoi's reading: leading blanks and a sign, then digits up to the first other character.
    // Bounded so that an absurdly long number cannot overflow on its way to "no such rack".
    const auto number = BridgeArguments::readInt64 (targetId.substring (5));
    const auto rack = number - 1;
    return rack >= 0 && rack < rackCount ? (int) rack : -1;
}

int BridgeCommands::resolveTarget (const juce::String& targetId) const
{
    return resolveTarget (targetId, juce::jlimit (1, brennic::numRacks, host.getRackCount()));
}

int BridgeCommands::activeRack() const
{
    return host.getEngine().activeRack.load();
}

bool BridgeCommands::slotLoaded (int rack, int slot) const
{
    if ((unsigned) rack >= (unsigned) brennic::numRacks || (unsigned) slot >= 2u)
        return false;

    return host.getEngine().loaded[(size_t) brennic::slotIndex (rack, slot)].load();
}

bool BridgeCommands::bothSlotsLoaded (int rack) const
{
    return slotLoaded (rack, 0) && slotLoaded (rack, 1);
}

bool BridgeCommands::audioDeviceOpen() const
{
    return host.getAudioDevice().open;
}

//==============================================================================
juce::var BridgeCommands::statusReply (bool ok, int rack, const juce::String& error)
{
    auto& engine = host.getEngine();
    const auto rackCount = juce::jlimit (1, brennic::numRacks, host.getRackCount());
    rack = juce::jlimit (0, rackCount - 1, rack);

    const auto device = host.getAudioDevice();
    const auto pluginsReady = bothSlotsLoaded (rack);

    auto* reply = new juce::DynamicObject();
    juce::var result (reply);

    reply->setProperty ("ok", ok);
    reply->setProperty ("protocolVersion", protocolVersion);
    reply->setProperty ("hostVersion", brennic::version);

    juce::Array<juce::var> capabilityList;

    for (const auto& name : capabilities())
        capabilityList.add (name);

    reply->setProperty ("capabilities", capabilityList);
    reply->setProperty ("instanceId", host.getInstanceId());

    if (error.isNotEmpty())
        reply->setProperty ("error", error);

    reply->setProperty ("ready", device.open && pluginsReady);
    reply->setProperty ("pluginsReady", pluginsReady);
    reply->setProperty ("settingsSaveError", host.getSettingsSaveError());

    bool fullStatePending = false, recoveryRejected = false;
    {
        const juce::ScopedLock journals (engine.journalLock);

        for (int r = 0; r < brennic::numRacks; ++r)
            for (int s = 0; s < 2; ++s)
                if (auto journal = engine.getParameterJournal (r, s))
                {
                    fullStatePending = fullStatePending || journal->fullStatePending.load();
                    recoveryRejected = recoveryRejected || journal->parameterRecoveryRejected.load();
                }
    }

    reply->setProperty ("fullStatePending", fullStatePending);
    reply->setProperty ("parameterRecoveryRejected", recoveryRejected);
    reply->setProperty ("audioReady", device.open);
    reply->setProperty ("sampleRate", device.open ? device.sampleRate : 0.0);
    reply->setProperty ("blockSize", device.open ? device.blockSize : 0);

    AudioBridgeReader::Status channel;
    bool hasReader = false;

    engine.withAudioBridgeReader ([&] (const AudioBridgeReader* reader)
    {
        if (reader != nullptr)
        {
            hasReader = true;
            channel = reader->readStatus();
        }
    });

    reply->setProperty ("audioBridgeActive", hasReader && channel.active);
    reply->setProperty ("audioBridgePlaying", hasReader && channel.playing);
    reply->setProperty ("audioBridgeFill", hasReader ? juce::jlimit (0.0, 1.0, channel.fill) : 0.0);
    reply->setProperty ("audioBridgeUnderruns", hasReader ? (juce::int64) channel.underruns : (juce::int64) 0);

    const auto activeSlot = brennic::activeSlotOf (engine.switchTarget[(size_t) rack].load());
    reply->setProperty ("activeSlot", slotLetter (activeSlot));
    reply->setProperty ("inactiveSlot", slotLetter (1 - activeSlot));
    reply->setProperty ("programA", engine.currentProgram[(size_t) brennic::slotIndex (rack, 0)].load());
    reply->setProperty ("programB", engine.currentProgram[(size_t) brennic::slotIndex (rack, 1)].load());
    reply->setProperty ("targetId", "rack-" + juce::String (rack + 1));
    reply->setProperty ("muteInactiveRacks", engine.muteInactiveRacks.load());
    reply->setProperty ("preserveTails", engine.preserveTails.load());
    reply->setProperty ("maximumTailSeconds", engine.maximumTailSeconds.load());
    reply->setProperty ("crossfadeMs", host.getCrossfadeMs());
    reply->setProperty ("bankCrossfadeMs", host.getBankCrossfadeMs());

    reply->setProperty ("bankReady", banks.bankReady);
    reply->setProperty ("bankId", banks.bankId);
    reply->setProperty ("bankLease", banks.bankLease);
    reply->setProperty ("bankRevision", banks.bankRevision);
    reply->setProperty ("stagedBankId", banks.stagedBankId);
    reply->setProperty ("stagedBankLease", banks.stagedBankLease);
    reply->setProperty ("stagedBankRevision", banks.stagedBankRevision);
    reply->setProperty ("stagedBankReady", banks.stagedBankReady);
    reply->setProperty ("residentBankLimit", residentBankLimit);
    reply->setProperty ("physicalSlotLimit", physicalSlotLimit);
    reply->setProperty ("activeBankSlot", banks.activeBankSlot);

    juce::Array<juce::var> bankSlots;

    for (int i = 0; i < ResidentBanks::numBankSlots; ++i)
    {
        const auto& entry = banks.loadedBank[(size_t) i];
        auto* slot = new juce::DynamicObject();
        slot->setProperty ("slot", i);
        slot->setProperty ("ready", entry.isAssigned());
        slot->setProperty ("targetId", entry.targetId);
        slot->setProperty ("program", entry.program);
        slot->setProperty ("rack", entry.rack >= 0 ? entry.rack + 1 : 0);
        slot->setProperty ("physicalSlot", entry.slot == 0 || entry.slot == 1 ? slotLetter (entry.slot) : juce::String());
        bankSlots.add (slot);
    }

    reply->setProperty ("bankSlots", bankSlots);

    juce::Array<juce::var> targets;

    for (int r = 0; r < rackCount; ++r)
    {
        const auto loaded = bothSlotsLoaded (r);
        auto* target = new juce::DynamicObject();
        target->setProperty ("id", "rack-" + juce::String (r + 1));
        target->setProperty ("name", slotLoaded (r, 0) ? engine.getPluginName (r, 0) : text (u8"Не загружен"));
        target->setProperty ("midiPort", host.getMidiPortText (r));
        target->setProperty ("ready", device.open && loaded);
        target->setProperty ("pluginsReady", loaded);
        target->setProperty ("active", engine.activeRack.load() == r);
        target->setProperty ("activeSlot", slotLetter (brennic::activeSlotOf (engine.switchTarget[(size_t) r].load())));
        target->setProperty ("outputGain", (double) engine.outputLevel[(size_t) r].load());
        targets.add (target);
    }

    reply->setProperty ("targets", targets);
    return result;
}

//==============================================================================
juce::var BridgeCommands::handleBridgeRequest (const juce::var& request)
{
    if (request.getDynamicObject() == nullptr)
        return statusReply (false, 0, text (u8"Некорректная команда"));

    const auto command = BridgeArguments::readString (request, "command");

    if (command == "finishPreparation")     return finishPreparation (request);
    if (command == "ping" || command == "status")  return statusReply (true, activeRack());
    if (command == "startAudioBridge")      return startAudioBridge (request);
    if (command == "stopAudioBridge")       return stopAudioBridge();
    if (command == "discardStagedBank")     return discardStagedBank (request);
    if (command == "adoptStagedBank")       return adoptStagedBank (request);
    if (command == "stageBank")             return stageBank (request);
    if (command == "loadBank")              return loadBank (request);
    if (command == "activateBankSlot")      return activateBankSlot (request);
    if (command == "setMuteInactiveRacks")  return setMuteInactiveRacks (request);

    // Everything else names a rack, and the rack is checked before the command: an unknown
    // command with a bad "targetId" reports the target.
    const auto targetId = BridgeArguments::readString (request, "targetId");
    const auto rack = resolveTarget (targetId);

    if (rack < 0)
        return statusReply (false, 0, text (u8"Стойка Brennic не найдена: ") + targetId);

    if (! bothSlotsLoaded (rack))
        return statusReply (false, rack, text (u8"Сначала загрузите плагин ") + juce::String (rack + 1));

    if (! audioDeviceOpen())
        return statusReply (false, rack, text (u8"Сначала настройте вход гитары и аудиовыход"));

    if (command == "prepare")   return prepare (request, rack);
    if (command == "activate")  return activate (request, rack);
    if (command == "control")   return control (request, rack);

    return statusReply (false, rack, text (u8"Неизвестная команда: ") + command);
}

//==============================================================================
juce::var BridgeCommands::startAudioBridge (const juce::var& request)
{
    if (! audioDeviceOpen())
        return statusReply (false, activeRack(), text (u8"Сначала настройте аудиоустройство в Brennic"));

    const auto path = BridgeArguments::readString (request, "path").trim();

    if (path.isEmpty())
        return statusReply (false, activeRack(), text (u8"Не указан аудиоканал Velunor"));

    // Velunor always names its channel file by its absolute path. A relative one would be
    // resolved against whatever folder Brennic happens to run in, so it is treated as a file
    // that is not there.
    if (! juce::File::isAbsolutePath (path))
        return statusReply (false, activeRack(), text (u8"Аудиоканал Velunor не найден"));

    juce::String error;

    if (! host.getEngine().connectAudioBridge (juce::File (path), error))
        return statusReply (false, activeRack(), error);

    host.postBridgeStatus (text (u8"Фонограмма поступает из Velunor"), StatusColour::green);
    return statusReply (true, activeRack());
}

juce::var BridgeCommands::stopAudioBridge()
{
    host.getEngine().disconnectAudioBridge();
    host.postBridgeStatus (text (u8"Аудиоканал Velunor отключён"), StatusColour::muted);
    return statusReply (true, activeRack());
}

juce::var BridgeCommands::setMuteInactiveRacks (const juce::var& request)
{
    const auto enabled = BridgeArguments::readBool (request, "enabled");
    host.getEngine().muteInactiveRacks.store (enabled);

    // The status line and the settings file follow on the message thread, after this reply.
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<BridgeCommands> (this), enabled]
    {
        if (auto* self = weakThis.get())
        {
            if (enabled)
                self->host.setBridgeStatus (text (u8"Звук только у активного плагина"), StatusColour::green);
            else
                self->host.setBridgeStatus (text (u8"Звук всех загруженных плагинов включён"), StatusColour::amber);

            self->host.saveSettings();
        }
    });

    return statusReply (true, activeRack());
}

//==============================================================================
juce::var BridgeCommands::prepare (const juce::var& request, int rack)
{
    // A single preset ends any bank, even one this request then fails to replace.
    banks.clearLoadedBank();

    const auto program = BridgeArguments::readInt (request["program"]);

    if (program < 1 || program > 128)
        return statusReply (false, rack, text (u8"Номер программы должен быть от 1 до 128"));

    const auto controllers = BridgeArguments::readControllers (request["ccs"]);
    auto& engine = host.getEngine();
    const auto inactiveSlot = 1 - brennic::activeSlotOf (engine.switchTarget[(size_t) rack].load());
    const auto generation = engine.queuePreset (rack, inactiveSlot, program, controllers, false);

    auto reply = statusReply (true, rack);
    set (reply, "pending", true);
    set (reply, "waitSlots", juce::Array<juce::var> { waitSlot (rack, inactiveSlot, program, generation) });
    set (reply, "waitTimeoutMs", prepareTimeoutMs);
    // Controller values take their time after the program change already; a bare program
    // change is given the settle time.
    set (reply, "waitSettleMs", controllers.empty() ? PreparedSlotWait::defaultSettleMs : 0);
    set (reply, "waitRack", rack);
    set (reply, "generation", (juce::int64) generation);
    return reply;
}

juce::var BridgeCommands::activate (const juce::var& request, int rack)
{
    const auto generation = (std::uint64_t) BridgeArguments::readInt64 (request["generation"]);

    if (generation == 0)
        return statusReply (false, rack, text (u8"Не указано поколение подготовленного пресета"));

    auto& engine = host.getEngine();
    const auto activeSlot = brennic::activeSlotOf (engine.switchTarget[(size_t) rack].load());
    const auto inactiveSlot = 1 - activeSlot;
    const auto activeIndex = (size_t) brennic::slotIndex (rack, activeSlot);
    const auto inactiveIndex = (size_t) brennic::slotIndex (rack, inactiveSlot);

    if (engine.appliedGeneration[activeIndex].load() == generation)
    {
        // Already sounding: a repeated activation succeeds without switching back and forth.
        auto reply = statusReply (true, rack);
        set (reply, "activated", true);
        return reply;
    }

    if (engine.appliedGeneration[inactiveIndex].load() != generation || engine.currentProgram[inactiveIndex].load() == 0)
        return statusReply (false, rack, text (u8"Подготовленный пресет устарел или отсутствует"));

    engine.switchToSlot (rack, inactiveSlot, host.getCrossfadeMs());
    host.postBridgeStatus (text (u8"Плагин ") + juce::String (rack + 1) + text (u8": включён слот ") + slotLetter (inactiveSlot),
                           StatusColour::green);

    auto reply = statusReply (true, rack);
    set (reply, "activated", true);
    return reply;
}

juce::var BridgeCommands::control (const juce::var& request, int rack)
{
    auto& engine = host.getEngine();
    auto targetRack = rack;
    auto targetSlot = brennic::activeSlotOf (engine.switchTarget[(size_t) rack].load());

    // Controller values follow the bank preset that sounds for this target.
    if (banks.bankReady && banks.activeBankSlot >= 0 && banks.activeBankSlot < ResidentBanks::numBankSlots)
    {
        const auto& entry = banks.loadedBank[(size_t) banks.activeBankSlot];

        if (entry.isAssigned() && entry.targetId == BridgeArguments::readString (request, "targetId"))
        {
            targetRack = entry.rack;
            targetSlot = entry.slot;
        }
    }

    for (const auto& [cc, value] : BridgeArguments::readControllers (request["ccs"]))
        engine.queueControlChange (targetRack, targetSlot, cc, value);

    return statusReply (true, targetRack);
}

//==============================================================================
juce::var BridgeCommands::loadBank (const juce::var& request)
{
    auto& engine = host.getEngine();
    const auto rackCount = juce::jlimit (1, brennic::numRacks, host.getRackCount());

    banks.clearLoadedBank();
    banks.bankId = BridgeArguments::readString (request, "bankId");

    std::array<std::uint64_t, ResidentBanks::numBankSlots> generations {};
    std::array<bool, brennic::numSlots> used {};
    int requestedCount = 0;
    juce::String error;

    if (auto* entries = request["slots"].getArray())
    {
        for (const auto& entry : *entries)
        {
            if (entry.getDynamicObject() == nullptr)
                continue;

            const auto bankSlot = BridgeArguments::readInt (entry["slot"]);
            const auto program = BridgeArguments::readInt (entry["program"]);
            const auto targetId = BridgeArguments::readString (entry, "targetId");

            if (bankSlot < 0 || bankSlot >= ResidentBanks::numBankSlots || program < 1 || program > 128 || targetId.isEmpty())
                continue;

            ++requestedCount;
            const auto targetRack = resolveTarget (targetId);

            if (targetRack < 0 || ! slotLoaded (targetRack, 0))
            {
                error = text (u8"Плагин для слота ") + ResidentBanks::bankSlotLetter (bankSlot) + text (u8" не загружен");
                break;
            }

            // The preset's own rack first, then the other racks running the same plug-in, in
            // rack order; slot A before slot B.
            const auto plugin = host.getRackPluginIdentifier (targetRack);
            int chosenRack = -1, chosenSlot = -1;

            for (int step = 0; step < rackCount && chosenRack < 0; ++step)
            {
                const auto r = step == 0 ? targetRack : (step <= targetRack ? step - 1 : step);

                if (r != targetRack && host.getRackPluginIdentifier (r) != plugin)
                    continue;

                for (int s = 0; s < 2; ++s)
                {
                    const auto index = (size_t) brennic::slotIndex (r, s);

                    if (! used[index] && slotLoaded (r, s))
                    {
                        chosenRack = r;
                        chosenSlot = s;
                        break;
                    }
                }
            }

            if (chosenRack < 0)
            {
                error = text (u8"Не хватает загруженных экземпляров ") + engine.getPluginName (targetRack, 0)
                      + text (u8" для четырёх пресетов банка");
                break;
            }

            used[(size_t) brennic::slotIndex (chosenRack, chosenSlot)] = true;
            banks.loadedBank[(size_t) bankSlot] = { chosenRack, chosenSlot, program, targetId };
            generations[(size_t) bankSlot] = engine.queuePreset (chosenRack, chosenSlot, program,
                                                                 BridgeArguments::readControllers (entry["ccs"]), false);
        }
    }

    if (error.isNotEmpty())
    {
        banks.clearLoadedBank();
        host.postBridgeStatus (error, StatusColour::red);
        return statusReply (false, activeRack(), error);
    }

    if (requestedCount == 0)
        return statusReply (false, activeRack(), text (u8"Банк не содержит пресетов"));

    juce::Array<juce::var> waitSlots;

    for (int i = 0; i < ResidentBanks::numBankSlots; ++i)
    {
        const auto& entry = banks.loadedBank[(size_t) i];

        if (entry.isAssigned())
            waitSlots.add (waitSlot (entry.rack, entry.slot, entry.program, generations[(size_t) i]));
    }

    auto reply = statusReply (true, activeRack());
    set (reply, "pending", true);
    set (reply, "waitSlots", waitSlots);
    set (reply, "waitTimeoutMs", loadBankTimeoutMs);
    set (reply, "requestedCount", requestedCount);
    set (reply, "bankId", banks.bankId);
    set (reply, "bankRevision", banks.bankRevision);
    return reply;
}

std::vector<ResidentBankPhysicalSlot> BridgeCommands::stagingSlots (const std::array<bool, brennic::numSlots>& protectedSlots, bool strict)
{
    auto& engine = host.getEngine();
    const auto rackCount = juce::jlimit (1, brennic::numRacks, host.getRackCount());
    const auto currentRack = activeRack();
    std::vector<ResidentBankPhysicalSlot> slots;

    for (int r = 0; r < rackCount; ++r)
    {
        const auto loading = host.isRackLoading (r);
        const auto silent = engine.outputLevel[(size_t) r].load() <= silentOutputLevel;

        for (int s = 0; s < 2; ++s)
        {
            const auto index = (size_t) brennic::slotIndex (r, s);
            ResidentBankPhysicalSlot physical;
            physical.rack = r;
            physical.slot = s;
            physical.pluginIdentifier = slotLoaded (r, s) ? host.getRackPluginIdentifier (r) : juce::String();

            if (strict)
                physical.available = slotLoaded (r, s) && ! protectedSlots[index] && r != currentRack && silent
                                  && ! engine.tailing[index].load() && ! loading;
            else
                physical.available = physical.pluginIdentifier.isNotEmpty() && ! protectedSlots[index] && ! loading;

            slots.push_back (physical);
        }
    }

    return slots;
}

juce::var BridgeCommands::stageBank (const juce::var& request)
{
    auto& engine = host.getEngine();
    const auto bankId = BridgeArguments::readString (request, "bankId");
    const auto leaseId = BridgeArguments::readString (request, "leaseId");

    if (bankId.length() < 1 || bankId.length() > 4096 || leaseId.length() < 1 || leaseId.length() > 128
        || ! audioDeviceOpen() || ! engine.muteInactiveRacks.load())
        return statusReply (false, activeRack(),
                            text (u8"Для подготовки следующего банка настройте аудиовыход и включите заглушение неактивных стоек."));

    // The current song's slots stay untouched: the loaded bank's and those of the racks Velunor
    // names.
    std::array<bool, brennic::numSlots> protectedSlots {};

    for (const auto& entry : banks.loadedBank)
        if (entry.isAssigned() && entry.rack < brennic::numRacks && entry.slot < 2)
            protectedSlots[(size_t) brennic::slotIndex (entry.rack, entry.slot)] = true;

    if (auto* targets = request["protectedTargets"].getArray())
        for (const auto& target : *targets)
        {
            const auto rack = resolveTarget (target.toString());

            if (rack < 0)
                return statusReply (false, activeRack(), text (u8"Неизвестная стойка текущей песни"));

            protectedSlots[(size_t) brennic::slotIndex (rack, 0)] = true;
            protectedSlots[(size_t) brennic::slotIndex (rack, 1)] = true;
        }

    const auto resolver = [this] (const juce::String& targetId) { return resolveTarget (targetId); };
    juce::String error;
    const auto plan = planResidentBank (request["slots"], stagingSlots (protectedSlots, true), resolver, error);

    if (! plan.has_value())
    {
        // Would it work once the other racks are silent and done tailing? Then Velunor may try
        // again later.
        juce::String relaxedError;
        const auto retryable = planResidentBank (request["slots"], stagingSlots (protectedSlots, false), resolver, relaxedError).has_value();

        auto reply = statusReply (retryable, activeRack(), error);
        set (reply, "retryable", retryable);
        return reply;
    }

    banks.clearStagedBank();
    banks.stagedBankId = bankId;
    banks.stagedBankLease = leaseId;
    juce::Array<juce::var> waitSlots;

    for (const auto& preset : *plan)
    {
        banks.stagedBank[(size_t) preset.slot] = { preset.rack, preset.physicalSlot, preset.program, preset.targetId };
        const auto generation = engine.queuePreset (preset.rack, preset.physicalSlot, preset.program, preset.ccs, true);
        banks.stagedGenerations[(size_t) preset.slot] = generation;
        waitSlots.add (waitSlot (preset.rack, preset.physicalSlot, preset.program, generation));
    }

    auto reply = statusReply (true, activeRack());
    set (reply, "pending", true);
    set (reply, "waitSlots", waitSlots);
    set (reply, "waitTimeoutMs", stageBankTimeoutMs);
    set (reply, "waitSettleMs", 0);
    set (reply, "leaseId", leaseId);
    return reply;
}

juce::var BridgeCommands::adoptStagedBank (const juce::var& request)
{
    const auto leaseId = BridgeArguments::readString (request, "leaseId");
    const auto bankId = BridgeArguments::readString (request, "bankId");
    const auto revision = BridgeArguments::readInt64 (request["stagedBankRevision"]);

    if (! banks.stagedBankReady || leaseId != banks.stagedBankLease || bankId != banks.stagedBankId
        || revision != banks.stagedBankRevision)
        return statusReply (false, activeRack(),
                            text (u8"Следующий банк изменился перед переключением. Подготовьте его заново."));

    // Every staged preset must still be the one in its slot: nothing newer applied since.
    const auto reader = appliedPresetReader();

    for (int i = 0; i < ResidentBanks::numBankSlots; ++i)
    {
        const auto& entry = banks.stagedBank[(size_t) i];

        if (! entry.isAssigned())
            continue;

        const auto applied = reader (brennic::slotIndex (entry.rack, entry.slot));

        if (applied.generation != banks.stagedGenerations[(size_t) i] || applied.program != entry.program)
            return statusReply (false, activeRack(),
                                text (u8"Пресет следующего банка изменился. Подготовьте банк заново."));
    }

    ++banks.bankRevision;
    banks.loadedBank = banks.stagedBank;
    banks.bankId = bankId;
    banks.bankLease = leaseId;
    banks.bankReady = true;
    banks.activeBankSlot = -1;
    banks.clearStagedBank();
    return statusReply (true, activeRack());
}

juce::var BridgeCommands::discardStagedBank (const juce::var& request)
{
    if (BridgeArguments::readString (request, "leaseId") == banks.stagedBankLease)
        banks.clearStagedBank();

    return statusReply (true, activeRack());
}

juce::var BridgeCommands::activateBankSlot (const juce::var& request)
{
    const auto bankId = BridgeArguments::readString (request, "bankId");

    if (bankId.isNotEmpty() && bankId != banks.bankId)
        return statusReply (false, activeRack(), text (u8"Загруженный банк изменился до переключения"));

    const auto& expected = request["expectedBankRevision"];

    // A JSON null counts as not given, like a missing member.
    if (request.getDynamicObject()->hasProperty ("expectedBankRevision") && ! expected.isVoid()
        && BridgeArguments::readInt64 (expected) != banks.bankRevision)
        return statusReply (false, activeRack(), text (u8"Текущий банк изменился. Подготовьте его заново."));

    const auto leaseId = BridgeArguments::readString (request, "leaseId");

    if (leaseId.isNotEmpty() && leaseId != banks.bankLease)
        return statusReply (false, activeRack(),
                            text (u8"Не удалось включить подготовленные пресеты. Подготовьте банк заново."));

    const auto slot = BridgeArguments::readInt (request["slot"]);

    if (! banks.bankReady || slot < 0 || slot >= ResidentBanks::numBankSlots || ! banks.loadedBank[(size_t) slot].isAssigned())
        return statusReply (false, activeRack(), text (u8"Слот загруженного банка не готов"));

    auto& engine = host.getEngine();
    const auto entry = banks.loadedBank[(size_t) slot];
    const auto bankCrossfadeMs = host.getBankCrossfadeMs();

    for (const auto& [cc, value] : BridgeArguments::readControllers (request["ccs"]))
        engine.queueControlChange (entry.rack, entry.slot, cc, value);

    engine.switchToSlot (entry.rack, entry.slot, bankCrossfadeMs);

    if (entry.rack >= 0 && entry.rack < brennic::numRacks)
    {
        // The rack fade length first: the audio thread reads it when it sees the new rack.
        const auto samples = brennic::samplesForMilliseconds (bankCrossfadeMs, engine.getSampleRate());
        engine.rackSwitchSamples.store (samples);
        engine.activeRack.store (entry.rack);
    }

    banks.activeBankSlot = slot;
    host.postBridgeStatus (text (u8"Загруженный банк: включён слот ") + ResidentBanks::bankSlotLetter (slot),
                           StatusColour::green);

    auto reply = statusReply (true, entry.rack);
    set (reply, "activated", true);
    return reply;
}

//==============================================================================
juce::var BridgeCommands::finishPreparation (const juce::var& request)
{
    // The wait is over; whatever it concluded holds only while every slot still shows its preset.
    const auto ready = PreparedSlotWait::stillReady (request["waitSlots"], BridgeArguments::readBool (request, "ready"),
                                                     appliedPresetReader());
    const auto kind = BridgeArguments::readString (request, "kind");

    if (kind == "prepare")    return finishPrepare (request, ready);
    if (kind == "stageBank")  return finishStageBank (request, ready);
    if (kind == "loadBank")   return finishLoadBank (request, ready);

    return statusReply (false, 0, text (u8"Неизвестный тип подготовки"));
}

juce::var BridgeCommands::finishPrepare (const juce::var& request, bool ready)
{
    const auto rack = BridgeArguments::readInt (request["rack"]);
    const auto generation = BridgeArguments::readInt64 (request["generation"]);
    const auto failed = text (u8"Пресет не успел загрузиться");

    if (ready)
        host.postBridgeStatus (text (u8"Пресет подготовлен"), StatusColour::green);
    else
        host.postBridgeStatus (failed, StatusColour::red);

    auto reply = statusReply (ready, rack, ready ? juce::String() : failed);
    set (reply, "prepared", ready);
    set (reply, "generation", generation);
    return reply;
}

juce::var BridgeCommands::finishLoadBank (const juce::var& request, bool ready)
{
    if (BridgeArguments::readInt64 (request["bankRevision"]) != banks.bankRevision
        || BridgeArguments::readString (request, "bankId") != banks.bankId)
        return statusReply (false, activeRack(), text (u8"Пресеты банка изменились. Подготовьте банк заново."));

    banks.bankReady = ready;

    if (ready)
        host.postBridgeStatus (text (u8"Загруженный банк готов: ") + juce::String (BridgeArguments::readInt (request["requestedCount"]))
                                   + text (u8" пресета"),
                               StatusColour::green);
    else
        host.postBridgeStatus (text (u8"Не удалось полностью подготовить загруженный банк"), StatusColour::red);

    return statusReply (ready, activeRack(), ready ? juce::String() : text (u8"Банк не успел загрузиться"));
}

juce::var BridgeCommands::finishStageBank (const juce::var& request, bool ready)
{
    if (BridgeArguments::readInt64 (request["stagedBankRevision"]) != banks.stagedBankRevision
        || BridgeArguments::readString (request, "leaseId") != banks.stagedBankLease)
        return statusReply (false, activeRack(), text (u8"Следующий банк изменился. Подготовьте его заново."));

    banks.stagedBankReady = ready;
    return statusReply (ready, activeRack(),
                        ready ? juce::String() : text (u8"Пресеты следующего банка ещё не готовы. Повторите запуск."));
}
