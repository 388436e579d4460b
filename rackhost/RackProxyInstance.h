#pragma once

#include "base/DeferredBlockProcessor.h"
#include "rackhost/RackChannel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

class RackConnection;
class RackProxyParameter;

/** The plug-in of one slot of a rack that runs in a rack process, as Brennic's engine sees it:
    an ordinary juce::AudioPluginInstance whose block goes to the process through the shared
    region and comes back within the same callback, and whose parameters, programs, state,
    layout, latency and tail go over the control line (RackConnection owns both).

    A block the process does not answer by the deadline (the connection's answer deadline share
    of the block's period, computed when it is prepared) is silence, reached by a short fade from the last output, and counted;
    the first answered block after a miss fades in. So a rack that crashes, hangs or restarts
    makes no step in the output.

    Everything asked of the plug-in comes from what is known here while the process cannot
    answer: the cached parameter values, the last state the process gave or was given, the
    last program and tail.

    Thread contract: processBlock, beginBlock and finishBlock on the audio thread (or on the
    message thread while the engine keeps the audio thread out, as when it prepares), never
    allocating, locking or waiting past the deadline. Parameter values from any thread. Every
    other call on the message thread (or a thread holding the message-manager lock). */
class RackProxyInstance : public juce::AudioPluginInstance,
                          public DeferredBlockProcessor
{
public:
    /** description: the process's "describe" answer for the slot; plugin: the description the
        rack was started with, which is what this instance reports as its own. */
    RackProxyInstance (std::shared_ptr<RackConnection> connection, int slot, const juce::var& description,
                       const juce::PluginDescription& plugin, double rate, int block);
    ~RackProxyInstance() override;

    // DeferredBlockProcessor
    void beginBlock (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept override;
    void finishBlock (juce::AudioBuffer<float>& buffer) noexcept override;

    // juce::AudioPluginInstance
    void fillInPluginDescription (juce::PluginDescription& description) const override;
    const juce::String getName() const override;
    void prepareToPlay (double rate, int block) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlock;
    void reset() override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override                       { return midiInput; }
    bool producesMidi() const override                      { return false; }
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    // The plug-in's editor runs in the rack process; the editor made here is the view that
    // shows it (RackEditorView). A plug-in without one gets the generic editor over these
    // parameters, as in Brennic's process.
    bool hasEditor() const override                         { return editorInProcess; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int program) override;
    const juce::String getProgramName (int program) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int size) override;

    /** The slot (0 = A, 1 = B) this instance plays in its rack process. */
    int getSlot() const noexcept                            { return slot; }

    /** True when the process's "describe" said the plug-in has an editor of its own. */
    bool pluginHasEditor() const noexcept                   { return editorInProcess; }

    // For the connection and the parameters (message thread) --------------------------------

    /** Sends a parameter value the host set to the process. */
    void sendParameter (int index, float value);

    /** Sends the values set off the message thread since the last poll. */
    void flushUnsentParameters();

    /** An event the process sent for this slot: a parameter the plug-in moved, a program,
        state, layout or latency change it reported, or news of its editor (for the open view). */
    void handleEvent (const juce::var& event);

    /** The process died, hangs or was ended: an open editor view says so. */
    void rackStopped();

    /** Takes the values, program, tail and latency from a fresh "describe" answer (after a
        state, a program or a restart), without telling listeners. */
    void refreshFrom (const juce::var& description);

    /** The cached value of parameter index (0 when out of range). */
    float getCachedValue (int index) const noexcept;

    /** What a restarted process must be given to play as this slot did: the rate and block
        size it was prepared with, and its main buses' channel counts. */
    double getPreparedRate() const noexcept                 { return preparedRate; }
    int getPreparedBlockSize() const noexcept               { return preparedBlockSize; }

private:
    /** Where the host's play head stands for this block (audio thread, allocates nothing). */
    RackChannel::Transport transportOfBlock() const noexcept;

    bool canApplyBusesLayout (const BusesLayout& layout) const override;
    bool hasSupportedShape (const BusesLayout& layout) const;
    void askAfterChange();
    void computeDeadline (double rate);
    static BusesProperties busesOf (const juce::var& description);
    void fadeIn (juce::AudioBuffer<float>& buffer) noexcept;
    void fadeToSilence (juce::AudioBuffer<float>& buffer) noexcept;
    void rememberLastOutput (const juce::AudioBuffer<float>& buffer) noexcept;

    const std::shared_ptr<RackConnection> connection;
    const int slot;
    const juce::PluginDescription pluginDescription;
    juce::String name;
    juce::StringArray programNames;
    bool midiInput = true;
    bool editorInProcess = false;
    std::atomic<int> currentProgram { 0 };
    std::atomic<double> tailSeconds { 0.0 };
    juce::MemoryBlock lastState;
    double preparedRate = 48000.0;
    int preparedBlockSize = 512;

    // Audio thread: the block in flight and the fades.
    std::atomic<std::int64_t> deadlinePerFrameNs { 0 };
    std::atomic<float> fadeStep { 1.0f / 144.0f };
    bool entered = false;
    bool posted = false;
    bool missing = false;
    float heldGain = 0.0f;      // how much of the held level still sounds (fading out)
    float inputGain = 1.0f;     // how much of the process's output sounds (fading in)
    std::array<float, RackChannel::maxChannels> lastOutput {};
    std::array<float, RackChannel::maxChannels> heldLevel {};

    JUCE_DECLARE_NON_COPYABLE (RackProxyInstance)
};
