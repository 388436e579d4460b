#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brennic::test
{
    /** The descriptions JUCE's VST3 host finds in a bundle (in-process; the fixtures are safe). */
    juce::OwnedArray<juce::PluginDescription> describeVst3 (const juce::File& bundle);

    /** Loads the first plug-in of a VST3 bundle on the calling (message) thread, prepared for
        playback at the given rate and block size with a stereo layout when it supports one.
        Empty on failure, with the reason in error. */
    std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate, int blockSize,
                                                         juce::String* error = nullptr);
}
