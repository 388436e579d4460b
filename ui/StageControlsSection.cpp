/*
 * Builds the settings section for the two stage pedals: a heading and two rows, each a label
 * beside a combo box offering "Нет" and the 128 control change numbers. The constructor fills both
 * boxes the same way and shows the given controllers without reporting them. It then wires
 * onChange so each later choice is reported as a controller number through itemIdFor and
 * controllerFor: item 1 is -1, and CC k is item k + 2. resized() stacks the heading above the two
 * rows.
 */
#include "ui/StageControlsSection.h"

#include "base/Utf8Text.h"
#include "ui/BrennicPalette.h"

StageControlsSection::StageControlsSection (int panicController, int tunerController,
                                            std::function<void (int)> onPanicChosen,
                                            std::function<void (int)> onTunerChosen, int width)
{
    using brennic::text;
    setComponentID ("stageControls");

    heading.setText (text (u8"Педали сцены (MIDI CC на порту любой стойки)"), juce::dontSendNotification);
    heading.setFont (juce::Font (15.0f, juce::Font::bold));
    heading.setColour (juce::Label::textColourId, BrennicPalette::text);
    panicLabel.setText (text (u8"Тишина"), juce::dontSendNotification);
    tunerLabel.setText (text (u8"Тюнер вкл./выкл."), juce::dontSendNotification);

    for (auto* box : { &panicBox, &tunerBox })
    {
        box->addItem (text (u8"Нет"), 1);

        for (int controller = 0; controller < 128; ++controller)
            box->addItem ("CC " + juce::String (controller), itemIdFor (controller));
    }

    // A controller outside 0..127, such as -1, lands on item 1 ("Нет"); dontSendNotification keeps
    // these starting values from being reported back.
    panicBox.setSelectedId (itemIdFor (panicController), juce::dontSendNotification);
    tunerBox.setSelectedId (itemIdFor (tunerController), juce::dontSendNotification);
    // The callback is moved into the lambda and skipped when empty. Choosing "CC 7" (item 9)
    // reports 7, and "Нет" reports -1.
    panicBox.onChange = [this, report = std::move (onPanicChosen)] { if (report) report (controllerFor (panicBox.getSelectedId())); };
    tunerBox.onChange = [this, report = std::move (onTunerChosen)] { if (report) report (controllerFor (tunerBox.getSelectedId())); };

    for (auto* child : std::initializer_list<juce::Component*> { &heading, &panicLabel, &tunerLabel, &panicBox, &tunerBox })
        addAndMakeVisible (child);

    setSize (width, headingHeight + 2 * rowHeight);
}

void StageControlsSection::resized()
{
    auto area = getLocalBounds();
    heading.setBounds (area.removeFromTop (headingHeight));
    const int labelWidth = juce::jmin (300, area.getWidth() / 2);

    for (auto [label, box] : { std::pair { &panicLabel, &panicBox }, std::pair { &tunerLabel, &tunerBox } })
    {
        auto row = area.removeFromTop (rowHeight);
        label->setBounds (row.removeFromLeft (labelWidth));
        // The box is at most 36 pixels tall, centred vertically in its 40-pixel row, and 200 wide
        // at the left of the space after the label; at width 500 the label takes 250.
        box->setBounds (row.withSizeKeepingCentre (row.getWidth(), juce::jmin (36, row.getHeight())).removeFromLeft (200));
    }
}
