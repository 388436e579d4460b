#pragma once

#include "bridge/ResidentBanks.h"
#include "engine/KestrinAudioProcessor.h"
#include "host/AudioSession.h"
#include "host/RackModel.h"
#include "host/SettingsStore.h"
#include "host/SlotLoader.h"
#include "host/StatusSink.h"
#include "base/StatusColour.h"
#include "scanning/PluginScanner.h"
#include "ui/MainWindowView.h"

#include <array>
#include <functional>

/** The performer's actions on the racks: choosing a rack's plug-in, loading and unloading it,
    adding and removing racks.

    It keeps which plug-in each rack's selector shows (what a load loads), drives the RackModel,
    the SlotLoader and the engine, and hands the strips what to show. A choice reaches only a rack
    that holds no plug-in and is not loading one; the active role moves to another loaded rack when
    its rack is unloaded or removed.

    Message thread only (bridge commands count, they hold the message-manager lock). */
class RackController
{
public:
    /** What an action needs beyond the racks, the engine and the view; the owner wires these. */
    struct Hooks
    {
        /** A slot's plug-in changed: the strips follow the engine. */
        std::function<void()> slotsChanged;
        /** The rack count changed: the MIDI bindings, then the strips and the window size. */
        std::function<void()> bindingsChanged;
        std::function<void()> layoutChanged;
    };

    /** Every reference must outlive the controller. */
    RackController (KestrinAudioProcessor& engine, RackModel& racks, SlotLoader& slotLoader, MainWindowView& view,
                    const PluginScanner& scanner, SettingsStore& settings, const AudioSession& audio,
                    PluginEditorWindows& editorWindows, ResidentBanks& banks, StatusSink& status);

    Hooks hooks;

    /** Loads the plug-in the rack's selector shows into slot A, then slot B. */
    void loadSelectedPlugin (int rack);
    /** The performer chose a plug-in for the rack (selector item id, 0 = none). */
    void choosePlugin (int rack, int selectedId);
    /** Unloads a rack that has a plug-in loaded (keeping both states for the next load), or loads it. */
    void loadOrUnload (int rack);
    void addRack();
    /** Only the last rack, and never the first, can be removed. */
    void removeRack (int rack);

    /** The scanner filled a rack's selector. */
    void showPluginChoices (int rack, const juce::StringArray& itemTexts, int selectedId);
    /** The selector item the rack's selector shows (0 = none). */
    int getSelectedPluginId (int rack) const;
    /** The rack's selector shows one of the known plug-ins. */
    bool isPluginChosen (int rack) const;

private:
    void storeRackSwitchSamples();
    void showSelectedPlugin (int rack, int selectedId);
    void call (const std::function<void()>& hook) const   { if (hook) hook(); }
    void report (const juce::String& text, StatusColour colour) const;

    KestrinAudioProcessor& engine;
    RackModel& racks;
    SlotLoader& slotLoader;
    MainWindowView& view;
    const PluginScanner& scanner;
    SettingsStore& settings;
    const AudioSession& audio;
    PluginEditorWindows& editorWindows;
    /** A load or an unload invalidates the resident bank Velunor loaded. */
    ResidentBanks& banks;
    StatusSink& status;

    std::array<int, brennic::numRacks> selectedPluginIds {};

    JUCE_DECLARE_NON_COPYABLE (RackController)
};
