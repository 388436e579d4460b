/*
 * Tests BridgeProtocol's wire rules. classifyLine sorts each line as blank, request, foreign
 * protocol or invalid JSON, and yields an object only for requests. normaliseReply and
 * serialiseReply produce one ASCII-only strict JSON line that leads with "ok". finishRequest
 * copies a waiting reply into a fixed member order. The numeric helpers saturate instead of
 * overflowing, and request ids join a random prefix and a number. nlohmann::json acts as an
 * independent strict reader, and memberNames checks member order.
 */
#include "bridge/BridgeProtocol.h"
#include "JsonShape.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <cmath>
#include <limits>

namespace
{
    using Kind = BridgeProtocol::LineKind;

    // nested("[", "]", 2) gives "[[1]]", and nested("{\"a\":", "}", 2) gives {"a":{"a":1}}.
    std::string nested (const std::string& open, const std::string& close, int depth)
    {
        std::string text;

        for (int i = 0; i < depth; ++i)
            text += open;

        text += "1";

        for (int i = 0; i < depth; ++i)
            text += close;

        return text;
    }

    TEST (BridgeProtocol, LinesAreJudgedBeforeAnyHostSeesThem)
    {
        struct Case { std::string line; Kind expected; };

        // The hTTp/2 case shows that a valid object still counts as foreign when its text holds
        // that marker in mixed case, while "get /" is invalid JSON. The deep cases at 200000
        // levels must be refused without exhausting the stack. int64 max is accepted, but a value
        // one beyond it and the negative 19-digit bound are both refused.
        const Case cases[] = {
            { "", Kind::blank },
            { " \t\r", Kind::blank },
            { R"({"command":"ping"})", Kind::request },
            { " {\"command\":\"ping\"}\r", Kind::request },
            { R"({"command":"prepare","program":5,"nested":{"a":[1,2,{"b":null}]}})", Kind::request },
            { "GET / HTTP/1.1", Kind::foreignProtocol },
            { "POST /bridge", Kind::foreignProtocol },
            { "PUT x", Kind::foreignProtocol },
            { "OPTIONS * HTTP/1.0", Kind::foreignProtocol },
            { R"({"command":"ping","note":"made by hTTp/2 client"})", Kind::foreignProtocol },
            { "get /", Kind::invalidJson },             // methods are matched in their exact case
            { "GETTER", Kind::invalidJson },
            { "[1,2,3]", Kind::invalidJson },
            { "42", Kind::invalidJson },
            { "\"text\"", Kind::invalidJson },
            { "true", Kind::invalidJson },
            { "{\"command\":", Kind::invalidJson },
            { "{bad}", Kind::invalidJson },
            { "\xff\xfe{}", Kind::invalidJson },
            { std::string ("{\"a\":\"x\0y\"}", 11), Kind::invalidJson },
            { "{\"a\":" + nested ("[", "]", 100) + "}", Kind::request },
            { "{\"a\":" + nested ("[", "]", 300) + "}", Kind::invalidJson },
            { nested ("{\"a\":", "}", 200000), Kind::invalidJson },
            { nested ("[", "]", 200000), Kind::invalidJson },
            { "{\"a\":\"" + std::string (300, '[') + "\"}", Kind::request },   // brackets in text do not nest
            { R"({"g":9223372036854775807,"h":-9223372036854775807})", Kind::request },
            { R"({"g":9223372036854775808})", Kind::invalidJson },          // would come out as a wrong number
            { R"({"g":-9223372036854775808})", Kind::invalidJson },
            { R"({"g":123456789012345678901.5})", Kind::invalidJson },
            { R"({"g":1.1234567890123456789012,"h":2e-400,"i":3E+300,"j":0E+1000000})", Kind::request },
            { R"({"i":3E+1000000})", Kind::invalidJson },                  // beyond a double: no JSON writer could answer it
            { R"({"g":1e1000001})", Kind::invalidJson },
            { R"({"g":1.5E-33333333333})", Kind::invalidJson },
            { R"({"g":"123456789012345678901234567890"})", Kind::request },
        };

        for (const auto& c : cases)
        {
            // Only the first 60 characters are traced, so the 200000-level lines do not flood the
            // output.
            SCOPED_TRACE (c.line.substr (0, 60));
            juce::var request;
            EXPECT_EQ (BridgeProtocol::classifyLine (c.line, request), c.expected);
            // A request yields an object, and every other kind must leave the var without one.
            EXPECT_EQ (request.getDynamicObject() != nullptr, c.expected == Kind::request);
        }

        juce::var russian;
        // A u8 literal checks that non-ASCII text inside a request decodes as UTF-8.
        ASSERT_EQ (BridgeProtocol::classifyLine (u8R"({"targetId":"стойка"})", russian), Kind::request);
        EXPECT_EQ (russian["targetId"].toString(), juce::String::fromUTF8 (u8"стойка"));
    }

    // repeated("ab", 3) gives "ababab"; the first case below builds 200000 bytes from a 2-byte
    // unit.
    std::string repeated (const std::string& unit, int count)
    {
        std::string text;

        for (int i = 0; i < count; ++i)
            text += unit;

        return text;
    }

    // One reader decides on exactly the bytes received: lines that a lenient reader would take
    // for something else (overlong forms decoding to brackets and quotes, single quotes) or that
    // are more or less than one object are refused, and nothing a hostile line holds can make
    // the reader recurse.
    TEST (BridgeProtocol, OnlyOneStrictJsonObjectIsARequest)
    {
        struct Case { const char* name; std::string line; Kind expected; };

        // Depth counts the outer object. nested with 255 arrays inside it makes 256 levels and
        // passes, while 256 arrays make 257 and fail; the object cases make the same cut at 256
        // and 257 nested objects.
        const Case cases[] = {
            { "200 KB of overlong '['",          "{\"a\":" + repeated ("\xc1\x9b", 100000) + "}", Kind::invalidJson },
            { "overlong '\"' in a string",       "{\"a\":\"\xc0\xa2,\"command\":\"ping\"}", Kind::invalidJson },
            { "three-byte overlong '/'",         "{\"a\":\"\xe0\x80\xaf\"}", Kind::invalidJson },
            { "encoded high surrogate",          "{\"a\":\"\xed\xa0\x80\"}", Kind::invalidJson },
            { "beyond U+10FFFF",                 "{\"a\":\"\xf4\x90\x80\x80\"}", Kind::invalidJson },
            { "lone high surrogate escape",      R"({"a":"\ud800"})", Kind::invalidJson },
            { "lone low surrogate escape",       R"({"a":"\udc00x"})", Kind::invalidJson },
            { "surrogates in the wrong order",   R"({"a":"\udc00\ud800"})", Kind::invalidJson },
            { "single-quoted names and text",    "{'command':'ping'}", Kind::invalidJson },
            { "single-quoted text",              R"({"command":'ping'})", Kind::invalidJson },
            { "quote inside single quotes, then deep nesting",
                                                 "{\"a\":'\"',\"b\":" + std::string (200000, '[') + "}", Kind::invalidJson },
            { "trailing comma in an object",     R"({"command":"ping",})", Kind::invalidJson },
            { "trailing comma in an array",      R"({"a":[1,2,]})", Kind::invalidJson },
            { "two objects on one line",         R"({"command":"status"} {"command":"ping"})", Kind::invalidJson },
            { "text after the object",           R"({"command":"ping"}x)", Kind::invalidJson },
            { "a closing brace too many",        R"({"command":"ping"}})", Kind::invalidJson },
            { "NUL after the object",            std::string ("{\"command\":\"ping\"}\0{", 20), Kind::invalidJson },
            { "line comment",                    R"({"command":"ping"} // note)", Kind::invalidJson },
            { "block comment",                   R"({/* note */"command":"ping"})", Kind::invalidJson },
            { "NaN",                             R"({"a":NaN})", Kind::invalidJson },
            { "Infinity",                        R"({"a":-Infinity})", Kind::invalidJson },
            { "leading zero",                    R"({"a":01})", Kind::invalidJson },
            { "leading plus",                    R"({"a":+1})", Kind::invalidJson },
            { "bare fraction",                   R"({"a":.5})", Kind::invalidJson },
            { "hexadecimal",                     R"({"a":0x10})", Kind::invalidJson },
            { "unquoted name",                   R"({command:"ping"})", Kind::invalidJson },
            { "raw tab in text",                 "{\"a\":\"x\ty\"}", Kind::invalidJson },
            { "JUCE's \\a escape",               R"({"a":"\a"})", Kind::invalidJson },
            { "U+0000 in text",                  R"({"a":"x\u0000y"})", Kind::invalidJson },
            { "empty member name",               R"({"":1})", Kind::invalidJson },
            { "256 levels of arrays",            "{\"a\":" + nested ("[", "]", 255) + "}", Kind::request },
            { "257 levels of arrays",            "{\"a\":" + nested ("[", "]", 256) + "}", Kind::invalidJson },
            { "256 levels of objects",           nested ("{\"a\":", "}", 256), Kind::request },
            { "257 levels of objects",           nested ("{\"a\":", "}", 257), Kind::invalidJson },
            { "every escape",                    R"({"a":"\" \\ \/ \b \f \n \r \t \u0041 \ud83c\udfb8"})", Kind::request },
            { "four-byte character",             "{\"a\":\"\xf0\x9f\x8e\xb8\"}", Kind::request },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            juce::var request;
            // The same check as before, since a refused line must not hand back a partly built
            // object.
            EXPECT_EQ (BridgeProtocol::classifyLine (c.line, request), c.expected);
            EXPECT_EQ (request.getDynamicObject() != nullptr, c.expected == Kind::request);
        }

        juce::var escapes;
        ASSERT_EQ (BridgeProtocol::classifyLine (R"({"a":"\" \\ \/ \b \f \n \r \t \u0041 \ud83c\udfb8"})", escapes), Kind::request);
        EXPECT_EQ (escapes["a"].toString(), juce::String::fromUTF8 ("\" \\ / \b \f \n \r \t A \xf0\x9f\x8e\xb8"));
    }

    // Whatever text a reply echoes, any strict reader takes it, member order included, and an
    // ordinary reply keeps the layout the wire always had.
    TEST (BridgeProtocol, RepliesAreStrictJsonWhateverTheyCarry)
    {
        // Every character from 1 to 127, including control characters, the quote and the
        // backslash, must be escaped or passed through as strict JSON.
        juce::String everyAscii;
        for (juce::juce_wchar c = 1; c < 128; ++c)
            everyAscii += juce::String::charToString (c);

        // A code unit in the surrogate range and one above the Unicode range, both replaced on
        // output as checked below.
        const juce::juce_wchar loneSurrogate[] = { 'a', 0xd800, 'b', 0 };
        const juce::juce_wchar beyondUnicode[] = { 0x110000, 0 };

        auto* object = new juce::DynamicObject();
        juce::var reply (object);
        object->setProperty ("ok", true);
        object->setProperty ("bankId", juce::String::fromUTF8 ("bank\x07" "1"));
        object->setProperty ("ascii", everyAscii);
        object->setProperty ("wide", juce::String::fromUTF8 ("\xd0\xb1\xd0\xb0\xd0\xbd\xd0\xba \xef\xbf\xbf \xf0\x9f\x8e\xb8"));
        object->setProperty ("lone", juce::String (juce::CharPointer_UTF32 (loneSurrogate)));
        object->setProperty ("beyond", juce::String (juce::CharPointer_UTF32 (beyondUnicode)));
        // Undefined, NaN and infinity have no JSON form and must come out as null, while int64 min
        // must survive exactly.
        object->setProperty ("undefined", juce::var::undefined());
        object->setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
        object->setProperty ("infinite", std::numeric_limits<double>::infinity());
        object->setProperty ("big", std::numeric_limits<juce::int64>::min());
        // A member name with a control character must be escaped the same way as values.
        object->setProperty (juce::Identifier (juce::String::fromUTF8 ("name\x1f")), juce::Array<juce::var> { 1, 2.5, "\x01" });

        // The single line feed must be the last byte, so a reply is exactly one line.
        const auto line = BridgeProtocol::serialiseReply (BridgeProtocol::normaliseReply (reply));
        ASSERT_EQ (line.find ('\n'), line.size() - 1);

        // Every byte below 0x80 means all non-ASCII text was escaped.
        for (auto byte : line)
            EXPECT_LT ((unsigned char) byte, 0x80u);

        ASSERT_TRUE (nlohmann::json::accept (line)) << line;
        // ordered_json keeps member order, so begin() shows that "ok" comes first.
        const auto parsed = nlohmann::ordered_json::parse (line);
        EXPECT_EQ (parsed.begin().key(), "ok");
        EXPECT_EQ (parsed["bankId"], "bank\x07" "1");
        EXPECT_EQ (parsed["ascii"], everyAscii.toStdString());
        EXPECT_EQ (parsed["wide"], "\xd0\xb1\xd0\xb0\xd0\xbd\xd0\xba \xef\xbf\xbf \xf0\x9f\x8e\xb8");
        EXPECT_EQ (parsed["lone"], "a\xef\xbf\xbd" "b");
        EXPECT_EQ (parsed["beyond"], "\xef\xbf\xbd");
        EXPECT_TRUE (parsed["undefined"].is_null());
        EXPECT_TRUE (parsed["nan"].is_null());
        EXPECT_TRUE (parsed["infinite"].is_null());
        EXPECT_EQ (parsed["big"], std::numeric_limits<std::int64_t>::min());
        EXPECT_EQ (parsed["name\x1f"], nlohmann::ordered_json::parse (R"([1, 2.5, "\u0001"])"));

        const auto ordinary = juce::JSON::parse (juce::String::fromUTF8 (u8R"({"ok":true,"rack":1,"gains":[-6,0.5],"name":"Стойка \"A\"\n","none":null,"nested":{"a":[]}})"));
        // For an ordinary reply the output equals JUCE's compact JSON plus a line feed.
        EXPECT_EQ (BridgeProtocol::serialiseReply (ordinary), juce::JSON::toString (ordinary, true).toStdString() + "\n");
    }

    TEST (BridgeProtocol, RepliesAlwaysLeadWithOk)
    {
        // "ok" moves to the front while the other members keep their relative order.
        auto unordered = juce::JSON::parse (R"({"rack":1,"error":"","ok":true,"pending":true})");
        const auto reordered = BridgeProtocol::normaliseReply (unordered);
        EXPECT_EQ (memberNames (reordered), juce::StringArray ({ "ok", "rack", "error", "pending" }));
        EXPECT_TRUE ((bool) reordered["ok"]);

        const auto withoutOk = BridgeProtocol::normaliseReply (juce::JSON::parse (R"({"rack":2})"));
        EXPECT_EQ (memberNames (withoutOk), juce::StringArray ({ "ok", "rack" }));
        // A missing "ok" is added as false.
        EXPECT_FALSE ((bool) withoutOk["ok"]);

        // Void, a number and an array each become just "ok" and the invalidHostReply error.
        for (const auto& notAnObject : { juce::var(), juce::var (5), juce::JSON::parse ("[1]") })
        {
            const auto reply = BridgeProtocol::normaliseReply (notAnObject);
            EXPECT_EQ (memberNames (reply), juce::StringArray ({ "ok", "error" }));
            EXPECT_EQ (reply["error"].toString(), BridgeProtocol::invalidHostReply);
        }

        // The newline inside the error text is escaped, so the line keeps one trailing line feed
        // and the text round-trips.
        const auto line = BridgeProtocol::serialiseReply (juce::JSON::parse (juce::String::fromUTF8 (u8R"({"ok":false,"error":"две\nстроки"})")));
        EXPECT_EQ (line.find ('\n'), line.size() - 1);
        EXPECT_EQ (juce::JSON::parse (juce::String::fromUTF8 (line.data(), (int) line.size()))["error"].toString(),
                   juce::String::fromUTF8 (u8"две\nстроки"));
    }

    TEST (BridgeProtocol, FinishRequestCarriesTheWaitingReplyInItsFixedOrder)
    {
        const auto reply = juce::JSON::parse (R"({"ok":true,"rack":0,"pending":true,"bankId":"b","bankRevision":3,
            "stagedBankRevision":4,"leaseId":"L","waitSlots":[{"rack":1,"slot":0,"program":5,"generation":9}],
            "waitTimeoutMs":5000,"waitRack":1,"generation":9})");

        const auto request = BridgeProtocol::finishRequest (reply, "stageBank", true);

        // Members absent from the reply, such as requestedCount, come out void. "rack" is taken
        // from waitRack (1), not from the reply's rack (0).
        EXPECT_EQ (memberNames (request),
                   juce::StringArray ({ "command", "kind", "ready", "waitSlots", "bankId", "bankRevision", "generation",
                                        "requestedCount", "stagedBankRevision", "leaseId", "rack" }));
        EXPECT_EQ (request["command"].toString(), "finishPreparation");
        EXPECT_EQ (request["kind"].toString(), "stageBank");
        EXPECT_TRUE (BridgeProtocol::isTrue (request["ready"]));
        EXPECT_EQ (juce::JSON::toString (request["waitSlots"], true), juce::JSON::toString (reply["waitSlots"], true));
        EXPECT_TRUE (request["requestedCount"].isVoid());
        EXPECT_EQ ((int) request["rack"], 1);
        EXPECT_EQ (request["leaseId"].toString(), "L");
    }

    TEST (BridgeProtocol, NumbersFromJsonConvertWithoutOverflow)
    {
        using BridgeProtocol::readInteger;
        constexpr auto max64 = std::numeric_limits<juce::int64>::max();

        // 2.9 truncates to 2, and ±1e300 saturate to the int64 limits. NaN, a numeric string and
        // void give the fallback, and readInt saturates 1e12 to int's maximum.
        EXPECT_EQ (readInteger (juce::var (7), -1), 7);
        EXPECT_EQ (readInteger (juce::var ((juce::int64) 1 << 40), -1), (juce::int64) 1 << 40);
        EXPECT_EQ (readInteger (juce::var (2.9), -1), 2);
        EXPECT_EQ (readInteger (juce::var (1e300), -1), max64);
        EXPECT_EQ (readInteger (juce::var (-1e300), -1), std::numeric_limits<juce::int64>::min());
        EXPECT_EQ (readInteger (juce::var (std::nan ("")), -1), -1);
        EXPECT_EQ (readInteger (juce::var ("5"), -1), -1);
        EXPECT_EQ (readInteger (juce::var(), -1), -1);
        EXPECT_EQ (BridgeProtocol::readInt (juce::var (1e12), 0), std::numeric_limits<int>::max());

        // Only boolean true counts: 1 and "true" do not.
        EXPECT_TRUE (BridgeProtocol::isTrue (juce::var (true)));
        EXPECT_FALSE (BridgeProtocol::isTrue (juce::var (1)));
        EXPECT_FALSE (BridgeProtocol::isTrue (juce::var ("true")));
    }

    TEST (BridgeProtocol, RequestIdsAreThePrefixAndTheNumber)
    {
        // The prefix is 32 lowercase hex digits and differs between calls; an id is the prefix, a
        // colon and the number.
        const auto prefix = BridgeProtocol::newRequestIdPrefix();
        EXPECT_EQ (prefix.length(), 32);
        EXPECT_TRUE (prefix.containsOnly ("0123456789abcdef"));
        EXPECT_NE (prefix, BridgeProtocol::newRequestIdPrefix());
        EXPECT_EQ (BridgeProtocol::makeRequestId (prefix, 12), prefix + ":12");
    }
}
