#include "bridge/BridgeCommands.h"

#include "bridge/BridgeArguments.h"
#include "bridge/RackMuteStatus.h"
#include "engine/KestrinAudioProcessor.h"
#include "base/Utf8Text.h"

namespace
{
    using brennic::text;
}

//==============================================================================
BridgeCommands::BridgeCommands (BridgeHost& hostToUse, ResidentBanks& banks)
    : host (hostToUse),
      racks (hostToUse),
      status (hostToUse, banks),
      presets (hostToUse, banks, status),
      bankCommands (hostToUse, banks, status)
{
}

juce::StringArray BridgeCommands::capabilities()
{
    return BridgeStatusDocument::capabilities();
}

PreparedSlotWait::AppliedPresetReader BridgeCommands::appliedPresetReader()
{
    return racks.appliedPresetReader();
}

KestrinServer::FinishCallback BridgeCommands::makeFinishCallback()
{
    return [slotWait = PreparedSlotWait (appliedPresetReader()), &engine = host.getEngine()]
           (const juce::var& reply, const std::function<bool()>& shouldStop)
    {
        if (reply.hasProperty ("audioChannelPath"))
            return connectAudioChannel (engine, reply);

        return slotWait (reply, shouldStop);
    };
}

bool BridgeCommands::connectAudioChannel (KestrinAudioProcessor& engine, const juce::var& reply)
{
    juce::String error;

    if (engine.connectAudioBridge (juce::File (reply["audioChannelPath"].toString()), error))
        return true;

    // The waiting reply is this request's own record on the server thread; finishRequest
    // carries the message on to "finishPreparation".
    if (auto* object = reply.getDynamicObject())
        object->setProperty ("audioChannelError", error);

    return false;
}

int BridgeCommands::resolveTarget (const juce::String& targetId, int rackCount)
{
    return BridgeRacks::resolveTarget (targetId, rackCount);
}

int BridgeCommands::resolveTarget (const juce::String& targetId) const
{
    return racks.resolveTarget (targetId);
}

juce::var BridgeCommands::statusReply (bool ok, int rack, const juce::String& error)
{
    return status.reply (ok, rack, error);
}

//==============================================================================
juce::var BridgeCommands::handleBridgeRequest (const juce::var& request)
{
    if (request.getDynamicObject() == nullptr)
        return status.reply (false, 0, text (u8"Некорректная команда"));

    const auto command = BridgeArguments::readString (request, "command");

    if (command == "finishPreparation")     return finishPreparation (request);
    if (command == "ping" || command == "status")  return status.reply (true, racks.activeRack());
    if (command == "startAudioBridge")      return startAudioBridge (request);
    if (command == "stopAudioBridge")       return stopAudioBridge();
    if (command == "discardStagedBank")     return bankCommands.discardStagedBank (request);
    if (command == "adoptStagedBank")       return bankCommands.adoptStagedBank (request);
    if (command == "stageBank")             return bankCommands.stageBank (request);
    if (command == "loadBank")              return bankCommands.loadBank (request);
    if (command == "activateBankSlot")      return bankCommands.activateBankSlot (request);
    if (command == "setMuteInactiveRacks")  return setMuteInactiveRacks (request);
    if (command == "setTempo")              return setTempo (request);

    // Everything else names a rack, and the rack is checked before the command: an unknown
    // command with a bad "targetId" reports the target.
    const auto targetId = BridgeArguments::readString (request, "targetId");
    const auto rack = racks.resolveTarget (targetId);

    if (rack < 0)
        return status.reply (false, 0, text (u8"Стойка Brennic не найдена: ") + targetId);

    if (! host.getEngine().bothSlotsLoaded (rack))
        return status.reply (false, rack, text (u8"Сначала загрузите плагин ") + juce::String (rack + 1));

    if (! racks.audioDeviceOpen())
        return status.reply (false, rack, text (u8"Сначала настройте вход гитары и аудиовыход"));

    if (command == "prepare")   return presets.prepare (request, rack);
    if (command == "activate")  return presets.activate (request, rack);
    if (command == "control")   return presets.control (request, rack);

    return status.reply (false, rack, text (u8"Неизвестная команда: ") + command);
}

//==============================================================================
juce::var BridgeCommands::startAudioBridge (const juce::var& request)
{
    if (! racks.audioDeviceOpen())
        return status.reply (false, racks.activeRack(), text (u8"Сначала настройте аудиоустройство в Brennic"));

    const auto path = BridgeArguments::readString (request, "path").trim();

    if (path.isEmpty())
        return status.reply (false, racks.activeRack(), text (u8"Не указан аудиоканал Velunor"));

    // Velunor always names its channel file by its absolute path. A relative one would be
    // resolved against whatever folder Brennic happens to run in, so it is treated as a file
    // that is not there.
    if (! juce::File::isAbsolutePath (path))
        return status.reply (false, racks.activeRack(), text (u8"Аудиоканал Velunor не найден"));

    // Mapping and reading in the ring takes a while for a large one: the server connects it
    // without the message-manager lock (makeFinishCallback) and then asks finishPreparation
    // for the reply.
    auto reply = status.reply (true, racks.activeRack());

    if (auto* object = reply.getDynamicObject())
    {
        object->setProperty ("pending", true);
        object->setProperty ("audioChannelPath", path);
    }

    return reply;
}

juce::var BridgeCommands::finishStartAudioBridge (const juce::var& request, bool connected)
{
    if (! connected)
    {
        auto error = BridgeArguments::readString (request, "audioChannelError");

        // No message means the connection was not attempted (a finish without the server's
        // callback); the channel cannot have been opened then either.
        if (error.isEmpty())
            error = text (u8"Не удалось открыть аудиоканал Velunor");

        return status.reply (false, racks.activeRack(), error);
    }

    host.postBridgeStatus (text (u8"Фонограмма поступает из Velunor"), StatusColour::green);
    return status.reply (true, racks.activeRack());
}

juce::var BridgeCommands::stopAudioBridge()
{
    host.getEngine().disconnectAudioBridge();
    host.postBridgeStatus (text (u8"Аудиоканал Velunor отключён"), StatusColour::muted);
    return status.reply (true, racks.activeRack());
}

juce::var BridgeCommands::setMuteInactiveRacks (const juce::var& request)
{
    const auto enabled = BridgeArguments::readBool (request, "enabled");
    host.getEngine().setMuteInactiveRacks (enabled);

    // The status line and the settings file follow on the message thread, after this reply.
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<BridgeCommands> (this), enabled]
    {
        if (auto* self = weakThis.get())
        {
            const auto muteStatus = RackMuteStatus::of (enabled);
            self->host.setBridgeStatus (muteStatus.text, muteStatus.colour);

            self->host.saveSettings();
        }
    });

    return status.reply (true, racks.activeRack());
}

juce::var BridgeCommands::setTempo (const juce::var& request)
{
    // Strict where the other commands are lenient: a tempo given as text or a boolean is more
    // likely a mistake than a tempo, and a wrong one would retune every delay on stage.
    const auto bpm = request.getProperty ("bpm", {});

    if (bpm.isVoid() || bpm.isUndefined())
        return status.reply (false, racks.activeRack(), text (u8"Не указан темп"));

    const bool number = bpm.isInt() || bpm.isInt64() || bpm.isDouble();

    if (! number || ! TempoPlayHead::isValidTempo ((double) bpm))
        return status.reply (false, racks.activeRack(),
                             text (u8"Темп должен быть от ") + juce::String ((int) TempoPlayHead::minimumBpm) + text (u8" до ")
                                 + juce::String ((int) TempoPlayHead::maximumBpm) + " BPM: " + juce::JSON::toString (bpm, true));

    auto& engine = host.getEngine();
    engine.setTempo ((double) bpm);
    const auto tempo = engine.getTempo();

    // The status line and the settings file follow on the message thread, after this reply.
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<BridgeCommands> (this), tempo]
    {
        if (auto* self = weakThis.get())
        {
            self->host.setBridgeStatus (text (u8"Темп от Velunor: ") + juce::String (tempo, 1) + " BPM", StatusColour::green);
            self->host.saveSettings();
        }
    });

    auto reply = status.reply (true, racks.activeRack());

    if (auto* object = reply.getDynamicObject())
        object->setProperty ("tempo", tempo);

    return reply;
}

//==============================================================================
juce::var BridgeCommands::finishPreparation (const juce::var& request)
{
    if (BridgeArguments::readString (request, "kind") == "startAudioBridge")
        return finishStartAudioBridge (request, BridgeArguments::readBool (request, "ready"));

    // The wait is over; whatever it concluded holds only while every slot still shows its preset.
    const auto ready = PreparedSlotWait::stillReady (request["waitSlots"], BridgeArguments::readBool (request, "ready"),
                                                     racks.appliedPresetReader());
    const auto kind = BridgeArguments::readString (request, "kind");

    if (kind == "prepare")    return presets.finishPrepare (request, ready);
    if (kind == "stageBank")  return bankCommands.finishStageBank (request, ready);
    if (kind == "loadBank")   return bankCommands.finishLoadBank (request, ready);

    return status.reply (false, 0, text (u8"Неизвестный тип подготовки"));
}
