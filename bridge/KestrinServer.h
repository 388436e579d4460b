#pragma once

#include "bridge/BridgeSession.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <string>

/** The control bridge Velunor talks to: a TCP listener on 127.0.0.1:47621 serving one client at
    a time with one-line JSON requests and replies.

    The server is a thread of its own ("Velunor bridge"), started by the constructor. For every
    request object it takes the JUCE message-manager lock and calls invokeCallback, so host
    commands run exactly as message-thread code would while the message thread is held still.
    Replies that ask for waiting are completed through finishCallback, either before answering
    (synchronous) or by a background preparation the client polls (asynchronous), see
    BridgeSession.

    Only loopback clients can connect, and only those run by the same user as Brennic (see
    BridgePeerUser); others are closed without a reply. There is no authentication beyond that,
    as Velunor speaks none. The port is fixed: when it is taken the bridge is silently unavailable (listening stays false)
    until the program restarts.

    The finish callback is a PreparedSlotWait over the engine's applied-preset atomics, or the
    audio channel's connection (BridgeCommands::makeFinishCallback), so neither a wait nor
    mapping a channel ever needs the message-manager lock. The
    owner destroys the server before anything its commands use. */
class KestrinServer : public juce::Thread
{
public:
    using InvokeCallback = BridgeSession::InvokeCallback;
    using FinishCallback = BridgeSession::FinishCallback;
    using Preparation = BridgeSession::Preparation;

    static constexpr int bridgePort = 47621;
    /** A connection with no request object for this long is closed. */
    static constexpr int defaultIdleTimeoutMs = 60000;
    /** How long one wait for input lasts, so that a stop request is noticed quickly. */
    static constexpr int readinessWaitMs = 250;
    static constexpr int readChunkBytes = 1024;

    /** Message thread. Takes the two callbacks (either may be empty) and starts listening at
        once. idleTimeoutMs and the clock it is measured on (JUCE's millisecond counter when
        empty; called on the bridge thread) exist for tests; Brennic uses the defaults. */
    KestrinServer (InvokeCallback invokeCallback, FinishCallback finishCallback,
                   int idleTimeoutMs = defaultIdleTimeoutMs, std::function<double()> clockMs = {});

    /** Message thread. Stops the thread (ending any connection and cancelling its preparations)
        within about a quarter of a second; waits at most 1500 ms. */
    ~KestrinServer() override;

    /** The port the listener is bound to: 0 before it starts, -1 if it could not be read. */
    std::atomic<int> boundPort { 0 };
    /** True from a successful bind until the thread ends. */
    std::atomic<bool> listening { false };
    /** True while a client is being served. */
    std::atomic<bool> clientConnected { false };

    /** Logs "Bridge error: " + message and returns {"ok": false, "error": message}. */
    static juce::var errorResponse (const juce::String& message);

    /** Runs a request on the host under the message-manager lock. Gives "host is shutting down"
        when the lock cannot be had because the server is stopping, or there is no invokeCallback. */
    juce::var invoke (const juce::var& request);

    /** The host's final reply for a waiting reply ("finishPreparation" through invoke). */
    juce::var finish (const juce::var& reply, const juce::String& kind, bool ready);

    /** Writes the reply as one JSON line, all of it: a partial write is continued until the line
        is out, the client stops taking data for the idle timeout, or the server stops. Returns
        false when the line could not be delivered. */
    bool sendResponse (juce::StreamingSocket& client, const juce::var& reply);

private:
    void run() override;
    void handleConnection (juce::StreamingSocket& client);
    bool writeAll (juce::StreamingSocket& client, const std::string& bytes);

    const int port = bridgePort;
    const int idleTimeoutMs;
    InvokeCallback invokeCallback;
    FinishCallback finishCallback;
    BridgeSession session;
    juce::StreamingSocket listener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrinServer)
};
