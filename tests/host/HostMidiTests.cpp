/*
 * Tests the host's MIDI routing without hardware: the bench builds a MainComponent over a device
 * list the test owns, racks are bound through the same handler as the port selector, and messages
 * go straight into handleMidiFromInput under a device identifier. A program change publishes a
 * pending switch for the rack's silent slot and queues the preset with the engine. The engine
 * applies it in audio blocks. The host crossfades only once that slot reports the switch's
 * generation applied and the switch delay has passed since the message. The last test drives
 * PendingSwitch alone, with a stub standing in for the engine's applied generations.
 */
#include "HostTestBench.h"
#include "ProbePlugin.h"

using namespace brennic::test;

namespace
{
    // Converts UTF-8 literals so the Cyrillic captions compare equal to the host's juce::String
    // texts.
    juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

    // Identifiers differ from names: send passes the identifier, while the selectors and settings
    // are checked for the name or the identifier as each test needs.
    const juce::MidiDeviceInfo footA ("Foot A", "foot-a"), footB ("Foot B", "foot-b");
}

/** MIDI routing through the seam below the MIDI input callback: no MIDI hardware exists here, so
    the tests decide the device list and hand messages in with the device's identifier, exactly
    as the callback does. */
class HostMidi : public HostTestBench
{
protected:
    void SetUp() override
    {
        HostTestBench::SetUp();
        // Added before any test calls makeHost, so the host lists both devices from its first
        // scan; Foot A is index 0 and Foot B index 1.
        midiInputs->addArray ({ footA, footB });
    }

    /** Binds a rack to a device, as choosing it in the rack's port selector does. */
    void choosePort (int rack, const juce::MidiDeviceInfo& device)
    {
        const auto index = midiInputs->indexOf (device);
        // A failed ASSERT here returns from this helper only, so the test goes on and reports its
        // own later failures.
        ASSERT_GE (index, 0);
        // Selector ids are the device index offset by firstMidiPortId; the selector test below
        // expects Foot B, index 1, under id 3.
        host->midiSelectionChanged (rack, index + MainWindowView::firstMidiPortId);
    }

    void loadRack (int rack, const juce::String& plugin)
    {
        selectPlugin (rack, plugin);
        ASSERT_TRUE (waitForRackLoaded (rack));
    }

    // Slot B counts as active once the value reaches the midpoint 0.5, so a crossfade that is
    // halfway through already counts as switched.
    bool switchedToB (int rack) const { return engine().activeSlotOf (rack) >= 0.5f; }

    /** The host measures the switch delay on this clock, which only the test moves. */
    void useManualClock()
    {
        // The lambda holds its own copy of the shared pointer, so the clock outlives the test
        // fixture's scope inside the host. It must be called before makeHost so the host is built
        // with it.
        options.clockMs = [c = clock] { return c->load(); };
    }

    // Starts at 1000 ms; the tests move time only by storing into this atomic.
    std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>> (1000.0);

    void send (const juce::MidiDeviceInfo& device, const juce::MidiMessage& message)
    {
        // Enters below the device callback, with the identifier as the only key the router sees.
        host->handleMidiFromInput (device.identifier, message);
    }
};

TEST_F (HostMidi, APortDrivesOneRackAndTheSelectorsListTheDevices)
{
    makeHost();
    host->addRack();

    const auto& choices = midiChoices (1);
    // One "no port" entry plus one per device: 2 devices give 3 ids, with id 1 meaning no port.
    ASSERT_EQ (choices.ids.size(), 3);
    EXPECT_EQ (choices.texts[0], text (u8"Без MIDI-порта"));
    EXPECT_EQ (choices.ids[0], 1);
    EXPECT_EQ (choices.texts[2], "Foot B");
    EXPECT_EQ (choices.ids[2], 3);
    EXPECT_EQ (choices.selectedId, 1);
    EXPECT_TRUE (midi().getOpenedInputs().isEmpty());

    choosePort (0, footA);
    EXPECT_EQ (racks().getMidiBinding (0).identifier, "foot-a");
    EXPECT_EQ (midi().getOpenedInputs(), juce::StringArray ("foot-a"));
    // Choosing a port writes the settings file at once, without an explicit save.
    EXPECT_EQ (readSettings()["racks"][0]["midiIdentifier"].toString(), "foot-a");

    // The same port for rack 2 takes it away from rack 1.
    choosePort (1, footA);
    EXPECT_TRUE (racks().getMidiBinding (0).identifier.isEmpty());
    EXPECT_EQ (midiChoices (0).selectedId, 1);
    EXPECT_EQ (racks().getMidiBinding (1).identifier, "foot-a");
    EXPECT_EQ (midi().getOpenedInputs(), juce::StringArray ("foot-a"));

    const auto snapshot = midi().getRoutingSnapshot();
    ASSERT_NE (snapshot, nullptr);
    EXPECT_FALSE (snapshot->routesTo (0, "foot-a"));
    EXPECT_TRUE (snapshot->routesTo (1, "foot-a"));

    // The no-port id clears the binding, and with no rack left on foot-a the port is closed.
    host->midiSelectionChanged (1, MainWindowView::noMidiPortId);
    EXPECT_TRUE (racks().getMidiBinding (1).identifier.isEmpty());
    EXPECT_TRUE (midi().getOpenedInputs().isEmpty());
}

TEST_F (HostMidi, AProgramChangeSwitchesOnlyAfterTheSlotAppliedIt)
{
    useManualClock();
    makeHost();
    ASSERT_TRUE (waitForStartup());
    loadRack (0, "BrennicFixtureSlowDelay");
    choosePort (0, footA);

    // No device: the engine runs no blocks, so the program is never applied and nothing
    // switches, however long ago the message came.
    send (footA, juce::MidiMessage::programChange (7, 4));
    // A nonzero generation means a switch is pending; zero means none.
    const auto generation = midi().getPendingSwitch (0).generation.load();
    ASSERT_NE (generation, 0u);
    // The silent slot B (1) is the target. JUCE's zero-based program 4 is stored one-based as 5.
    EXPECT_EQ (midi().getPendingSwitch (0).slot.load(), 1);
    EXPECT_EQ (midi().getPendingSwitch (0).program.load(), 5);
    // Ten seconds past the message, then three ticks: the delay has long passed, so only the
    // missing applied generation can be holding the switch back.
    clock->store (clock->load() + 10000.0);
    const auto ticks = host->getTickCount();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host->getTickCount() >= ticks + 3; }, 5000));
    EXPECT_FALSE (switchedToB (0));

    // Opening the JACK device starts audio blocks, and the slot applies the queued program.
    ASSERT_TRUE (openJackDevice());
    ASSERT_TRUE (pumpMessagesUntil ([this] { return switchedToB (0); }, 5000));
    EXPECT_EQ (engine().appliedGenerationOf (0, 1), generation);
    EXPECT_EQ (engine().programOf (0, 1), 5);
    EXPECT_EQ (engine().getActiveRack(), 0);
    // The claim clears the pending generation back to 0.
    EXPECT_EQ (midi().getPendingSwitch (0).generation.load(), 0u);
    EXPECT_EQ (statusCaption(), "MIDI:");
    EXPECT_EQ (statusText(), text (u8"плагин 1 PC 5"));
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::green);

    // With the device running, the crossfade still waits until 250 ms after the message, even
    // once the slot applied the program. The next program change goes to slot A, now the silent
    // one, on another channel.
    const auto sent = clock->load();
    // Channel 16 is accepted like channel 7. Program 0 becomes 1, aimed at slot A (0), which is
    // silent now.
    send (footA, juce::MidiMessage::programChange (16, 0));
    const auto second = midi().getPendingSwitch (0).generation.load();
    EXPECT_EQ (midi().getPendingSwitch (0).slot.load(), 0);
    EXPECT_EQ (midi().getPendingSwitch (0).program.load(), 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return engine().appliedGenerationOf (0, 0) == second; }, 5000));
    EXPECT_EQ (engine().programOf (0, 0), 1);

    // 249 ms after the message is still too early, even though slot A already applied program 1.
    clock->store (sent + 249.0);
    host->processPendingSwitches();
    EXPECT_TRUE (switchedToB (0)) << "crossfaded before 250 ms had passed";

    clock->store (sent + 250.0);
    host->processPendingSwitches();
    EXPECT_FALSE (switchedToB (0)) << "still waiting 250 ms after the message";

    // The highest program byte asks for program 128.
    send (footA, juce::MidiMessage::programChange (1, 127));
    // Byte 127 plus the one-based shift gives 128.
    EXPECT_EQ (midi().getPendingSwitch (0).program.load(), 128);
}

TEST_F (HostMidi, TwoProgramChangesWithin250MsCrossfadeOnlyToTheLast)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());
    ASSERT_TRUE (openJackDevice());
    loadRack (0, "BrennicFixtureDelay");
    choosePort (0, footA);

    juce::StringArray statuses;
    int switches = 0;
    bool wasB = false;

    // Programs 2 and 3 sent back to back: the second replaces the first pending switch before
    // either can be claimed.
    send (footA, juce::MidiMessage::programChange (1, 1));
    send (footA, juce::MidiMessage::programChange (1, 2));

    // Each pump records the status text and counts every flip of the active slot. This catches a
    // crossfade to program 2 even if a second one followed it.
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        statuses.addIfNotAlreadyThere (statusText());

        if (switchedToB (0) != wasB)
        {
            ++switches;
            wasB = switchedToB (0);
        }

        return switches > 0 && midi().getPendingSwitch (0).generation.load() == 0;
    }, 5000));
    // Half a second more, in case a late second crossfade would show up after the pending switch
    // cleared.
    pumpMessagesFor (500);

    EXPECT_EQ (switches, 1);
    EXPECT_TRUE (switchedToB (0));
    EXPECT_EQ (engine().programOf (0, 1), 3);
    EXPECT_TRUE (statuses.contains (text (u8"плагин 1 PC 3")));
    EXPECT_FALSE (statuses.contains (text (u8"плагин 1 PC 2")));
}

TEST_F (HostMidi, ASwitchOvertakenByABridgePresetDoesNotCrossfade)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());
    loadRack (0, "BrennicFixtureDelay");
    choosePort (0, footA);

    send (footA, juce::MidiMessage::programChange (3, 8));
    ASSERT_NE (midi().getPendingSwitch (0).generation.load(), 0u);

    // Velunor prepares another preset on the same slot before the first was applied.
    const auto later = engine().queuePreset (0, 1, 12, {}, false);

    ASSERT_TRUE (openJackDevice());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return engine().appliedGenerationOf (0, 1) == later; }, 5000));
    ASSERT_TRUE (pumpMessagesUntil ([this] { return midi().getPendingSwitch (0).generation.load() == 0; }, 2000));
    // Long enough for a wrongly claimed switch to crossfade and post its "PC" status.
    pumpMessagesFor (400);

    EXPECT_FALSE (switchedToB (0));
    EXPECT_FALSE (statusText().contains ("PC"));
}

TEST_F (HostMidi, ControlChangesOnAnyChannelGoToTheActiveSlot)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());
    ASSERT_TRUE (openJackDevice());
    choosePort (0, footA);

    // Probe plug-ins log the MIDI they receive (the fixtures' VST3 layer drops controllers).
    std::array<std::shared_ptr<ProbeObservations>, 2> seen;

    for (int slot = 0; slot < 2; ++slot)
    {
        seen[(size_t) slot] = std::make_shared<ProbeObservations>();
        engine().setPlugin (0, slot, std::make_unique<ProbePlugin> (ProbePlugin::Options(), seen[(size_t) slot]),
                                nullptr, {}, "probe", nullptr);
    }

    send (footA, juce::MidiMessage::controllerEvent (5, 20, 64));
    // Controllers follow the active slot: the first lands in slot A's probe, and the one after
    // this switch lands in slot B's.
    engine().switchToSlot (0, 1, 10.0);
    send (footA, juce::MidiMessage::controllerEvent (12, 21, 99));
    send (footA, juce::MidiMessage::noteOn (1, 60, 0.5f));

    // Read the logs once the queued messages had a few blocks to arrive and no block runs any more.
    const auto blocks = seen[1]->processCalls.load();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return seen[1]->processCalls.load() >= blocks + 4; }, 5000));
    audio().getDeviceManager().closeAudioDevice();

    const auto controllers = [] (const ProbeObservations& o)
    {
        std::vector<std::vector<juce::uint8>> found;

        for (const auto& event : o.midi)
            found.push_back (event.bytes);

        return found;
    };

    // The engine sends its MIDI on channel 1, whatever channel the controller used.
    using Bytes = std::vector<std::vector<juce::uint8>>;
    // Status 0xb0 is control change on channel 1, though the controller sent on channels 5 and 12.
    // The note-on shows up in neither log, so only the controllers reach the probes.
    EXPECT_EQ (controllers (*seen[0]), (Bytes { { 0xb0, 20, 64 } }));
    EXPECT_EQ (controllers (*seen[1]), (Bytes { { 0xb0, 21, 99 } }));
}

TEST_F (HostMidi, ARackWithoutBothSlotsIgnoresItsPort)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());
    choosePort (0, footA);

    juce::String error;
    auto instance = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), 44100.0, 512, &error);
    ASSERT_NE (instance, nullptr) << error;
    // Only slot A is loaded, so the rack lacks its silent slot B.
    engine().setPlugin (0, 0, std::move (instance), nullptr, {}, fixtureBundle ("BrennicFixtureDelay").getFullPathName(), nullptr);

    const auto nextGeneration = engine().getNextGeneration();
    send (footA, juce::MidiMessage::programChange (1, 3));
    EXPECT_EQ (midi().getPendingSwitch (0).generation.load(), 0u);
    // No switch is published and no generation is consumed.
    EXPECT_EQ (engine().getNextGeneration(), nextGeneration);
}

TEST_F (HostMidi, EachPortReachesOnlyItsOwnRack)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());
    host->addRack();
    loadRack (0, "BrennicFixturePass");
    loadRack (1, "BrennicFixturePass");
    choosePort (0, footA);
    choosePort (1, footB);

    send (footB, juce::MidiMessage::programChange (1, 0));
    // Foot B is bound to rack 2 only, so rack 1 sees nothing.
    EXPECT_EQ (midi().getPendingSwitch (0).generation.load(), 0u);
    EXPECT_NE (midi().getPendingSwitch (1).generation.load(), 0u);

    // A device nobody bound, and system messages, do nothing.
    const auto nextGeneration = engine().getNextGeneration();
    // An unknown identifier, a clock byte and a pitch wheel each leave the generation counter
    // unchanged.
    host->handleMidiFromInput ("unbound", juce::MidiMessage::programChange (1, 0));
    send (footA, juce::MidiMessage::midiClock());
    send (footA, juce::MidiMessage::pitchWheel (1, 100));
    EXPECT_EQ (engine().getNextGeneration(), nextGeneration);
    EXPECT_EQ (midi().getPendingSwitch (0).generation.load(), 0u);
}

TEST_F (HostMidi, AnUnpluggedPortKeepsItsBindingAndReopensWhenItReturns)
{
    makeHost();
    choosePort (0, footA);
    ASSERT_EQ (midi().getOpenedInputs(), juce::StringArray ("foot-a"));

    midiInputs->removeFirstMatchingValue (footA);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return midi().getOpenedInputs().isEmpty(); }, 2000));
    EXPECT_EQ (racks().getMidiBinding (0).identifier, "foot-a");
    // The selector drops the missing device, leaving no-port plus Foot B, while the rack keeps its
    // binding.
    EXPECT_EQ (midiChoices (0).ids.size(), 2);

    midiInputs->add (footA);
    // The returning device is reopened for the rack without being chosen again.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return midi().getOpenedInputs().contains ("foot-a"); }, 2000));
    EXPECT_EQ (midiChoices (0).selectedText(), "Foot A");
    EXPECT_EQ (readSettings()["racks"][0]["midiIdentifier"].toString(), "foot-a");
}

TEST (PendingSwitch, ClaimsOnlyAnAppliedRequestAfterTheDelay)
{
    struct Case { std::uint64_t applied; double now; PendingSwitch::Outcome outcome; std::uint64_t left; };
    // At 1249 ms, 249 ms have passed and the switch still waits. At 1250 it is claimed and the
    // generation drops to 0. An applied generation above 7 supersedes the switch at once, before
    // the delay.
    const Case cases[] = {
        { 6, 1249.0, PendingSwitch::Outcome::waiting,    7 },   // not applied
        { 7, 1249.0, PendingSwitch::Outcome::waiting,    7 },   // applied, too early
        { 7, 1250.0, PendingSwitch::Outcome::claimed,    0 },
        { 8, 1100.0, PendingSwitch::Outcome::superseded, 0 },   // a later preset on the slot
    };

    for (const auto& c : cases)
    {
        PendingSwitch pending;
        // Generation 7, slot 1, program 42, published at 1000 ms. The lambda reports generation
        // c.applied for slot 1 as applied.
        pending.publish (7, 1, 42, 1000.0);
        const auto claim = pending.tryClaim ([&] (int slot) { return slot == 1 ? c.applied : 0; }, c.now, MidiRouter::midiSwitchDelayMs);
        EXPECT_EQ (claim.outcome, c.outcome) << c.applied << " at " << c.now;
        EXPECT_EQ (pending.generation.load(), c.left);

        if (c.outcome == PendingSwitch::Outcome::claimed)
        {
            EXPECT_EQ (claim.slot, 1);
            EXPECT_EQ (claim.program, 42);
        }
    }

    PendingSwitch empty;
    // A switch never published reports nothing, whatever the clock or the applied generation.
    EXPECT_EQ (empty.tryClaim ([] (int) { return std::uint64_t (5); }, 1.0e9, MidiRouter::midiSwitchDelayMs).outcome, PendingSwitch::Outcome::nothing);
}
