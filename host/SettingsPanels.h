#pragma once

#include "engine/KestrinAudioProcessor.h"
#include "host/AudioSession.h"
#include "host/MidiRouter.h"
#include "host/RackController.h"
#include "host/RackModel.h"
#include "host/SettingsStore.h"
#include "host/StatusSink.h"
#include "base/StatusColour.h"
#include "scanning/PluginScanner.h"
#include "ui/MainWindowView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The two panels the window opens, and what their answers change.

    The "Настройки Brennic" dialog (audio device, A/B behaviour, tails, interface size, plug-in
    folders) answers into the engine's settings, the SettingsStore and the scanner; a toggle is
    written at once, a slider's value once its drag settles. The rack call-out (MIDI port, preset
    gains, unload, remove) calls the same operations as the window (the MIDI port through the
    owner's hook, unload and remove through RackController), so a choice there is the same as
    one made in the strip. Both panels show what is true when they
    open; an answer arriving after this object is gone is dropped.

    Message thread only. */
class SettingsPanels
{
public:
    /** What an answer needs beyond the parts given to the constructor; the owner wires these. */
    struct Hooks
    {
        /** The interface scale chosen (0.85, 1.0 or 1.15); applying it saves the settings. */
        std::function<void (double scale)> applyInterfaceScale;
        /** The performer chose the rack's MIDI port in the call-out (the strip's item id: see
            MainWindowView::noMidiPortId). */
        std::function<void (int rack, int itemId)> midiPortChosen;
        /** The tempo's MIDI sources changed (the settings hold them already; the owner reopens
            its inputs). */
        std::function<void()> tempoSourcesChanged;
    };

    /** Every reference must outlive the panels. */
    SettingsPanels (KestrinAudioProcessor& engine, AudioSession& audio, SettingsStore& settings, const RackModel& racks,
                    const MidiRouter& midi, PluginScanner& scanner, juce::AudioPluginFormatManager& formats, MainWindowView& view,
                    juce::LookAndFeel& lookAndFeel, RackController& rackController, StatusSink& status);

    Hooks hooks;

    /** Shows the settings dialog over the given component. */
    void openSettingsDialog (juce::Component& over);
    /** Shows the rack's call-out beside its gear button. */
    void openRackPanel (int rack);

    /** Closes both panels (before the parts they use go). */
    void closeAll();

private:
    void report (const juce::String& text, StatusColour colour) const;
    void tempoSourcesChanged();
    /** The names of the MIDI inputs present. */
    juce::StringArray midiInputNames() const;

    KestrinAudioProcessor& engine;
    AudioSession& audio;
    SettingsStore& settings;
    const RackModel& racks;
    const MidiRouter& midi;
    PluginScanner& scanner;
    juce::AudioPluginFormatManager& formatManager;
    MainWindowView& view;
    juce::LookAndFeel& lookAndFeel;
    RackController& rackController;
    StatusSink& status;

    juce::Component::SafePointer<juce::DialogWindow> settingsDialog;
    juce::Component::SafePointer<juce::CallOutBox> rackCallOut;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SettingsPanels)
    JUCE_DECLARE_NON_COPYABLE (SettingsPanels)
};
