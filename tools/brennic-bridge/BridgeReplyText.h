#pragma once

#include <juce_core/juce_core.h>
#include <string>

/** Reading and showing the bridge's reply lines. Pure, so the exit status and the printed text
    can be checked without a socket. */
class BridgeReplyText
{
public:
    /** The reply line as a JSON object; void when it is not one (then whatever answered is not
        Brennic's bridge). */
    static juce::var parseObject (const std::string& line);

    /** Whether the reply's "ok" is the boolean true. */
    static bool isOk (const juce::var& reply);

    /** The reply indented two spaces per level, with "\n" line ends and its text readable: the
        JSON writer spells every non-ASCII character as \uXXXX, which turns Brennic's Russian
        messages into rows of numbers. */
    static std::string pretty (const juce::var& reply);

    /** Replaces the \uXXXX escapes of characters beyond ASCII (surrogate pairs included) by the
        characters themselves in UTF-8. Escapes of control characters, quotes and backslashes stay,
        so the text is still valid JSON. */
    static std::string decodeNonAsciiEscapes (const std::string& json);
};
