#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** What one scanner run told about one plug-in file.

    A file counts as inspected only when ok is true and plugins is not empty; otherwise error
    holds the reason shown to the user (it may be empty when the scanner reported nothing).
*/
struct IsolatedPluginScanResult
{
    juce::Array<juce::PluginDescription> plugins;
    bool ok = false;
    juce::String error;

    /** The reason given for a file that yielded neither an error nor a description. */
    static juce::String noDescriptionReason()
    {
        return juce::String::fromUTF8 (u8"сканер не получил сведения о плагине");
    }
};
