/*
 * Builds a juce::XmlElement tree from XML bytes by passing them to expat in one call and growing
 * the tree from expat's start, end, text, CDATA and doctype callbacks. TreeBuilder keeps three
 * things: the owned root, a stack of borrowed pointers to the elements still open, and the text
 * gathered since the last element boundary. parseBytes connects the static callbacks to one
 * builder through the parser's user data. Any refusal stops the parser and makes the whole result
 * null, so a partial tree is never returned.
 */
#include "scanning/StrictXmlParser.h"

#include <cstring>
#include <expat.h>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
    class TreeBuilder
    {
    public:
        explicit TreeBuilder (XML_Parser p) : parser (p) {}

        std::unique_ptr<juce::XmlElement> takeRoot() { return std::move (root); }
        bool failed() const noexcept { return refused; }

        static void XMLCALL onStart (void* data, const XML_Char* name, const XML_Char** attributes)
        {
            static_cast<TreeBuilder*> (data)->start (name, attributes);
        }

        static void XMLCALL onEnd (void* data, const XML_Char*)
        {
            static_cast<TreeBuilder*> (data)->end();
        }

        static void XMLCALL onText (void* data, const XML_Char* text, int length)
        {
            // Expat may split one run of text into several calls, so the pieces are gathered here
            // and only become a text element at the next boundary.
            static_cast<TreeBuilder*> (data)->pendingText.append (text, (size_t) length);
        }

        // A CDATA section is a text element of its own, whatever it holds, as in JUCE's tree.
        static void XMLCALL onCdataStart (void* data)
        {
            static_cast<TreeBuilder*> (data)->flushText();
        }

        static void XMLCALL onCdataEnd (void* data)
        {
            auto& builder = *static_cast<TreeBuilder*> (data);

            // Unlike flushText, CDATA content is added even when it is empty or only whitespace.
            if (! builder.open.empty() && ! builder.refused)
                builder.open.back()->addTextElement (juce::String::fromUTF8 (builder.pendingText.data(), (int) builder.pendingText.size()));

            builder.pendingText.clear();
        }

        static void XMLCALL onDoctype (void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<TreeBuilder*> (data)->refuse();
        }

    private:
        void refuse()
        {
            refused = true;
            // XML_FALSE makes the stop final, so XML_Parse then reports an error, and parseBytes
            // returns null.
            XML_StopParser (parser, XML_FALSE);
        }

        void start (const XML_Char* name, const XML_Char** attributes)
        {
            if (refused)
                return;

            // With maximumDepth 64, the 65th nested start tag finds 64 open elements and is
            // refused.
            if ((int) open.size() >= StrictXmlParser::maximumDepth)
            {
                refuse();
                return;
            }

            flushText();
            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));

            // Expat passes the attributes as a null-terminated array of name and value pairs, in
            // document order.
            for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2)
                element->setAttribute (juce::String::fromUTF8 (attributes[i]), juce::String::fromUTF8 (attributes[i + 1]));

            // The pointer is kept before ownership moves to root or to the parent. The pointers in
            // open are borrowed and stay valid while root lives.
            auto* raw = element.get();

            if (open.empty())
                root = std::move (element);
            else
                open.back()->addChildElement (element.release());

            open.push_back (raw);
        }

        void end()
        {
            // End tags that arrive after a refusal, or with nothing open, change nothing.
            if (refused || open.empty())
                return;

            flushText();
            open.pop_back();
        }

        void flushText()
        {
            if (pendingText.empty())
                return;

            const auto text = juce::String::fromUTF8 (pendingText.data(), (int) pendingText.size());
            pendingText.clear();

            if (! open.empty() && text.containsNonWhitespaceChars())
                open.back()->addTextElement (text);
        }

        XML_Parser parser;
        std::unique_ptr<juce::XmlElement> root;
        std::vector<juce::XmlElement*> open;
        std::string pendingText;
        bool refused = false;
    };

    std::unique_ptr<juce::XmlElement> parseBytes (const char* bytes, size_t size, const XML_Char* encoding)
    {
        struct ParserDeleter { void operator() (XML_Parser p) const noexcept { XML_ParserFree (p); } };
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser (XML_ParserCreate (encoding));

        // XML_Parse takes the length as an int, so larger inputs are refused outright.
        if (parser == nullptr || size > (size_t) std::numeric_limits<int>::max())
            return {};

        TreeBuilder builder (parser.get());
        XML_SetUserData (parser.get(), &builder);
        XML_SetElementHandler (parser.get(), TreeBuilder::onStart, TreeBuilder::onEnd);
        XML_SetCharacterDataHandler (parser.get(), TreeBuilder::onText);
        XML_SetCdataSectionHandler (parser.get(), TreeBuilder::onCdataStart, TreeBuilder::onCdataEnd);
        XML_SetStartDoctypeDeclHandler (parser.get(), TreeBuilder::onDoctype);

        // XML_TRUE marks the input as complete, so a document with an unclosed element fails here.
        if (XML_Parse (parser.get(), bytes, (int) size, XML_TRUE) != XML_STATUS_OK || builder.failed())
            return {};

        return builder.takeRoot();
    }
}

std::unique_ptr<juce::XmlElement> StrictXmlParser::parse (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    // The text is parsed as UTF-8, overriding any encoding the text itself declares.
    return parseBytes (utf8, std::strlen (utf8), "UTF-8");
}

std::unique_ptr<juce::XmlElement> StrictXmlParser::parse (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return {};

    // A null encoding lets expat take the encoding from the file's own declaration or byte order
    // mark.
    return parseBytes (static_cast<const char*> (bytes.getData()), bytes.getSize(), nullptr);
}
