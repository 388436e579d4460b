#pragma once

#include "rackhost/RackAccessGate.h"
#include "rackhost/RackHostProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

/** One rack's plug-in hosted in a rack process of its own (BrennicRackHost): the process, the
    two slot instances Brennic's engine plays (proxies that hand each block to the process
    through the shared region and take its output back in the same callback), and the restart
    that brings the rack back after its plug-in crashed or hung.

    The proxies are ordinary juce::AudioPluginInstance objects (and DeferredBlockProcessor, so
    the engine can post every rack before it collects any). Their parameters, programs, state,
    bus layout, latency and tail go to the process over the control line; what the plug-in
    reports comes back as events that poll() turns into the proxies' listener calls, so the
    parameter journal hears a rack process's plug-in as it hears one in Brennic's process.

    A block the process does not answer by its deadline (answerDeadlineShare of the block's
    period) is silence, faded, and counted. A process that died, or missed every block for
    hangLimitMs, is reported by poll(); restart() then starts it again under the same proxies.

    The process's message thread (the plug-ins' editors, their timers, every control request)
    is watched apart from its blocks, which other threads answer: poll() posts a ping every
    pingIntervalMs, never waiting for it, and a process whose message thread has left one
    unanswered for messageHangLimitMs is hung as one whose blocks stopped is (killed, reported
    once, restarted by the owner). A plug-in stuck in its editor is found so, while its sound
    plays on, instead of when the next request to it times out.

    Thread contract: message thread for everything but the proxies' real-time calls (the audio
    thread) and the counters documented as any thread. The connection lives as long as the
    longest of its owner and its two proxies (they share it). */
class RackProxyInstance;

class RackConnection : public std::enable_shared_from_this<RackConnection>
{
public:
    /** The share of a block's period the audio thread waits for the process's answer. */
    static constexpr double answerDeadlineShare = 0.5;

    /** How long a rack may miss every block before it is taken for hung and restarted. */
    static constexpr int defaultHangLimitMs = 500;

    /** How long a control request (load, state, program...) may take before the process is
        taken for hung. */
    static constexpr int defaultControlTimeoutMs = 3000;

    /** How long the process's message thread may leave a ping unanswered before the process is
        taken for hung. As long as a control request may take, not as short as the blocks' limit:
        the message thread does slow work a host asks for (a state, an editor being made) while
        the sound plays on, and ending the process then would cut the sound it still plays. */
    static constexpr int defaultMessageHangLimitMs = defaultControlTimeoutMs;

    /** How often poll() asks the message thread for a sign of life (one ping at a time). */
    static constexpr int pingIntervalMs = 100;

    struct Options
    {
        juce::File executable;                       ///< BrennicRackHost
        int hangLimitMs = defaultHangLimitMs;
        int controlTimeoutMs = defaultControlTimeoutMs;
        int messageHangLimitMs = defaultMessageHangLimitMs;
        /** The block's share the audio thread waits: answerDeadlineShare in Brennic; a test
            that compares output sample by sample on a busy machine gives it more. */
        double answerDeadlineShare = RackConnection::answerDeadlineShare;
        std::function<juce::int64()> nowMs;          ///< injectable clock; the system's when empty
    };

    /** Where the rack is. */
    enum class Health
    {
        stopped,      ///< not started, or stopped for good
        playing,      ///< the process runs and answers
        failed        ///< the process died or hangs: poll() reported it, restart() is due
    };

    /** What poll() saw. */
    enum class Failure
    {
        none,
        crashed,      ///< the process ended by itself (a signal or an exit status)
        hung          ///< it missed every block for the hang limit, or its message thread
                      ///< answered no ping (or control request) for that thread's limit
    };

    /** What a slot gets back after a restart. */
    struct SlotRestore
    {
        juce::MemoryBlock state;   ///< the plug-in state to set first (empty: its default)
        int program = -1;          ///< the program to set after the state (-1: leave it)
    };

    static std::shared_ptr<RackConnection> create (Options options);

    /** Ends and reaps the process. */
    ~RackConnection();

    /** Starts the process and loads the plug-in into both slots, waiting at most the control
        timeout. False with the reason (Russian, for the status line) when it fails. */
    bool start (const juce::PluginDescription& description, double sampleRate, int blockSize,
                juce::String& error);

    /** The proxy for slot 0 (A) or 1 (B), after a successful start. Called once per slot; the
        engine takes ownership. It shares this connection. */
    std::unique_ptr<juce::AudioPluginInstance> createSlotInstance (int slot);

    /** The proxy of a slot while it exists (nullptr once the engine destroyed it). */
    juce::AudioPluginInstance* getSlotInstance (int slot) const;

    /** Message thread, from a timer: hands the process's events to the proxies' listeners,
        reaps a process that ended, sees one that hangs (its blocks or its message thread) and
        posts the next ping. Never waits for the process. Reports a failure once, and logs the
        plug-in and how it ended; the health is then failed until restart() or stop(). */
    Failure poll();

    /** Ends the old process (killing it when it does not quit) and starts a new one with the
        same plug-in under the same proxies, then sets each slot's state and program. The
        proxies play silence until it is done and fade in after. False with the reason when it
        could not start; the health stays failed. */
    bool restart (const std::array<SlotRestore, 2>& slots, juce::String& error);

    /** Ends the process for good; the proxies play silence. */
    void stop();

    Health getHealth() const noexcept;

    /** How the last process ended (for the log), running while it runs. */
    RackHostProcess::Ending getLastEnding() const;

    /** The hosted plug-in's name. */
    juce::String getPluginName() const;

    /** Any thread: blocks that were silence because the answer came late (or not at all). */
    std::uint64_t getMissedBlocks() const noexcept;

    /** The rack process's id (-1 when none runs), for tests and the log. */
    int getProcessId() const noexcept;

private:
    explicit RackConnection (Options options);

    // For the slot proxies ---------------------------------------------------------------------
    friend class RackProxyInstance;

    /** True when a control request may go now: the process plays, its line has not failed,
        and the caller is the message thread (or holds its lock). */
    bool mayCall() const;

    /** Message thread: one request and its answer within the control timeout. An undefined
        var when none came; the line is then taken for failed and poll() ends the process. */
    juce::var call (const juce::var& request);

    /** Message thread: a request whose answer nobody waits for (a parameter value). */
    void sendWithoutAnswer (const juce::var& request);

    /** Message thread: runs one block of silence through the slot with the control timeout as
        its deadline, so the process's first-block work (its hosting layer sizes its buffers
        then) is not done in a block the audio thread waits for. */
    void warmUp (int slot, int blockSize, int inputs, int outputs);

    double getAnswerDeadlineShare() const noexcept;

    /** Audio thread: true while the process plays (checked after entering the gate). */
    bool mayPost() const noexcept;
    RackAccessGate& getGate() noexcept;
    RackChannel& getChannel() noexcept;
    void countMissedBlock() noexcept;

    /** Message thread: parameter events of the slot (of one parameter, or all with -1) still
        queued were reported before the value now cached; they keep their listener call but
        carry the cached value. */
    void settleQueuedParameters (int slot, int index = -1);

    /** Message thread, from the proxy's destructor. */
    void forgetSlotInstance (int slot, const RackProxyInstance* instance) noexcept;

    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (RackConnection)
};
