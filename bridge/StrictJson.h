#pragma once

#include <juce_core/juce_core.h>
#include <cstddef>
#include <string>

/** Reading and writing JSON text that comes from or goes to places Brennic does not control: the
    bridge's request lines, the settings file and its backup.

    Reading goes through nlohmann's parser (Debian's nlohmann-json3-dev), which keeps its state in
    a heap stack rather than recursing, validates UTF-8 (overlong forms and encoded surrogates
    included) and follows RFC 8259 to the letter: one value and nothing after it, double-quoted
    strings only, no trailing commas, no comments, paired surrogate escapes. JUCE's own parser is
    lenient and recurses once per nesting level, so a hostile line or file could make it read
    something else than was checked, or overflow the stack.

    The result is built as a juce::var directly from the parser's events, with an explicit stack,
    so nothing recurses while reading. What the host cannot hold faithfully is refused rather
    than altered: nesting beyond maximumNestingDepth, whole numbers outside the signed 64-bit
    range, exponents beyond a million, numbers too large for a double, strings holding U+0000
    (JUCE text ends there) and empty member names (JUCE identifiers cannot be empty).

    Writing keeps JUCE's layout byte for byte (so stored files and the wire look as they always
    did) but escapes every control character in a form any strict reader accepts (JUCE writes
    U+0007 as "\a", which no JSON parser reads), replaces text that is not valid Unicode by
    U+FFFD, and writes values JSON has no spelling for (undefined, methods, binary data) as null.
    Writing recurses once per level; documents deeper than maximumNestingDepth are written as
    null below that depth, as nothing read here is ever deeper. */
class StrictJson
{
public:
    /** Requests nest a handful of levels and settings a few more; this leaves ample room while
        keeping every later recursive walk over a parsed value (copies, destruction, writing)
        shallow. */
    static constexpr int maximumNestingDepth = 256;

    /** Reads exactly one JSON value from the bytes (white space around it allowed). On failure
        result is void and the Result says why. */
    static juce::Result parse (const char* data, std::size_t numBytes, juce::var& result);
    static juce::Result parse (const std::string& text, juce::var& result);

    /** The file's contents as a JSON object; void when the file is missing, unreadable, not
        strict JSON or not an object. */
    static juce::var readObjectFile (const juce::File& file);

    /** Writes the value as JSON text, with JUCE's layout: ", " and ": " between members on one
        line, or two spaces of indentation per level and the stream's line ends. */
    static void write (juce::OutputStream& out, const juce::var& value, bool allOnOneLine);

    /** write() into a string. */
    static juce::String toString (const juce::var& value, bool allOnOneLine);

    /** The string's contents as a quoted JSON string, escaped as write() does. */
    static void writeString (juce::OutputStream& out, const juce::String& text);
};
