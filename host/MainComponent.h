#pragma once

#include "engine/EngineLimits.h"
#include "power/StagePowerWorker.h"
#include "bridge/BridgeCommands.h"
#include "bridge/BridgeHost.h"
#include "bridge/KestrinServer.h"
#include "bridge/ResidentBanks.h"
#include "engine/KestrinAudioProcessor.h"
#include "host/AudioSession.h"
#include "host/MidiRouter.h"
#include "host/PanicSequence.h"
#include "host/RackController.h"
#include "host/RackModel.h"
#include "host/RackSupervisor.h"
#include "host/RigHealth.h"
#include "host/SettingsDocument.h"
#include "host/SettingsPanels.h"
#include "host/SettingsStore.h"
#include "host/SlotLoader.h"
#include "host/StartupSequence.h"
#include "host/StatusBand.h"
#include "host/StatusSink.h"
#include "host/TunerController.h"
#include "host/TempoControl.h"
#include "scanning/PluginScanner.h"
#include "ui/BrennicLookAndFeel.h"
#include "ui/MainWindowView.h"
#include "ui/PluginEditorWindows.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

/** The main window's content and Brennic's host controller: the owner of its parts.

    It owns the audio engine, the audio session (device and player), the plug-in formats and the
    plug-in scanner, the racks (RackModel), their loader (SlotLoader) and the performer's rack
    actions (RackController), the settings (SettingsStore) and their panels (SettingsPanels), the
    MIDI routing (MidiRouter), the start-up (StartupSequence), the control bridge for Velunor with
    the resident banks, the stage power decision, the status band and the window's view
    (MainWindowView). It wires them together, runs the one 100 ms timer, and answers the bridge
    (BridgeHost) and the scanner (PluginScanOwner) by delegating to them.

    Threads. Everything runs on the message thread, except:
    - bridge commands, which run on the bridge thread while it holds the message-manager lock
      (so they count as message-thread work and may use every member below);
    - MidiRouter's MIDI input callback, on the MIDI input thread (see MidiRouter);
    - postStatus, callable from any thread. */
class MainComponent final : public juce::Component,
                            public PluginScanOwner,
                            public BridgeHost,
                            private StatusSink,
                            private juce::Timer
{
public:
    static constexpr int timerIntervalMs = 100;

    /** What tests (and only tests) change; Brennic uses the defaults. */
    struct Options
    {
        /** The plug-in scanner's executable, time limit and search folders. */
        PluginScanner::Options scanner;
        /** First audio restore after the first tick, and the wait between failed attempts. */
        int audioRestoreDelayMs = 100;
        int audioRestoreRetryMs = 750;
        /** The period of the parameter checkpoint. */
        double checkpointIntervalMs = 2000.0;
        /** The MIDI inputs present; SystemMidiInputs::list when empty. */
        std::function<juce::Array<juce::MidiDeviceInfo>()> listMidiInputs;
        /** How often (in timer ticks) the MIDI input list is compared with the last one. */
        int midiDevicePollTicks = 5;
        double stagePowerRetryDelayMs = StagePowerController::defaultRetryDelayMs;
        /** Registers the plug-in formats; the VST3 format when empty. */
        std::function<void (juce::AudioPluginFormatManager&)> addPluginFormats;
        /** The clock in ms the MIDI switch delay and the checkpoint period are measured on
            (also read on the MIDI input thread); juce::Time::getMillisecondCounterHiRes when empty. */
        std::function<double()> clockMs;
        /** Runs a call on the message thread after a delay in ms (the audio restore attempts);
            juce::Timer::callAfterDelay when empty. */
        std::function<void (int, std::function<void()>)> callAfterDelay;
        /** The rack processes: the executable (Helpers/BrennicRackHost beside the program when
            empty) and their time limits. */
        RackConnection::Options rackHost;
    };

    MainComponent();
    explicit MainComponent (Options options);
    ~MainComponent() override;

    //==============================================================================
    // Status (StatusBand holds it, the view draws it)

    /** Message thread (or under the message-manager lock): shows one status message. */
    void setStatus (const juce::String& text, juce::Colour colour);

    /** Any thread: shows the message later on the message thread, unless the component is gone
        or a plug-in scan is running by then. */
    void postStatus (const juce::String& text, juce::Colour colour);

    //==============================================================================
    // Settings (SettingsStore)

    /** Writes settings.json (crash-safe, with a backup). captureStates first asks every loaded
        plug-in for its full state (shutdown). Does nothing while the audio device is being
        restored. */
    void saveSettings (bool captureStates)   { settings.save (captureStates); }

    //==============================================================================
    // Racks (RackModel keeps their state, SlotLoader creates their plug-ins, RackController acts)

    /** The load button: unloads a rack that has a plug-in loaded (keeping both states for the
        next load), or loads it. */
    void loadOrUnloadRack (int rack)   { rackController.loadOrUnload (rack); }

    void addRack()                     { rackController.addRack(); }
    /** Only the last rack, and never the first, can be removed. */
    void removeRack (int rack)         { rackController.removeRack (rack); }

    //==============================================================================
    // Audio device (AudioSession)

    bool isAudioDeviceOpen() const  { return audio.isDeviceOpen(); }

    //==============================================================================
    // MIDI (MidiRouter routes; the selectors show its bindings)

    /** Rebuilds the routing snapshot, opens exactly the inputs bound to existing racks and
        refills the three MIDI selectors. */
    void populateMidiSelectors();

    /** The performer chose the rack's MIDI port (selector item id: 1 = none, 2 + input index). */
    void midiSelectionChanged (int rack, int selectedId);

    /** A message from the input whose identifier is sourceIdentifier. Any thread. */
    void handleMidiFromInput (const juce::String& sourceIdentifier, const juce::MidiMessage& message)
    {
        midi.handleMidiFromInput (sourceIdentifier, message);
    }

    /** Timer: crossfades each rack whose program change has been applied. */
    void processPendingSwitches()   { midi.processPendingSwitches (settings.getCrossfadeMs()); }

    //==============================================================================
    // Window (the view draws; these hand it what to show)

    void resized() override;
    /** Escape is the panic, unless a dialog or call-out is open (it closes that instead). */
    bool keyPressed (const juce::KeyPress& key) override;

    /** The performer's panic (button, Escape, foot controller). */
    void panic()   { panicSequence.trigger(); }
    /** Switches the tuner on or off (button, foot controller). */
    void toggleTuner();

    /** Slot labels, rack titles, load buttons and selectors from the engine's state. */
    void updateSlotLabels();

    /** The "Настройки Brennic" dialog (audio device, A/B behaviour, interface size, folders). */
    void openAudioSettings();
    /** Shows the plug-in editor of a slot in its window. */
    void openPluginEditor (int rack, int slot);
    /** Destroys the slot's editor window, before its plug-in is replaced or removed. */
    void closeEditorWindow (int slotIndex);

    /** The preset gain in dB of a rack's plug-in for program 1..128; 0 when none is set. */
    float getPresetGain (int rack, int program) const   { return settings.getPresetGain (rack, program); }
    /** Stores a preset gain (clamped to -18..+6 dB) for the rack's plug-in and saves, at once
        or (for the panel's slider, whose drag sends every step) a moment later. */
    void setPresetGain (int rack, int program, float db, bool saveAtOnce = true)
    {
        settings.setPresetGain (rack, program, db, saveAtOnce);
    }

    //==============================================================================
    // BridgeHost (getRackPluginIdentifier and saveSettings serve the scanner too)
    KestrinAudioProcessor& getEngine() override                 { return engine; }
    juce::String getInstanceId() const override                 { return instanceId; }
    int getRackCount() const override                           { return racks.getRackCount(); }
    bool isRackLoading (int rack) const override;
    bool isRackAnswering (int rack) const override              { return rackSupervisor.isAnswering (rack); }
    juce::String getMidiPortText (int rack) const override;
    AudioDevice getAudioDevice() const override;
    double getCrossfadeMs() const override                      { return settings.getCrossfadeMs(); }
    double getBankCrossfadeMs() const override                  { return settings.getBankCrossfadeMs(); }
    juce::String getSettingsSaveError() const override          { return settings.getLastSaveError(); }
    void setBridgeStatus (const juce::String& text, StatusColour colour) override;
    void postBridgeStatus (const juce::String& text, StatusColour colour) override;

    //==============================================================================
    // PluginScanOwner

    void setScanStatus (const juce::String& text, StatusColour colour) override;
    juce::File getSettingsFile() override;
    juce::StringArray getPluginFolders() override;
    void setPluginFolders (const juce::StringArray& folders) override;
    void saveSettings() override   { saveSettings (false); }
    juce::String getRackPluginIdentifier (int rack) override;
    void setRackPluginChoices (int rack, const juce::StringArray& itemTexts, int selectedId) override;
    void setRackLoadButtonEnabled (int rack, bool enabled) override;
    void startupPluginListApplied() override;

    /** The known VST3 effects (sorted); selector item id = index + 1. */
    const juce::Array<juce::PluginDescription>& knownPlugins() const noexcept   { return scanner.getKnownPlugins(); }
    bool pluginListReady() const noexcept          { return scanner.isPluginListReady(); }
    bool startupPluginListReady() const noexcept   { return scanner.isStartupPluginListReady(); }
    bool scanInProgress() const noexcept           { return scanner.isScanInProgress(); }

    /** Timer ticks since construction. */
    int getTickCount() const noexcept   { return tickCount; }

    //==============================================================================
    // The parts, in the order they are built (and destroyed in reverse); message thread only.
    // They are private: the window, the bridge and the scanner reach them through the operations
    // above. The host tests and the stage benchmark, which drive a whole host and read one part
    // through its own interface, go through HostParts (tests/host/HostParts.h).

private:
    friend class HostParts;

    const Options options;

    /** 32 lower-case hex digits, drawn at construction; tells Velunor a restarted host. */
    const juce::String instanceId;

    BrennicLookAndFeel lookAndFeel;
    juce::AudioPluginFormatManager formatManager;

    /** The audio device and the player between it and the engine. */
    AudioSession audio;
    KestrinAudioProcessor engine;
    /** The plug-ins' editor windows; before the racks' loader and controller, which close a
        slot's editor before its plug-in goes. */
    PluginEditorWindows editorWindows;

    // The window: its view, and the status band it shows.
    juce::TooltipWindow tooltipWindow { this, 700 };
    MainWindowView view;
    StatusBand statusBand;

    // Racks and slots: what each rack holds and restores, and the loader of their plug-ins.
    RackModel racks;
    /** The racks in processes of their own: watched, restarted, or kept down. */
    RackSupervisor rackSupervisor;
    SlotLoader slotLoader;

    // Settings: the persistent values and the writes of settings.json.
    SettingsStore settings;

    // MIDI: bindings to inputs, the routing the MIDI thread reads, and the switches it leaves.
    MidiRouter midi;

    // The tempo every plug-in hears: the field, taps, the MIDI clock (Velunor sets it directly).
    TempoControl tempo;

    // Resident banks: the loaded and the staged bank of Velunor's songs (before the rack
    // controller, whose loads and unloads invalidate the loaded bank).
    ResidentBanks banks;

    // The performer's actions on the racks, and the two panels of the window.
    RackController rackController;
    SettingsPanels panels;

    // The performer's stage tools: the panic, the tuner and the rig's health.
    PanicSequence panicSequence { engine };
    TunerController tuner { engine, settings.getStageControls() };
    RigHealth rigHealth;

    BridgeCommands bridgeCommands { *this, banks };

    // Stage power: decided on a worker of its own (the power services may be slow to answer);
    // the inputs of the last decision and how many were handed over.
    StagePowerWorker stagePower;
    StagePowerController::Inputs lastStagePowerInputs;
    int stagePowerUpdates = 0;

    StartupSequence startup;
    PluginScanner scanner;
    std::unique_ptr<KestrinServer> bridgeServer;

    void timerCallback() override;
    double nowMs() const;

    /** StatusSink: every part's message for the status line (message thread). */
    void showStatus (const juce::String& text, StatusColour colour) override;

    /** Reads settings.json (or its backup, or the old Kestrin file) into the controller and the
        engine. Called once by the constructor. */
    void loadSettings();
    /** Shows the strips of existing racks and the add button while fewer than three exist. */
    void updateDiagnosticsVisibility();
    /** The window size rule for the current rack count. */
    void applyWindowSize();
    /** The settings panel's interface-scale choice (0.85, 1.0 or 1.15). */
    void applyInterfaceScale (double scale);
    /** The rack's call-out panel (MIDI port, preset gains, unload and remove). */
    void openRackSettings (int rack);
    /** Hands the tick's inputs (device playing, a plug-in loaded, the audio channel) to stagePower. */
    void updateStagePower();

    MainWindowView::Callbacks viewCallbacks();
    void buildWindow();
    /** Drops an audio channel whose file was truncated or replaced, and reports output samples
        the engine had to silence (at most one log line every 10 s while it goes on). */
    void watchAudioSafety();
    void refreshStatusLines();
    /** The rig's health from the device and the engine; a new dropout is logged. */
    void refreshRigHealth();
    /** MIDI input thread: a control change bound to the panic or the tuner; true when it was. */
    bool takeStageCommand (int controller, int value);
    /** A tempo source acted: the status line, the window and the settings file follow. */
    void tempoChanged (double bpm, TempoControl::Source source);


    int tickCount = 0;
    /** The tick of the start-up's real-time set-up check (about 5 s in). */
    static constexpr int realtimeCheckTick = 50;
    std::uint64_t reportedNonFiniteSamples = 0;
    double lastNonFiniteReportMs = 0.0;
    juce::Component::SafePointer<MainComponent> self { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
