/*
 * Carries the bridge's socket-free wire rules. classifyLine trims a received line, drops
 * HTTP-looking text and accepts only a strict JSON object. Replies are built as DynamicObjects,
 * normalised so "ok" comes first and serialised with a closing line feed. finishRequest turns a
 * waiting reply into the internal finishPreparation request, and the read helpers convert JSON
 * numbers without undefined casts. The only state shared here is okId, plus the shared
 * BridgeErrorLog that errorResponse writes to.
 */
#include "bridge/BridgeProtocol.h"
#include "bridge/BridgeErrorLog.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace BridgeProtocol
{
    namespace
    {
        // The same six characters as isspace in the C locale, tested directly so the result never
        // depends on the current locale.
        bool isAsciiWhitespace (char c) noexcept
        {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
        }

        // A line shorter than the prefix never matches, so memcmp never reads past numBytes.
        bool startsWith (const char* data, std::size_t numBytes, const char* prefix) noexcept
        {
            const auto length = std::strlen (prefix);
            return numBytes >= length && std::memcmp (data, prefix, length) == 0;
        }

        // A plain search at every start offset, folding only A-Z in the data, so the needle must
        // already be lower case; "xHtTp/1" matches "http/" at start 1.
        bool containsIgnoringAsciiCase (const char* data, std::size_t numBytes, const char* lowerCaseNeedle) noexcept
        {
            const auto length = std::strlen (lowerCaseNeedle);

            if (numBytes < length)
                return false;

            for (std::size_t start = 0; start + length <= numBytes; ++start)
            {
                std::size_t i = 0;

                while (i < length)
                {
                    auto c = data[start + i];

                    if (c >= 'A' && c <= 'Z')
                        c = static_cast<char> (c - 'A' + 'a');

                    if (c != lowerCaseNeedle[i])
                        break;

                    ++i;
                }

                if (i == length)
                    return true;
            }

            return false;
        }

        // One identifier for every reply's "ok", also the name normaliseReply compares against.
        const juce::Identifier okId ("ok");
    }

    bool isForeignProtocol (const char* data, std::size_t numBytes) noexcept
    {
        // Exact case with the trailing blank, so "get /" is not caught here, though "http/" below
        // may still catch it.
        for (auto* method : { "GET ", "POST ", "PUT ", "OPTIONS " })
            if (startsWith (data, numBytes, method))
                return true;

        return containsIgnoringAsciiCase (data, numBytes, "http/");
    }

    LineKind classifyLine (const char* data, std::size_t numBytes, juce::var& request)
    {
        // Cleared first so the out-parameter stays void for every kind but request.
        request = juce::var();

        while (numBytes > 0 && isAsciiWhitespace (data[0]))
        {
            ++data;
            --numBytes;
        }

        while (numBytes > 0 && isAsciiWhitespace (data[numBytes - 1]))
            --numBytes;

        // A line of nothing but white space ends up with numBytes 0.
        if (numBytes == 0)
            return LineKind::blank;

        // Tested on the trimmed bytes, so a blank before "GET " still counts as foreign.
        if (isForeignProtocol (data, numBytes))
            return LineKind::foreignProtocol;

        // The strict reader decides on exactly the bytes received: there is no second reader
        // that could see other text than was checked.
        juce::var parsed;

        // JUCE counts arrays as objects too; only a JSON object is a request.
        if (StrictJson::parse (data, numBytes, parsed).failed() || ! parsed.isObject() || parsed.isArray())
            return LineKind::invalidJson;

        request = parsed;
        return LineKind::request;
    }

    LineKind classifyLine (const std::string& line, juce::var& request)
    {
        return classifyLine (line.data(), line.size(), request);
    }

    juce::var makeError (const juce::String& message)
    {
        auto* object = new juce::DynamicObject();
        juce::var reply (object);
        // Set first so "ok" is the first member, which lets normaliseReply return the error
        // unchanged.
        object->setProperty (okId, false);
        object->setProperty ("error", message);
        return reply;
    }

    juce::var errorResponse (const juce::String& message)
    {
        BridgeErrorLog::shared().write ("Bridge error: " + message);
        return makeError (message);
    }

    juce::var normaliseReply (const juce::var& reply)
    {
        auto* object = reply.getDynamicObject();

        // A void, text or number reply has no DynamicObject, and an array is refused by the second
        // test.
        if (object == nullptr || reply.isArray())
            return errorResponse (invalidHostReply);

        const auto& properties = object->getProperties();

        // A reply whose first member is already "ok" is returned unchanged, without checking the
        // type of its value.
        if (properties.size() > 0 && properties.getName (0) == okId)
            return reply;

        auto* ordered = new juce::DynamicObject();
        juce::var result (ordered);
        // A missing "ok" reads false, so {"error": "x", "ok": true} becomes {"ok": true, "error":
        // "x"} and {"x": 1} becomes {"ok": false, "x": 1}.
        ordered->setProperty (okId, static_cast<bool> (properties.getWithDefault (okId, false)));

        for (const auto& property : properties)
            if (property.name != okId)
                ordered->setProperty (property.name, property.value);

        return result;
    }

    std::string serialiseReply (const juce::var& reply)
    {
        auto line = StrictJson::toString (reply, true).toStdString();
        // The line feed ends the reply as one line, the same delimiter requests use.
        line.push_back ('\n');
        return line;
    }

    juce::var cancelledReply (const juce::String& requestId)
    {
        auto* object = new juce::DynamicObject();
        juce::var reply (object);
        object->setProperty (okId, true);
        object->setProperty ("requestId", requestId);
        object->setProperty ("cancelled", true);
        return reply;
    }

    bool isAsynchronousKind (const juce::String& command) noexcept
    {
        // Exact, case-sensitive names.
        return command == "prepare" || command == "loadBank" || command == "stageBank";
    }

    bool isTrue (const juce::var& value) noexcept
    {
        // isBool comes first so a number 1 or the text "true" is never taken as true.
        return value.isBool() && static_cast<bool> (value);
    }

    juce::String makeRequestId (const juce::String& prefix, juce::uint64 number)
    {
        // Prefix "abc" and number 7 give "abc:7".
        return prefix + ":" + juce::String (number);
    }

    juce::String newRequestIdPrefix()
    {
        return juce::Uuid().toString();
    }

    juce::var finishRequest (const juce::var& reply, const juce::String& kind, bool ready)
    {
        auto* object = new juce::DynamicObject();
        juce::var request (object);
        object->setProperty ("command", "finishPreparation");
        object->setProperty ("kind", kind);
        object->setProperty ("ready", ready);

        // Members the reply lacks are set as void, so the request carries every one of these
        // names.
        for (auto* name : { "waitSlots", "bankId", "bankRevision", "generation",
                            "requestedCount", "stagedBankRevision", "leaseId" })
            object->setProperty (name, reply.getProperty (name, juce::var()));

        // The reply's waitRack becomes "rack", the name finishPrepare reads.
        object->setProperty ("rack", reply.getProperty ("waitRack", juce::var()));

        // Only a connecting audio channel carries these; other waits keep their members as they were.
        for (auto* name : { "audioChannelPath", "audioChannelError" })
            if (reply.hasProperty (name))
                object->setProperty (name, reply.getProperty (name, juce::var()));

        return request;
    }

    juce::int64 readInteger (const juce::var& value, juce::int64 fallback) noexcept
    {
        // Booleans count as 0 or 1.
        if (value.isInt() || value.isInt64() || value.isBool())
            return static_cast<juce::int64> (value);

        if (value.isDouble())
        {
            const auto d = static_cast<double> (value);

            if (! std::isfinite (d))
                return fallback;

            // 2^63 is exactly representable; anything at or beyond it would overflow the cast.
            constexpr double limit = 9223372036854775808.0;

            // 1e19 gives the int64 maximum and -1e19 the minimum; 3.9 truncates to 3 and -3.9 to
            // -3.
            if (d >= limit)   return std::numeric_limits<juce::int64>::max();
            if (d <= -limit)  return std::numeric_limits<juce::int64>::min();
            return static_cast<juce::int64> (d);
        }

        return fallback;
    }

    int readInt (const juce::var& value, int fallback) noexcept
    {
        const auto v = readInteger (value, fallback);
        // 5000000000 becomes 2147483647, and a fallback outside the int range is clamped the same
        // way.
        return static_cast<int> (juce::jlimit<juce::int64> (std::numeric_limits<int>::min(),
                                                            std::numeric_limits<int>::max(), v));
    }

    double readMilliseconds (const juce::var& value, double fallback) noexcept
    {
        // Unlike readInteger, a boolean is not a number here and gives the fallback.
        if (value.isInt() || value.isInt64())
            return static_cast<double> (static_cast<juce::int64> (value));

        if (value.isDouble())
        {
            const auto d = static_cast<double> (value);
            // Negative and fractional values pass unchanged; only NaN and the infinities give the
            // fallback.
            return std::isfinite (d) ? d : fallback;
        }

        return fallback;
    }
}
