/*
 * Checks BridgeCommandLine::parse, which turns the argument words into either an Invocation or a
 * refusal carrying an error message. An Invocation holds the mode, port, timeout, the pretty flag
 * and, for request mode, the JSON request. BridgeReplyText is checked too: parseObject gives a
 * void value for anything but one strict JSON object, and isOk accepts only boolean true. pretty
 * indents a reply and shows escaped non-ASCII letters as characters, and decodeNonAsciiEscapes
 * does that decoding on raw text. Every test walks a table of cases with SCOPED_TRACE, so a
 * failure names the arguments or line that caused it.
 */
#include "tools/brennic-bridge/BridgeCommandLine.h"
#include "tools/brennic-bridge/BridgeReplyText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
    using Mode = BridgeCommandLine::Invocation::Mode;

    // Builds the argument list from UTF-8 words, so non-ASCII bank names reach parse as the same
    // characters.
    juce::StringArray argumentsOf (const std::vector<std::string>& words)
    {
        juce::StringArray arguments;

        for (auto& w : words)
            arguments.add (juce::String::fromUTF8 (w.c_str()));

        return arguments;
    }

    // Joins the words with single spaces for the failure trace.
    std::string describe (const std::vector<std::string>& words)
    {
        std::string text;

        for (auto& w : words)
            text += (text.empty() ? "" : " ") + w;

        return text;
    }

    /** JSON text in one fixed spelling, so expectations can be written compactly. */
    std::string canonical (const std::string& json)
    {
        return juce::JSON::toString (juce::JSON::parse (juce::String::fromUTF8 (json.c_str())), true).toStdString();
    }

    // Serialises the built request in the same single-line form as canonical, so the two strings
    // compare directly.
    std::string requestOf (const BridgeCommandLine::Result& result)
    {
        return juce::JSON::toString (result.invocation.request, true).toStdString();
    }
}

//==============================================================================
// Every subcommand becomes the request the bridge expects: its exact member names, numbers as
// numbers, repeated options gathered into arrays, and nothing that was not asked for (an absent
// "expectedBankRevision" and one sent as 0 mean different things to Brennic).
TEST (BridgeCommandLine, BuildsEachRequestFromReadableOptions)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string request;
    };

    // Slots can be given as a number or a letter in either case, so "d" is slot 3 and "a" slot 0.
    // Repeated --cc, --slot and --protect options gather into arrays in the order given, and
    // "--lease" with an empty value still sends leaseId "". --enabled takes on or off in any case,
    // and --bpm is sent as a number with a fraction, so "90" becomes 90.0. Aliases such as --ccs,
    // --requestId and --targetId= map to the same members.
    const std::vector<Case> cases {
        { { "status" }, R"({"command":"status"})" },
        { { "ping" }, R"({"command":"ping"})" },
        { { "prepare", "--target", "rack-1", "--program", "5" },
          R"({"command":"prepare","targetId":"rack-1","program":5})" },
        { { "prepare", "--async", "--cc", "20=64", "--program", "128", "--cc", "7=0", "--target", "rack-3" },
          R"({"command":"prepare","targetId":"rack-3","program":128,"ccs":[{"cc":20,"value":64},{"cc":7,"value":0}],"async":true})" },
        { { "prepare", "--targetId=rack-2", "--program=1" },
          R"({"command":"prepare","targetId":"rack-2","program":1})" },
        { { "activate", "--target", "rack-2", "--generation", "9007199254740993" },
          R"({"command":"activate","targetId":"rack-2","generation":9007199254740993})" },
        { { "control", "--target", "rack-1", "--cc", "11=127", "--ccs", "1=0" },
          R"({"command":"control","targetId":"rack-1","ccs":[{"cc":11,"value":127},{"cc":1,"value":0}]})" },
        { { "loadBank", "--bank", "song-7", "--slot", "0:rack-1:5", "--slot", "d:rack-2:17:20=64,21=0", "--async" },
          R"({"command":"loadBank","bankId":"song-7","slots":[{"slot":0,"program":5,"targetId":"rack-1"},)"
          R"({"slot":3,"program":17,"targetId":"rack-2","ccs":[{"cc":20,"value":64},{"cc":21,"value":0}]}],"async":true})" },
        { { "stageBank", "--lease", "L1", "--bank", "song-8", "--slot", "B:rack-3:2", "--protect", "rack-1", "--protect", "rack-2" },
          R"({"command":"stageBank","bankId":"song-8","leaseId":"L1","slots":[{"slot":1,"program":2,"targetId":"rack-3"}],"protectedTargets":["rack-1","rack-2"]})" },
        { { "adoptStagedBank", "--bank", "song-8", "--lease", "L1", "--staged-revision", "12" },
          R"({"command":"adoptStagedBank","leaseId":"L1","bankId":"song-8","stagedBankRevision":12})" },
        { { "discardStagedBank" }, R"({"command":"discardStagedBank"})" },
        { { "discardStagedBank", "--lease", "" }, R"({"command":"discardStagedBank","leaseId":""})" },
        { { "activateBankSlot", "--slot", "C" }, R"({"command":"activateBankSlot","slot":2})" },
        { { "activateBankSlot", "--cc", "64=127", "--expected-revision", "0", "--slot", "1", "--bank", "song-7", "--lease", "L1" },
          R"({"command":"activateBankSlot","slot":1,"bankId":"song-7","leaseId":"L1","expectedBankRevision":0,"ccs":[{"cc":64,"value":127}]})" },
        { { "preparationStatus", "--request-id", "0123abcd:4" }, R"({"command":"preparationStatus","requestId":"0123abcd:4"})" },
        { { "cancelPreparation", "--requestId", "0123abcd:4" }, R"({"command":"cancelPreparation","requestId":"0123abcd:4"})" },
        { { "startAudioBridge", "--path", "/tmp/Velunor audio/channel" },
          R"({"command":"startAudioBridge","path":"/tmp/Velunor audio/channel"})" },
        { { "stopAudioBridge" }, R"({"command":"stopAudioBridge"})" },
        { { "setMuteInactiveRacks", "--enabled", "off" }, R"({"command":"setMuteInactiveRacks","enabled":false})" },
        { { "setMuteInactiveRacks", "--enabled", "ON" }, R"({"command":"setMuteInactiveRacks","enabled":true})" },
        { { "setTempo", "--bpm", "90" }, R"({"command":"setTempo","bpm":90.0})" },
        { { "setTempo", "--bpm", "174.5" }, R"({"command":"setTempo","bpm":174.5})" },
        { { "loadBank", "--bank", "Песня №1", "--slot", "a:rack-1:3" },
          R"({"command":"loadBank","bankId":"Песня №1","slots":[{"slot":0,"program":3,"targetId":"rack-1"}]})" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (describe (c.arguments));
        // The list starts at the first general option or subcommand; it holds no program name.
        const auto result = BridgeCommandLine::parse (argumentsOf (c.arguments));

        // On failure the parser's message is shown, so a refused valid case explains itself.
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.invocation.mode, Mode::request);
        EXPECT_EQ (requestOf (result), canonical (c.request));
    }
}

// Without options the port is 47621, the timeout 10000 ms and pretty output off; general options
// may come before or after the subcommand.
TEST (BridgeCommandLine, GeneralOptionsGoAnywhereAndSelectTheMode)
{
    struct Case
    {
        std::vector<std::string> arguments;
        Mode mode;
        int port, timeoutMs;
        bool pretty;
    };

    const std::vector<Case> cases {
        { { "status" }, Mode::request, 47621, 10000, false },
        { { "--port", "50000", "--pretty", "status" }, Mode::request, 50000, 10000, true },
        { { "prepare", "--program", "3", "--timeout=250", "--port=1" }, Mode::request, 1, 250, false },
        { { "raw", "--pretty", "--port", "65535" }, Mode::raw, 65535, 10000, true },
        { { "--help" }, Mode::help, 47621, 10000, false },
        { { "help" }, Mode::help, 47621, 10000, false },
        // Asking for help wins over a command line that is wrong otherwise.
        { { "prepare", "--program", "0", "-h" }, Mode::help, 47621, 10000, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (describe (c.arguments));
        // Help cases still return ok, even when the rest of the command line would be refused.
        const auto result = BridgeCommandLine::parse (argumentsOf (c.arguments));

        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.invocation.mode, c.mode);
        EXPECT_EQ (result.invocation.port, c.port);
        EXPECT_EQ (result.invocation.timeoutMs, c.timeoutMs);
        EXPECT_EQ (result.invocation.pretty, c.pretty);
    }
}

// Whatever does not say exactly what to send is refused with a message naming the option, so
// no half-understood request reaches Brennic ("5x" is not program 5, 640 is not a controller value).
TEST (BridgeCommandLine, RefusesWhatItCannotSendExactly)
{
    // Each expected message is matched as a prefix of the real error, so a shortened text such as
    // "--cc must be CC=VALUE" stands for the full message.
    struct Case
    {
        std::vector<std::string> arguments;
        std::string error;
    };

    // Numbers must be plain decimal digits, so " 5", "5x" and "1e2" are refused although they look
    // numeric. 9223372036854775808 is one above the largest signed 64-bit value. A following
    // option such as --program counts as a missing value, and slot specs need a non-empty target,
    // a program from 1 to 128 and, after a fourth colon, CC=VALUE pairs. Options other than the
    // general ones are refused before the subcommand and also for subcommands that do not take
    // them.
    const std::vector<Case> cases {
        { {}, "no command given" },
        { { "--pretty" }, "no command given" },
        { { "launch" }, "unknown command 'launch'" },
        { { "status", "now" }, "unexpected argument 'now' after status" },
        { { "--target", "rack-1", "prepare" }, "option --target comes before any command" },
        { { "status", "--target", "rack-1" }, "unknown option --target for status" },
        { { "raw", "--program", "5" }, "unknown option --program for raw" },
        { { "prepare", "--target", "rack-1" }, "prepare needs --program 1-128" },
        { { "prepare", "--program" }, "--program needs a value" },
        { { "prepare", "--target", "--program", "5" }, "--target needs a value" },
        { { "prepare", "--program", "0" }, "--program must be a whole number from 1 to 128, not '0'" },
        { { "prepare", "--program", "129" }, "--program must be a whole number from 1 to 128" },
        { { "prepare", "--program", "5x" }, "--program must be a whole number from 1 to 128, not '5x'" },
        { { "prepare", "--program", " 5" }, "--program must be a whole number" },
        { { "prepare", "--program", "5", "--program", "6" }, "--program is given twice" },
        { { "prepare", "--program", "5", "--async=yes" }, "--async takes no value" },
        { { "prepare", "--program", "5", "--cc", "20" }, "--cc must be CC=VALUE with both from 0 to 127, not '20'" },
        { { "prepare", "--program", "5", "--cc", "20=640" }, "--cc must be CC=VALUE" },
        { { "prepare", "--program", "5", "--cc", "-1=5" }, "--cc must be CC=VALUE" },
        { { "activate", "--target", "rack-1" }, "activate needs --generation N" },
        { { "activate", "--generation", "0" }, "--generation must be a whole number from 1 upwards, not '0'" },
        { { "activate", "--generation", "9223372036854775808" }, "--generation must be a whole number from 1 upwards" },
        { { "control", "--target", "rack-1" }, "control needs --cc CC=VALUE" },
        { { "loadBank", "--bank", "x" }, "loadBank needs --slot" },
        { { "loadBank", "--slot", "4:rack-1:5" }, "--slot must be SLOT:TARGET:PROGRAM" },
        { { "loadBank", "--slot", "E:rack-1:5" }, "--slot must be SLOT:TARGET:PROGRAM" },
        { { "loadBank", "--slot", "A::5" }, "--slot must be SLOT:TARGET:PROGRAM" },
        { { "loadBank", "--slot", "A:rack-1" }, "--slot must be SLOT:TARGET:PROGRAM" },
        { { "loadBank", "--slot", "A:rack-1:0" }, "--slot must be SLOT:TARGET:PROGRAM" },
        { { "loadBank", "--slot", "A:rack-1:5:20" }, "--slot must be SLOT:TARGET:PROGRAM" },
        { { "loadBank", "--slot", "A:rack-1:5:" }, "--slot must be SLOT:TARGET:PROGRAM" },
        { { "stageBank", "--bank", "b", "--slot", "A:rack-1:5" }, "stageBank needs --lease ID" },
        { { "adoptStagedBank", "--bank", "b", "--lease", "l", "--staged-revision", "-1" },
          "--staged-revision must be a whole number from 0 upwards, not '-1'" },
        { { "activateBankSlot" }, "activateBankSlot needs --slot 0-3|A-D" },
        { { "activateBankSlot", "--slot", "AB" }, "--slot must be a bank slot 0 to 3 or A to D, not 'AB'" },
        { { "preparationStatus" }, "preparationStatus needs --request-id ID" },
        { { "setMuteInactiveRacks", "--enabled", "maybe" }, "--enabled must be on or off" },
        { { "setTempo" }, "setTempo needs --bpm 20-300" },
        { { "setTempo", "--bpm", "301" }, "--bpm must be a tempo from 20 to 300 BPM, not '301'" },
        { { "setTempo", "--bpm", "1e2" }, "--bpm must be a tempo from 20 to 300 BPM" },
        { { "setTempo", "--bpm", "fast" }, "--bpm must be a tempo from 20 to 300 BPM" },
        { { "status", "--port", "0" }, "--port must be a port from 1 to 65535, not '0'" },
        { { "status", "--port", "65536" }, "--port must be a port from 1 to 65535" },
        { { "status", "--timeout", "0" }, "--timeout must be a positive number of milliseconds, not '0'" },
        { { "status", "--timeout" }, "--timeout needs a value" },
        { { "status", "--pretty=yes" }, "--pretty takes no value" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (describe (c.arguments));
        const auto result = BridgeCommandLine::parse (argumentsOf (c.arguments));

        EXPECT_FALSE (result.ok);
        // Refusals carry the message only, so no request is checked here.
        EXPECT_TRUE (result.error.startsWith (c.error)) << "error: " << result.error;
    }
}

//==============================================================================
TEST (BridgeReplyText, PrettyTextIsIndentedValidJsonWithReadableCharacters)
{
    // What the bridge's JSON writer sends for a Russian error: every letter as \uXXXX.
    const std::string line = R"({"ok": false, "error": "\u0421\u0442\u043e\u0439\u043a\u0430 Brennic \u043d\u0435 )"
                             R"(\u043d\u0430\u0439\u0434\u0435\u043d\u0430: rack-9", "bankSlots": [{"slot": 0}], "sampleRate": 48000.0})";
    // The line is what the host writes: escaped non-ASCII letters, a nested array and a
    // floating-point number.
    const auto reply = BridgeReplyText::parseObject (line);
    ASSERT_TRUE (reply.isObject());
    // "ok" is false here, so the reply is not ok even though it parsed.
    EXPECT_FALSE (BridgeReplyText::isOk (reply));

    const auto text = BridgeReplyText::pretty (reply);

    // Lines end in a bare line feed only.
    EXPECT_EQ (text.find ('\r'), std::string::npos);
    EXPECT_NE (text.find ("{\n  \"ok\": false,\n  \"error\": \"" + std::string (u8"Стойка Brennic не найдена: rack-9") + "\",\n"),
               std::string::npos) << text;
    // Each nesting level indents two more spaces.
    EXPECT_NE (text.find ("  \"bankSlots\": [\n    {\n      \"slot\": 0\n    }\n  ],\n"), std::string::npos) << text;

    // Readable, yet still the same document.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (juce::String::fromUTF8 (text.c_str())), true),
               juce::JSON::toString (reply, true));
}

TEST (BridgeReplyText, DecodesOnlyEscapesOfCharactersBeyondAscii)
{
    // Only escapes of non-ASCII characters are decoded, and a valid surrogate pair becomes one
    // character.
    const std::vector<std::pair<std::string, std::string>> cases {
        { R"("\u0416")", u8"\"Ж\"" },
        { R"("\u20ac and \ud83c\udfb8")", u8"\"€ and 🎸\"" },
        // Control characters, quotes and backslashes must stay escaped or the JSON breaks.
        { R"("\u0007 \u001f \" \\ \n")", R"("\u0007 \u001f \" \\ \n")" },
        // An escaped backslash followed by "u0416" is text, not an escape.
        { R"("\\u0416")", R"("\\u0416")" },
        // Lone or malformed surrogates and short escapes are left as they are.
        { R"("\ud83c" "\udfb8" "\ud83c\u0041" "\u04")", R"("\ud83c" "\udfb8" "\ud83c\u0041" "\u04")" },
        { R"(\)", R"(\)" },
    };

    for (auto& [input, expected] : cases)
        EXPECT_EQ (BridgeReplyText::decodeNonAsciiEscapes (input), expected) << input;
}

TEST (BridgeReplyText, OnlyAJsonObjectIsAReplyAndOnlyBooleanTrueIsOk)
{
    // An empty line, non-JSON text, an array, a number, a string and a truncated object all give
    // void.
    for (auto* line : { "", "not json", "[1, 2]", "42", "\"ok\"", "{\"ok\": true" })
        EXPECT_TRUE (BridgeReplyText::parseObject (line).isVoid()) << line;

    // Only what a strict reader takes: Brennic never writes anything else.
    for (auto* line : { "{'ok': true}", "{\"ok\": true,}", "{\"ok\": true} {\"ok\": false}", "{\"ok\": true, \"e\": \"\\a\"}" })
        EXPECT_TRUE (BridgeReplyText::parseObject (line).isVoid()) << line;

    // A control character comes back out as an escape any JSON reader takes.
    const auto bell = BridgeReplyText::pretty (BridgeReplyText::parseObject (R"({"ok": true, "bankId": "a\u0007b"})"));
    EXPECT_NE (bell.find ("\\u0007"), std::string::npos) << bell;

    // Only boolean true counts; 1 and the string "true" do not, and an error member beside "ok":
    // true leaves the reply ok.
    const std::vector<std::pair<std::string, bool>> cases {
        { R"({"ok": true})", true },
        { R"({"ok": true, "error": "retry"})", true },
        { R"({"ok": false, "error": "x"})", false },
        { R"({"ok": 1})", false },
        { R"({"ok": "true"})", false },
        { R"({"error": "x"})", false },
    };

    for (auto& [line, ok] : cases)
        EXPECT_EQ (BridgeReplyText::isOk (BridgeReplyText::parseObject (line)), ok) << line;
}
