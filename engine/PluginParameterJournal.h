#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <cstdint>
#include <memory>

/** Records the parameter changes of one hosted plug-in instance between full-state captures.

    A plug-in's full state is expensive to produce, so Brennic captures it only at chosen moments
    and in between keeps the latest normalised value of every parameter here, cheaply enough to
    be written from whatever thread the plug-in reports on (the audio thread included). The
    settings checkpoint stores snapshot() as the slot's parameter snapshot; when the slot is loaded
    again the snapshot is checked against the new instance and applied over the state blob
    (applySnapshot), so a crash loses at most the last two seconds of knob turns.

    The engine owns journals through shared pointers; readers copy the pointer under the engine's
    journal lock and may keep it after the slot moved on: a replaced journal is detached and
    simply stops changing. */
class PluginParameterJournal : public juce::AudioProcessorListener
{
public:
    /** Message thread. Records the instance's parameter set and current values and starts
        listening to it. fullStatePending starts set when either flag argument is set. */
    PluginParameterJournal (juce::AudioPluginInstance& instance, juce::String pluginIdentifier,
                            bool fullStatePending, bool parameterRecoveryRejected);

    /** Message thread. Detaches from the instance if still attached. */
    ~PluginParameterJournal() override;

    /** Any thread the plug-in reports from, the audio thread included: takes no lock, allocates
        nothing. Stores the value clamped to 0..1 and counts a revision; out-of-range indices
        and non-finite values are ignored. */
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;

    /** Any thread. A change of parameter information, of the current program or of
        non-parameter state means the saved full state no longer describes the plug-in: sets
        fullStatePending and counts a revision. A latency change alone is ignored. */
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

    /** Any thread. The snapshot document: {"schema": 1, "pluginIdentifier", "revision",
        "fullStatePending", "parameters": [{"id", "value"}...]}, revision read before the values.
        Void while parameterRecoveryRejected is set: a snapshot that did not fit must not be
        saved back as if it described the plug-in. */
    juce::var snapshot() const;

    /** The identifier of parameter number index: the hosted parameter's own non-empty id, else
        "index:" + index + ":" + its name. */
    static juce::String parameterId (const juce::AudioProcessorParameter& parameter, int index);

    /** Message thread, while nothing else uses the instance (the engine holds the slot's gate).
        Checks a saved snapshot against instance and, only when it fits in full, sets every
        parameter that differs. Returns true when the snapshot was rejected (nothing applied).
        A void snapshot is not rejected and applies nothing. */
    static bool applySnapshot (juce::AudioPluginInstance& instance, const juce::var& snapshotValue,
                               const juce::String& pluginIdentifier);

    /** Message thread, after a successful full-state capture of instance. When the journal is
        still attached to instance and its parameter set is unchanged, refreshes every value,
        clears both flags, counts a revision and returns true. Returns false when the parameter
        set changed (the caller then replaces the journal). */
    bool recordFullStateCaptured (juce::AudioPluginInstance& instance);

    /** Message thread. Stops listening to the instance; afterwards the journal no longer changes
        through reports. Safe to call more than once. */
    void detach();

    /** Any thread. True until detach(). */
    bool isAttached() const noexcept { return processor.load() != nullptr; }

    /** Any thread. The latest recorded normalised value of parameter index, 0 when out of range. */
    float getValue (int index) const noexcept;

    /** Set at construction, never changed afterwards. */
    const juce::String pluginIdentifier;
    const int parameterCount;
    const juce::StringArray parameterIds;

    /** Read with atomic loads from any thread. revision starts at 1 and grows with every recorded
        change and every successful capture. */
    std::atomic<std::uint64_t> revision { 1 };
    /** The saved full state no longer describes the plug-in; a capture is needed. */
    std::atomic<bool> fullStatePending { false };
    /** The parameter snapshot offered at load did not fit this plug-in. */
    std::atomic<bool> parameterRecoveryRejected { false };

private:
    static juce::StringArray idsOf (juce::AudioPluginInstance& instance);

    std::atomic<juce::AudioPluginInstance*> processor;
    std::unique_ptr<std::atomic<float>[]> values;

    JUCE_DECLARE_NON_COPYABLE (PluginParameterJournal)
};
