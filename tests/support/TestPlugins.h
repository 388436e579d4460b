#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brennic::test
{
    /** The base of the tests' in-process plug-ins: everything a plug-in must answer that the
        tests do not look at (no editor, one program, no state, no tail, no MIDI), so each probe
        states only what it does differently. Audio passes through unchanged. */
    class InProcessPlugin : public juce::AudioPluginInstance
    {
    public:
        using juce::AudioPluginInstance::AudioPluginInstance;
        using juce::AudioPluginInstance::processBlock;

        void fillInPluginDescription (juce::PluginDescription& d) const override   { d.name = getName(); }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override                             { return 0.0; }
        bool acceptsMidi() const override                                        { return false; }
        bool producesMidi() const override                                       { return false; }
        juce::AudioProcessorEditor* createEditor() override                      { return nullptr; }
        bool hasEditor() const override                                          { return false; }
        int getNumPrograms() override                                            { return 1; }
        int getCurrentProgram() override                                         { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override                         { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
    };

    /** The descriptions JUCE's VST3 host finds in a bundle (in-process; the fixtures are safe). */
    juce::OwnedArray<juce::PluginDescription> describeVst3 (const juce::File& bundle);

    /** Loads the first plug-in of a VST3 bundle on the calling (message) thread, prepared for
        playback at the given rate and block size with a stereo layout when it supports one.
        Empty on failure, with the reason in error. */
    std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::File& bundle, double sampleRate, int blockSize,
                                                         juce::String* error = nullptr);
}
