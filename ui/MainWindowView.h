#pragma once

#include "engine/EngineLimits.h"
#include "ui/MainWindowLayout.h"
#include "ui/MidiPortChoices.h"
#include "ui/SearchablePluginSelector.h"
#include "ui/TunerView.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>

/** The main window's face: the header, the guitar level and input controls, the status band, one
    strip per rack (title, plug-in selector, the two slots and their editor buttons, the gear
    button) and the add-rack button, painted as rack hardware.

    It draws what the controller hands it as plain values (show...) and reports every action of
    the performer through Callbacks; it keeps no state of Brennic's own. What a rack's settings
    call-out offers when it opens (the MIDI port choices, whether unloading is possible) is kept
    as the plain values it was handed (getMidiChoices, isLoadEnabled); the call-out's answers go
    to the operations themselves.

    Message thread only. */
class MainWindowView final : public juce::Component
{
public:
    /** The MIDI port choices' items: "no port", then input k of the list as firstMidiPortId + k. */
    static constexpr int noMidiPortId = 1;
    static constexpr int firstMidiPortId = 2;
    /** The "no port" item's text. */
    static juce::String noMidiPortText();

    /** What the performer did. Item ids are the plug-in selector's: index in the known list + 1. */
    struct Callbacks
    {
        std::function<void (int rack, int itemId)> pluginChosen;
        std::function<void (int rack)> openRackSettings;
        std::function<void (int rack, int slot)> openEditor;
        std::function<void()> addRack;
        std::function<void()> openSettings;
        /** The input mode chosen (0 left, 1 right, 2 both) and the text it is shown as. */
        std::function<void (int mode, const juce::String& label)> inputModeChosen;
        /** The guitar level slider moved (dB, clamped), and a drag of it ended. */
        std::function<void (double db)> guitarGainChanged;
        std::function<void()> guitarGainSettled;
        /** "Тишина" pressed, and "Тюнер" pressed. */
        std::function<void()> panic;
        std::function<void()> toggleTuner;
        /** The "Темп" field was given a number (BPM, not yet limited), and the tap button pressed. */
        std::function<void (double bpm)> tempoEntered;
        std::function<void()> tapPressed;
        /** The tuner's reference pitch was changed on its view (Hz, not yet limited). */
        std::function<void (double hz)> tunerReferenceChanged;
    };

    /** One slot of a strip. */
    struct SlotState
    {
        bool loaded = false;
        bool active = false;      // loaded, the rack's target slot and the active rack
        bool tailing = false;
        int program = 0;          // 0 when none was sent
    };

    /** One existing rack's strip. */
    struct RackState
    {
        bool active = false;
        bool loading = false;
        bool bothLoaded = false;
        /** The selector shows one of the known plug-ins. */
        bool pluginChosen = false;
        std::array<SlotState, brennic::slotsPerRack> slots;
    };

    /** The status band's three texts and their colours. */
    struct StatusState
    {
        juce::String caption, message;
        juce::Colour messageColour;
        juce::String bridgeText;
        juce::Colour bridgeColour;
        juce::String hint;
        juce::Colour hintColour;
    };

    /** The view wears windowLook (the window's look and feel) from the start, so every widget is
        styled with it; windowLook must outlive the view. The guitar level slider spans
        guitarGainRangeDb. */
    MainWindowView (juce::LookAndFeel& windowLook, juce::Range<double> guitarGainRangeDb, Callbacks callbacks);
    ~MainWindowView() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The strips of existing racks and the add button while fewer than brennic::numRacks exist. */
    void showRackCount (int rackCount);
    /** A strip's slot labels, title colour and plug-in selector, and whether its call-out may
        load or unload (isLoadEnabled). */
    void showRack (int rack, const RackState& state);
    /** The status band. A new status line also lays the band out again (the caption column is
        narrower for "MIDI:"); the connection state and the hint change only their labels. */
    void showStatus (const StatusState& state, bool statusLineChanged);
    /** The guitar level (dB) and the input mode (0..2), without reporting them back. */
    void showGuitarInput (double gainDb, int inputMode);
    /** The tempo in the field (unless the performer is typing in it) and the status band, and
        whether the tap button is lit for a beat. */
    void showTempo (double bpm, bool beatLit);

    /** A rack's plug-in selector: its items (ids 1..) and the selected one (0 = none). */
    void showPluginChoices (int rack, const juce::StringArray& itemTexts, int selectedId);
    void showSelectedPlugin (int rack, int selectedId);
    /** A rack's MIDI port choices: "no port", then each named input (see noMidiPortId). */
    void showMidiChoices (int rack, const juce::StringArray& inputNames, int selectedId);
    void showSelectedMidiPort (int rack, int selectedId);

    /** Whether the rack's call-out may load or unload, the strip's plug-in selector and slot
        editor buttons, while a load runs. */
    void enableLoad (int rack, bool enabled);
    void enablePluginChoice (int rack, bool enabled);
    void enableSlotButton (int rack, int slot, bool enabled);

    /** What the rack's settings call-out copies when it opens: the MIDI port choices (see
        showMidiChoices) and whether loading or unloading may act now (showRack, enableLoad). */
    const MidiPortChoices& getMidiChoices (int rack) const  { return rackControls[(size_t) rack].midiChoices; }
    bool isLoadEnabled (int rack) const                     { return rackControls[(size_t) rack].loadEnabled; }
    /** Where the rack's gear button is, in this view's coordinates: what its call-out points at.
        Empty for a rack without a strip. */
    juce::Rectangle<int> getRackSettingsArea (int rack) const;

    /** The rig's health in the status band (load, dropouts, latency) in its tone. */
    void showRigHealth (const juce::String& text, juce::Colour colour);
    /** The tuner's view over the racks, and its button lit, while on. */
    void showTuner (bool on);
    /** The tuner's latest reading (an empty one clears it), and its reference pitch. */
    void showTunerReading (const TunerView::Reading& reading)   { tunerView.showReading (reading); }
    void showTunerReference (double hz)                         { tunerView.showReference (hz); }

    /** Where everything is, for the window's size (rackCount) and the status caption. */
    const MainWindowLayout& getLayout() const noexcept   { return layout; }

    /** The name every widget carries in the component tree: its member's name, and for a rack
        strip's widgets "rack" + index + "." + the member's name ("rack0.pluginSelector",
        "rack1.slotButtons1"). Whoever drives the window from outside, as the performer would
        (the host's tests), finds a widget by it; nothing in Brennic looks a widget up. */
    static juce::String stripWidgetName (int rack, const char* member, int slot = -1);

private:
    /** The widgets of one rack strip, and what its settings call-out offers (plain values: the
        strip itself shows neither). */
    struct RackControls
    {
        juce::Label titleLabel;
        SearchablePluginSelector pluginSelector;
        MidiPortChoices midiChoices;
        bool loadEnabled = true;
        juce::TextButton settingsButton;
        std::array<juce::Label, brennic::slotsPerRack> slotLabels;
        std::array<juce::TextButton, brennic::slotsPerRack> slotButtons;
    };

    void buildTempoControls();
    void nameWidgets();

    juce::Label brandLabel, titleLabel, bridgeNameLabel, bridgeStateLabel, pluginHintLabel;
    juce::TextButton addRackButton, audioSettingsButton;
    juce::Label statusLabel, statusCaptionLabel;
    std::array<RackControls, brennic::numRacks> rackControls;
    juce::Label guitarLevelLabel;
    juce::Slider guitarGainSlider;
    juce::Label inputLabel;
    juce::ComboBox inputModeBox;
    juce::TextButton tunerButton, panicButton;
    juce::Label rigHealthLabel;
    TunerView tunerView;
    juce::Label tempoLabel, tempoField, statusTempoLabel;
    juce::TextButton tapButton;

    MainWindowLayout layout;

    const juce::Range<double> gainRangeDb;
    const Callbacks callbacks;
    int shownRackCount = 1;
    double shownTempo = 120.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindowView)
};
