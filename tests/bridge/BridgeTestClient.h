#pragma once

#include <juce_core/juce_core.h>
#include <optional>
#include <string>

/** A Velunor-like client of the bridge over a real loopback TCP connection.

    The server answers every request under the message-manager lock, and the test thread is the
    message thread: so every wait here runs the message loop while it waits, and sending also
    keeps collecting replies, so neither side can stall the other. Writes never raise SIGPIPE,
    so a test can write to a connection the server has already closed. */
class BridgeTestClient
{
public:
    BridgeTestClient() = default;
    ~BridgeTestClient();

    /** Connects to 127.0.0.1 at port (the bridge's by default). */
    bool connect (int port = 47621, int timeoutMs = 5000);
    void close();
    bool isOpen() const noexcept { return fd >= 0; }

    /** Writes all bytes; false if the connection broke or the timeout passed. */
    bool send (const std::string& bytes, int timeoutMs = 10000);

    /** The next reply line (without "\n"), or nothing if none arrived in time. A line that is not
        a strict JSON object led by "ok" fails the running test. */
    std::optional<std::string> readLine (int timeoutMs = 5000);

    /** The next reply line parsed as JSON (void if none arrived in time). */
    juce::var readReply (int timeoutMs = 5000);

    /** send (line + "\n") then readReply. */
    juce::var request (const std::string& line, int timeoutMs = 5000);

    /** True once the server has closed the connection (end of stream or reset) within the
        timeout. Bytes that arrive meanwhile are kept and can be checked with receivedBytes. */
    bool waitForServerClose (int timeoutMs = 5000);

    /** Runs the message loop for a while and reports whether no complete line arrived (for
        "nothing is answered" checks, which by nature must wait some time). */
    bool staysSilentFor (int milliseconds);

    /** Received bytes not yet returned as lines. */
    const std::string& receivedBytes() const noexcept { return received; }
    bool serverClosed() const noexcept { return peerClosed; }

private:
    void drainIncoming();
    bool hasCompleteLine() const { return received.find ('\n') != std::string::npos; }

    int fd = -1;
    std::string received;
    bool peerClosed = false;
};
