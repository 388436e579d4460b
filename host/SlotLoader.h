#pragma once

#include "engine/KestrinAudioProcessor.h"
#include "host/RackModel.h"
#include "host/StatusSink.h"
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
        before its plug-in is replaced; progress and failures go to status. */
    SlotLoader (juce::AudioPluginFormatManager& formats, KestrinAudioProcessor& engine, RackModel& racks,
                PluginEditorWindows& editors, StatusSink& status);

    /** A slot's plug-in changed; the window's slot labels follow. */
    std::function<void()> slotChanged;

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

    juce::AudioPluginFormatManager& formatManager;
    KestrinAudioProcessor& engine;
    RackModel& racks;
    PluginEditorWindows& editorWindows;
    StatusSink& status;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SlotLoader)
    JUCE_DECLARE_NON_COPYABLE (SlotLoader)
};
