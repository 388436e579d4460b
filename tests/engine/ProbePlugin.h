#pragma once

#include "support/TestPlugins.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brennic::test
{
    /** What a ProbePlugin saw. Shared with the test, so it outlives the instance the engine
        destroys. The logs are written on the thread that calls processBlock; read them only
        while no block runs (or after the audio thread stopped). */
    struct ProbeObservations
    {
        struct MidiEvent
        {
            int block = 0;                  // index of the processBlock call
            juce::int64 blockStart = 0;     // samples processed before that call
            std::vector<juce::uint8> bytes;
        };

        std::atomic<int> processCalls { 0 }, prepareCalls { 0 }, releaseCalls { 0 };
        std::atomic<double> preparedRate { 0.0 };
        std::atomic<int> preparedBlockSize { 0 };
        std::atomic<bool> destroyed { false };
        std::thread::id destroyedOn, releasedOn;
        std::atomic<juce::int64> samplesProcessed { 0 };

        /** What the host's play head said at the last block (a tempo of 0: no play head). */
        std::atomic<double> tempoBpm { 0.0 };
        std::atomic<double> beatPosition { 0.0 };
        std::atomic<juce::int64> timeInSamples { -1 };
        std::atomic<bool> playing { false };
        std::atomic<int> timeSignatureNumerator { 0 };

        bool logging = true;   // off for the real-time tests: logging allocates
        std::vector<int> blockSizes;
        std::vector<MidiEvent> midi;
        std::vector<float> input;   // channel 0 as it entered the plug-in, sample by sample

        std::vector<juce::String> restoredStates;
    };

    /** A small in-process plug-in whose inside the tests can see: a pass-through or a feedback
        echo (so it has a tail of known length), optional parameters with or without ids, and a
        log of every block, MIDI event and input sample. */
    class ProbePlugin : public InProcessPlugin
    {
    public:
        struct Options
        {
            juce::String name = "Probe";
            int echoDelaySamples = 0;      // 0: pass-through
            float echoFeedback = 0.0f;     // each echo is this times the previous one
            float outputGain = 1.0f;
            int channels = 2;               // main input and output: stereo, or this many discrete channels
            juce::StringArray parameterNames;
            juce::StringArray parameterIds; // empty entries: the parameter exposes no id
            bool emptyState = false;        // getStateInformation writes nothing
            double busyFraction = 0.0;      // each block takes this share of its duration (a heavy plug-in)
        };

        explicit ProbePlugin (Options options, std::shared_ptr<ProbeObservations> observations = {});
        ~ProbePlugin() override;

        std::shared_ptr<ProbeObservations> getObservations() const { return seen; }

        /** Adds one more parameter, as a plug-in whose parameter set changes would. */
        void addParameterNamed (const juce::String& name, const juce::String& id);

        const juce::String getName() const override { return options.name; }
        void fillInPluginDescription (juce::PluginDescription& description) const override;
        void prepareToPlay (double newSampleRate, int newBlockSize) override;
        void releaseResources() override;
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
        using InProcessPlugin::processBlock;
        bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
        bool acceptsMidi() const override { return true; }
        void getStateInformation (juce::MemoryBlock& destination) override;
        void setStateInformation (const void* data, int size) override;

    private:
        Options options;
        std::shared_ptr<ProbeObservations> seen;
        juce::AudioBuffer<float> echo;
        int echoPosition = 0;
    };

    /** Loads the first plug-in of a VST3 bundle on the message thread, unprepared (the engine
        prepares what it is given), the way the host controller does: the VST3 format, the
        known-plug-in list's scan of one file, then an instance from the description. */
    std::unique_ptr<juce::AudioPluginInstance> loadVst3Plugin (const juce::File& bundle, juce::String& error);
}
