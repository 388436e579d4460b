#include "BridgeReplyText.h"
#include "bridge/StrictJson.h"

#include <optional>

namespace
{
    // Reads exactly four hex digits starting at at, e.g. "0416" gives 0x416; nullopt when fewer
    // than four characters remain or any of them is not a hex digit.
    std::optional<juce::uint32> hexQuad (const std::string& text, std::size_t at)
    {
        if (at + 4 > text.size())
            return std::nullopt;

        juce::uint32 value = 0;

        for (std::size_t i = at; i < at + 4; ++i)
        {
            // Going through unsigned char keeps bytes of 0x80 and above from becoming negative
            // characters.
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[i]);

            if (digit < 0)
                return std::nullopt;

            value = (value << 4) | (juce::uint32) digit;
        }

        return value;
    }

    // Writes one code point as one to four UTF-8 bytes; e.g. 0x416 is under 0x800 and gives 0xd0
    // (0xc0 | 0x10) and 0x96 (0x80 | 0x16).
    void appendUtf8 (std::string& out, juce::uint32 c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    bool isHighSurrogate (juce::uint32 c) { return c >= 0xd800 && c < 0xdc00; }
    bool isLowSurrogate (juce::uint32 c)  { return c >= 0xdc00 && c < 0xe000; }
}

juce::var BridgeReplyText::parseObject (const std::string& line)
{
    juce::var parsed;

    // The strict reader, as Brennic reads its requests: a reply that only a lenient parser
    // accepts is not one Brennic wrote.
    if (StrictJson::parse (line, parsed).wasOk() && parsed.getDynamicObject() != nullptr && ! parsed.isArray())
        return parsed;

    return {};
}

bool BridgeReplyText::isOk (const juce::var& reply)
{
    const auto ok = reply.getProperty ("ok", {});
    // A string "true" or the number 1 does not count as ok; only the boolean true does.
    return ok.isBool() && (bool) ok;
}

std::string BridgeReplyText::pretty (const juce::var& reply)
{
    juce::MemoryOutputStream out;
    // The line end is fixed to "\n" whatever the platform's default.
    out.setNewLineString ("\n");
    StrictJson::write (out, reply, false);
    return decodeNonAsciiEscapes (out.toString().toStdString());
}

std::string BridgeReplyText::decodeNonAsciiEscapes (const std::string& json)
{
    std::string out;
    out.reserve (json.size());

    for (std::size_t i = 0; i < json.size(); ++i)
    {
        // A backslash that is the last character has nothing after it and is copied as it is.
        if (json[i] != '\\' || i + 1 >= json.size())
        {
            out += json[i];
            continue;
        }

        // A backslash always starts a two-character escape or a \uXXXX one, so stepping over
        // the escaped character keeps "\\u0416" (a backslash, then text) from being decoded.
        const auto code = json[i + 1] == 'u' ? hexQuad (json, i + 2) : std::nullopt;

        // Escapes below 0x80 (quotes, control characters) and a low surrogate with no high one
        // before it are copied unchanged, and the escaped character is stepped over with them.
        if (! code || *code < 0x80 || isLowSurrogate (*code))
        {
            out += json[i];
            out += json[i + 1];
            ++i;
            continue;
        }

        if (isHighSurrogate (*code))
        {
            const auto low = (i + 7 < json.size() && json[i + 6] == '\\' && json[i + 7] == 'u')
                                 ? hexQuad (json, i + 8) : std::nullopt;

            if (! low || ! isLowSurrogate (*low))
            {
                out += json[i];
                out += json[i + 1];
                ++i;
                continue;
            }

            appendUtf8 (out, 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00));
            i += 11;
            continue;
        }

        appendUtf8 (out, *code);
        i += 5;
    }

    return out;
}
