#include "HostTestBench.h"

#include "ui/BrennicSettingsPanel.h"
#include "ui/PluginIsolationSection.h"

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
    ASSERT_TRUE (host->settings.getPluginIsolation());

    selectPlugin (0, "BrennicFixtureDelay");
    ASSERT_TRUE (waitForRackIdle (0));

    const auto failed = text (u8"Не удалось загрузить плагин 1, слот A: ");
    EXPECT_TRUE (statusText().startsWith (failed)) << statusText();
    EXPECT_GT (statusText().length(), failed.length()) << "the reason is missing";
    EXPECT_EQ (widget<juce::Label> ("statusLabel").findColour (juce::Label::textColourId), BrennicPalette::red);
    EXPECT_FALSE (host->engine.isSlotLoaded (0, 0) || host->engine.isSlotLoaded (0, 1));
    EXPECT_EQ (host->rackSupervisor.getState (0), RackSupervisor::RackState::notIsolated);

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
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! host->settings.getPluginIsolation(); }, 5000));
    EXPECT_TRUE (readSettings()["pluginIsolation"].equals (false));
    EXPECT_TRUE (statusText().startsWith (text (u8"Изоляция плагинов выключена"))) << statusText();

    selectPlugin (0, "BrennicFixtureDelay");
    ASSERT_TRUE (waitForRackLoaded (0));
    EXPECT_EQ (host->rackSupervisor.getState (0), RackSupervisor::RackState::notIsolated);
    EXPECT_EQ (host->engine.getPluginName (0, 0), "Brennic Fixture Effect");
}
