#include "engine/EngineSlot.h"

void EngineSlot::chooseLayout (juce::AudioPluginInstance& instance)
{
    instance.enableAllBuses();

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());

    if (instance.setBusesLayout (stereo))
        return;

    const auto withoutExtraBuses = [] (juce::AudioProcessor::BusesLayout layout)
    {
        for (int i = 1; i < layout.inputBuses.size(); ++i)
            layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();

        for (int i = 1; i < layout.outputBuses.size(); ++i)
            layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

        return layout;
    };

    // A plug-in with extra buses (a side chain) cannot drop them; ask for stereo main buses
    // with the extra ones switched off instead.
    auto layout = instance.getBusesLayout();

    if (! layout.inputBuses.isEmpty() && ! layout.outputBuses.isEmpty())
    {
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

        if (instance.setBusesLayout (withoutExtraBuses (layout)))
            return;
    }

    // Not stereo at all (mono, surround): it keeps its own main buses, but nothing else stays
    // switched on, so a side chain is never fed the guitar.
    instance.setBusesLayout (withoutExtraBuses (instance.getBusesLayout()));
}

int EngineSlot::channelsNeeded (juce::AudioPluginInstance& instance) noexcept
{
    return juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
}

void EngineSlot::updateChannels()
{
    if (instance == nullptr)
    {
        pluginChannels = 2;
        pluginOutputs = 2;
        pluginMainInputs = 2;
        return;
    }

    pluginChannels = channelsNeeded (*instance);
    pluginOutputs = instance->getTotalNumOutputChannels();
    pluginMainInputs = instance->getMainBusNumInputChannels();

    // Callers hold the slot's gate, so the audio thread is not using the buffer while it grows.
    if (pluginChannels > buffer.getNumChannels() && buffer.getNumSamples() > 0)
        buffer.setSize (pluginChannels, buffer.getNumSamples(), false, true, true);
}

void EngineSlot::silence (int numSamples) noexcept
{
    buffer.clear (0, 0, numSamples);
    buffer.clear (1, 0, numSamples);
    bufferSilent = true;
}

void EngineSlot::run (int numSamples)
{
    if (instance == nullptr || pluginChannels > buffer.getNumChannels())
    {
        silence (numSamples);
        return;
    }

    // Only the main input bus hears the guitar: with a mono main input the second channel
    // belongs to an output or to a side chain the plug-in would not give up.
    const int fed = pluginMainInputs == 1 ? 1 : 2;

    for (int ch = fed; ch < pluginChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    pluginView.setDataToReferTo (buffer.getArrayOfWritePointers(), pluginChannels, numSamples);
    instance->processBlock (pluginView, queue.getBlockMidi());

    // A mono plug-in would otherwise leave the right side empty.
    if (pluginOutputs == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
}
