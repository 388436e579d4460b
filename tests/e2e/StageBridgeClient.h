#pragma once

#include <juce_core/juce_core.h>
#include <string>

/** The rehearsal's side of the control bridge, as Velunor talks to Brennic: one TCP connection
    to 127.0.0.1, one JSON object per line out, one reply line back. Every wait is bounded.

    The test runs Brennic in another process, so nothing here needs the test's message loop. */
class StageBridgeClient
{
public:
    static constexpr int bridgePort = 47621;

    /** Connects, retrying until timeoutMs pass (Brennic may still be starting). */
    bool connect (int timeoutMs, int port = bridgePort);
    void close();
    bool isConnected() const   { return socket.isConnected(); }

    /** Sends the request and returns the parsed reply object; void (and lastError set) when
        nothing came back in time, the connection broke or the reply was not an object. */
    juce::var request (const juce::var& requestObject, int timeoutMs = 10000);

    /** A request given as its JSON members, e.g. call ("status") or
        call ("activate", { { "targetId", "rack-1" }, { "generation", 3 } }). */
    juce::var call (const juce::String& command,
                    std::initializer_list<std::pair<juce::Identifier, juce::var>> members = {},
                    int timeoutMs = 10000);

    /** The last line sent and the last reply received, for failure messages. */
    const juce::String& lastRequestLine() const   { return sentLine; }
    const juce::String& lastReplyLine() const     { return replyLine; }
    const juce::String& lastError() const         { return error; }

private:
    bool readLine (std::string& line, int timeoutMs);

    juce::StreamingSocket socket;
    std::string buffered;
    juce::String sentLine, replyLine, error;
};

/** A JSON object built from members, in order. */
juce::var jsonObject (std::initializer_list<std::pair<juce::Identifier, juce::var>> members);
