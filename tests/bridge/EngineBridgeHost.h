#pragma once

#include "ControllerProbe.h"
#include "bridge/BridgeCommands.h"
#include "bridge/BridgeHost.h"
#include "bridge/KestrinServer.h"
#include "bridge/ResidentBanks.h"
#include "engine/EngineLimits.h"
#include "engine/KestrinAudioProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** The controller's part behind the bridge commands, for tests: it owns a real engine, the
    resident banks and the commands, loads fixture plug-ins into racks directly, can open the
    JACK dummy device with the engine playing on it, and runs the real KestrinServer on the
    bridge port with the commands behind it, wired the way MainComponent wires them.

    Status messages and settings saves are recorded instead of shown. */
class EngineBridgeHost : public BridgeHost
{
public:
    struct StatusLine
    {
        juce::String text;
        StatusColour colour;
        bool posted;   ///< through postBridgeStatus (any thread) rather than setBridgeStatus
    };

    EngineBridgeHost();
    ~EngineBridgeHost() override;

    /** Opens the JACK device of the default server (starting a dummy server if none answers),
        with the engine playing on it; fails the test when that is impossible. */
    void openAudioDevice();
    void closeAudioDevice();

    /** Loads the fixture plug-in into both slots of the rack and records its identifier, as a
        completed rack load does. */
    void loadRack (int rack, const juce::String& bundleName = "BrennicFixtureDelay");

    /** Loads a ControllerProbe into both slots of the rack (all probe racks count as the same
        plug-in); returns what slots A and B will see. */
    std::array<std::shared_ptr<ControllerProbe::Seen>, 2> loadProbeRack (int rack);

    /** Starts the server (retrying for a while if the port is still taken by an earlier server
        going away) and waits until it listens. */
    void startServer();
    void stopServer();

    std::vector<StatusLine> getStatusLines() const;
    /** The last status message, or empty. */
    juce::String lastStatusText() const;
    int getSettingsSaves() const noexcept   { return settingsSaves.load(); }

    // BridgeHost
    KestrinAudioProcessor& getEngine() override          { return engine; }
    juce::String getInstanceId() const override          { return instanceId; }
    int getRackCount() const override                    { return rackCount; }
    juce::String getRackPluginIdentifier (int rack) override;
    bool isRackLoading (int rack) const override;
    juce::String getMidiPortText (int rack) const override;
    AudioDevice getAudioDevice() const override;
    double getCrossfadeMs() const override               { return crossfadeMs; }
    double getBankCrossfadeMs() const override           { return bankCrossfadeMs; }
    juce::String getSettingsSaveError() const override   { return settingsSaveError; }
    void setBridgeStatus (const juce::String& text, StatusColour colour) override;
    void postBridgeStatus (const juce::String& text, StatusColour colour) override;
    void saveSettings() override                         { ++settingsSaves; }

    // The controller state the commands read; tests set it directly.
    KestrinAudioProcessor engine;
    ResidentBanks banks;
    std::unique_ptr<BridgeCommands> commands;
    int rackCount = 1;
    std::array<juce::String, brennic::numRacks> pluginIdentifiers;
    std::array<bool, brennic::numRacks> rackLoading {};
    std::array<juce::String, brennic::numRacks> midiPorts;
    double crossfadeMs = 60.0;
    double bankCrossfadeMs = 6.0;
    juce::String settingsSaveError;
    const juce::String instanceId;

    std::unique_ptr<KestrinServer> server;

private:
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    juce::AudioProcessorPlayer player;
    mutable std::mutex statusLock;
    std::vector<StatusLine> statusLines;
    std::atomic<int> settingsSaves { 0 };
};
