#pragma once

#include "bridge/BridgeLineBuffer.h"

#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>

/** Everything the bridge does with the bytes of a connection, apart from the socket itself:
    framing them into lines, the guards against malformed and foreign input, handing requests to
    the host, and the asynchronous preparations a connection keeps.

    KestrinServer owns one session for its whole life and calls beginConnection / receive /
    endConnection around each client; the preparation numbers keep rising across connections.
    Being free of sockets and of the message-manager lock (the host is reached through
    Host::invoke), the whole request path can be driven directly, as the fuzzer does.

    Threads: every member function runs on one thread (the server thread). Only preparation
    workers run elsewhere, and they touch nothing but their own Preparation record and the
    finish callback. */
class BridgeSession
{
public:
    /** Answers one request object with one reply object. */
    using InvokeCallback = std::function<juce::var (const juce::var& request)>;

    /** Waits until the slots named by a waiting reply are ready; gives up (false) once the
        predicate turns true. */
    using FinishCallback = std::function<bool (const juce::var& reply, const std::function<bool()>& shouldStop)>;

    /** Delivers one reply to the client; false when the connection is broken. */
    using SendFunction = std::function<bool (const juce::var& reply)>;

    /** A preset or bank preparation running in the background for a client that asked for
        "async". Shared by the session and the preparation's worker thread. */
    struct Preparation
    {
        juce::var response;                 ///< first reply, with "requestId"; returned while pending
        juce::var result;                   ///< final reply, computed by the first poll after done
        juce::String kind;                  ///< "prepare", "loadBank" or "stageBank"
        std::atomic<bool> cancelled { false };
        std::atomic<bool> done { false };   ///< written after ready, so done implies ready is valid
        std::atomic<bool> ready { false };
        std::thread worker;
        bool resultFinished = false;        ///< session thread only
        std::uint64_t sequence = 0;         ///< orders eviction: older ones go first
    };

    /** What the session needs from its server. */
    struct Host
    {
        /** Runs a request on the host; KestrinServer holds the message-manager lock meanwhile. */
        InvokeCallback invoke;
        /** The wait routine; without it waiting replies go back to the client unchanged. */
        FinishCallback finishCallback;
        /** True once the server is stopping: waits and preparations give up. */
        std::function<bool()> shouldStop;
        /** The clock in ms the idle rule is measured on; JUCE's millisecond counter when empty. */
        std::function<double()> clockMs;
    };

    /** More unfinished preparations than this on one connection are refused. */
    static constexpr int maximumUnfinishedPreparations = 8;
    /** From this many remembered preparations on, finished ones are forgotten, oldest first. */
    static constexpr int maximumRememberedPreparations = 64;

    explicit BridgeSession (Host host, juce::String requestIdPrefix = {});
    ~BridgeSession();

    /** Starts serving a new client: empty buffer, idle clock restarted. */
    void beginConnection();

    enum class Verdict { keepOpen, close };

    /** Appends received bytes and handles every complete line in order, sending exactly one
        reply per request object before looking at the next line. close means the connection must
        end now: oversize or foreign input, or a reply that could not be delivered. */
    Verdict receive (const void* data, std::size_t numBytes, const SendFunction& send);

    /** Answers one request object (after the line guards): refuses the internal command,
        handles polling and cancelling, starts asynchronous preparations or waits for a
        synchronous one. Never throws: escaped exceptions become error replies. */
    juce::var handleRequest (const juce::var& request);

    /** The client is gone: cancels every preparation, waits for their workers and forgets them,
        so a requestId never outlives its connection. Drops any partial line. */
    void endConnection();

    /** When a request object last arrived (on nowMs()): only those keep a connection from
        idling out, not blank or invalid lines. */
    double getLastRequestTime() const noexcept { return lastRequestTime; }

    /** The host's clock, or JUCE's millisecond counter. */
    double nowMs() const;

    const juce::String& getRequestIdPrefix() const noexcept { return requestIdPrefix; }
    std::size_t getNumPreparations() const noexcept { return preparations.size(); }

    /** The host's final reply for a waiting reply: the internal "finishPreparation" request,
        run through Host::invoke. */
    juce::var finish (const juce::var& reply, const juce::String& kind, bool ready);

private:
    juce::var invokeHost (const juce::var& request);
    juce::var routeRequest (const juce::var& request);
    juce::var pollOrCancel (const juce::String& command, const juce::var& request);
    juce::var startPreparation (const juce::var& reply, const juce::String& kind);
    void evictFinishedPreparations();
    int countUnfinishedPreparations() const;
    bool stopRequested() const;

    Host host;
    std::map<juce::String, std::shared_ptr<Preparation>> preparations;
    juce::String requestIdPrefix;
    std::uint64_t nextPreparationNumber = 0;
    BridgeLineBuffer lineBuffer;
    double lastRequestTime = 0;

    JUCE_DECLARE_NON_COPYABLE (BridgeSession)
};
