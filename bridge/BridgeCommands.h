#pragma once

#include "bridge/BridgeBankCommands.h"
#include "bridge/BridgeHost.h"
#include "bridge/BridgePresetCommands.h"
#include "bridge/BridgeRacks.h"
#include "bridge/BridgeStatusDocument.h"
#include "bridge/KestrinServer.h"
#include "bridge/PreparedSlotWait.h"
#include "bridge/ResidentBanks.h"

#include <juce_core/juce_core.h>

/** The host side of the control bridge: answers every request object the server hands over
    with the standard reply (the status document, "ok" first, "error" when there is one, and the
    command's own members after it).

    This is the dispatcher: it checks what every command shares (the request is an object; a
    per-rack command names an existing rack with both slots loaded while an audio device is
    open), runs the host-wide commands itself and hands the rest to their own parts:
    BridgeStatusDocument builds the reply's document, BridgePresetCommands runs the per-rack
    preset commands and BridgeBankCommands the bank commands. The server's session turns any
    exception into an error reply around handleBridgeRequest.

    Commands: "ping", "status", "startAudioBridge", "stopAudioBridge", "setMuteInactiveRacks",
    "setTempo" (its reply alone adds "tempo");
    the per-rack preset commands "prepare", "activate", "control" (a "targetId" names the rack,
    which must have both slots loaded while an audio device is open); the bank commands
    "loadBank", "stageBank", "adoptStagedBank", "discardStagedBank", "activateBankSlot"; and the
    server's internal "finishPreparation", which completes a waiting reply of "prepare",
    "loadBank" or "stageBank" once the engine has applied (or failed to apply) its presets.

    Nothing here waits for a plug-in: a command queues presets and answers "pending" with the
    slots to wait for; the server waits without the message-manager lock (PreparedSlotWait) and
    then runs "finishPreparation", which re-checks the engine's applied presets.
    "startAudioBridge" goes the same way, so mapping the channel's ring never holds the message
    thread: the command checks the device and the path and answers "pending" with
    "audioChannelPath"; the finish callback connects the engine to that file without the lock
    (leaving "audioChannelError" in the waiting reply when it fails); "finishPreparation" of
    kind "startAudioBridge" then answers as the command always did. The client sees one reply,
    sent once the channel is connected or refused.

    Threads: handleBridgeRequest and statusReply run on the bridge server thread while it holds
    the message-manager lock (or on the message thread); the engine is read through its atomics
    and locks only. The finish callback runs on server and worker threads and reads nothing but
    the engine's applied-preset atomics.

    What the owner must keep: it implements BridgeHost; host and banks outlive this object;
    the server built with handleBridgeRequest and makeFinishCallback() is stopped before the
    engine, the audio device or the racks go (its commands use all of them); and every change of
    a rack's plug-ins forgets the loaded bank first (ResidentBanks::clearLoadedBank), because
    its presets were placed on the plug-ins that change. */
class BridgeCommands
{
public:
    static constexpr int protocolVersion = BridgeStatusDocument::protocolVersion;

    /** host and banks must outlive this object. */
    BridgeCommands (BridgeHost& host, ResidentBanks& banks);

    /** The server's invokeCallback: one reply object per request. */
    juce::var handleBridgeRequest (const juce::var& request);

    /** The standard reply describing rack (clamped to the existing racks). */
    juce::var statusReply (bool ok, int rack, const juce::String& error = {});

    /** The rack index a "targetId" names among the current racks, or -1. */
    int resolveTarget (const juce::String& targetId) const;

    /** The rule itself (BridgeRacks::resolveTarget): "" and "default" are rack 0; "rack-N" is
        N - 1 (N read as atoi reads it) when that is below rackCount; anything else -1. */
    static int resolveTarget (const juce::String& targetId, int rackCount);

    /** The server's finishCallback, run on the server thread without the message-manager lock:
        for "startAudioBridge" the channel's connection (the ring is mapped and read in there,
        which takes a while for a large ring), for every other waiting reply the slot wait over
        the engine's applied-preset atomics. */
    KestrinServer::FinishCallback makeFinishCallback();

    /** Engine slot index -> the generation and program last applied there (atomic loads). */
    PreparedSlotWait::AppliedPresetReader appliedPresetReader();

    /** The capability names of the status document, in order (BridgeStatusDocument). */
    static juce::StringArray capabilities();

private:
    // Commands that ignore "targetId".
    juce::var startAudioBridge (const juce::var& request);
    juce::var stopAudioBridge();
    juce::var setMuteInactiveRacks (const juce::var& request);
    juce::var setTempo (const juce::var& request);

    /** "finishPreparation": the wait's conclusion re-checked, then completed by kind. */
    juce::var finishPreparation (const juce::var& request);

    /** "finishPreparation" of kind "startAudioBridge": the connection's outcome. */
    juce::var finishStartAudioBridge (const juce::var& request, bool connected);

    /** The finish callback's part for "startAudioBridge": connects the engine to the reply's
        "audioChannelPath"; on failure stores the message as the reply's "audioChannelError". */
    static bool connectAudioChannel (KestrinAudioProcessor& engine, const juce::var& reply);

    BridgeHost& host;
    BridgeRacks racks;
    BridgeStatusDocument status;
    BridgePresetCommands presets;
    BridgeBankCommands bankCommands;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BridgeCommands)
    JUCE_DECLARE_NON_COPYABLE (BridgeCommands)
};
