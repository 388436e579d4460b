/*
 * Wraps the player's callback so it always sees one or two inputs and two outputs. On start, a
 * scratch buffer is sized and a PairView describing the pair is handed to the player. Each I/O
 * block then remaps channels: missing inputs read silence and missing outputs write into scratch.
 * Stop and error calls pass straight through.
 */
#include "host/StereoPairCallback.h"

StereoPairCallback::StereoPairCallback (juce::AudioIODeviceCallback& playerToFeed)
    : player (playerToFeed)
{
}

void StereoPairCallback::PairView::describe (juce::AudioIODevice& device, int inputCount)
{
    sampleRate = device.getCurrentSampleRate();
    bufferSize = device.getCurrentBufferSizeSamples();
    inputLatency = device.getInputLatencyInSamples();
    outputLatency = device.getOutputLatencyInSamples();
    inputs = inputCount;
}

juce::BigInteger StereoPairCallback::PairView::channelMask (int count)
{
    juce::BigInteger mask;
    mask.setRange (0, count, true);
    return mask;
}

void StereoPairCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // For example, three active inputs give two and none gives one.
    inputsShown = inputsFor (device->getActiveInputChannels().countNumberOfSetBits());
    view.describe (*device, inputsShown);
    // Channel 0 serves as silence and channels 1 and 2 stand in for outputs the device lacks. At
    // least one sample is kept, so the buffer is never empty.
    scratch.setSize (1 + outputs, juce::jmax (1, device->getCurrentBufferSizeSamples()));
    // Channel 0 is only read after this, so clearing it once keeps it silent.
    scratch.clear();
    player.audioDeviceAboutToStart (&view);
}

void StereoPairCallback::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                           float* const* outputChannelData, int numOutputChannels,
                                                           int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    // A block longer than the device announced cannot be fed through the scratch: silence.
    if (numSamples > scratch.getNumSamples())
    {
        for (int channel = 0; channel < numOutputChannels; ++channel)
            juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);

        return;
    }

    // Fixed stack arrays keep the audio thread free of allocation; inputsShown is at most two,
    // which fits inputs.
    const float* inputs[2];
    float* pairOutputs[outputs];

    for (int channel = 0; channel < inputsShown; ++channel)
        inputs[channel] = channel < numInputChannels ? inputChannelData[channel] : scratch.getReadPointer (0);

    for (int channel = 0; channel < outputs; ++channel)
        pairOutputs[channel] = channel < numOutputChannels ? outputChannelData[channel] : scratch.getWritePointer (1 + channel);

    player.audioDeviceIOCallbackWithContext (inputs, inputsShown, pairOutputs, outputs, numSamples, context);

    // Device outputs past the pair are zeroed so they play silence rather than leftover data.
    for (int channel = outputs; channel < numOutputChannels; ++channel)
        juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);
}

void StereoPairCallback::audioDeviceStopped()
{
    player.audioDeviceStopped();
}

void StereoPairCallback::audioDeviceError (const juce::String& errorMessage)
{
    player.audioDeviceError (errorMessage);
}
