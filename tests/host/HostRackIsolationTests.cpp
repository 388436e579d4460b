#include "HostTestBench.h"

#include "ui/BrennicSettingsPanel.h"
#include "ui/PluginIsolationSection.h"
#include "bridge/BridgeStatusDocument.h"
#include "engine/PluginParameterJournal.h"

#include <csignal>

using namespace brennic::test;

namespace
{
    juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }
}

/** Racks whose plug-in runs in a rack process of its own (plug-in isolation, on by default),
    with the real rack host and the real fixture plug-ins. */
class HostRackIsolation : public HostTestBench
{
};

TEST_F (HostRackIsolation, ARackProcessThatCannotStartIsAFailedLoad)
{
    options.rackHost.executable = home->getHome().getChildFile ("no-such-folder/BrennicRackHost");
    makeHost();
    ASSERT_TRUE (waitForStartup());
    ASSERT_TRUE (settings().getPluginIsolation());

    selectPlugin (0, "BrennicFixtureDelay");
    ASSERT_TRUE (waitForRackIdle (0));

    const auto failed = text (u8"Не удалось загрузить плагин 1, слот A: ");
    EXPECT_TRUE (statusText().startsWith (failed)) << statusText();
    EXPECT_GT (statusText().length(), failed.length()) << "the reason is missing";
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::red);
    EXPECT_FALSE (engine().isSlotLoaded (0, 0) || engine().isSlotLoaded (0, 1));
    EXPECT_EQ (rackSupervisor().getState (0), RackSupervisor::RackState::notIsolated);

    // The performer may try again, as after any failed load.
    host->updateSlotLabels();
    EXPECT_TRUE (loadEnabled (0));
    EXPECT_TRUE (rackStrip (0).pluginSelector.isEnabled());
}

// The checkbox in the settings dialog is written at once and reaches the next load: with it off a
// rack is hosted in Brennic's process again, as before isolation existed.
TEST_F (HostRackIsolation, TheDialogsCheckboxDecidesWhereTheNextRackIsHosted)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());

    host->openAudioSettings();
    ASSERT_TRUE (pumpMessagesUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 5000));
    auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (dialog, nullptr);
    auto* panel = BrennicSettingsPanel::findIn (*dialog);
    ASSERT_NE (panel, nullptr);

    PluginIsolationSection* section = nullptr;

    for (auto* child : panel->getChildren())
        if (auto* found = dynamic_cast<PluginIsolationSection*> (child))
            section = found;

    ASSERT_NE (section, nullptr);
    EXPECT_TRUE (section->toggle.getToggleState());
    EXPECT_TRUE (section->toggle.getTooltip().contains (text (u8"загруженных после"))) << section->toggle.getTooltip();
    EXPECT_LE (section->getBottom(), panel->getHeight());

    section->toggle.triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! settings().getPluginIsolation(); }, 5000));
    EXPECT_TRUE (readSettings()["pluginIsolation"].equals (false));
    EXPECT_TRUE (statusText().startsWith (text (u8"Изоляция плагинов выключена"))) << statusText();

    selectPlugin (0, "BrennicFixtureDelay");
    ASSERT_TRUE (waitForRackLoaded (0));
    EXPECT_EQ (rackSupervisor().getState (0), RackSupervisor::RackState::notIsolated);
    EXPECT_EQ (engine().getPluginName (0, 0), "Brennic Fixture Effect");
}

//==============================================================================
// A plug-in that fails in its rack process, on a JACK device, beside a rack that plays on.

namespace
{
    /** The fixture's feedback parameter of an instance, found by name. */
    juce::AudioProcessorParameter* feedbackOf (juce::AudioPluginInstance& instance)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (64).containsIgnoreCase ("feedback"))
                return parameter;

        return nullptr;
    }

    /** The value a parameter snapshot holds for the parameter id; -1 when none. */
    double snapshotValue (const juce::var& snapshot, const juce::String& id)
    {
        if (auto* parameters = snapshot["parameters"].getArray())
            for (const auto& entry : *parameters)
                if (entry["id"].toString() == id)
                    return (double) entry["value"];

        return -1.0;
    }
}

class HostFailingRack : public HostRackIsolation
{
protected:
    /** Rack 1 the fixture delay, rack 2 the failing fixture, both in processes of their own,
        playing on the JACK device. */
    void startTwoRacks (const juce::String& failing)
    {
        options.checkpointIntervalMs = 200.0;
        writePluginCache ({ fixtureDescription ("BrennicFixtureDelay"), fixtureDescription (failing) });
        makeHost();
        ASSERT_TRUE (waitForStartup());
        ASSERT_TRUE (openJackDevice());

        selectPlugin (0, "BrennicFixtureDelay");
        ASSERT_TRUE (waitForRackLoaded (0));
        host->addRack();
        selectPlugin (1, failing);
        ASSERT_TRUE (waitForRackLoaded (1));

        for (int rack = 0; rack < 2; ++rack)
        {
            ASSERT_EQ (rackSupervisor().getState (rack), RackSupervisor::RackState::playing) << rack;
            ASSERT_GT (rackSupervisor().getConnection (rack)->getProcessId(), 0) << rack;
        }

        rack1Process = rackSupervisor().getConnection (0)->getProcessId();
    }

    /** Sends rack 2's silent slot B the program; true once the rack is back playing after the
        failure it causes, with the amber status and "not answering" seen while it restarted. */
    bool failAndComeBack (int program)
    {
        bool sawRestarting = false;
        engine().queuePreset (1, 1, program, {}, false);

        const auto back = pumpMessagesUntil ([&]
        {
            const auto state = rackSupervisor().getState (1);

            if (state == RackSupervisor::RackState::restarting)
                sawRestarting = sawRestarting || (! host->isRackAnswering (1)
                                                  && statusText().endsWith (text (u8" — перезапуск…"))
                                                  && widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId) == BrennicPalette::amber);

            return sawRestarting && state == RackSupervisor::RackState::playing;
        }, 20000);

        EXPECT_TRUE (sawRestarting) << statusText();
        return back;
    }

    /** Rack 1 was never touched: the same process, answering, both slots loaded. */
    void expectRack1Untouched()
    {
        EXPECT_EQ (rackSupervisor().getState (0), RackSupervisor::RackState::playing);
        EXPECT_EQ (rackSupervisor().getConnection (0)->getProcessId(), rack1Process);
        EXPECT_TRUE (engine().bothSlotsLoaded (0));
    }

    int rack1Process = -1;
};

TEST_F (HostFailingRack, ACrashedRackComesBackWithItsProgramAndTheKnobTurnsTheCheckpointSaved)
{
    startTwoRacks ("BrennicFixtureCrash");

    if (HasFatalFailure())
        return;

    // A knob turned on rack 2's sounding slot A reaches the settings checkpoint.
    juce::String feedbackId;
    engine().withPluginInstance (1, 0, [&] (juce::AudioPluginInstance& instance)
    {
        if (auto* feedback = feedbackOf (instance))
        {
            feedbackId = PluginParameterJournal::parameterId (*feedback, feedback->getParameterIndex());
            feedback->setValueNotifyingHost (0.8f);
        }
    });
    ASSERT_TRUE (feedbackId.isNotEmpty());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return std::abs (snapshotValue (racks().getSlotParameters (brennic::slotIndex (1, 0)), feedbackId) - 0.8) < 0.01; }, 5000))
        << juce::JSON::toString (racks().getSlotParameters (brennic::slotIndex (1, 0)));
    const auto crashedProcess = rackSupervisor().getConnection (1)->getProcessId();

    ASSERT_TRUE (failAndComeBack (13));
    EXPECT_EQ (statusText(), text (u8"Стойка 2: плагин «Brennic Fixture Effect» перезапущен, стойка снова играет"));
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::green);
    EXPECT_NE (rackSupervisor().getConnection (1)->getProcessId(), crashedProcess);
    EXPECT_TRUE (host->isRackAnswering (1));

    // Slot B plays the program it crashed on; slot A, whose program did not change, has its knob back.
    EXPECT_EQ (engine().programOf (1, 1), 13);
    int programB = -1;
    float feedbackA = -1.0f;
    engine().withPluginInstance (1, 1, [&] (juce::AudioPluginInstance& instance) { programB = instance.getCurrentProgram(); });
    engine().withPluginInstance (1, 0, [&] (juce::AudioPluginInstance& instance)
    {
        if (auto* feedback = feedbackOf (instance))
            feedbackA = feedback->getValue();
    });
    EXPECT_EQ (programB, 12);
    EXPECT_NEAR (feedbackA, 0.8f, 0.01f);

    expectRack1Untouched();
}

TEST_F (HostFailingRack, AHungRackIsEndedAndComesBack)
{
    startTwoRacks ("BrennicFixtureHang");

    if (HasFatalFailure())
        return;

    ASSERT_TRUE (failAndComeBack (14));
    EXPECT_EQ (engine().programOf (1, 1), 14);
    EXPECT_TRUE (engine().bothSlotsLoaded (1));
    expectRack1Untouched();
}

TEST_F (HostFailingRack, ThreeCrashesInAMinuteKeepTheRackDownUntilItIsLoadedAgain)
{
    startTwoRacks ("BrennicFixtureCrash");

    if (HasFatalFailure())
        return;

    for (int crash = 1; crash <= 2; ++crash)
    {
        ASSERT_TRUE (failAndComeBack (13)) << "crash " << crash;

        // Another program first, so the next crash comes from a fresh program change.
        const auto generation = engine().queuePreset (1, 1, 1, {}, false);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return engine().appliedGenerationOf (1, 1) == generation; }, 10000));
    }

    engine().queuePreset (1, 1, 13, {}, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rackSupervisor().getState (1) == RackSupervisor::RackState::down; }, 20000));
    pumpMessagesFor (300);

    // Down for good: no process, red, not ready for Velunor; the other rack plays on.
    EXPECT_EQ (rackSupervisor().getState (1), RackSupervisor::RackState::down);
    EXPECT_EQ (rackSupervisor().getConnection (1)->getProcessId(), -1);
    EXPECT_TRUE (statusText().startsWith (text (u8"Стойка 2 выключена: плагин «Brennic Fixture Effect»"))) << statusText();
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::red);

    const BridgeStatusDocument document (*host, banks());
    const auto reply = document.reply (true, 1);
    EXPECT_TRUE (reply["ready"].equals (false)) << juce::JSON::toString (reply);
    EXPECT_TRUE (reply["targets"][1]["ready"].equals (false)) << juce::JSON::toString (reply);
    EXPECT_TRUE (reply["targets"][0]["ready"].equals (true)) << juce::JSON::toString (reply);
    expectRack1Untouched();

    // The manual reload: unloading and loading the rack again starts it afresh.
    host->loadOrUnloadRack (1);
    ASSERT_TRUE (waitForRackIdle (1));
    host->loadOrUnloadRack (1);
    ASSERT_TRUE (waitForRackLoaded (1));
    EXPECT_EQ (rackSupervisor().getState (1), RackSupervisor::RackState::playing);
    EXPECT_TRUE (host->isRackAnswering (1));
}

TEST_F (HostFailingRack, UnloadingARackEndsItsProcess)
{
    startTwoRacks ("BrennicFixtureCrash");

    if (HasFatalFailure())
        return;

    const auto pid = rackSupervisor().getConnection (1)->getProcessId();
    host->loadOrUnloadRack (1);

    // Gone and reaped: no process (not even a zombie) with that id is left.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ::kill (pid, 0) != 0 && rackSupervisor().getConnection (1) == nullptr; }, 5000));
    EXPECT_EQ (rackSupervisor().getState (1), RackSupervisor::RackState::notIsolated);
    expectRack1Untouched();
}
