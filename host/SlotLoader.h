#pragma once

#include "engine/KestrinAudioProcessor.h"
#include "host/RackModel.h"
#include "host/RackSupervisor.h"
#include "host/StatusSink.h"
#include "rackhost/RackConnection.h"
#include "ui/PluginEditorWindows.h"
#include "base/StatusColour.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

/** Creates a rack's plug-in instances and hands them to the engine with the slots' saved states.

    The format manager creates an instance asynchronously; the result arrives on the message
    thread, where the slot's editor window is closed first (it shows the instance being replaced)
    and the engine takes the new instance, restoring the saved state and parameter snapshot from
    the RackModel. A plug-in without a usable saved state starts from its own, which the model
    keeps from then on. A result arriving after this loader is gone is dropped with its instance.

    Message thread only. */
class SlotLoader
{
public:
    /** How loading both slots of a rack ended. */
    enum class RackOutcome
    {
        slotAFailed,   ///< slot A could not be loaded; slot B was not tried
        slotBFailed,   ///< slot B could not be loaded; slot A was unloaded again
        loaded         ///< both slots hold the plug-in
    };

    /** Every reference must outlive the loader. A slot's editor window (in editors) is closed
        before its plug-in is replaced; progress and failures go to status. rackHost starts the
        rack processes (its executable, when empty, is getRackHostExecutable()). */
    SlotLoader (juce::AudioPluginFormatManager& formats, KestrinAudioProcessor& engine, RackModel& racks,
                PluginEditorWindows& editors, StatusSink& status, RackSupervisor& supervisor,
                RackConnection::Options rackHost = {});

    /** A slot's plug-in changed; the window's slot labels follow. */
    std::function<void()> slotChanged;

    /** Whether a rack loaded now gets a process of its own (the "Изоляция плагинов" setting);
        in Brennic's process when empty. */
    std::function<bool()> isolated;

    /** The rack process beside the running program: its folder's parent, then
        "Helpers/BrennicRackHost", as the scanner is found. */
    static juce::File getRackHostExecutable();
    static juce::File getRackHostExecutable (const juce::File& runningExecutable);

    /** Creates one instance, hands it to the engine and calls onDone (true / false). */
    void instantiateSlot (const juce::PluginDescription& description, int rack, int slot,
                          std::function<void (bool)> onDone);

    /** Loads slot A, then slot B, with the rack marked as loading until it ends; a rack never
        stays half loaded. onDone comes after the model has been updated (loading cleared, loaded
        set on success). */
    void loadRack (const juce::PluginDescription& description, int rack, std::function<void (RackOutcome)> onDone);

    /** Empties a slot without keeping its state (a failed load, a removed rack). */
    void unloadSlotWithoutState (int rack, int slot);

private:
    void report (const juce::String& text, StatusColour colour) const;
    /** Hands one created instance (or proxy) to the engine with the slot's saved state and
        snapshot; false, with the failure shown, when it could not be. */
    bool handOver (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& identifier, int rack, int slot,
                   const juce::String& creationError);
    void loadIsolatedRack (const juce::PluginDescription& description, int rack, std::function<void (RackOutcome)> onDone);
    void reportLoadFailure (int rack, int slot, const juce::String& reason) const;
    double sampleRateToUse() const;
    int blockSizeToUse() const;

    juce::AudioPluginFormatManager& formatManager;
    KestrinAudioProcessor& engine;
    RackModel& racks;
    PluginEditorWindows& editorWindows;
    StatusSink& status;
    RackSupervisor& supervisor;
    const RackConnection::Options rackHostOptions;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SlotLoader)
    JUCE_DECLARE_NON_COPYABLE (SlotLoader)
};
