/*
 * Tests for StrictJson: parse must yield the same juce::var types and member order as JUCE's
 * reader, and on failure leave the target void with an error message. toString must match
 * juce::JSON::toString byte for byte in both layouts and survive a reparse. readObjectFile must
 * return an object only for a complete, valid object file. The helper parsed checks that the text
 * is valid.
 */
#include "bridge/StrictJson.h"
#include "JsonShape.h"

#include <gtest/gtest.h>
#include <limits>

namespace
{
    // A failed parse is recorded with the text as context, but the test goes on, so later checks
    // report against whatever value parse left behind.
    juce::var parsed (const std::string& text)
    {
        juce::var value;
        EXPECT_TRUE (StrictJson::parse (text, value).wasOk()) << text;
        return value;
    }

    // Values come out as JUCE's own reader made them, so the code reading requests and settings
    // sees the same types as before.
    TEST (StrictJson, ValuesKeepTheirTypesAndOrder)
    {
        // "a" is one below the smallest int, so it must come back as int64 rather than int. "m" is
        // the largest int64 exactly. "z" appears twice, first and last.
        const auto value = parsed (R"( {"z":1,"a":-2147483649,"m":9223372036854775807,"d":2.5,"e":1e2,
                                       "t":true,"n":null,"s":"x","l":[1,[2]],"o":{"b":1,"a":2},"z":3} )");

        EXPECT_EQ (memberNames (value), juce::StringArray ({ "z", "a", "m", "d", "e", "t", "n", "s", "l", "o" }));
        EXPECT_TRUE (value["z"].isInt());
        EXPECT_EQ ((int) value["z"], 3);   // a repeated name keeps its place and takes the last value
        EXPECT_TRUE (value["a"].isInt64());
        EXPECT_EQ ((juce::int64) value["a"], -2147483649LL);
        EXPECT_EQ ((juce::int64) value["m"], std::numeric_limits<juce::int64>::max());
        EXPECT_TRUE (value["d"].isDouble());
        // 1e2 is a whole number, but the exponent form must still give a double, not an int.
        EXPECT_TRUE (value["e"].isDouble());
        EXPECT_TRUE (value["t"].isBool());
        EXPECT_TRUE (value["n"].isVoid());
        EXPECT_EQ (value["l"].size(), 2);
        EXPECT_TRUE (value["l"][1].isArray());
        // Nested members keep the order they were written in, not sorted order: "b" stays before
        // "a".
        EXPECT_EQ (memberNames (value["o"]), juce::StringArray ({ "b", "a" }));

        // The target starts non-void, so the check below shows that a failed parse resets it to
        // void rather than leaving the old value.
        juce::var failed (5);
        // A trailing comma before the closing brace must be rejected.
        const auto result = StrictJson::parse (std::string ("{\"a\":1,}"), failed);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (failed.isVoid());
        EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
    }

    // Settings files and the wire keep JUCE's layout exactly, in both forms.
    TEST (StrictJson, WritesJuceLayoutAndReadsItBack)
    {
        // JUCE's own parser builds the reference document. It holds non-ASCII text, an empty
        // object and array, null, false, and 9007199254740993 (2^53 + 1), which a double cannot
        // hold exactly, so it only round-trips if it stays an integer.
        const auto document = juce::JSON::parse (juce::String::fromUTF8 (u8R"({"rackCount":2,"racks":[{"name":"Стойка","gains":[-6,0.25],
            "state":{}},{"empty":[]}],"none":null,"flag":false,"big":9007199254740993})"));

        for (const bool oneLine : { true, false })
        {
            SCOPED_TRACE (oneLine ? "one line" : "indented");
            // Each layout is checked twice: against JUCE's writer, then by parsing the output and
            // writing it again, which must give the same text.
            const auto text = StrictJson::toString (document, oneLine);
            EXPECT_EQ (text, juce::JSON::toString (document, oneLine));
            EXPECT_EQ (StrictJson::toString (parsed (text.toStdString()), oneLine), text);
        }

        const auto withBell = parsed (R"({"bankId":"a\u0007b"})");
        const auto written = StrictJson::toString (withBell, false).toStdString();
        EXPECT_NE (written.find ("\\u0007"), std::string::npos) << written;
        // The literal is split so that "b" is not read as part of the \x07 hex escape.
        EXPECT_EQ (parsed (written)["bankId"].toString(), juce::String::fromUTF8 ("a\x07" "b"));
    }

    TEST (StrictJson, ObjectFilesReadOnlyWhenWhole)
    {
        // One temporary file serves every case; replaceWithData overwrites its whole contents each
        // time.
        juce::TemporaryFile temp;
        const auto file = temp.getFile();

        struct Case { const char* name; std::string contents; bool isObject; };

        // Only the first case is accepted, so trailing CR LF after an object is allowed. The
        // 100000-deep nestings must be refused without crashing. The NUL case passes an explicit
        // length of 10, so the bytes after the NUL stay in the string.
        const Case cases[] = {
            { "object",                  R"({"a": [1, 2]})" "\r\n", true },
            { "array",                   "[1]", false },
            { "empty",                   "", false },
            { "cut short",               R"({"a": [1, )", false },
            { "100000 nested arrays",    "{\"a\":" + std::string (100000, '[') + std::string (100000, ']') + "}", false },
            { "100000 nested objects",   [] { std::string s; for (int i = 0; i < 100000; ++i) s += "{\"a\":"; s += "1"; s += std::string (100000, '}'); return s; }(), false },
            { "overlong brackets",       "{\"a\":" + [] { std::string s; for (int i = 0; i < 50000; ++i) s += "\xc1\x9b"; return s; }() + "}", false },
            { "trailing comma",          R"({"a": 1,})", false },
            { "NUL, then anything",      std::string ("{\"a\": 1}\0{", 10), false },
            { "JUCE's \\a escape",       R"({"a": "\a"})", false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            ASSERT_TRUE (file.replaceWithData (c.contents.data(), c.contents.size()));
            // A case counts as accepted only if a DynamicObject comes back.
            EXPECT_EQ (StrictJson::readObjectFile (file).getDynamicObject() != nullptr, c.isObject);
        }

        // A file that does not exist gives void rather than an error.
        EXPECT_TRUE (StrictJson::readObjectFile (file.getSiblingFile ("missing.json")).isVoid());
    }
}
