/*
 * An in-process stereo pass-through plug-in that stores, in a Seen block shared with the test, the
 * last value of each MIDI controller and the last program change it processes. It describes itself
 * as an internal plug-in identified as "controller-probe".
 */
#include "ControllerProbe.h"

ControllerProbe::ControllerProbe()
    : InProcessPlugin (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
                                                  .withOutput ("Output", juce::AudioChannelSet::stereo()))
{
}

void ControllerProbe::fillInPluginDescription (juce::PluginDescription& description) const
{
    description.name = getName();
    description.pluginFormatName = "Internal";
    description.fileOrIdentifier = "controller-probe";
    description.numInputChannels = 2;
    description.numOutputChannels = 2;
}

void ControllerProbe::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi)
{
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();

        if (message.isController())
            seen->controllers[(size_t) message.getControllerNumber()].store (message.getControllerValue());
        else if (message.isProgramChange())
            seen->program.store (message.getProgramChangeNumber() + 1);
    }
}
