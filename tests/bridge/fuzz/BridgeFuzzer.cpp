// libFuzzer target over everything the bridge does with a client's bytes: line framing, the
// guards, request routing, asynchronous preparations with their worker threads, and the
// replies, with the host double behind it. Built and run by scripts/fuzz-bridge.sh.
//
// Input layout: byte 0 chooses how the rest is delivered (bits 0-5: bytes per read, 0 meaning
// 1024 as the server reads; bit 6: repeat the data until it nearly fills a line, so a few bytes
// such as "[" or an overlong form become a line of a quarter of a million, ended by a line feed; bit 7: put a run of
// blanks almost as long as the line limit in front, so the data lands on the framing limits),
// byte 1 seeds one slot's applied preset, the rest is what the client sends. Inputs may be as
// long as a whole line (scripts/fuzz-bridge.sh sets -max_len above the line limit).

#include "engine/EngineLimits.h"
#include "BridgeHostDouble.h"
#include "bridge/BridgeLineBuffer.h"
#include "bridge/BridgeProtocol.h"
#include "bridge/BridgeSession.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    struct SilentLogger : public juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };

    // Every reply must leave as one line of a JSON object led by "ok", readable by a strict
    // parser whatever it echoes.
    void checkReplyLine (const std::string& line)
    {
        if (line.empty() || line.back() != '\n' || line.find ('\n') != line.size() - 1)
            std::abort();

        if (line.rfind ("{\"ok\":", 0) != 0)
            std::abort();

        const auto parsed = nlohmann::ordered_json::parse (line, nullptr, false);

        if (! parsed.is_object() || parsed.empty() || parsed.begin().key() != "ok")
            std::abort();
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Installed for the whole run and never destroyed: JUCE's logger must not die while current.
    juce::Logger::setCurrentLogger (new SilentLogger());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;

    const auto mode = data[0];
    const std::size_t chunk = (mode & 0x3f) == 0 ? 1024 : (std::size_t) (mode & 0x3f);

    // Waits are capped at 2 ms so that an input asking for minutes still runs in milliseconds.
    BridgeHostDouble host (2.0);
    host.setApplied (data[1] % brennic::numSlots, data[1] / brennic::numSlots, 1);

    // A fixed prefix keeps requestIds predictable ("fuzz:1", "fuzz:2"), so polls can hit.
    BridgeSession session ({ host.makeInvokeCallback(), host.makeFinishCallback(), [] { return false; } }, "fuzz");
    session.beginConnection();

    std::string stream;

    if ((mode & 0x80) != 0)
        stream.assign (BridgeLineBuffer::maximumLineBytes - 64, ' ');

    const std::string body (reinterpret_cast<const char*> (data + 2), size - 2);
    stream += body;

    if ((mode & 0x40) != 0 && ! body.empty())
    {
        while (stream.size() + body.size() < BridgeLineBuffer::maximumLineBytes)
            stream += body;

        stream += '\n';
    }

    const BridgeSession::SendFunction send = [] (const juce::var& reply)
    {
        checkReplyLine (BridgeProtocol::serialiseReply (BridgeProtocol::normaliseReply (reply)));
        return true;
    };

    for (std::size_t offset = 0; offset < stream.size(); offset += chunk)
        if (session.receive (stream.data() + offset, std::min (chunk, stream.size() - offset), send)
              == BridgeSession::Verdict::close)
            break;

    session.endConnection();
    return 0;
}
