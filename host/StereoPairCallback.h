#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** Stands between the audio device and the player: the player always sees the channels the
    engine takes (one or two inputs, two outputs), however many the device has active.

    JUCE's JACK device counts as active every port that has a connection, and restarts its
    callback whenever that count changes. On PipeWire the links of an opening device appear one
    at a time, so the player would be started with none, one or three channels on the way, and
    a patchbay connection to a spare port adds one more; the engine supports none of those
    layouts (JUCE asserts in Debug, and the player's buffers no longer match the engine's). Here
    missing inputs read silence, missing outputs go to a scratch buffer, and outputs beyond the
    pair are cleared.

    audioDeviceAboutToStart and audioDeviceStopped run where the device calls them (the message
    thread or the device's own); the I/O callback runs on the audio thread and neither
    allocates, locks nor waits (the scratch is sized when the device starts). */
class StereoPairCallback final : public juce::AudioIODeviceCallback
{
public:
    explicit StereoPairCallback (juce::AudioIODeviceCallback& player);

    /** The inputs the player is given for a device with that many active inputs: one or two. */
    static int inputsFor (int activeInputs) noexcept   { return juce::jlimit (1, 2, activeInputs); }
    static constexpr int outputs = 2;

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

private:
    /** The device as the player is shown it: the real one's rate and block size, the pair's
        channels. */
    class PairView final : public juce::AudioIODevice
    {
    public:
        PairView() : juce::AudioIODevice ("pair", "pair") {}

        void describe (juce::AudioIODevice& device, int inputs);

        juce::StringArray getOutputChannelNames() override         { return { "left", "right" }; }
        juce::StringArray getInputChannelNames() override          { return { "left", "right" }; }
        juce::Array<double> getAvailableSampleRates() override     { return { sampleRate }; }
        juce::Array<int> getAvailableBufferSizes() override        { return { bufferSize }; }
        int getDefaultBufferSize() override                        { return bufferSize; }
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override   { return {}; }
        void close() override                                      {}
        bool isOpen() override                                     { return true; }
        void start (juce::AudioIODeviceCallback*) override         {}
        void stop() override                                       {}
        bool isPlaying() override                                  { return true; }
        juce::String getLastError() override                       { return {}; }
        int getCurrentBufferSizeSamples() override                 { return bufferSize; }
        double getCurrentSampleRate() override                     { return sampleRate; }
        int getCurrentBitDepth() override                          { return 32; }
        juce::BigInteger getActiveOutputChannels() const override  { return channelMask (outputs); }
        juce::BigInteger getActiveInputChannels() const override   { return channelMask (inputs); }
        int getOutputLatencyInSamples() override                   { return outputLatency; }
        int getInputLatencyInSamples() override                    { return inputLatency; }

    private:
        static juce::BigInteger channelMask (int count);

        double sampleRate = 0.0;
        int bufferSize = 0, inputs = 2, inputLatency = 0, outputLatency = 0;
    };

    juce::AudioIODeviceCallback& player;
    PairView view;
    juce::AudioBuffer<float> scratch;   // channel 0: silence for missing inputs; 1, 2: missing outputs
    int inputsShown = 2;

    JUCE_DECLARE_NON_COPYABLE (StereoPairCallback)
};
