#pragma once

#include "rackhost/RackChannel.h"
#include "rackhost/RackSlotServer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

/** What the rack process does for each control message (RackControlChannel lists them): it
    loads the one plug-in into both slots, and gets and sets each slot's state, parameters,
    program and layout. The slots' blocks run on their RackSlotServer threads meanwhile.

    Thread contract: handle() on the rack process's message thread only, one message at a time. */
class RackHostService
{
public:
    explicit RackHostService (RackChannel& channel);
    ~RackHostService();

    /** Answers one request. Sets quitRequested for "quit". */
    juce::var handle (const juce::var& request);

    bool isQuitRequested() const noexcept     { return quitRequested; }

    /** Stops the slot threads and releases the plug-ins (before the process ends). */
    void shutDown();

private:
    juce::var load (const juce::var& request);
    juce::var handleSlot (const juce::String& op, juce::AudioPluginInstance& plugin, int slot, const juce::var& request);
    void preparePlugin (juce::AudioPluginInstance& plugin);

    RackChannel& channel;
    std::array<std::unique_ptr<RackSlotServer>, RackChannel::maxSlots> servers;
    std::array<std::unique_ptr<juce::AudioPluginInstance>, RackChannel::maxSlots> plugins;
    double sampleRate = 48000.0;
    int blockSize = 512;
    bool quitRequested = false;

    JUCE_DECLARE_NON_COPYABLE (RackHostService)
};
