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

    Commands: "ping", "status", "startAudioBridge", "stopAudioBridge", "setMuteInactiveRacks";
    the per-rack preset commands "prepare", "activate", "control" (a "targetId" names the rack,
    which must have both slots loaded while an audio device is open); the bank commands
    "loadBank", "stageBank", "adoptStagedBank", "discardStagedBank", "activateBankSlot"; and the
    server's internal "finishPreparation", which completes a waiting reply of "prepare",
    "loadBank" or "stageBank" once the engine has applied (or failed to apply) its presets.

    Nothing here waits for a plug-in: a command queues presets and answers "pending" with the
    slots to wait for; the server waits without the message-manager lock (PreparedSlotWait) and
    then runs "finishPreparation", which re-checks the engine's applied presets.

    Threads: handleBridgeRequest and statusReply run on the bridge server thread while it holds
    the message-manager lock (or on the message thread); the engine is read through its atomics
    and locks only. The finish callback runs on server and worker threads and reads nothing but
    the engine's applied-preset atomics.

    How the owner (MainComponent) wires it, all on the message thread:

    1. It implements BridgeHost (see there): getEngine, getInstanceId, getRackCount,
       isRackLoading, getMidiPortText (the rack's MIDI selector text), getAudioDevice (from the
       device manager's current device), getCrossfadeMs, getBankCrossfadeMs,
       getSettingsSaveError (the last save failure, empty after a good save), setBridgeStatus /
       postBridgeStatus (its setStatus / postStatus with the palette colour), and
       getRackPluginIdentifier (int) and saveSettings(), whose overrides for the plug-in
       scanner's owner interface already have the same signatures and serve both.

    2. Members, in this order (the server last, so it goes first):

           KestrinAudioProcessor engine;
           ...
           ResidentBanks banks;
           BridgeCommands bridgeCommands { *this, banks };
           ...
           std::unique_ptr<KestrinServer> bridgeServer;

    3. Constructor, where the bridge thread is started:

           bridgeServer = std::make_unique<KestrinServer> (
               [this] (const juce::var& request) { return handleBridgeRequest (request); },
               bridgeCommands.makeFinishCallback());

       with

           juce::var MainComponent::handleBridgeRequest (const juce::var& request)
           {
               return bridgeCommands.handleBridgeRequest (request);
           }

    4. Destructor: bridgeServer.reset() first, before the audio device and the engine go.

    5. banks.clearLoadedBank() first in every change of a rack's plug-ins: loading a plug-in into
       a rack, unloading a rack, removing a rack. The status document shows the bank state from
       banks. */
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

    /** The server's finishCallback: the slot wait over the engine's applied-preset atomics. */
    PreparedSlotWait makeFinishCallback();

    /** Engine slot index -> the generation and program last applied there (atomic loads). */
    PreparedSlotWait::AppliedPresetReader appliedPresetReader();

    /** The capability names of the status document, in order (BridgeStatusDocument). */
    static juce::StringArray capabilities();

private:
    // Commands that ignore "targetId".
    juce::var startAudioBridge (const juce::var& request);
    juce::var stopAudioBridge();
    juce::var setMuteInactiveRacks (const juce::var& request);

    /** "finishPreparation": the wait's conclusion re-checked, then completed by kind. */
    juce::var finishPreparation (const juce::var& request);

    BridgeHost& host;
    BridgeRacks racks;
    BridgeStatusDocument status;
    BridgePresetCommands presets;
    BridgeBankCommands bankCommands;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BridgeCommands)
    JUCE_DECLARE_NON_COPYABLE (BridgeCommands)
};
