#pragma once

#include "support/TestPlugins.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <memory>

/** An in-process plug-in that remembers the last value of every MIDI controller and the last
    program it was sent. JUCE's VST3 host hands MIDI controllers only to plug-ins that map them
    to parameters, so the fixture bundles never see them; this one shows which slot a bridge
    command's controller values reach. Audio passes through unchanged. */
class ControllerProbe : public brennic::test::InProcessPlugin
{
public:
    /** What the probe saw, shared with the test: it outlives the instance the engine destroys.
        Written on the audio thread, read anywhere. */
    struct Seen
    {
        Seen()   { for (auto& v : controllers) v.store (-1); }
        std::array<std::atomic<int>, 128> controllers;   ///< last value per controller, -1 = none
        std::atomic<int> program { 0 };                  ///< last program 1..128, 0 = none
    };

    ControllerProbe();

    std::shared_ptr<Seen> getSeen() const   { return seen; }

    const juce::String getName() const override   { return "Controller probe"; }
    void fillInPluginDescription (juce::PluginDescription& description) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using InProcessPlugin::processBlock;
    bool isBusesLayoutSupported (const BusesLayout&) const override   { return true; }
    bool acceptsMidi() const override   { return true; }

private:
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};
