/*
 * A loopback TCP test client that connects to the bridge, writes request bytes and splits the
 * replies into newline-terminated lines. Every wait (connect retries, send, readLine,
 * waitForServerClose, staysSilentFor) runs the message loop through the test-support pump helpers.
 * send also drains incoming bytes, so a server that answers on the message thread can keep
 * replying. Incoming bytes collect in received until readLine takes a complete line off the front.
 * peerClosed records end of stream or a hard receive error and stops further reads. readReply and
 * request add JSON parsing and a send-then-read round trip on top of readLine.
 */
#include "BridgeTestClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

BridgeTestClient::~BridgeTestClient()
{
    close();
}

bool BridgeTestClient::connect (int port, int timeoutMs)
{
    // Reconnecting first closes any earlier socket and forgets its buffered bytes and close flag,
    // so each connection starts with an empty stream.
    close();
    received.clear();
    peerClosed = false;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    // Each attempt needs a new socket because a failed one is closed. The loop runs at least once
    // even with a zero timeout. It retries after about 20 ms of message pumping until the
    // deadline, so a server that is still starting can be reached.
    do
    {
        fd = ::socket (AF_INET, SOCK_STREAM, 0);

        if (fd < 0)
            return false;

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        if (::connect (fd, (sockaddr*) &address, sizeof (address)) == 0)
        {
            // Disabling Nagle's algorithm sends short request lines at once instead of holding
            // them back to batch with later writes.
            int one = 1;
            ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
            return true;
        }

        ::close (fd);
        fd = -1;
        brennic::test::pumpMessagesFor (20);
    }
    while (juce::Time::getMillisecondCounterHiRes() < deadline);

    return false;
}

void BridgeTestClient::close()
{
    if (fd >= 0)
        ::close (fd);

    fd = -1;
}

void BridgeTestClient::drainIncoming()
{
    // A closed peer is not read again, so peerClosed stays set and the bytes already buffered
    // remain for receivedBytes.
    if (fd < 0 || peerClosed)
        return;

    char buffer[65536];

    for (;;)
    {
        // MSG_DONTWAIT makes the read return EAGAIN or EWOULDBLOCK instead of blocking the message
        // thread when nothing is waiting.
        const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (n > 0)
        {
            received.append (buffer, (size_t) n);
            continue;
        }

        // Zero means end of stream. Any error other than would-block or an interrupt also counts
        // as the peer being gone. In every case draining stops until the next call.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            peerClosed = true;

        return;
    }
}

bool BridgeTestClient::send (const std::string& bytes, int timeoutMs)
{
    if (fd < 0)
        return false;

    size_t written = 0;
    bool broken = false;

    // The lambda is retried until it reports done or the timeout passes. Each pass writes as much
    // as the kernel accepts and then drains replies, so a server that is stuck writing to this
    // client can free buffer space.
    brennic::test::pumpMessagesUntil ([&]
    {
        while (written < bytes.size())
        {
            const auto n = ::send (fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);

            if (n > 0)
            {
                written += (size_t) n;
                continue;
            }

            // A would-block or interrupted write just waits for the next pass. Any other error
            // marks the connection broken, which also ends the wait.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                broken = true;

            break;
        }

        drainIncoming();
        return written == bytes.size() || broken;
    }, timeoutMs);

    // The result is also false when time ran out with bytes still unwritten.
    return written == bytes.size() && ! broken;
}

std::optional<std::string> BridgeTestClient::readLine (int timeoutMs)
{
    brennic::test::pumpMessagesUntil ([this]
    {
        drainIncoming();
        return hasCompleteLine() || peerClosed;
    }, timeoutMs);

    // After a timeout or a close, the buffer may hold no newline. Any partial bytes then stay in
    // received. For example, "a\nb" yields "a" and leaves "b".
    const auto lineFeed = received.find ('\n');

    if (lineFeed == std::string::npos)
        return std::nullopt;

    auto line = received.substr (0, lineFeed);
    received.erase (0, lineFeed + 1);

    // Every reply of every test passes a strict reader independent of the bridge's own code:
    // one JSON object, "ok" first, whatever text it echoes.
    const auto strict = nlohmann::ordered_json::parse (line, nullptr, false);
    // ordered_json keeps members in written order, so begin() is the first member as sent. Parsing
    // with exceptions off turns a malformed line into a discarded value that is not an object,
    // which fails the check instead of throwing. EXPECT fails the test but the line is still
    // returned.
    EXPECT_TRUE (strict.is_object() && ! strict.empty() && strict.begin().key() == "ok")
        << "not a strict JSON reply led by \"ok\": " << line.substr (0, 200);

    return line;
}

juce::var BridgeTestClient::readReply (int timeoutMs)
{
    // A timeout gives a void var, and so does a line that juce::JSON cannot parse.
    if (auto line = readLine (timeoutMs))
        return juce::JSON::parse (juce::String::fromUTF8 (line->data(), (int) line->size()));

    return {};
}

juce::var BridgeTestClient::request (const std::string& line, int timeoutMs)
{
    // The newline is added because the server reads requests as lines. A failed send returns void
    // without waiting for a reply.
    if (! send (line + "\n"))
        return {};

    return readReply (timeoutMs);
}

bool BridgeTestClient::waitForServerClose (int timeoutMs)
{
    return brennic::test::pumpMessagesUntil ([this]
    {
        drainIncoming();
        return peerClosed;
    }, timeoutMs);
}

bool BridgeTestClient::staysSilentFor (int milliseconds)
{
    // The pump timeout is one second longer than the silence period, so the lambda's own end check
    // normally ends the wait.
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    brennic::test::pumpMessagesUntil ([&]
    {
        drainIncoming();
        return hasCompleteLine() || juce::Time::getMillisecondCounterHiRes() >= end;
    }, milliseconds + 1000);

    // This checks the buffer, not the pump result, so a line that was already buffered before the
    // call also counts as not silent.
    return ! hasCompleteLine();
}
