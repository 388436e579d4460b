/*
 * Builds two labelled combo boxes: one for the controller that taps the tempo, and one for the
 * MIDI input whose clock sets it. The constructor styles the labels and wires each box's onChange
 * to turn the selected item id back into a controller number or a port name. It then calls show()
 * once so both boxes start filled. show() rebuilds both item lists without notification, and
 * resized() lays out the rows, shrinking them when the section is shorter than preferredHeight.
 */
#include "ui/TempoSourcesSection.h"

#include "base/Utf8Text.h"
#include "ui/BrennicPalette.h"

namespace
{
    using brennic::text;
}

TempoSourcesSection::TempoSourcesSection()
{
    for (auto* label : { &tapControllerLabel, &clockPortLabel })
    {
        label->setColour (juce::Label::textColourId, BrennicPalette::muted);
        addAndMakeVisible (label);
    }

    tapControllerLabel.setText (text (u8"Тап-темп с MIDI CC"), juce::dontSendNotification);
    clockPortLabel.setText (text (u8"Темп по MIDI-клоку с порта"), juce::dontSendNotification);
    tapControllerBox.setTitle (text (u8"Номер контроллера, нажатия которого задают темп на любом порту стойки"));
    clockPortBox.setTitle (text (u8"MIDI-вход, чей клок (24 импульса на четверть) задаёт темп"));

    tapControllerBox.onChange = [this]
    {
        const auto id = tapControllerBox.getSelectedId();

        if (onTapControllerChanged)
            onTapControllerChanged (id >= firstControllerId ? id - firstControllerId : -1);
    };

    clockPortBox.onChange = [this]
    {
        if (onClockPortChanged)
            onClockPortChanged (clockPortBox.getSelectedId() >= firstInputId ? clockPortBox.getText() : juce::String());
    };

    addAndMakeVisible (tapControllerBox);
    addAndMakeVisible (clockPortBox);
    // Starts with no tap controller, no clock port and no inputs, so both boxes show "Нет".
    show (-1, {}, {});
}

void TempoSourcesSection::show (int tapController, const juce::String& clockPort, const juce::StringArray& inputNames)
{
    // Clearing and refilling without notification means show() never fires the callbacks.
    tapControllerBox.clear (juce::dontSendNotification);
    tapControllerBox.addItem (text (u8"Нет"), noneId);

    for (int controller = 0; controller < 128; ++controller)
        tapControllerBox.addItem ("CC " + juce::String (controller), firstControllerId + controller);

    // Only 0..127 selects a controller item; -1 or 200 select "Нет".
    tapControllerBox.setSelectedId (juce::isPositiveAndBelow (tapController, 128) ? firstControllerId + tapController : noneId,
                                    juce::dontSendNotification);

    auto names = inputNames;
    names.removeEmptyStrings();
    // Duplicates are removed case-sensitively, since two items with the same text would report the
    // same port.
    names.removeDuplicates (false);

    if (clockPort.isNotEmpty() && ! names.contains (clockPort))
        names.add (clockPort);

    clockPortBox.clear (juce::dontSendNotification);
    clockPortBox.addItem (text (u8"Нет"), noneId);

    for (int i = 0; i < names.size(); ++i)
        clockPortBox.addItem (names[i], firstInputId + i);

    // With inputs {"A", "B"} and clockPort "C", names becomes {"A", "B", "C"}, so chosen is 2 and
    // item 4 is selected.
    const auto chosen = clockPort.isNotEmpty() ? names.indexOf (clockPort) : -1;
    clockPortBox.setSelectedId (chosen >= 0 ? firstInputId + chosen : noneId, juce::dontSendNotification);
}

void TempoSourcesSection::resized()
{
    const auto width = getWidth();
    const auto label = juce::jmin (width, labelWidth);
    const auto first = juce::jmin (getHeight(), rowHeight);
    const auto secondTop = juce::jmin (getHeight(), rowHeight + rowGap);
    // The second row is clipped when the section is short. At height 60: first 40, secondTop 48,
    // second 12. At height 30: first 30, secondTop 30, second 0.
    const auto second = juce::jlimit (0, rowHeight, getHeight() - secondTop);

    tapControllerLabel.setBounds (0, 0, label, first);
    tapControllerBox.setBounds (label, 0, width - label, first);
    clockPortLabel.setBounds (0, secondTop, label, second);
    clockPortBox.setBounds (label, secondTop, width - label, second);
}
