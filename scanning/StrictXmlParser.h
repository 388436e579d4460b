#pragma once

#include <juce_core/juce_core.h>
#include <memory>

/** Reads the XML documents Brennic finds on disk at start (the plug-in cache, the scanner's
    result, the saved audio device state) without trusting them.

    JUCE's own XmlDocument descends recursively, one stack frame per nesting level, so a file
    holding tens of thousands of nested elements ends the program before it has started.
    Here Debian's expat reads the text as a stream and the tree is built with an explicit
    stack: nesting costs no stack, and a document nested deeper than maximumDepth, one that is
    not well-formed, or one with a document type declaration (entities are never needed here
    and are the way to blow up a small file) gives no element at all, so the caller falls back
    as it does for any corrupt file.

    The tree matches XmlDocument's: attributes in document order, text as text elements, and
    text that is only whitespace dropped. Any thread. */
class StrictXmlParser
{
public:
    /** Deepest nesting accepted; the root element is at depth 1. Brennic's documents are a few
        levels deep. */
    static constexpr int maximumDepth = 64;

    /** The document's root element, or null when the text is not acceptable (see above). */
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    /** As parse, for a file's bytes (its encoding declaration is honoured); null when the file
        cannot be read. */
    static std::unique_ptr<juce::XmlElement> parse (const juce::File& file);

    StrictXmlParser() = delete;
};
