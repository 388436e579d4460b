#pragma once

#include "engine/KestrinAudioProcessor.h"
#include "host/RackModel.h"
#include "host/StatusSink.h"
#include "host/SettingsDocument.h"
#include "host/StageControls.h"

#include <juce_core/juce_core.h>
#include <array>
#include <functional>
#include <optional>

/** Brennic's persistent settings: the values that live nowhere else (preset gains, crossfade
    times, interface scale, plug-in folders, the audio device set-up), their mapping to and from
    SettingsDocument together with the engine's settings and the RackModel, and the writes of
    settings.json.

    Writes happen at once (save), a moment after a burst of changes (saveSoon), at shutdown with
    every plug-in's fresh state (save (true)), and from the parameter checkpoint: each tick looks
    whether a plug-in's parameter journal moved past the revision written last, or a write failed
    or waits, and then writes. A failed write is reported and tried again by the checkpoint.

    Message thread only (bridge commands count, they hold the message-manager lock). */
class SettingsStore
{
public:
    /** A change waiting for saveSoon is written saveQuietMs after the last change, and never later
        than saveLatestMs after the first one while the burst goes on. */
    static constexpr double saveQuietMs = 250.0;
    static constexpr double saveLatestMs = 750.0;

    /** engine, racks and status must outlive the store; a failed write is logged and shown
        through status. clockMs measures the checkpoint period and the wait of saveSoon
        (juce::Time::getMillisecondCounterHiRes when empty). */
    SettingsStore (KestrinAudioProcessor& engine, RackModel& racks, StatusSink& status, double checkpointIntervalMs,
                   std::function<double()> clockMs);

    /** True while nothing may be written (the audio device is half set up during a restore). */
    std::function<bool()> isWriteBlocked;
    /** The audio device set-up worth keeping now (DEVICESETUP XML), or empty to keep the last. */
    std::function<juce::String()> currentAudioState;

    //==============================================================================
    /** Writes settings.json (crash-safe, with a backup). captureStates first asks every loaded
        plug-in for its full state, writing after each one. */
    void save (bool captureStates);
    /** Writes settings.json a moment after a burst of changes (a slider dragged or stepped). */
    void saveSoon();
    /** Timer: the write saveSoon is waiting for, then the parameter checkpoint. */
    void tick();

    /** Reads settings.json (or its backup, or the old Kestrin file) into the values, the engine
        and the racks; the values applied, or nothing when no file could be read. */
    std::optional<SettingsDocument> load();

    /** The persistent values as they stand now, with the saved plug-in states and snapshots. */
    SettingsDocument currentSettings() const;

    //==============================================================================
    /** Gives the engine the linear preset gains of each rack's plug-in. */
    void syncPresetGains();
    /** The preset gain in dB of a rack's plug-in for program 1..128; 0 when none is set. */
    float getPresetGain (int rack, int program) const;
    /** Stores a preset gain (clamped to -18..+6 dB) for the rack's plug-in and saves, at once or
        with saveSoon. */
    void setPresetGain (int rack, int program, float db, bool saveAtOnce);
    const SettingsDocument::PresetGains& getPresetGains() const noexcept   { return presetGainsDb; }

    /** The panic and tuner controllers and the tuner's reference (the MIDI thread reads them). */
    StageControls& getStageControls() noexcept      { return stageControls; }

    double getCrossfadeMs() const noexcept          { return crossfadeMs; }
    double getBankCrossfadeMs() const noexcept      { return bankCrossfadeMs; }
    double getInterfaceScale() const noexcept       { return interfaceScale; }
    const juce::StringArray& getPluginFolders() const noexcept   { return pluginFolders; }
    const juce::String& getAudioState() const noexcept           { return audioStateXml; }

    /** Each setter keeps a non-finite value out and clamps to the document's range. */
    void setCrossfadeMs (double ms);
    void setBankCrossfadeMs (double ms);
    void setInterfaceScale (double scale);
    void setPluginFolders (const juce::StringArray& folders);

    /** The tempo's MIDI sources (the tempo itself lives in the engine): the controller number that
        taps it (-1 none, else 0..127) and the name of the input whose clock sets it. */
    int getTapTempoCc() const noexcept                        { return tapTempoCc; }
    const juce::String& getMidiClockPort() const noexcept     { return midiClockPort; }
    void setTapTempoCc (int controller)                       { tapTempoCc = juce::isPositiveAndBelow (controller, 128) ? controller : -1; }
    void setMidiClockPort (const juce::String& portName)      { midiClockPort = portName; }

    /** Whether racks loaded from now on get a process of their own ("Изоляция плагинов"). */
    bool getPluginIsolation() const noexcept                  { return pluginIsolation; }
    void setPluginIsolation (bool isolated)                   { pluginIsolation = isolated; }

    /** Successful writes of settings.json in this run. */
    int getWriteCount() const noexcept              { return settingsWrites; }
    bool lastSaveFailed() const noexcept            { return saveFailed; }
    /** The last write's error, empty after a successful one (the bridge's "settingsSaveError"). */
    const juce::String& getLastSaveError() const noexcept   { return lastSaveError; }

private:
    void writePendingSave();
    void runParameterCheckpoint();
    double nowMs() const;
    static juce::File findSettingsFileToRead();

    KestrinAudioProcessor& engine;
    RackModel& racks;
    StatusSink& status;
    const double checkpointIntervalMs;
    const std::function<double()> clock;

    SettingsDocument::PresetGains presetGainsDb;
    juce::String audioStateXml;
    juce::StringArray pluginFolders;
    double crossfadeMs = 60.0;
    double bankCrossfadeMs = 6.0;
    double interfaceScale = 1.0;
    StageControls stageControls;
    int tapTempoCc = -1;
    juce::String midiClockPort;
    bool pluginIsolation = true;

    bool saveFailed = false;
    juce::String lastSaveError;
    double nextCheckpointMs = 0.0;
    int settingsWrites = 0;
    bool savePending = false;
    double pendingSaveFirstMs = 0.0, pendingSaveLastMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE (SettingsStore)
};
