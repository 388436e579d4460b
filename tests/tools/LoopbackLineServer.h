#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** A line server on a free loopback port that stands in for Brennic's bridge where the client,
    not the host, is under test: it records every request line exactly as it arrived and answers
    each with what the test's responder decides, including closing the connection or keeping
    silent. One connection at a time, like the bridge. */
class LoopbackLineServer
{
public:
    struct Answer
    {
        enum class Kind { reply, close, silence };

        Kind kind = Kind::reply;
        std::string line;    ///< the reply, without its line feed (Kind::reply)

        static Answer reply (std::string text)  { return { Kind::reply, std::move (text) }; }
        static Answer close()                   { return { Kind::close, {} }; }
        static Answer silence()                 { return { Kind::silence, {} }; }
    };

    using Responder = std::function<Answer (const std::string& requestLine)>;

    explicit LoopbackLineServer (Responder responder);
    ~LoopbackLineServer();

    bool isListening() const { return port > 0; }
    int getPort() const { return port; }

    std::vector<std::string> getRequests() const;
    int getConnectionCount() const { return connections.load(); }

    /** A port on which nothing listens: bound for a moment by the system's choice, then freed. */
    static int findUnusedPort();

private:
    void run();
    void serve (juce::StreamingSocket& client);

    Responder responder;
    juce::StreamingSocket listener;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> connections { 0 };
    mutable std::mutex requestLock;
    std::vector<std::string> requests;
    std::thread thread;
};
