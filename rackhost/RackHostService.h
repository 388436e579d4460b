#pragma once

#include "rackhost/RackChannel.h"
#include "rackhost/RackEditorWindow.h"
#include "rackhost/RackSlotEvents.h"
#include "rackhost/RackSlotServer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

/** What the rack process does for each control message (RackControlChannel lists them): it
    loads the one plug-in into both slots, and gets and sets each slot's state, parameters,
    program and layout. The slots' blocks run on their RackSlotServer threads meanwhile. What
    the plug-ins report (RackSlotEvents) is sent as events every few milliseconds.

    Each slot's editor lives here too, in a RackEditorWindow that Brennic embeds in its own
    editor window: a plug-in that crashes or hangs in its editor takes down this process only.
    Editors are made and destroyed here, on the message thread, and always before the plug-in.
    A closed editor lets go of its plug-in's window at once and is destroyed by a message of its
    own, behind any its window's embedding still has on the way (RackEditorWindow); Brennic may
    close an editor, or destroy the window it sits in, at any moment.

    Thread contract: handle() on the rack process's message thread only, one message at a time. */
class RackHostService : private juce::Timer
{
public:
    /** sendEvent writes one event message on the control line (from the message thread). */
    RackHostService (RackChannel& channel, std::function<void (const juce::var&)> sendEvent);
    ~RackHostService() override;

    /** Answers one request. Sets quitRequested for "quit". A "ping" is answered with the
        "pong" event (never with an id), from this thread. */
    juce::var handle (const juce::var& request);

    bool isQuitRequested() const noexcept     { return quitRequested; }

    /** Closes every editor; each is destroyed by a message queued now (see above). Before
        shutDown() from the message loop, so the messages ahead of those go to live editors. */
    void closeEditors();

    /** Stops the slot threads and releases the editors and the plug-ins (before the process
        ends). */
    void shutDown();

private:
    juce::var load (const juce::var& request);
    juce::var handleSlot (const juce::String& op, juce::AudioPluginInstance& plugin, int slot, const juce::var& request);
    juce::var handleEditor (const juce::String& op, juce::AudioPluginInstance& plugin, int slot, const juce::var& request);
    void sendEditorEvent (const juce::String& name, int slot);
    void closeEditor (int slot);
    void destroyRetiredEditor (RackEditorWindow* retired);
    void preparePlugin (juce::AudioPluginInstance& plugin);
    void timerCallback() override;

    RackChannel& channel;
    std::function<void (const juce::var&)> sendEvent;
    std::array<std::unique_ptr<RackSlotEvents>, RackChannel::maxSlots> events;
    std::array<std::unique_ptr<RackSlotServer>, RackChannel::maxSlots> servers;
    std::array<std::unique_ptr<juce::AudioPluginInstance>, RackChannel::maxSlots> plugins;
    std::array<std::unique_ptr<RackEditorWindow>, RackChannel::maxSlots> editors;
    std::vector<std::unique_ptr<RackEditorWindow>> retiredEditors;
    double sampleRate = 48000.0;
    int blockSize = 512;
    bool quitRequested = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (RackHostService)
    JUCE_DECLARE_NON_COPYABLE (RackHostService)
};
