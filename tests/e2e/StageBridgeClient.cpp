/*
 * Runs the client side of a line-based JSON exchange over one TCP socket to 127.0.0.1. request
 * writes the object as one line, and readLine collects bytes until a newline arrives or a deadline
 * passes. The reply is checked twice: first by nlohmann's strict parser for an object whose first
 * key is "ok", then parsed by JUCE for the caller. sentLine, replyLine and error are reset on each
 * request, so after a failure they describe that request only.
 */
#include "e2e/StageBridgeClient.h"

#include <nlohmann/json.hpp>

#include <csignal>

juce::var jsonObject (std::initializer_list<std::pair<juce::Identifier, juce::var>> members)
{
    // The returned var takes the object. A repeated name keeps its last value.
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : members)
        object->setProperty (name, value);

    return juce::var (object);
}

bool StageBridgeClient::connect (int timeoutMs, int port)
{
    // A write to a connection Brennic has closed must come back as an error, not end the test.
    std::signal (SIGPIPE, SIG_IGN);
    // Dropping an earlier connection also discards its unread bytes, so a line left over from it
    // cannot be taken as a reply.
    close();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    // The do-while makes at least one attempt even with a zero timeout. Each attempt waits up to a
    // second, and 100 ms pass before the next one.
    do
    {
        if (socket.connect ("127.0.0.1", port, 1000))
            return true;

        socket.close();
        juce::Thread::sleep (100);
    }
    while (juce::Time::getMillisecondCounterHiRes() < deadline);

    error = "nothing accepts a connection on port " + juce::String (port);
    return false;
}

void StageBridgeClient::close()
{
    socket.close();
    buffered.clear();
}

bool StageBridgeClient::readLine (std::string& line, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        // Lines already buffered are returned before anything more is read. Bytes after the
        // newline stay for the next call.
        if (const auto newline = buffered.find ('\n'); newline != std::string::npos)
        {
            line = buffered.substr (0, newline);
            buffered.erase (0, newline + 1);

            if (! line.empty() && line.back() == '\r')
                line.pop_back();

            return true;
        }

        const auto left = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

        if (left <= 0)
        {
            error = "no reply within " + juce::String (timeoutMs) + " ms";
            return false;
        }

        // Waiting in slices of at most 250 ms brings control back to the deadline check. A result
        // of 0 means nothing has arrived yet; below 0 means a socket error.
        const auto ready = socket.waitUntilReady (true, juce::jmin (left, 250));

        if (ready < 0)
        {
            error = "the connection failed";
            return false;
        }

        if (ready == 0)
            continue;

        char chunk[4096];
        const auto got = socket.read (chunk, (int) sizeof (chunk), false);

        // A read of 0 bytes means the peer closed the connection.
        if (got <= 0)
        {
            error = "Brennic closed the connection";
            return false;
        }

        buffered.append (chunk, (size_t) got);
    }
}

juce::var StageBridgeClient::request (const juce::var& requestObject, int timeoutMs)
{
    // true keeps the JSON on one line, which the newline framing requires.
    sentLine = juce::JSON::toString (requestObject, true);
    replyLine = {};
    error = {};

    const auto bytes = sentLine.toStdString() + "\n";

    if (! socket.isConnected() || socket.write (bytes.data(), (int) bytes.size()) != (int) bytes.size())
    {
        error = "cannot send to Brennic";
        return {};
    }

    std::string line;

    if (! readLine (line, timeoutMs))
        return {};

    replyLine = juce::String::fromUTF8 (line.data(), (int) line.size());

    // What the companion's strict reader would make of it, independent of Brennic's own code.
    const auto strict = nlohmann::ordered_json::parse (line, nullptr, false);

    // Parsing with exceptions off yields a discarded value for malformed text. That value is not
    // an object, so bad JSON also ends up here.
    if (! strict.is_object() || strict.empty() || strict.begin().key() != "ok")
    {
        error = "the reply is not a strict JSON object led by \"ok\"";
        return {};
    }

    auto reply = juce::JSON::parse (replyLine);

    if (! reply.isObject())
    {
        error = "the reply is not a JSON object";
        return {};
    }

    return reply;
}

juce::var StageBridgeClient::call (const juce::String& command,
                                   std::initializer_list<std::pair<juce::Identifier, juce::var>> members,
                                   int timeoutMs)
{
    // "command" goes in first, and a member also named "command" overwrites it.
    auto object = jsonObject ({ { "command", command } });

    for (const auto& [name, value] : members)
        object.getDynamicObject()->setProperty (name, value);

    return request (object, timeoutMs);
}
