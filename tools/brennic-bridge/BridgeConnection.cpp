/*
 * Opens a loopback connection and exchanges request and reply lines over it. exchange writes the
 * whole line, then collects socket bytes in received until a line feed appears or one deadline
 * passes. Bytes read past a reply's line feed stay in received and answer the next exchange first;
 * connect clears them, so each connection starts with an empty buffer.
 */
#include "BridgeConnection.h"

bool BridgeConnection::connect (int port, int timeoutMs)
{
    // Leftover bytes from an earlier connection must not be taken as the first reply on this one.
    received.clear();
    return socket.connect ("127.0.0.1", port, timeoutMs);
}

bool BridgeConnection::writeAll (const std::string& bytes)
{
    std::size_t written = 0;

    while (written < bytes.size())
    {
        // A write may take fewer bytes than offered, so the loop resends the rest; zero or
        // negative ends it as a failure.
        const auto n = socket.write (bytes.data() + written, (int) (bytes.size() - written));

        if (n <= 0)
            return false;

        written += (std::size_t) n;
    }

    return true;
}

BridgeConnection::Outcome BridgeConnection::exchange (const std::string& line, std::string& reply, int timeoutMs)
{
    if (! writeAll (line + "\n"))
        return Outcome::closed;

    // One deadline for the whole wait, so many partial reads cannot stretch it.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        // The buffer is checked before any wait, so a reply already read along with an earlier one
        // is returned at once.
        if (const auto end = received.find ('\n'); end != std::string::npos)
        {
            reply = received.substr (0, end);
            received.erase (0, end + 1);

            if (! reply.empty() && reply.back() == '\r')
                reply.pop_back();

            return Outcome::replied;
        }

        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        if (remaining <= 0)
            return Outcome::timedOut;

        // A remainder under a millisecond, such as 0.4, would cast to 0; jmax keeps it at a 1 ms
        // wait.
        const auto ready = socket.waitUntilReady (true, juce::jmax (1, (int) remaining));

        if (ready < 0)
            return Outcome::closed;

        // Zero means the wait ran out with nothing readable; the loop goes back to check the
        // buffer and the deadline.
        if (ready == 0)
            continue;

        char buffer[4096];
        const auto n = socket.read (buffer, (int) sizeof (buffer), false);

        // Readable with nothing to read is the peer's end of stream.
        if (n <= 0)
            return Outcome::closed;

        received.append (buffer, (std::size_t) n);
    }
}
