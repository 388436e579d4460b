/*
 * Fills a rack's call-out panel from values read once at construction and wires each control
 * straight to a callback from the owner. The program box drives the gain slider: choosing a
 * program reads that program's stored gain, and moving the slider writes the gain back for the
 * selected program. The unload and remove buttons call their callback and then dismiss the
 * enclosing call-out box, which owns and deletes the panel. showCallOut puts a panel into such a
 * box.
 */
#include "ui/RackSettingsPanel.h"

#include "base/Utf8Text.h"
#include "engine/EngineLimits.h"
#include "ui/BrennicLookAndFeel.h"
#include "ui/BrennicPalette.h"
#include "ui/BrennicStyle.h"

RackSettingsPanel::RackSettingsPanel (int rackIndex, const MidiPortChoices& midiChoices,
                                      bool slotLoaded, bool unloadEnabled, bool loading, bool canRemove,
                                      std::function<void (int)> midiPortChosen,
                                      std::function<void()> unload,
                                      std::function<void()> remove,
                                      int currentProgram,
                                      std::function<float (int)> presetGain,
                                      std::function<void (int, float)> storePresetGain)
    : rack (rackIndex),
      onMidiPortChosen (std::move (midiPortChosen)),
      onUnload (std::move (unload)),
      onRemove (std::move (remove)),
      getPresetGain (std::move (presetGain)),
      setPresetGain (std::move (storePresetGain))
{
    using namespace BrennicPalette;

    // The title counts racks from 1, so rack index 0 is shown with the number 1.
    titleLabel.setText (brennic::text (u8"Настройка плагина ") + juce::String (rack + 1), juce::dontSendNotification);
    titleLabel.setFont (BrennicStyle::displayFont (20.0f));
    titleLabel.setColour (juce::Label::textColourId, text);
    addAndMakeVisible (titleLabel);

    midiCaption.setText (brennic::text (u8"MIDI-ВХОД"), juce::dontSendNotification);
    midiCaption.setFont (BrennicStyle::dataFont (12.0f, true));
    midiCaption.setColour (juce::Label::textColourId, muted);
    addAndMakeVisible (midiCaption);

    // Items are added by index from the two parallel arrays, so texts must hold at least as many
    // entries as ids.
    for (int i = 0; i < midiChoices.ids.size(); ++i)
        midiPortBox.addItem (midiChoices.texts[i], midiChoices.ids[i]);

    midiPortBox.setTextWhenNothingSelected (brennic::text (u8"MIDI-порт не выбран"));
    // With dontSendNotification the starting selection reaches no callback; an id not among the
    // items leaves the box showing the nothing-selected text.
    midiPortBox.setSelectedId (midiChoices.selectedId, juce::dontSendNotification);
    midiPortBox.onChange = [this]
    {
        // Id 0 means no item is selected, as after a cleared selection, so it is never reported as
        // a port.
        if (const int id = midiPortBox.getSelectedId(); id != 0 && onMidiPortChosen)
            onMidiPortChosen (id);
    };
    addAndMakeVisible (midiPortBox);

    gainCaption.setText (brennic::text (u8"Громкость пресета"), juce::dontSendNotification);
    gainCaption.setFont (BrennicStyle::interfaceFont (14.0f));
    gainCaption.setColour (juce::Label::textColourId, text);
    addAndMakeVisible (gainCaption);

    // Item ids equal the program numbers 1..numPrograms, so the selected id is the program itself.
    for (int program = 1; program <= brennic::numPrograms; ++program)
        programBox.addItem ("PC " + juce::String (program), program);

    // A currentProgram of 0 (none sent) is clamped up to 1, so the panel opens on the first
    // program.
    programBox.setSelectedId (juce::jlimit (1, brennic::numPrograms, currentProgram), juce::dontSendNotification);
    programBox.onChange = [this] { programChosen(); };
    addAndMakeVisible (programBox);

    gainSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    gainSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 30);
    gainSlider.setRange (minimumGainDb, maximumGainDb, 0.1);
    gainSlider.setTextValueSuffix (brennic::text (u8" дБ"));
    // A double-click resets the slider to 0 dB.
    gainSlider.setDoubleClickReturnValue (true, 0.0);
    gainSlider.onValueChange = [this] { gainChanged(); };
    addAndMakeVisible (gainSlider);
    // Run once here so the slider shows the starting program's gain; it sets the value without
    // notification, so opening the panel stores nothing.
    programChosen();

    for (auto* button : { &unloadButton, &removeButton })
        button->setComponentID (BrennicLookAndFeel::utilityButtonId);

    // The caption is chosen once from the state at opening and is not updated while the panel
    // stays open.
    unloadButton.setButtonText (unloadCaption (slotLoaded, loading));
    unloadButton.setEnabled (unloadEnabled);
    unloadButton.onClick = [this]
    {
        // The owner may tear things down in the callback; close only what is still there.
        juce::Component::SafePointer<RackSettingsPanel> panel (this);

        if (onUnload)
            onUnload();

        if (panel != nullptr)
            panel->dismissCallOut();
    };
    addAndMakeVisible (unloadButton);

    removeButton.setButtonText (brennic::text (u8"Убрать плагин"));
    removeButton.onClick = [this]
    {
        // Same guard as the unload button: if onRemove deletes the panel, the SafePointer becomes
        // null and dismissCallOut is skipped.
        juce::Component::SafePointer<RackSettingsPanel> panel (this);

        if (onRemove)
            onRemove();

        if (panel != nullptr)
            panel->dismissCallOut();
    };
    // The remove button is added hidden and shown only when canRemove is set; resized checks its
    // visibility to decide how to split the button row.
    addChildComponent (removeButton);
    removeButton.setVisible (canRemove);
}

RackSettingsPanel::~RackSettingsPanel() = default;

juce::String RackSettingsPanel::unloadCaption (bool slotLoaded, bool loading)
{
    // Loading wins over slotLoaded: while loading, the caption is the loading text whatever
    // slotLoaded says.
    if (loading)
        return brennic::text (u8"Загрузка...");

    return brennic::text (slotLoaded ? u8"Выгрузить VST3" : u8"Повторить загрузку");
}

void RackSettingsPanel::programChosen()
{
    const int program = programBox.getSelectedId();
    // Without a getter, or with no program selected (id 0), the slider shows 0 dB; a non-finite
    // stored gain such as NaN or infinity also shows as 0 dB.
    const float gain = getPresetGain != nullptr && program > 0 ? getPresetGain (program) : 0.0f;
    gainSlider.setValue (std::isfinite (gain) ? gain : 0.0f, juce::dontSendNotification);
}

void RackSettingsPanel::gainChanged()
{
    const int program = programBox.getSelectedId();

    // Nothing is stored while no program is selected or when no setter was given.
    if (program < 1 || setPresetGain == nullptr)
        return;

    // The slider keeps typed values inside its range already; the clamp makes the promise explicit.
    setPresetGain (program, juce::jlimit (minimumGainDb, maximumGainDb, (float) gainSlider.getValue()));
}

void RackSettingsPanel::dismissCallOut()
{
    // Acts only when the panel sits inside a CallOutBox; shown any other way, the buttons leave it
    // open.
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

//==============================================================================
void RackSettingsPanel::paint (juce::Graphics& g)
{
    using namespace BrennicPalette;

    const auto bounds = getLocalBounds().toFloat();
    g.fillAll (background);
    BrennicStyle::drawBrushedMetal (g, bounds, metal.brighter (0.02f), metal.darker (0.12f));
    // The brushed metal covers the full bounds and the raised panel is drawn on top of it, inset
    // by 8 pixels.
    BrennicStyle::drawRaisedPanel (g, bounds.reduced (8.0f), panel, 5.0f);
}

void RackSettingsPanel::resized()
{
    auto area = getLocalBounds().reduced (22, 18);
    const int width = area.getWidth();

    // Every height is cut to the space left.
    auto take = [&area] (int height) { return area.removeFromTop (juce::jmin (height, area.getHeight())); };

    // At 430 x 290 the content area is 386 x 254; the rows and gaps below add up to 226 pixels, so
    // the last 28 pixels stay empty.
    titleLabel.setBounds (take (26));
    take (10);
    midiCaption.setBounds (take (26));
    midiPortBox.setBounds (take (38));
    take (12);
    gainCaption.setBounds (take (22));

    auto programRow = take (38);
    // The program box takes 90 pixels and a 10-pixel gap follows; at width 386 the slider gets the
    // remaining 286.
    programBox.setBounds (programRow.removeFromLeft (juce::jmin (90, width)));
    programRow.removeFromLeft (juce::jmin (10, programRow.getWidth()));
    gainSlider.setBounds (programRow);

    take (14);
    auto buttonRow = take (40);

    if (removeButton.isVisible())
    {
        // With both buttons the row is split into halves around an 8-pixel gap: width 386 gives
        // (386 - 8) / 2 = 189 each; jmax keeps widths under 8 from going negative.
        unloadButton.setBounds (buttonRow.removeFromLeft (juce::jmax (0, (width - 8) / 2)));
        buttonRow.removeFromLeft (juce::jmin (8, buttonRow.getWidth()));
        removeButton.setBounds (buttonRow);
    }
    else
    {
        // Alone, the unload button stays at the left, at most 170 pixels wide, and the hidden
        // remove button gets empty bounds.
        unloadButton.setBounds (buttonRow.removeFromLeft (juce::jmin (170, width)));
        removeButton.setBounds ({});
    }
}

//==============================================================================
juce::CallOutBox& RackSettingsPanel::showCallOut (std::unique_ptr<RackSettingsPanel> panel,
                                                  juce::Component& parent,
                                                  juce::Rectangle<int> pointAt,
                                                  juce::LookAndFeel& lookAndFeel)
{
    panel->setOpaque (true);
    // The size is set before launching so the call-out box fits itself around the panel.
    panel->setSize (panelWidth, panelHeight);
    panel->setLookAndFeel (&lookAndFeel);

    // The box takes ownership of the panel; the returned reference is to that box.
    return juce::CallOutBox::launchAsynchronously (std::move (panel), pointAt, &parent);
}
