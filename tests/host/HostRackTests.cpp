#include "CountingVst3Format.h"
#include "HostTestBench.h"

using namespace brennic::test;

namespace
{
    juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

    juce::MemoryBlock decode (const juce::String& base64)
    {
        juce::MemoryBlock block;
        EXPECT_TRUE (block.fromBase64Encoding (base64));
        return block;
    }

    /** True when the fixture effect's own state, as the VST3 host wraps it, holds the text
        (such as program="3"). */
    bool fixtureStateHolds (const juce::MemoryBlock& state, const std::string& textInState)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        juce::MemoryBlock inner;

        if (component == nullptr || ! inner.fromBase64Encoding (component->getAllSubText().trim()))
            return false;

        return std::string (static_cast<const char*> (inner.getData()), inner.getSize()).find (textInState) != std::string::npos;
    }
}

/** Rack tests run the real fixture plug-ins through a VST3 format that counts (and on request
    refuses) the instances asked for. */
class HostRacks : public HostTestBench
{
protected:
    void SetUp() override
    {
        HostTestBench::SetUp();
        options.addPluginFormats = [this] (juce::AudioPluginFormatManager& formats)
        {
            format = new CountingVst3Format();
            formats.addFormat (format);
        };
    }

    /** Builds the host loading in Brennic's process, where the counting format sees each
        instance; the same actions on racks in processes of their own are in
        HostRackIsolationTests. */
    void makeHostInProcess()
    {
        makeHost();
        settings().setPluginIsolation (false);
    }

    CountingVst3Format* format = nullptr;   // owned by the host's format manager
};

TEST_F (HostRacks, SelectingAPluginLoadsSlotAThenSlotBAndKeepsItsInitialState)
{
    makeHostInProcess();
    ASSERT_TRUE (waitForStartup());
    const auto writesBefore = settings().getWriteCount();

    // Slot B is asked for only once slot A is in the engine, with the status saying so.
    bool slotALoadedWhenBWasAsked = false;
    juce::String statusWhenBWasAsked;
    format->onRequest = [&] (int n)
    {
        if (n == 2)
        {
            slotALoadedWhenBWasAsked = engine().isSlotLoaded (0, 0) && ! engine().isSlotLoaded (0, 1);
            statusWhenBWasAsked = statusText();
        }
    };

    selectPlugin (0, "BrennicFixtureDelay");
    EXPECT_EQ (statusText(), text (u8"Плагин 1: загрузка слота A..."));
    host->updateSlotLabels();
    EXPECT_TRUE (racks().isLoading (0));
    EXPECT_FALSE (loadEnabled (0));
    EXPECT_FALSE (rackStrip (0).pluginSelector.isEnabled());

    ASSERT_TRUE (waitForRackLoaded (0));
    EXPECT_TRUE (slotALoadedWhenBWasAsked);
    EXPECT_EQ (statusWhenBWasAsked, text (u8"Плагин 1: загрузка слота B..."));
    EXPECT_EQ (format->requests, 2);
    EXPECT_EQ (statusText(), text (u8"Плагин загружен. Выберите аудиовход и выход"));
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::amber);

    // Controls follow the loaded rack.
    host->updateSlotLabels();
    const auto strip = rackStrip (0);
    EXPECT_EQ (strip.slotLabels[0].getText(), text (u8"АКТИВЕН"));
    EXPECT_EQ (strip.slotLabels[1].getText(), text (u8"ГОТОВ"));
    EXPECT_TRUE (engine().bothSlotsLoaded (0));
    EXPECT_TRUE (loadEnabled (0));
    EXPECT_FALSE (strip.pluginSelector.isEnabled());
    EXPECT_TRUE (strip.slotButtons[0].isEnabled() && strip.slotButtons[1].isEnabled());

    // A plug-in without a saved state keeps the state it started with, and the rack is saved.
    const auto identifier = fixtureBundle ("BrennicFixtureDelay").getFullPathName();
    EXPECT_EQ (racks().getPluginIdentifier (0), identifier);
    EXPECT_GT (settings().getWriteCount(), writesBefore);
    const auto saved = readSettings()["racks"][0];
    EXPECT_EQ (saved["pluginIdentifier"].toString(), identifier);
    EXPECT_TRUE ((bool) saved["loaded"]);
    EXPECT_EQ (decode (saved["pluginStateA"].toString()), slotState (0, 0));
    EXPECT_EQ (decode (saved["pluginStateB"].toString()), slotState (0, 1));
}

TEST_F (HostRacks, ALoadRequestWhileTheRackLoadsIsIgnored)
{
    makeHostInProcess();
    ASSERT_TRUE (waitForStartup());

    selectPlugin (0, "BrennicFixturePass");
    host->loadOrUnloadRack (0);
    host->loadOrUnloadRack (0);
    ASSERT_TRUE (waitForRackLoaded (0));
    pumpMessagesFor (200);
    EXPECT_EQ (format->requests, 2);
}

TEST_F (HostRacks, SlotAFailingLeavesSlotBUntried)
{
    makeHostInProcess();
    ASSERT_TRUE (waitForStartup());

    selectPlugin (0, "Broken");
    ASSERT_TRUE (waitForRackIdle (0));
    pumpMessagesFor (200);

    EXPECT_EQ (format->requests, 1);
    EXPECT_TRUE (statusText().startsWith (text (u8"Не удалось загрузить плагин 1, слот A: "))) << statusText();
    EXPECT_GT (statusText().length(), text (u8"Не удалось загрузить плагин 1, слот A: ").length());
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::red);
    EXPECT_FALSE (engine().isSlotLoaded (0, 0) || engine().isSlotLoaded (0, 1));
    EXPECT_FALSE (racks().isLoaded (0));

    // The user may try again.
    host->updateSlotLabels();
    EXPECT_FALSE (racks().isLoading (0));
    EXPECT_FALSE (engine().bothSlotsLoaded (0));
    EXPECT_TRUE (loadEnabled (0));
    EXPECT_TRUE (rackStrip (0).pluginSelector.isEnabled());
}

TEST_F (HostRacks, SlotBFailingUnloadsSlotAAgainAndSavesNothing)
{
    makeHostInProcess();
    ASSERT_TRUE (waitForStartup());
    format->refuse = [] (int n) { return n == 2; };

    selectPlugin (0, "BrennicFixtureDelay");
    const auto writesAfterSelection = settings().getWriteCount();

    bool slotAWasLoaded = false;
    format->onRequest = [&] (int n) { slotAWasLoaded = slotAWasLoaded || (n == 2 && engine().isSlotLoaded (0, 0)); };
    ASSERT_TRUE (pumpMessagesUntil ([&] { return format->requests == 2 && ! racks().isLoading (0); }, 20000));

    EXPECT_TRUE (slotAWasLoaded);
    EXPECT_FALSE (engine().isSlotLoaded (0, 0));
    EXPECT_FALSE (engine().isSlotLoaded (0, 1));
    EXPECT_FALSE (racks().isLoaded (0));
    EXPECT_EQ (statusText(), text (u8"Не удалось загрузить плагин 1, слот B: ") + CountingVst3Format::refusalText);
    EXPECT_EQ (settings().getWriteCount(), writesAfterSelection);

    // A later attempt that succeeds loads both slots.
    format->refuse = nullptr;
    host->loadOrUnloadRack (0);
    EXPECT_TRUE (waitForRackLoaded (0));
}

TEST_F (HostRacks, UnloadingAndLoadingAgainRestoresBothSlotsExactly)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());
    ASSERT_TRUE (openJackDevice());

    selectPlugin (0, "BrennicFixtureDelay");
    ASSERT_TRUE (waitForRackLoaded (0));
    EXPECT_EQ (statusText(), text (u8"Стойка 1 загружена"));

    // Make the two slots differ: a parameter each, and in slot B a program (which only the
    // plug-in's own state carries) sent with a controller.
    engine().withPluginInstance (0, 0, [] (juce::AudioPluginInstance& p) { p.getParameters()[0]->setValueNotifyingHost (0.25f); });
    engine().withPluginInstance (0, 1, [] (juce::AudioPluginInstance& p) { p.getParameters()[1]->setValueNotifyingHost (0.75f); });
    const auto generation = engine().queuePreset (0, 1, 4, { { 30, 99 } }, false);

    // The instances report the changes in their state after their next blocks. Slot B's preset
    // counts as applied only once its controller went out, 250 ms after the program, so the
    // state is captured after that: nothing of the preset can land after the capture.
    juce::MemoryBlock initialA = decode (racks().getSlotState (0));
    ASSERT_TRUE (fixtureStateHolds (decode (racks().getSlotState (1)), "program=\"0\""));
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        return slotState (0, 0) != initialA && engine().appliedGenerationOf (0, 1) == generation
            && fixtureStateHolds (slotState (0, 1), "program=\"3\"");
    }, 5000));
    const auto stateA = slotState (0, 0), stateB = slotState (0, 1);
    ASSERT_NE (stateA, stateB);

    host->loadOrUnloadRack (0);
    EXPECT_EQ (statusText(), text (u8"Плагин 1 выгружен"));
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::muted);
    EXPECT_FALSE (engine().isSlotLoaded (0, 0) || engine().isSlotLoaded (0, 1));
    EXPECT_FALSE (racks().isLoaded (0));
    EXPECT_EQ (decode (racks().getSlotState (0)), stateA);
    EXPECT_EQ (decode (racks().getSlotState (1)), stateB);
    EXPECT_FALSE (rackStrip (0).slotButtons[0].isEnabled());

    const auto saved = readSettings()["racks"][0];
    EXPECT_FALSE ((bool) saved["loaded"]);
    EXPECT_EQ (decode (saved["pluginStateA"].toString()), stateA);
    EXPECT_EQ (decode (saved["pluginStateB"].toString()), stateB);

    host->updateSlotLabels();
    EXPECT_EQ (rackStrip (0).slotLabels[0].getText(), text (u8"ПУСТО"));
    EXPECT_FALSE (engine().bothSlotsLoaded (0));
    EXPECT_TRUE (loadEnabled (0));

    // The load button now loads, with the states as they were.
    host->loadOrUnloadRack (0);
    ASSERT_TRUE (waitForRackLoaded (0));
    EXPECT_EQ (slotState (0, 0), stateA);
    EXPECT_EQ (slotState (0, 1), stateB);
}

// A choice reaches only a rack that holds no plug-in and loads none: answering a bubble that
// was opened before the rack was loaded must neither wipe the playing plug-in's states nor
// record another plug-in for it. Once the rack is unloaded, a different plug-in forgets the old
// plug-in's states and loads.
TEST_F (HostRacks, AChoiceReachesOnlyARackThatHoldsNoPlugin)
{
    makeHostInProcess();
    ASSERT_TRUE (waitForStartup());

    const auto delay = fixtureBundle ("BrennicFixtureDelay").getFullPathName();
    const auto pass = fixtureBundle ("BrennicFixturePass").getFullPathName();

    // While the rack loads, then once it is loaded.
    selectPlugin (0, "BrennicFixtureDelay");
    ASSERT_TRUE (racks().isLoading (0));
    selectPlugin (0, "BrennicFixturePass");
    ASSERT_TRUE (waitForRackLoaded (0));
    ASSERT_TRUE (racks().getSlotState (0).isNotEmpty());
    EXPECT_EQ (racks().getPluginIdentifier (0), delay);

    const auto requests = format->requests;
    std::array<juce::String, brennic::numSlots> states;

    for (int i = 0; i < brennic::numSlots; ++i)
        states[(size_t) i] = racks().getSlotState (i);

    const auto savedText = settingsFile().loadFileAsString();

    selectPlugin (0, "BrennicFixturePass");
    pumpMessagesFor (200);
    EXPECT_EQ (format->requests, requests);
    for (int i = 0; i < brennic::numSlots; ++i)
        EXPECT_EQ (racks().getSlotState (i), states[(size_t) i]) << i;

    EXPECT_EQ (racks().getPluginIdentifier (0), delay);
    EXPECT_EQ (rackStrip (0).pluginSelector.getSelectedId(), pluginId ("BrennicFixtureDelay"));
    EXPECT_EQ (settingsFile().loadFileAsString(), savedText);

    // Unloaded, the rack takes the choice: the old plug-in's states go and the new one loads.
    host->loadOrUnloadRack (0);
    selectPlugin (0, "BrennicFixturePass");
    EXPECT_TRUE (racks().getSlotState (0).isEmpty() && racks().getSlotState (1).isEmpty());
    EXPECT_EQ (racks().getPluginIdentifier (0), pass);
    EXPECT_EQ (readSettings()["racks"][0]["pluginIdentifier"].toString(), pass);
    EXPECT_TRUE (readSettings()["racks"][0]["pluginStateA"].toString().isEmpty());
    ASSERT_TRUE (waitForRackLoaded (0));
    EXPECT_EQ (format->requests, requests + 2);
}

// A greyed selector (its rack loaded) takes no click and no key, and no key of a selector that
// can be used steps its selection: neither changes the saved document.
TEST_F (HostRacks, AGreyedSelectorIgnoresClicksAndKeysAndNoKeyStepsTheSelection)
{
    makeHostInProcess();
    ASSERT_TRUE (waitForStartup());
    host->setSize (1180, 560);
    host->addRack();
    selectPlugin (0, "BrennicFixtureDelay");
    ASSERT_TRUE (waitForRackLoaded (0));
    host->updateSlotLabels();

    using K = juce::KeyPress;
    const auto requests = format->requests;
    const auto savedText = settingsFile().loadFileAsString();
    const auto findBubble = [this]
    {
        for (auto* child : host->getChildren())
            if (dynamic_cast<juce::CallOutBox*> (child) != nullptr)
                return true;
        return false;
    };

    struct Case { const char* label; int rack; bool enabled; };

    for (const auto& c : { Case { "greyed selector of the loaded rack", 0, false },
                           Case { "selector of the empty rack", 1, true } })
    {
        SCOPED_TRACE (c.label);
        auto& selector = rackStrip (c.rack).pluginSelector;
        ASSERT_EQ (selector.isEnabled(), c.enabled);
        const auto selected = selector.getSelectedId();

        if (! c.enabled)
        {
            // A press on it, as the mouse delivers one to disabled components too.
            auto mouse = juce::Desktop::getInstance().getMainMouseSource();
            const auto centre = selector.getLocalBounds().getCentre().toFloat();
            const auto now = juce::Time::getCurrentTime();
            selector.mouseDown (juce::MouseEvent (mouse, centre, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                  &selector, &selector, now, centre, now, 1, false));

            for (const auto& key : { K (K::returnKey), K (K::spaceKey, {}, ' '), K (K::downKey) })
                selector.keyPressed (key);
        }

        for (const auto& key : { K (K::upKey), K (K::leftKey), K (K::rightKey) })
            selector.keyPressed (key);

        pumpMessagesFor (200);
        EXPECT_FALSE (findBubble());
        EXPECT_EQ (selector.getSelectedId(), selected);
    }

    EXPECT_EQ (format->requests, requests);
    EXPECT_EQ (racks().getPluginIdentifier (1), juce::String());
    EXPECT_EQ (settingsFile().loadFileAsString(), savedText);
}

TEST_F (HostRacks, AddingAndRemovingRacks)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());
    EXPECT_EQ (host->getHeight(), 384);
    EXPECT_EQ (host->getWidth(), 1180);
    EXPECT_TRUE (widget<juce::TextButton> ("addRackButton").isVisible());
    EXPECT_FALSE (rackStrip (1).titleLabel.isVisible());

    host->addRack();
    EXPECT_EQ (statusText(), text (u8"Добавлен плагин 2. Выберите VST3 — он загрузится автоматически."));
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::green);
    host->addRack();
    EXPECT_EQ (racks().getRackCount(), 3);
    EXPECT_EQ (host->getHeight(), 556);
    EXPECT_FALSE (widget<juce::TextButton> ("addRackButton").isVisible());
    EXPECT_TRUE (rackStrip (2).pluginSelector.isVisible());
    EXPECT_FALSE (loadEnabled (2));
    EXPECT_EQ ((int) readSettings()["rackCount"], 3);

    host->addRack();
    EXPECT_EQ (racks().getRackCount(), 3);

    // Only the last rack, never the first.
    for (int rack : { 0, 1, 3, -1 })
    {
        host->removeRack (rack);
        EXPECT_EQ (racks().getRackCount(), 3) << rack;
    }

    // A new rack starts empty even where an old one had things.
    selectPlugin (2, "BrennicFixturePass");
    ASSERT_TRUE (waitForRackLoaded (2));
    host->removeRack (2);
    EXPECT_EQ (racks().getRackCount(), 2);
    EXPECT_EQ (host->getHeight(), 470);
    EXPECT_FALSE (engine().isSlotLoaded (2, 0) || engine().isSlotLoaded (2, 1));
    EXPECT_TRUE (racks().getPluginIdentifier (2).isEmpty());
    EXPECT_TRUE (racks().getSlotState (4).isEmpty());
    EXPECT_TRUE (widget<juce::TextButton> ("addRackButton").isVisible());

    const auto saved = readSettings();
    EXPECT_EQ ((int) saved["rackCount"], 2);
    EXPECT_EQ (saved["racks"].size(), 3);
    EXPECT_TRUE (saved["racks"][2]["pluginIdentifier"].toString().isEmpty());

    host->removeRack (1);
    EXPECT_EQ (racks().getRackCount(), 1);
    EXPECT_EQ (host->getHeight(), 384);
}

TEST_F (HostRacks, TheActiveRoleMovesWhenItsRackGoes)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());
    ASSERT_TRUE (openJackDevice());
    host->addRack();
    host->addRack();

    for (int rack = 0; rack < 3; ++rack)
    {
        selectPlugin (rack, "BrennicFixturePass");
        ASSERT_TRUE (waitForRackLoaded (rack)) << rack;
    }

    const auto expectedSamples = brennic::samplesForMilliseconds (settings().getCrossfadeMs(), 48000.0);
    EXPECT_EQ (expectedSamples, 2880);

    // Unloading the active rack hands the role to the lowest other fully loaded rack.
    engine().switchToSlot (1, 0, 10.0);
    engine().setRackFadeSamples (1);
    host->loadOrUnloadRack (1);
    EXPECT_EQ (engine().getActiveRack(), 0);
    EXPECT_EQ (engine().getRackFadeSamples(), expectedSamples);

    host->loadOrUnloadRack (0);
    EXPECT_EQ (engine().getActiveRack(), 2);

    // ... or keeps it when no other rack is loaded.
    host->loadOrUnloadRack (2);
    EXPECT_EQ (engine().getActiveRack(), 2);

    // Removing the active rack makes rack 1 active.
    engine().setRackFadeSamples (1);
    host->removeRack (2);
    EXPECT_EQ (engine().getActiveRack(), 0);
    EXPECT_EQ (engine().getRackFadeSamples(), expectedSamples);
}
