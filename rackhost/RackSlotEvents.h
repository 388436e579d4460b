#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/** What one slot's plug-in reports in the rack process (a parameter it moved, a new program,
    state or latency), kept until the message thread sends it to Brennic as events, so that a
    stand-in for the plug-in there can tell its own listeners (the parameter journal) the same.

    Plug-ins report from any thread, the slot's real-time thread included: the reports are
    stored in fixed arrays of atomics (the latest value of each parameter, and what kinds of
    change came), with no lock and no allocation; several moves of one parameter between two
    collections arrive as its latest value.

    Thread contract: attach, detach and collect on the message thread; the listener calls on
    any thread. */
class RackSlotEvents : private juce::AudioProcessorListener
{
public:
    explicit RackSlotEvents (int slot);
    ~RackSlotEvents() override;

    /** Starts listening to the plug-in, sized for its parameters. */
    void attach (juce::AudioPluginInstance& plugin);
    void detach();

    /** Appends the events reported since the last collection:
          {"event":"parameter","slot":s,"index":i,"value":v}
          {"event":"changed","slot":s,"program":bool,"state":bool,"parameterInfo":bool,
           "latency":bool,"latencySamples":n,"currentProgram":p,"tailSeconds":t} */
    void collect (juce::Array<juce::var>& events);

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

    enum ChangeKind : int { programChange = 1, stateChange = 2, parameterInfoChange = 4, latencyChange = 8 };

    const int slot;
    juce::AudioPluginInstance* plugin = nullptr;
    int numParameters = 0;
    std::unique_ptr<std::atomic<float>[]> values;
    std::unique_ptr<std::atomic<bool>[]> dirty;
    std::atomic<bool> anyDirty { false };
    std::atomic<int> changes { 0 };

    JUCE_DECLARE_NON_COPYABLE (RackSlotEvents)
};
