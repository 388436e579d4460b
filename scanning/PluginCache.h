#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in cache "vst3-cache.xml" beside the settings file: the known effects of the last
    scan, so that a normal start-up needs no scan.

    The document is "VST3_CACHE" (version 1) with one "PLUGIN" element per effect, in the form
    the scanner writes them.
*/
class PluginCache
{
public:
    /** settingsFile's folder + "vst3-cache.xml". */
    static juce::File getCacheFile (const juce::File& settingsFile);

    /** Writes the list through a hidden temporary file in the same folder (creating the folder
        if needed) and moves it over cacheFile. Returns false if any step failed; the old cache
        then stays as it was. */
    static bool write (const juce::File& cacheFile, const juce::Array<juce::PluginDescription>& plugins);

    /** The effects of a cache worth using at start-up: entries that parse as descriptions, are
        not instruments, have an identifier, and whose identifier, when it is an absolute path,
        still exists. Empty when the file is missing, damaged, foreign or holds no such entry;
        the caller then scans. A scan result document ("PLUGIN_SCAN_RESULTS") is accepted too. */
    static juce::Array<juce::PluginDescription> readForStartup (const juce::File& cacheFile);
};
