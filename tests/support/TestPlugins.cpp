/*
 * Loads VST3 plug-ins in-process for the tests. describeVst3 collects every description JUCE's
 * VST3 format finds in a bundle, and loadVst3 builds on it: it instantiates the first description,
 * sets stereo on the first input and output bus where those buses exist, and prepares the instance
 * so it is ready for processBlock.
 */
#include "TestPlugins.h"

namespace brennic::test
{
    juce::OwnedArray<juce::PluginDescription> describeVst3 (const juce::File& bundle)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat format;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        return found;
    }

    std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate, int blockSize,
                                                         juce::String* error)
    {
        auto descriptions = describeVst3 (bundle);

        if (descriptions.isEmpty())
        {
            if (error != nullptr)
                *error = "no plug-in in " + bundle.getFullPathName();

            return {};
        }

        juce::VST3PluginFormat format;
        juce::String message;
        // Only descriptions[0] is tried, so in a bundle holding several plug-ins the rest are
        // ignored; JUCE's failure text goes into message and from there to error.
        auto instance = format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, message);

        if (instance == nullptr)
        {
            if (error != nullptr)
                *error = message;

            return {};
        }

        auto layout = instance->getBusesLayout();

        // Only the first bus of each direction is changed, and only if it exists, so a plug-in
        // with no inputs is still loaded as an instrument-like processor.
        if (layout.inputBuses.size() > 0)  layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        if (layout.outputBuses.size() > 0) layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

        instance->setBusesLayout (layout);
        instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    }
}
