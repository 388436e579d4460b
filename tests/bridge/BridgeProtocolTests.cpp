#include "bridge/BridgeProtocol.h"
#include "JsonShape.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace
{
    using Kind = BridgeProtocol::LineKind;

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
            { R"({"g":1.1234567890123456789012,"h":2e-400,"i":3E+1000000})", Kind::request },
            { R"({"g":1e1000001})", Kind::invalidJson },
            { R"({"g":1.5E-33333333333})", Kind::invalidJson },
            { R"({"g":"123456789012345678901234567890"})", Kind::request },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.line.substr (0, 60));
            juce::var request;
            EXPECT_EQ (BridgeProtocol::classifyLine (c.line, request), c.expected);
            EXPECT_EQ (request.getDynamicObject() != nullptr, c.expected == Kind::request);
        }

        juce::var russian;
        ASSERT_EQ (BridgeProtocol::classifyLine (u8R"({"targetId":"стойка"})", russian), Kind::request);
        EXPECT_EQ (russian["targetId"].toString(), juce::String::fromUTF8 (u8"стойка"));
    }

    TEST (BridgeProtocol, RepliesAlwaysLeadWithOk)
    {
        auto unordered = juce::JSON::parse (R"({"rack":1,"error":"","ok":true,"pending":true})");
        const auto reordered = BridgeProtocol::normaliseReply (unordered);
        EXPECT_EQ (memberNames (reordered), juce::StringArray ({ "ok", "rack", "error", "pending" }));
        EXPECT_TRUE ((bool) reordered["ok"]);

        const auto withoutOk = BridgeProtocol::normaliseReply (juce::JSON::parse (R"({"rack":2})"));
        EXPECT_EQ (memberNames (withoutOk), juce::StringArray ({ "ok", "rack" }));
        EXPECT_FALSE ((bool) withoutOk["ok"]);

        for (const auto& notAnObject : { juce::var(), juce::var (5), juce::JSON::parse ("[1]") })
        {
            const auto reply = BridgeProtocol::normaliseReply (notAnObject);
            EXPECT_EQ (memberNames (reply), juce::StringArray ({ "ok", "error" }));
            EXPECT_EQ (reply["error"].toString(), BridgeProtocol::invalidHostReply);
        }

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

        EXPECT_EQ (readInteger (juce::var (7), -1), 7);
        EXPECT_EQ (readInteger (juce::var ((juce::int64) 1 << 40), -1), (juce::int64) 1 << 40);
        EXPECT_EQ (readInteger (juce::var (2.9), -1), 2);
        EXPECT_EQ (readInteger (juce::var (1e300), -1), max64);
        EXPECT_EQ (readInteger (juce::var (-1e300), -1), std::numeric_limits<juce::int64>::min());
        EXPECT_EQ (readInteger (juce::var (std::nan ("")), -1), -1);
        EXPECT_EQ (readInteger (juce::var ("5"), -1), -1);
        EXPECT_EQ (readInteger (juce::var(), -1), -1);
        EXPECT_EQ (BridgeProtocol::readInt (juce::var (1e12), 0), std::numeric_limits<int>::max());

        EXPECT_TRUE (BridgeProtocol::isTrue (juce::var (true)));
        EXPECT_FALSE (BridgeProtocol::isTrue (juce::var (1)));
        EXPECT_FALSE (BridgeProtocol::isTrue (juce::var ("true")));
    }

    TEST (BridgeProtocol, RequestIdsAreThePrefixAndTheNumber)
    {
        const auto prefix = BridgeProtocol::newRequestIdPrefix();
        EXPECT_EQ (prefix.length(), 32);
        EXPECT_TRUE (prefix.containsOnly ("0123456789abcdef"));
        EXPECT_NE (prefix, BridgeProtocol::newRequestIdPrefix());
        EXPECT_EQ (BridgeProtocol::makeRequestId (prefix, 12), prefix + ":12");
    }
}
