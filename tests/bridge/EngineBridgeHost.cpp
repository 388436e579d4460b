/*
 * A test implementation of BridgeHost that owns a real KestrinAudioProcessor, its resident banks
 * and the BridgeCommands built over them. It answers the commands' queries from plain fields that
 * tests set. openAudioDevice plays the engine through an AudioProcessorPlayer on a JACK device.
 * loadRack and loadProbeRack put plug-ins straight into the engine's slots. startServer runs a
 * KestrinServer whose requests and finish callbacks go to the commands. Status lines are appended
 * under a mutex, and settings saves are only counted.
 */
#include "EngineBridgeHost.h"
#include "support/TestPlugins.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
    juce::String newInstanceId()
    {
        // A random UUID with its dashes removed and lower-cased gives 32 hex characters per host.
        return juce::Uuid().toString().removeCharacters ("-").toLowerCase();
    }

    /** The default JACK server for the whole test binary: the one the test script runs, or a
        dummy server of our own when none answers. */
    bool defaultJackServerRuns()
    {
        // Function-local statics try start() only on the first call. Every later call in the
        // process returns that first result.
        static brennic::test::JackDummyServer server;
        static const bool running = server.start();
        return running;
    }
}

EngineBridgeHost::EngineBridgeHost()
    : instanceId (newInstanceId())
{
    // The commands keep references to this host and to banks, which is why the destructor resets
    // them explicitly.
    commands = std::make_unique<BridgeCommands> (*this, banks);
    midiPorts.fill (juce::String::fromUTF8 (u8"Без MIDI-порта"));
}

EngineBridgeHost::~EngineBridgeHost()
{
    // The server stops first so no request reaches the commands during teardown. The device closes
    // next so the engine stops playing. Only then are the commands released.
    stopServer();
    closeAudioDevice();
    commands.reset();
}

void EngineBridgeHost::openAudioDevice()
{
    // In a void function an ASSERT failure only returns from this function. The calling test goes
    // on, marked as failed.
    ASSERT_TRUE (defaultJackServerRuns()) << "no JACK server";

    deviceManager = std::make_unique<juce::AudioDeviceManager>();
    const auto setup = juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"/>");
    // Two inputs and two outputs on JACK's "system" ports. The device counts as open only if the
    // manager reports a current device.
    const auto error = deviceManager->initialise (2, 2, setup.get(), false);
    ASSERT_NE (deviceManager->getCurrentAudioDevice(), nullptr) << "the JACK device did not open: " << error;

    player.setProcessor (&engine);
    deviceManager->addAudioCallback (&player);

    // The engine is prepared once the device has started it.
    ASSERT_TRUE (brennic::test::waitUntil ([this] { return engine.getSampleRate() > 0.0; }, 5000));
}

void EngineBridgeHost::closeAudioDevice()
{
    if (deviceManager == nullptr)
        return;

    // The player is detached from the device before its processor is cleared, so the callback no
    // longer runs the engine while the device closes.
    deviceManager->removeAudioCallback (&player);
    player.setProcessor (nullptr);
    deviceManager->closeAudioDevice();
    deviceManager.reset();
}

void EngineBridgeHost::loadRack (int rack, const juce::String& bundleName)
{
    const auto bundle = brennic::test::fixtureBundle (bundleName);
    // Before a device has prepared the engine, its rate and block size are unset. The plug-ins are
    // then prepared at 48000 Hz with 256-sample blocks.
    const auto rate = engine.getSampleRate() > 0.0 ? engine.getSampleRate() : 48000.0;
    const auto block = engine.getBlockSize() > 0 ? engine.getBlockSize() : 256;

    // Slots 0 and 1 of the rack each get their own instance of the same bundle.
    for (int slot = 0; slot < 2; ++slot)
    {
        juce::String error;
        auto instance = brennic::test::loadVst3 (bundle, rate, block, &error);
        ASSERT_NE (instance, nullptr) << bundleName << ": " << error;
        engine.setPlugin (rack, slot, std::move (instance), nullptr, {}, bundle.getFullPathName(), nullptr);
    }

    pluginIdentifiers[(size_t) rack] = bundle.getFullPathName();
}

std::array<std::shared_ptr<ControllerProbe::Seen>, 2> EngineBridgeHost::loadProbeRack (int rack)
{
    std::array<std::shared_ptr<ControllerProbe::Seen>, 2> seen;

    for (int slot = 0; slot < 2; ++slot)
    {
        auto probe = std::make_unique<ControllerProbe>();
        // The Seen block is taken before the probe is handed to the engine. Because it is shared,
        // the test can still read it after the engine destroys the probe.
        seen[(size_t) slot] = probe->getSeen();
        engine.setPlugin (rack, slot, std::move (probe), nullptr, {}, "controller-probe", nullptr);
    }

    pluginIdentifiers[(size_t) rack] = "controller-probe";
    return seen;
}

void EngineBridgeHost::startServer()
{
    // An earlier binary's server may still hold the port for a moment while it goes away.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;

    for (;;)
    {
        // Each attempt builds a new server. A failed server is reset before the next try.
        server = std::make_unique<KestrinServer> ([this] (const juce::var& request) { return commands->handleBridgeRequest (request); },
                                                  commands->makeFinishCallback());

        // This waits until the server either listens or its thread has stopped. Only listening
        // ends the retry loop.
        ASSERT_TRUE (brennic::test::pumpMessagesUntil ([this] { return server->listening.load() || ! server->isThreadRunning(); }, 5000));

        if (server->listening.load())
            return;

        server.reset();
        // Attempts stop after ten seconds in total, with 200 ms of message pumping between tries.
        ASSERT_LT (juce::Time::getMillisecondCounterHiRes(), deadline) << "the bridge port is taken by another process";
        brennic::test::pumpMessagesFor (200);
    }
}

void EngineBridgeHost::stopServer()
{
    server.reset();
}

std::vector<EngineBridgeHost::StatusLine> EngineBridgeHost::getStatusLines() const
{
    const std::lock_guard<std::mutex> lock (statusLock);
    return statusLines;
}

juce::String EngineBridgeHost::lastStatusText() const
{
    const std::lock_guard<std::mutex> lock (statusLock);
    return statusLines.empty() ? juce::String() : statusLines.back().text;
}

juce::String EngineBridgeHost::getRackPluginIdentifier (int rack)
{
    // Out-of-range racks give an empty string instead of indexing past the arrays. isRackLoading
    // and getMidiPortText use the same guard.
    return brennic::isRack (rack) ? pluginIdentifiers[(size_t) rack] : juce::String();
}

bool EngineBridgeHost::isRackLoading (int rack) const
{
    return brennic::isRack (rack) && rackLoading[(size_t) rack];
}

juce::String EngineBridgeHost::getMidiPortText (int rack) const
{
    return brennic::isRack (rack) ? midiPorts[(size_t) rack] : juce::String();
}

BridgeHost::AudioDevice EngineBridgeHost::getAudioDevice() const
{
    AudioDevice device;

    if (deviceManager != nullptr)
        if (auto* current = deviceManager->getCurrentAudioDevice())
        {
            // With no device manager or no current device, the default AudioDevice is returned as
            // it stands.
            device.open = true;
            device.sampleRate = current->getCurrentSampleRate();
            device.blockSize = current->getCurrentBufferSizeSamples();
        }

    return device;
}

void EngineBridgeHost::setBridgeStatus (const juce::String& text, StatusColour colour)
{
    const std::lock_guard<std::mutex> lock (statusLock);
    // setBridgeStatus and postBridgeStatus record the same line and differ only in the posted
    // flag.
    statusLines.push_back ({ text, colour, false });
}

void EngineBridgeHost::postBridgeStatus (const juce::String& text, StatusColour colour)
{
    const std::lock_guard<std::mutex> lock (statusLock);
    statusLines.push_back ({ text, colour, true });
}
