/*
 * Keeps the effect list of the last scan on disk. write builds a VST3_CACHE element with one child
 * per description, writes it into a hidden temporary file beside the cache, and moves that over
 * the cache only when the flushed stream reports no failure. readForStartup parses strictly,
 * accepts either root name and keeps only the descriptions that isUsableAtStartup passes.
 */
#include "scanning/PluginCache.h"
#include "scanning/StrictXmlParser.h"

namespace
{
    constexpr int outputBufferBytes = 16384;

    bool isUsableAtStartup (const juce::PluginDescription& description)
    {
        const auto& identifier = description.fileOrIdentifier;

        if (description.isInstrument || identifier.isEmpty())
            return false;

        // Only identifiers beginning with '/' or '~' are checked on disk; any other non-empty
        // identifier is kept as it is.
        const bool absolutePath = identifier.startsWithChar ('/') || identifier.startsWithChar ('~');

        // A VST3 plug-in is a bundle folder, so "still there" means the path exists at all.
        return ! absolutePath || juce::File (identifier).exists();
    }
}

juce::File PluginCache::getCacheFile (const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile ("vst3-cache.xml");
}

bool PluginCache::write (const juce::File& cacheFile, const juce::Array<juce::PluginDescription>& plugins)
{
    juce::XmlElement root ("VST3_CACHE");
    root.setAttribute ("version", 1);

    for (const auto& description : plugins)
        root.addChildElement (description.createXml().release());

    if (! cacheFile.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temporary (cacheFile, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile(), outputBufferBytes);

        if (! out.openedOk())
            return false;

        root.writeTo (out);   // declaration, UTF-8, CR LF
        out.flush();

        // On any failure the temporary file is discarded when it goes out of scope, and the cache
        // is left as it was.
        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

juce::Array<juce::PluginDescription> PluginCache::readForStartup (const juce::File& cacheFile)
{
    juce::Array<juce::PluginDescription> kept;

    if (! cacheFile.existsAsFile())
        return kept;

    // A corrupt or hostile cache is ignored like a missing one: the next scan writes it again.
    const auto root = StrictXmlParser::parse (cacheFile);

    if (root == nullptr)
        return kept;

    // Tag names match regardless of case; any other root yields an empty list.
    if (! root->getTagName().equalsIgnoreCase ("VST3_CACHE")
        && ! root->getTagName().equalsIgnoreCase ("PLUGIN_SCAN_RESULTS"))
        return kept;

    for (auto* child : root->getChildIterator())
    {
        juce::PluginDescription description;

        if (description.loadFromXml (*child) && isUsableAtStartup (description))
            kept.add (description);
    }

    return kept;
}
