#include "ui/TempoSourcesSection.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
    juce::StringArray itemsOf (juce::ComboBox& box)
    {
        juce::StringArray items;

        for (int i = 0; i < box.getNumItems(); ++i)
            items.add (box.getItemText (i));

        return items;
    }
}

// The settings rows of the tempo's MIDI sources: shown from the saved values without a word,
// every choice reported at once, "Нет" meaning none.
TEST (TempoSourcesSection, ShowsTheSavedSourcesAndReportsEachChoice)
{
    TempoSourcesSection section;
    std::vector<int> controllers;
    juce::StringArray ports;
    section.onTapControllerChanged = [&] (int controller) { controllers.push_back (controller); };
    section.onClockPortChanged = [&] (const juce::String& port) { ports.add (port); };

    // A saved clock input that is unplugged now stays listed and chosen.
    juce::StringArray present;
    present.add ("Pedal");
    present.add ("");
    present.add ("Pedal");
    section.show (64, "Drum Machine", present);
    auto& tap = section.getTapControllerBox();
    auto& clock = section.getClockPortBox();
    EXPECT_EQ (tap.getNumItems(), 129);
    EXPECT_EQ (tap.getText(), "CC 64");
    EXPECT_EQ (itemsOf (clock).joinIntoString ("|"), juce::String::fromUTF8 (u8"Нет|Pedal|Drum Machine"));
    EXPECT_EQ (clock.getText(), "Drum Machine");
    EXPECT_TRUE (controllers.empty() && ports.isEmpty()) << "showing reports nothing";

    tap.setSelectedId (TempoSourcesSection::firstControllerId + 0, juce::sendNotificationSync);
    tap.setSelectedId (TempoSourcesSection::noneId, juce::sendNotificationSync);
    clock.setSelectedId (TempoSourcesSection::firstInputId, juce::sendNotificationSync);
    clock.setSelectedId (TempoSourcesSection::noneId, juce::sendNotificationSync);
    EXPECT_EQ (controllers, (std::vector<int> { 0, -1 }));
    EXPECT_EQ (ports.joinIntoString ("|"), "Pedal|");

    // Nothing saved: both show "Нет"; an out-of-range controller counts as none.
    section.show (200, {}, {});
    EXPECT_EQ (tap.getSelectedId(), TempoSourcesSection::noneId);
    EXPECT_EQ (clock.getSelectedId(), TempoSourcesSection::noneId);
    EXPECT_EQ (clock.getNumItems(), 1);
}
