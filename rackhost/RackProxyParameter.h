#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class RackProxyInstance;

/** One parameter of a plug-in that runs in a rack process, as its proxy presents it: the id,
    name, label, default and steps the process described (the ids are those JUCE's VST3 host
    gives the same plug-in in Brennic's process, so the parameter journal's snapshots fit
    either), and the latest value known here.

    getValue never leaves this process: it reads the cached value, which follows the host's own
    changes at once and the plug-in's through the connection's poll.

    Thread contract: getValue and setValue on any thread (setValue from the message thread goes
    to the process at once; from any other, or while the process cannot take it, it is marked
    unsent and goes with the first poll that finds the process playing).
    movedInProcess, refresh and takeUnsent on the message thread. */
class RackProxyParameter : public juce::HostedAudioProcessorParameter
{
public:
    /** description: one entry of the "describe" answer's "parameters". */
    RackProxyParameter (RackProxyInstance& owner, const juce::var& description);

    float getValue() const override                      { return value.load (std::memory_order_relaxed); }
    void setValue (float newValue) override;
    float getDefaultValue() const override               { return defaultValue; }
    juce::String getName (int maximumLength) const override;
    juce::String getLabel() const override               { return label; }
    float getValueForText (const juce::String& text) const override;
    int getNumSteps() const override                     { return steps; }
    bool isDiscrete() const override                     { return discrete; }
    bool isAutomatable() const override                  { return automatable; }
    juce::String getParameterID() const override         { return identifier; }

    /** The plug-in moved the parameter in its process: the cached value follows and the
        listeners (the parameter journal) hear it as they would from the plug-in itself. */
    void movedInProcess (float newValue);

    /** The value the process reports, taken silently (after a state or program was set there). */
    void refresh (float newValue) noexcept               { value.store (newValue, std::memory_order_relaxed); }

    /** True once for a value the process has not had yet: set off the message thread, or
        while the process could not take it (down, restarting). */
    bool takeUnsent() noexcept                           { return unsent.exchange (false); }
    void markUnsent() noexcept                           { unsent.store (true); }
    bool isUnsent() const noexcept                       { return unsent.load(); }

private:
    RackProxyInstance& owner;
    const juce::String identifier, name, label;
    const float defaultValue;
    const int steps;
    const bool discrete, automatable;
    std::atomic<float> value;
    std::atomic<bool> unsent { false };

    JUCE_DECLARE_NON_COPYABLE (RackProxyParameter)
};
