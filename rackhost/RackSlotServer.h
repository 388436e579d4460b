#pragma once

#include "rackhost/RackChannel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

/** The rack process's real-time side for one slot: a thread (SCHED_FIFO when the system
    allows it) that waits on the slot's "process" word, runs the slot's plug-in on the audio
    and MIDI in the shared region, and answers "done".

    The plug-in runs under its own callback lock, taken with a try-lock: while the control
    thread has it suspended (a new layout, a new rate, a reset), a block is answered with its
    input untouched rather than waited for, as JUCE's own players do.

    The plug-in's play head tells it where Brennic's play head stood for the block (tempo,
    position, metre), as the block carried it over, so it hears the tempo it would hear in
    Brennic's process.

    Thread contract: start, stop and setPlugin on the rack process's message thread; the
    plug-in outlives the server's use of it (setPlugin (nullptr) or stop first). */
class RackSlotServer
{
public:
    RackSlotServer (RackChannel& channel, int slot);
    ~RackSlotServer();

    void start();
    void stop();

    /** The plug-in the next blocks run; takes effect at the next block. */
    void setPlugin (juce::AudioPluginInstance* plugin);

    /** True when the thread got real-time scheduling. */
    bool isRealtime() const noexcept       { return realtime.load(); }

private:
    /** The block's transport as the plug-in asks for it; written and read on the slot's thread
        only (before and inside processBlock). */
    class BlockPlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override;

        RackChannel::Transport transport;
    };

    void serve();

    RackChannel& channel;
    const int slot;
    std::atomic<juce::AudioPluginInstance*> plugin { nullptr };
    BlockPlayHead playHead;
    // Set while serve() may be using the plug-in, so setPlugin can wait for it to let go.
    std::atomic<bool> busy { false };
    std::atomic<bool> stopping { false };
    std::atomic<bool> realtime { false };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (RackSlotServer)
};
