#pragma once

#include "BridgeTestClient.h"
#include "EngineBridgeHost.h"
#include "JsonShape.h"

#include <gtest/gtest.h>
#include <string>

/** A real engine with fixture plug-ins behind the real bridge server, and a Velunor-like client
    connected to it over loopback TCP. */
class BridgeCommandFixture : public ::testing::Test
{
protected:
    ~BridgeCommandFixture() override;

    /** racks racks, each with BrennicFixtureDelay loaded into both slots when loadPlugins; the
        JACK device open with the engine on it when withDevice; then the server and the client. */
    void start (int racks, bool withDevice, bool loadPlugins = true);

    /** One request line (JSON text) and its reply. */
    juce::var send (const std::string& json, int timeoutMs = 15000);
    juce::var sendObject (const juce::var& request, int timeoutMs = 15000);

    /** Polls an asynchronous preparation until its reply is no longer pending. */
    juce::var pollUntilFinished (const juce::String& requestId, int timeoutMs = 15000);

    /** Waits until the engine has applied generation in the slot (the audio thread runs). */
    bool waitForApplied (int rack, int slot, juce::int64 generation, int timeoutMs = 5000);

    /** Lets the audio thread run until the rack is silent and none of its slots rings out. */
    bool waitUntilSilent (int rack, int timeoutMs = 10000);

    EngineBridgeHost host;
    BridgeTestClient client;
};

inline juce::String ru (const char* utf8)   { return juce::String::fromUTF8 (utf8); }
inline juce::String errorOf (const juce::var& reply)   { return reply["error"].toString(); }
