/*
 * Checks StrictXmlParser against juce::parseXML on documents it must accept, and against a list of
 * inputs it must reject. The first test compares trees for string input and for a file written
 * from a plugin cache, then reads a description back to confirm an escaped name survives. The
 * second feeds malformed, over-deep and entity-declaring documents and expects null, then shows
 * the depth limit is inclusive and a missing file yields null.
 */
#include "scanning/StrictXmlParser.h"

#include <gtest/gtest.h>

// The reader of the XML files found at start: the same tree as JUCE's own parser for every
// document Brennic writes, and no tree at all (never a crash) for what a damaged or hostile
// file holds.

namespace
{
    juce::String nested (int depth)
    {
        // Depth 2 gives <a><a></a></a>, a chain two elements deep.
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    }

    juce::String singleLine (const juce::XmlElement& element)
    {
        // Single line with no header, so a failed comparison prints each tree on one line.
        return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }
}

TEST (StrictXmlParser, BuildsTheTreeJucesParserBuilds)
{
    juce::PluginDescription description;
    // Quotes, ampersand and angle brackets force escaping, and the accented and Cyrillic letters
    // need UTF-8 to survive the round trip.
    description.name = u8"Échos \"&\" <Дилэй>";
    description.fileOrIdentifier = "/usr/lib/vst3/Echo.vst3";
    description.pluginFormatName = "VST3";
    description.numInputChannels = 2;
    description.numOutputChannels = 2;

    juce::XmlElement cache ("VST3_CACHE");
    cache.setAttribute ("version", 1);
    cache.addChildElement (description.createXml().release());

    const juce::StringArray documents {
        cache.toString(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\"/>\r\n",
        "<DEVICESETUP deviceType=\"ALSA\"><MIDIINPUT name=\"Pedal\"/><MIDIINPUT name=\"Keys\"/></DEVICESETUP>",
        "<root a=\"1\" b='2'>  text &amp; more <![CDATA[<raw>]]> <child/>\n  tail </root>",
        "<root>\n  <child/>\n</root>",
    };

    for (const auto& document : documents)
    {
        SCOPED_TRACE (document.toStdString());
        const auto expected = juce::parseXML (document);
        const auto parsed = StrictXmlParser::parse (document);
        ASSERT_NE (expected, nullptr);
        ASSERT_NE (parsed, nullptr);
        // Passing false makes attribute order part of the comparison.
        EXPECT_TRUE (parsed->isEquivalentTo (expected.get(), false)) << singleLine (*parsed) << "\n" << singleLine (*expected);
    }

    // The file form reads the same bytes, honouring the document's own encoding declaration.
    const auto file = juce::File::createTempFile (".xml");
    ASSERT_TRUE (file.replaceWithText (cache.toString()));
    const auto fromFile = StrictXmlParser::parse (file);
    // Deleted before the asserts, so a failure leaves no file behind.
    file.deleteFile();
    ASSERT_NE (fromFile, nullptr);
    EXPECT_TRUE (fromFile->isEquivalentTo (&cache, false));

    juce::PluginDescription readBack;
    ASSERT_TRUE (readBack.loadFromXml (*fromFile->getFirstChildElement()));
    EXPECT_EQ (readBack.name, description.name);
}

TEST (StrictXmlParser, RefusesWhatIsDamagedTooDeepOrDeclaresEntities)
{
    struct Case { const char* name; juce::String document; };

    const std::vector<Case> cases {
        { "50,000 nested elements", nested (50000) },
        { "one level deeper than allowed", nested (StrictXmlParser::maximumDepth + 1) },
        { "unclosed", "<VST3_CACHE><PLUGIN name=\"x\"" },
        { "two roots", "<a/><b/>" },
        { "empty", "" },
        { "not XML", "{\"json\": true}" },
        { "undeclared entity", "<a>&nope;</a>" },
        { "internal entities", "<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;\">]><a>&y;</a>" },
        { "external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case is traced by name, so a failing one is identified.
        EXPECT_EQ (StrictXmlParser::parse (c.document), nullptr);
    }

    // The deepest document allowed is still read.
    const auto deepest = StrictXmlParser::parse (nested (StrictXmlParser::maximumDepth));
    ASSERT_NE (deepest, nullptr);

    int depth = 0;

    // Counts elements along first children: the root counts as 1, so a chain of maximumDepth
    // elements gives exactly maximumDepth.
    for (auto* element = deepest.get(); element != nullptr; element = element->getFirstChildElement())
        ++depth;

    EXPECT_EQ (depth, StrictXmlParser::maximumDepth);
    // A file that cannot be read gives null too.
    EXPECT_EQ (StrictXmlParser::parse (juce::File ("/nonexistent/brennic.xml")), nullptr);
}
