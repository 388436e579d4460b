#pragma once

#include "host/MainComponent.h"

/** The parts of a whole host, for the host tests and the stage benchmark: they drive a real
    MainComponent as the performer and Velunor would, and read or drive one part through that
    part's own interface (the engine's queries, the racks' state, the MIDI router's switches).

    MainComponent keeps its parts private and names this class its one friend, so the product
    itself cannot reach a part this way. Message thread only, as the parts are. */
class HostParts
{
public:
    explicit HostParts (MainComponent& hostToOpen) : host (hostToOpen) {}

    AudioSession& audio() const                      { return host.audio; }
    KestrinAudioProcessor& engine() const            { return host.engine; }
    PluginEditorWindows& editorWindows() const       { return host.editorWindows; }
    MainWindowView& view() const                     { return host.view; }
    RackModel& racks() const                         { return host.racks; }
    RackSupervisor& rackSupervisor() const           { return host.rackSupervisor; }
    SettingsStore& settings() const                  { return host.settings; }
    MidiRouter& midi() const                         { return host.midi; }
    TempoControl& tempo() const                      { return host.tempo; }
    ResidentBanks& banks() const                     { return host.banks; }
    SettingsPanels& panels() const                   { return host.panels; }
    PanicSequence& panicSequence() const             { return host.panicSequence; }
    TunerController& tuner() const                   { return host.tuner; }
    RigHealth& rigHealth() const                     { return host.rigHealth; }
    StagePowerWorker& stagePower() const             { return host.stagePower; }
    StartupSequence& startup() const                 { return host.startup; }
    PluginScanner& scanner() const                   { return host.scanner; }
    /** Null only while the host is being built or destroyed. */
    KestrinServer* bridgeServer() const              { return host.bridgeServer.get(); }

    /** The inputs of the last stage power decision, and how many ticks handed inputs over. */
    const StagePowerController::Inputs& lastStagePowerInputs() const   { return host.lastStagePowerInputs; }
    int stagePowerUpdates() const                                      { return host.stagePowerUpdates; }

private:
    MainComponent& host;
};
