#pragma once

#include <juce_core/juce_core.h>
#include <string>

/** One client connection to the bridge on 127.0.0.1: a line goes out, the next reply line comes
    back. Every wait is bounded, because the bridge serves one client at a time and a second
    client simply sits in the listen queue without an answer. */
class BridgeConnection
{
public:
    enum class Outcome
    {
        replied,       ///< a whole reply line arrived
        closed,        ///< the peer closed the connection, or a read or write failed
        timedOut       ///< no whole reply line within the time allowed
    };

    /** False when nothing accepts a connection on the port within timeoutMs. */
    bool connect (int port, int timeoutMs);

    /** Sends line followed by a line feed, then waits up to timeoutMs for the next reply line
        (returned without its line feed or a carriage return before it). */
    Outcome exchange (const std::string& line, std::string& reply, int timeoutMs);

private:
    bool writeAll (const std::string& bytes);

    juce::StreamingSocket socket;
    std::string received;   // bytes read past the last reply line
};
