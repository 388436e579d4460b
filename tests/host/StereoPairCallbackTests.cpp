/*
 * Checks that StereoPairCallback always hands the wrapped player the channel layout it expects,
 * whatever the device reports. Each case builds a RecordingPlayer, wraps it in a
 * StereoPairCallback and starts it against a DeviceDescription with a given number of active
 * inputs and outputs. The test then sends one block of the announced size while the realtime probe
 * is armed, and after that a block twice that size. The player records what it was shown at start
 * and what it was given per block. The test compares those records, and the device's output
 * buffers, against the table.
 */
#include "host/StereoPairCallback.h"
#include "../engine/RealtimeProbe.h"

#include <gtest/gtest.h>
#include <array>

// The player behind StereoPairCallback is shown one or two inputs and two outputs whatever the
// device has active: none while PipeWire's links come up, one on a mono interface, three or four
// when a patchbay connects spare ports. Missing inputs read silence, outputs beyond the pair are
// silent, and the audio callback neither allocates, locks nor waits.

namespace
{
    // The device announces this size, and the first callback uses it; the second callback uses
    // twice this to test a block longer than announced.
    constexpr int blockSize = 64;

    /** What a device says about itself when it starts: its rate, block and active channels. */
    class DeviceDescription final : public juce::AudioIODevice
    {
    public:
        DeviceDescription (int activeInputs, int activeOutputs) : juce::AudioIODevice ("device", "test")
        {
            // setRange (0, n, true) sets bits 0 to n-1, so countNumberOfSetBits later returns n;
            // with n = 0 no bit is set.
            inputs.setRange (0, activeInputs, true);
            outputs.setRange (0, activeOutputs, true);
        }

        // Only the active masks, rate and block size are compared by the test; the other overrides
        // return fixed values so the class can be instantiated.
        juce::StringArray getOutputChannelNames() override         { return {}; }
        juce::StringArray getInputChannelNames() override          { return {}; }
        juce::Array<double> getAvailableSampleRates() override     { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override        { return { blockSize }; }
        int getDefaultBufferSize() override                        { return blockSize; }
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override   { return {}; }
        void close() override                                      {}
        bool isOpen() override                                     { return true; }
        void start (juce::AudioIODeviceCallback*) override         {}
        void stop() override                                       {}
        bool isPlaying() override                                  { return true; }
        juce::String getLastError() override                       { return {}; }
        int getCurrentBufferSizeSamples() override                 { return blockSize; }
        double getCurrentSampleRate() override                     { return 48000.0; }
        int getCurrentBitDepth() override                          { return 32; }
        juce::BigInteger getActiveOutputChannels() const override  { return outputs; }
        juce::BigInteger getActiveInputChannels() const override   { return inputs; }
        int getOutputLatencyInSamples() override                   { return 0; }
        int getInputLatencyInSamples() override                    { return 0; }

    private:
        juce::BigInteger inputs, outputs;
    };

    /** Stands where the player is: records what it is shown and given, writes a known level to
        each output, and never allocates (so the probe sees only the callback under test). */
    struct RecordingPlayer final : public juce::AudioIODeviceCallback
    {
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override
        {
            // Counts the bits of whatever device the wrapper passes on; a device with 3 active
            // inputs should still read 2 here.
            shownInputs = device->getActiveInputChannels().countNumberOfSetBits();
            shownOutputs = device->getActiveOutputChannels().countNumberOfSetBits();
            shownRate = device->getCurrentSampleRate();
            shownBlock = device->getCurrentBufferSizeSamples();
        }

        void audioDeviceIOCallbackWithContext (const float* const* ins, int numIns, float* const* outs, int numOuts,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            ++calls;
            givenInputs = numIns;
            givenOutputs = numOuts;

            // Each test input is filled with a constant, so its last sample is that constant:
            // input 1 reads 0.2. Only two slots exist, so at most two channels are read.
            for (int channel = 0; channel < numIns && channel < 2; ++channel)
                heard[(size_t) channel] = ins[channel][numSamples - 1];

            // Output k gets 0.5 (k + 1), so 0.5 and 1.0; the test can tell which device output
            // each player channel reached.
            for (int channel = 0; channel < numOuts; ++channel)
                juce::FloatVectorOperations::fill (outs[channel], 0.5f * (float) (channel + 1), numSamples);
        }

        void audioDeviceStopped() override {}

        // The -1 starting values tell "never called" apart from a call that reported zero
        // channels.
        int shownInputs = -1, shownOutputs = -1, shownBlock = 0, givenInputs = -1, givenOutputs = -1, calls = 0;
        double shownRate = 0.0;
        std::array<float, 2> heard { -1.0f, -1.0f };
    };
}

TEST (StereoPairCallback, ThePlayerSeesThePairWhateverTheDeviceHasActive)
{
    // Must run before arm, which follows later in each case.
    realtime_probe::initialise();

    // inputsShown is 1 when the device has 0 or 1 inputs and 2 otherwise, matching the table rows.
    struct Case { const char* what; int activeInputs, activeOutputs, inputsShown; };
    const Case cases[] = {
        { "no link yet (PipeWire opening)", 0, 0, 1 },
        { "a mono interface", 1, 2, 1 },
        { "the first output linked", 2, 1, 2 },
        { "spare ports connected in a patchbay", 3, 4, 2 },
        { "the pair", 2, 2, 2 },
    };

    // Each case gets a new player, callback and device, so the calls and heard values never carry
    // over between cases.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RecordingPlayer player;
        StereoPairCallback callback (player);
        DeviceDescription device (c.activeInputs, c.activeOutputs);
        // The start call has to come first, because the expectations for each block depend on the
        // layout recorded here.
        callback.audioDeviceAboutToStart (&device);

        EXPECT_EQ (player.shownInputs, c.inputsShown);
        EXPECT_EQ (player.shownOutputs, 2);
        EXPECT_EQ (player.shownRate, 48000.0);
        EXPECT_EQ (player.shownBlock, blockSize);

        // The device's channels: input k carries 0.1 (k + 1); its outputs start as garbage.
        juce::AudioBuffer<float> deviceInputs (juce::jmax (1, c.activeInputs), blockSize), deviceOutputs (juce::jmax (1, c.activeOutputs), blockSize);

        // With 0 active inputs nothing is filled; the buffer keeps one channel only so it is not
        // empty.
        for (int channel = 0; channel < c.activeInputs; ++channel)
            juce::FloatVectorOperations::fill (deviceInputs.getWritePointer (channel), 0.1f * (float) (channel + 1), blockSize);

        // 9.0 stands for leftover garbage; a value the player never writes shows up clearly if it
        // is not overwritten or cleared.
        for (int channel = 0; channel < c.activeOutputs; ++channel)
            juce::FloatVectorOperations::fill (deviceOutputs.getWritePointer (channel), 9.0f, blockSize);

        // The counters are zeroed just before arming, so the total measures only the single
        // callback below.
        realtime_probe::counts().allocations = realtime_probe::counts().frees = realtime_probe::counts().locks = realtime_probe::counts().waits = 0;
        realtime_probe::arm (true);
        callback.audioDeviceIOCallbackWithContext (deviceInputs.getArrayOfReadPointers(), c.activeInputs,
                                                   deviceOutputs.getArrayOfWritePointers(), c.activeOutputs, blockSize, {});
        realtime_probe::arm (false);

        // When the probe cannot count on this platform, the real-time check is skipped rather than
        // failed.
        if (realtime_probe::available())
        {
            EXPECT_EQ (realtime_probe::counts().total(), 0) << "allocated, locked or waited on the audio thread";
        }

        // ASSERT ends the case here, because the heard values below mean nothing if the player
        // never ran.
        ASSERT_EQ (player.calls, 1);
        EXPECT_EQ (player.givenInputs, c.inputsShown);
        EXPECT_EQ (player.givenOutputs, 2);

        // A shown input the device lacks must read 0: in the "no link yet" row, input 0 expects
        // 0.0 rather than 0.1.
        for (int channel = 0; channel < c.inputsShown; ++channel)
            EXPECT_FLOAT_EQ (player.heard[(size_t) channel], channel < c.activeInputs ? 0.1f * (float) (channel + 1) : 0.0f) << "input " << channel;

        // In the patchbay row, outputs 0 and 1 expect 0.5 and 1.0, and outputs 2 and 3 must drop
        // from 9.0 to 0.
        for (int channel = 0; channel < c.activeOutputs; ++channel)
            EXPECT_FLOAT_EQ (deviceOutputs.getSample (channel, blockSize - 1), channel < 2 ? 0.5f * (float) (channel + 1) : 0.0f) << "output " << channel;

        // A block longer than the device announced is not fed through: the outputs are silent.
        juce::AudioBuffer<float> longOutputs (juce::jmax (1, c.activeOutputs), 2 * blockSize), longInputs (juce::jmax (1, c.activeInputs), 2 * blockSize);
        // Pre-filling with 9.0 means a zero magnitude below proves the callback cleared these
        // outputs.
        for (int channel = 0; channel < c.activeOutputs; ++channel)
            juce::FloatVectorOperations::fill (longOutputs.getWritePointer (channel), 9.0f, 2 * blockSize);

        callback.audioDeviceIOCallbackWithContext (longInputs.getArrayOfReadPointers(), c.activeInputs,
                                                   longOutputs.getArrayOfWritePointers(), c.activeOutputs, 2 * blockSize, {});
        // The count is still 1, so the player was not called for the 128-sample block.
        EXPECT_EQ (player.calls, 1);

        // getMagnitude returns the largest absolute sample over the whole long block.
        for (int channel = 0; channel < c.activeOutputs; ++channel)
            EXPECT_EQ (longOutputs.getMagnitude (channel, 0, 2 * blockSize), 0.0f) << "output " << channel;
    }
}
