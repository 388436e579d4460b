#pragma once

#include "bridge/BridgeHost.h"
#include "bridge/BridgeRacks.h"
#include "bridge/ResidentBanks.h"

#include <juce_core/juce_core.h>

/** The status document every bridge reply starts with: "ok", the protocol and host versions,
    the capabilities, "error" when there is one, the audio device and audio bridge channel, the
    described rack's slots and settings, both resident banks, and one entry per rack.

    A command's own members are added after it (addMember), so Velunor always finds the same
    document first.

    Threads: built on the bridge server thread under the message-manager lock (or on the message
    thread); the engine is read through its atomics and its journal lock only. */
class BridgeStatusDocument
{
public:
    static constexpr int protocolVersion = 3;

    /** host and banks must outlive this object. */
    BridgeStatusDocument (BridgeHost& host, const ResidentBanks& banks);

    /** The document describing rack (clamped to the existing racks). */
    juce::var reply (bool ok, int rack, const juce::String& error = {}) const;

    /** Appends a command's own member to a reply. */
    static void addMember (juce::var& commandReply, const juce::Identifier& name, const juce::var& value);

    /** The capability names of the document, in order, as Velunor checks them. Velunor sends
        no credentials: what keeps other programs out is the loopback-only listener and the
        refusal of anything that looks like HTTP (KestrinServer); leases only tell one staging
        attempt from another. */
    static juce::StringArray capabilities();

    /** The letter Velunor shows for a rack's slot 0 or 1. */
    static juce::String slotLetter (int slot);

private:
    BridgeHost& host;
    const ResidentBanks& banks;
    BridgeRacks racks;
};
