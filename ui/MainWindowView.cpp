/*
 * Builds the main window's widgets, places them at the rectangles MainWindowLayout computes, and
 * paints the rack-hardware frame, bands and rack rows behind them. User actions leave through the
 * Callbacks handed to the constructor; each handler first checks that its callback is set. State
 * comes in through the show, enable and select methods, which update widgets without sending
 * notifications, so nothing they set is reported back as a user action. Controls for every
 * possible rack are created up front: showRackCount hides the unused ones, and resized gives them
 * empty bounds.
 */
#include "ui/MainWindowView.h"

#include "base/Utf8Text.h"
#include "ui/BrennicLookAndFeel.h"
#include "ui/BrennicPalette.h"
#include "ui/BrennicStyle.h"

#include <cmath>

namespace
{
    using brennic::text;

    // Draws a sunken field as a rounded rectangle. A black copy 1 pixel lower shows beneath it as
    // a shadow, then comes the field-coloured face, then a faint white outline inset by half a
    // pixel so the 1-pixel stroke stays inside the face.
    void fillShadowedField (juce::Graphics& g, juce::Rectangle<float> area, juce::uint8 shadowAlpha, juce::uint8 outlineAlpha)
    {
        g.setColour (juce::Colours::black.withAlpha (shadowAlpha));
        g.fillRoundedRectangle (area.translated (0.0f, 1.0f), 3.0f);
        g.setColour (BrennicPalette::field);
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (juce::Colours::white.withAlpha (outlineAlpha));
        g.drawRoundedRectangle (area.reduced (0.5f), 3.0f, 1.0f);
    }
}

// The first entry of every rack's MIDI choice list, paired with noMidiPortId in showMidiChoices.
juce::String MainWindowView::noMidiPortText()
{
    return text (u8"Без MIDI-порта");
}

// For example, rack 1, "slotButtons" and slot 0 give "rack1.slotButtons0". With a negative slot,
// no index is appended, which suits the widgets that exist once per rack.
juce::String MainWindowView::stripWidgetName (int rack, const char* member, int slot)
{
    return "rack" + juce::String (rack) + "." + member + (slot >= 0 ? juce::String (slot) : juce::String());
}

MainWindowView::MainWindowView (juce::LookAndFeel& windowLook, juce::Range<double> guitarGainRangeDb, Callbacks callbacksToUse)
    : gainRangeDb (guitarGainRangeDb), callbacks (std::move (callbacksToUse))
{
    using namespace BrennicStyle;
    using BrennicPalette::muted;

    // The view does not own windowLook; the destructor resets the look and feel, so windowLook has
    // to outlive the view.
    setLookAndFeel (&windowLook);
    // paint fills the whole bounds with the background first, so the framework does not need to
    // draw whatever lies behind this component.
    setOpaque (true);

    brandLabel.setText ("Velunor", juce::dontSendNotification);
    brandLabel.setFont (interfaceFont (12.0f));
    brandLabel.setColour (juce::Label::textColourId, muted);

    titleLabel.setText ("Brennic", juce::dontSendNotification);
    titleLabel.setFont (displayFont (37.0f));
    titleLabel.setColour (juce::Label::textColourId, BrennicPalette::text);

    bridgeNameLabel.setText ("Velunor", juce::dontSendNotification);
    bridgeNameLabel.setJustificationType (juce::Justification::centredRight);
    bridgeNameLabel.setFont (interfaceFont (12.5f));
    bridgeNameLabel.setColour (juce::Label::textColourId, BrennicPalette::text);

    bridgeStateLabel.setJustificationType (juce::Justification::centredLeft);
    bridgeStateLabel.setFont (interfaceFont (12.5f));
    bridgeStateLabel.setColour (juce::Label::textColourId, muted);

    pluginHintLabel.setJustificationType (juce::Justification::centredRight);
    pluginHintLabel.setFont (interfaceFont (12.5f, true));
    pluginHintLabel.setColour (juce::Label::textColourId, muted);

    addRackButton.setButtonText (text (u8"Добавить стойку +"));
    addRackButton.setComponentID (BrennicLookAndFeel::utilityButtonId);

    audioSettingsButton.setButtonText (text (u8"Настройки"));
    audioSettingsButton.setComponentID (BrennicLookAndFeel::audioInlineActionId);
    audioSettingsButton.setTitle (text (u8"Настройки аудио и перехода"));
    audioSettingsButton.setDescription (text (u8"Выбрать вход, выход и длительность A/B-перехода"));

    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setFont (interfaceFont (12.5f));

    statusCaptionLabel.setJustificationType (juce::Justification::centredLeft);
    statusCaptionLabel.setFont (interfaceFont (12.5f));
    statusCaptionLabel.setColour (juce::Label::textColourId, BrennicPalette::text);

    guitarLevelLabel.setText (text (u8"УРОВЕНЬ ГИТАРЫ"), juce::dontSendNotification);
    guitarLevelLabel.setColour (juce::Label::textColourId, muted);
    inputLabel.setText (text (u8"ВХОД"), juce::dontSendNotification);
    inputLabel.setColour (juce::Label::textColourId, muted);

    // Adds the header, status and utility widgets. The control-band, tempo and tuner widgets are
    // added further down in separate blocks.
    for (auto* widget : std::initializer_list<juce::Component*> { &brandLabel, &titleLabel, &bridgeNameLabel, &bridgeStateLabel,
                                                                   &pluginHintLabel, &addRackButton, &audioSettingsButton,
                                                                   &statusLabel, &statusCaptionLabel })
        addAndMakeVisible (widget);

    // Controls exist for every possible rack from the start; showRackCount only shows or hides
    // them.
    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& controls = rackControls[(size_t) rack];

        controls.titleLabel.setText (text (u8"СТОЙКА ") + juce::String (rack + 1), juce::dontSendNotification);
        controls.titleLabel.setFont (displayFont (15.0f));
        controls.titleLabel.setJustificationType (juce::Justification::centred);
        controls.titleLabel.setColour (juce::Label::textColourId, muted);

        controls.pluginSelector.setTextWhenNothingSelected (text (u8"Выберите VST3"));
        // rack is captured by value, so each selector reports its own index. getSelectedId gives 0
        // when nothing is selected.
        controls.pluginSelector.onChange = [this, rack]
        {
            if (callbacks.pluginChosen)
                callbacks.pluginChosen (rack, rackControls[(size_t) rack].pluginSelector.getSelectedId());
        };

        controls.settingsButton.setComponentID (BrennicLookAndFeel::rackSettingsIconId);
        controls.settingsButton.setTooltip (text (u8"Настройки стойки"));
        controls.settingsButton.setTitle (text (u8"Настройки стойки"));
        controls.settingsButton.onClick = [this, rack] { if (callbacks.openRackSettings) callbacks.openRackSettings (rack); };

        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        {
            auto& label = controls.slotLabels[(size_t) slot];
            label.setJustificationType (juce::Justification::centredLeft);
            label.setFont (dataFont (13.0f, true));
            label.setColour (juce::Label::textColourId, muted);

            auto& button = controls.slotButtons[(size_t) slot];
            button.setButtonText (text (u8"Открыть"));
            button.setComponentID (BrennicLookAndFeel::slotActionId);
            // Each slot button gets an accessible title naming its slot, A for index 0 and B
            // otherwise.
            button.setTitle (text (u8"Открыть редактор слота ") + (slot == 0 ? "A" : "B"));
            // Slot buttons start disabled; showRack or enableSlotButton turns them on once the
            // slot has a plug-in.
            button.setEnabled (false);
            button.onClick = [this, rack, slot] { if (callbacks.openEditor) callbacks.openEditor (rack, slot); };
        }

        addAndMakeVisible (controls.titleLabel);
        addAndMakeVisible (controls.pluginSelector);
        addAndMakeVisible (controls.settingsButton);

        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        {
            addAndMakeVisible (controls.slotLabels[(size_t) slot]);
            addAndMakeVisible (controls.slotButtons[(size_t) slot]);
        }
    }

    addAndMakeVisible (guitarLevelLabel);
    addAndMakeVisible (guitarGainSlider);
    addAndMakeVisible (inputLabel);
    addAndMakeVisible (inputModeBox);
    buildTempoControls();

    tunerButton.setButtonText (text (u8"Тюнер"));
    tunerButton.setComponentID (BrennicLookAndFeel::utilityButtonId);
    tunerButton.setTooltip (text (u8"Тюнер: выход стоек приглушён, пока он включён"));
    // The button's lit state follows showTuner rather than clicks, so it only reflects whether the
    // tuner actually turned on.
    tunerButton.setClickingTogglesState (false);
    tunerButton.onClick = [this] { if (callbacks.toggleTuner) callbacks.toggleTuner(); };
    panicButton.setButtonText (text (u8"Тишина"));
    panicButton.setComponentID (BrennicLookAndFeel::utilityButtonId);
    panicButton.setTooltip (text (u8"Заглушить всё сразу, хвосты задержки и реверберации тоже (Esc)"));
    panicButton.onClick = [this] { if (callbacks.panic) callbacks.panic(); };
    rigHealthLabel.setJustificationType (juce::Justification::centredRight);
    rigHealthLabel.setFont (interfaceFont (12.5f));
    rigHealthLabel.setColour (juce::Label::textColourId, muted);
    addAndMakeVisible (tunerButton);
    addAndMakeVisible (panicButton);
    addAndMakeVisible (rigHealthLabel);
    // The tuner view is added hidden; showTuner shows it and brings it to the front over the
    // racks.
    addChildComponent (tunerView);
    tunerView.onReferenceChanged = [this] (double hz) { if (callbacks.tunerReferenceChanged) callbacks.tunerReferenceChanged (hz); };

    addRackButton.onClick = [this] { if (callbacks.addRack) callbacks.addRack(); };
    audioSettingsButton.onClick = [this] { if (callbacks.openSettings) callbacks.openSettings(); };

    inputModeBox.addItem (text (u8"Левый / вход 1"), 1);
    inputModeBox.addItem (text (u8"Правый / вход 2"), 2);
    inputModeBox.addItem (text (u8"Левый + правый"), 3);
    inputModeBox.setSelectedId (1, juce::dontSendNotification);
    inputModeBox.onChange = [this]
    {
        // Item ids 1 to 3 become modes 0 to 2. An id of 0, meaning no item is selected, is raised
        // to 1 and so reports mode 0.
        const auto mode = juce::jlimit (0, 2, juce::jmax (1, inputModeBox.getSelectedId()) - 1);

        if (callbacks.inputModeChosen)
            callbacks.inputModeChosen (mode, inputModeBox.getText());
    };

    // Configured after it was added, so its text box takes the look and feel's colours.
    guitarGainSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    // The range is in decibels with a step of 0.1 dB, taken from the range passed to the
    // constructor.
    guitarGainSlider.setRange (gainRangeDb.getStart(), gainRangeDb.getEnd(), 0.1);
    guitarGainSlider.setValue (0.0, juce::dontSendNotification);
    guitarGainSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 30);
    guitarGainSlider.setTextValueSuffix (text (u8" дБ"));
    guitarGainSlider.onValueChange = [this]
    {
        const auto value = guitarGainSlider.getValue();
        // A non-finite value becomes 0 dB; any other value is clipped into gainRangeDb before it
        // is reported.
        const auto db = std::isfinite (value) ? gainRangeDb.clipValue (value) : 0.0;

        if (callbacks.guitarGainChanged)
            callbacks.guitarGainChanged (db);
    };
    // Reports once per finished drag, separately from the stream of value changes during the drag.
    guitarGainSlider.onDragEnd = [this] { if (callbacks.guitarGainSettled) callbacks.guitarGainSettled(); };

    // Runs last, after every widget named in it has been created.
    nameWidgets();
}

// Called from the constructor. It configures and adds the tempo caption, the editable field, the
// tap button and the status-band tempo label, then fills the field and label from shownTempo.
void MainWindowView::buildTempoControls()
{
    using BrennicPalette::muted;

    tempoLabel.setText (text (u8"ТЕМП"), juce::dontSendNotification);
    tempoLabel.setColour (juce::Label::textColourId, muted);

    // A field the performer types a tempo into; whatever is not a number puts the tempo back.
    tempoField.setEditable (true, true, false);
    tempoField.setFont (BrennicStyle::dataFont (15.0f, true));
    tempoField.setJustificationType (juce::Justification::centred);
    tempoField.setColour (juce::Label::backgroundColourId, BrennicPalette::field);
    tempoField.setColour (juce::Label::textColourId, BrennicPalette::text);
    tempoField.setColour (juce::Label::outlineColourId, BrennicPalette::outline);
    tempoField.setTitle (text (u8"Темп, BPM"));
    tempoField.onTextChange = [this]
    {
        // Trims the text and accepts a comma as the decimal point, so "120,5" is reported as
        // 120.5. Empty text, text with other characters, zero, or an unset callback restores the
        // last shown tempo instead.
        const auto typed = tempoField.getText().trim().replaceCharacter (',', '.');

        if (typed.containsOnly ("0123456789.") && typed.getDoubleValue() > 0.0 && callbacks.tempoEntered)
            callbacks.tempoEntered (typed.getDoubleValue());
        else
            showTempo (shownTempo, false);
    };

    tapButton.setButtonText (text (u8"ТАП"));
    tapButton.setComponentID (BrennicLookAndFeel::utilityButtonId);
    tapButton.setTitle (text (u8"Тап-темп"));
    tapButton.setTooltip (text (u8"Нажимайте в такт: темп — среднее последних нажатий"));
    // Shown while the button's toggle state is on, which showTempo sets from beatLit.
    tapButton.setColour (juce::TextButton::buttonOnColourId, BrennicPalette::amber);
    tapButton.onClick = [this]
    {
        if (callbacks.tapPressed)
            callbacks.tapPressed();
    };

    statusTempoLabel.setJustificationType (juce::Justification::centredRight);
    statusTempoLabel.setFont (BrennicStyle::interfaceFont (12.5f, true));
    statusTempoLabel.setColour (juce::Label::textColourId, BrennicPalette::text);

    for (auto* widget : std::initializer_list<juce::Component*> { &tempoLabel, &tempoField, &tapButton, &statusTempoLabel })
        addAndMakeVisible (widget);

    // Fills the field and the status label from shownTempo's starting value, so neither starts out
    // blank.
    showTempo (shownTempo, false);
}

// Remembers bpm so a rejected entry can revert to it, and formats it with one decimal place, so
// 120 shows as "120.0". The field is not overwritten while the performer is typing in it. beatLit
// lights the tap button for the beat.
void MainWindowView::showTempo (double bpm, bool beatLit)
{
    shownTempo = bpm;
    const auto shown = juce::String (bpm, 1);

    if (! tempoField.isBeingEdited())
        tempoField.setText (shown, juce::dontSendNotification);

    statusTempoLabel.setText (text (u8"Темп ") + shown + " BPM", juce::dontSendNotification);
    tapButton.setToggleState (beatLit, juce::dontSendNotification);
}

MainWindowView::~MainWindowView()
{
    // Detaches the look and feel before the widgets are destroyed, so none of them keeps a
    // reference to it.
    setLookAndFeel (nullptr);
}

// Gives each widget a fixed name so it can be found by name. Top-level widgets take their member
// names, and per-rack widgets take names built by stripWidgetName.
void MainWindowView::nameWidgets()
{
    const std::pair<juce::Component*, const char*> widgets[] = {
        { &brandLabel, "brandLabel" }, { &titleLabel, "titleLabel" }, { &bridgeNameLabel, "bridgeNameLabel" },
        { &bridgeStateLabel, "bridgeStateLabel" }, { &pluginHintLabel, "pluginHintLabel" },
        { &addRackButton, "addRackButton" }, { &audioSettingsButton, "audioSettingsButton" },
        { &statusLabel, "statusLabel" }, { &statusCaptionLabel, "statusCaptionLabel" },
        { &guitarLevelLabel, "guitarLevelLabel" }, { &guitarGainSlider, "guitarGainSlider" },
        { &inputLabel, "inputLabel" }, { &inputModeBox, "inputModeBox" },
        { &tunerButton, "tunerButton" }, { &panicButton, "panicButton" }, { &rigHealthLabel, "rigHealthLabel" },
        { &tunerView, "tunerView" }, { &tempoLabel, "tempoLabel" }, { &tempoField, "tempoField" },
        { &statusTempoLabel, "statusTempoLabel" }, { &tapButton, "tapButton" },
    };

    for (const auto& [widget, name] : widgets)
        widget->setName (name);

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& controls = rackControls[(size_t) rack];
        controls.titleLabel.setName (stripWidgetName (rack, "titleLabel"));
        controls.pluginSelector.setName (stripWidgetName (rack, "pluginSelector"));
        controls.settingsButton.setName (stripWidgetName (rack, "settingsButton"));

        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        {
            controls.slotLabels[(size_t) slot].setName (stripWidgetName (rack, "slotLabels", slot));
            controls.slotButtons[(size_t) slot].setName (stripWidgetName (rack, "slotButtons", slot));
        }
    }
}

//==============================================================================
void MainWindowView::resized()
{
    // The caption text is passed in because the caption column's width depends on whether it
    // starts with "MIDI:".
    layout = MainWindowLayout::compute (getWidth(), getHeight(), shownRackCount, statusCaptionLabel.getText());

    brandLabel.setBounds (layout.brandLabel);
    titleLabel.setBounds (layout.titleLabel);
    guitarLevelLabel.setBounds (layout.guitarLevelLabel);
    guitarGainSlider.setBounds (layout.guitarGainSlider);
    inputLabel.setBounds (layout.inputLabel);
    inputModeBox.setBounds (layout.inputModeBox);
    audioSettingsButton.setBounds (layout.audioSettingsButton);
    tempoLabel.setBounds (layout.tempoLabel);
    tempoField.setBounds (layout.tempoField);
    tapButton.setBounds (layout.tapButton);
    statusTempoLabel.setBounds (layout.statusTempoLabel);
    statusCaptionLabel.setBounds (layout.statusCaptionLabel);
    statusLabel.setBounds (layout.statusLabel);
    pluginHintLabel.setBounds (layout.pluginHintLabel);
    bridgeNameLabel.setBounds (layout.bridgeNameLabel);
    bridgeStateLabel.setBounds (layout.bridgeStateLabel);
    addRackButton.setBounds (layout.addRackButton);
    tunerButton.setBounds (layout.tunerButton);
    panicButton.setBounds (layout.panicButton);
    rigHealthLabel.setBounds (layout.rigHealthLabel);
    tunerView.setBounds (layout.tunerView);

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& controls = rackControls[(size_t) rack];
        // Racks beyond the shown count have no row in the layout and get empty bounds.
        const auto* row = rack < (int) layout.racks.size() ? &layout.racks[(size_t) rack] : nullptr;

        controls.titleLabel.setBounds (row != nullptr ? row->titleLabel : juce::Rectangle<int>());
        controls.pluginSelector.setBounds (row != nullptr ? row->pluginSelector : juce::Rectangle<int>());
        controls.settingsButton.setBounds (row != nullptr ? row->settingsButton : juce::Rectangle<int>());

        for (size_t slot = 0; slot < (size_t) brennic::slotsPerRack; ++slot)
        {
            controls.slotLabels[slot].setBounds (row != nullptr ? row->slotLabels[slot] : juce::Rectangle<int>());
            controls.slotButtons[slot].setBounds (row != nullptr ? row->slotButtons[slot] : juce::Rectangle<int>());
        }
    }

    // paint draws at the stored layout rectangles, so it has to run again after they change.
    repaint();
}

void MainWindowView::paint (juce::Graphics& g)
{
    using namespace BrennicPalette;
    using BrennicStyle::drawBrushedMetal;

    const auto width = (float) getWidth(), height = (float) getHeight();
    g.fillAll (background);

    // Frame.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 199));
    // A black shadow 3 pixels lower than the metal face it sits behind.
    g.fillRoundedRectangle ({ 4.0f, 7.0f, width - 8.0f, height - 8.0f }, 6.0f);
    drawBrushedMetal (g, { 4.0f, 4.0f, width - 8.0f, height - 8.0f }, metal.brighter (0.035f), metal.darker (0.13f));

    // Each rail band is at most 9 pixels high and never taller than the face. The bottom band
    // takes only what the top band leaves, so the two never overlap: with a height of 12 the face
    // is 4 high, the top band 4 and the bottom band 0.
    const auto topBand = juce::jmin (9.0f, height - 8.0f);
    drawBrushedMetal (g, { 4.0f, 4.0f, width - 8.0f, juce::jmax (0.0f, topBand) }, rail.brighter (0.08f), rail.darker (0.14f));
    const auto bottomBand = juce::jmin (9.0f, juce::jmax (0.0f, height - 8.0f - topBand));
    drawBrushedMetal (g, { 4.0f, height - 4.0f - bottomBand, width - 8.0f, bottomBand }, rail.brighter (0.04f), rail.darker (0.18f));

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 163));
    // Dark lines along the top band's lower edge and the bottom band's upper edge separate them
    // from the face.
    g.fillRect (4.0f, 4.0f + topBand - 1.0f, width - 8.0f, 1.0f);
    g.fillRect (4.0f, height - 4.0f - bottomBand, width - 8.0f, 1.0f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 56));
    g.drawRoundedRectangle (layout.frame.toFloat().reduced (0.5f), 4.0f, 1.0f);

    // Painted only when compute produced a header area, which requires a non-empty controls band.
    if (! layout.headerArea.isEmpty())
    {
        const auto header = layout.headerArea.toFloat();
        drawBrushedMetal (g, header, juce::Colour (0xff2e3033), juce::Colour (0xff1d1f22));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 19));
        g.fillRect (header.getX() + 2.0f, header.getY(), header.getWidth() - 4.0f, 1.0f);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 153));
        g.fillRect (header.getX(), header.getBottom() - 1.0f, header.getWidth(), 1.0f);
    }

    // Painted only when compute found more than 4 pixels of room below the last rack.
    if (! layout.belowRacksArea.isEmpty())
    {
        const auto below = layout.belowRacksArea.toFloat();
        drawBrushedMetal (g, below, juce::Colour (0xff2a2c2f), juce::Colour (0xff1a1c1e));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 15));
        g.fillRect (below.getX(), below.getY(), below.getWidth(), 1.0f);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 133));
        g.fillRect (below.getX(), below.getBottom() - 1.0f, below.getWidth(), 1.0f);
    }

    for (const auto& railArea : { layout.leftRail, layout.rightRail })
    {
        const auto area = railArea.toFloat();
        drawBrushedMetal (g, area, metal.brighter (0.07f), metal.darker (0.08f));
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 87));
        // The inner edge is the side facing the content: the right edge of the left rail and the
        // left edge of the right rail.
        const auto innerX = railArea == layout.leftRail ? area.getRight() - 1.0f : area.getX();
        g.fillRect (innerX, area.getY(), 1.0f, area.getHeight());
        // One screw 15 pixels from each end of the rail, centred across its width.
        BrennicStyle::drawRackScrew (g, { area.getCentreX(), area.getY() + 15.0f });
        BrennicStyle::drawRackScrew (g, { area.getCentreX(), area.getBottom() - 15.0f });
    }

    // Controls band and status band.
    if (! layout.controlsBand.isEmpty())
        BrennicStyle::drawRaisedPanel (g, layout.controlsBand.toFloat(), module, 3.0f);

    // Drawn like fillShadowedField but with its own shadow and outline strengths.
    if (! layout.statusBand.isEmpty())
    {
        const auto band = layout.statusBand.toFloat();
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 107));
        g.fillRoundedRectangle (band.translated (0.0f, 1.0f), 3.0f);
        g.setColour (field);
        g.fillRoundedRectangle (band, 3.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 14));
        g.drawRoundedRectangle (band.reduced (0.5f), 3.0f, 1.0f);
    }

    // Column headers.
    g.setFont (BrennicStyle::interfaceFont (12.0f, true));
    // Only the plug-in and slot columns get a header; the title and settings columns stay blank.
    g.setColour (muted.withAlpha ((juce::uint8) 209));
    g.drawText ("VST3", layout.columnHeaders.plugin, juce::Justification::centredLeft, true);
    g.drawText (::text (u8"СЛОТ A"), layout.columnHeaders.slotA, juce::Justification::centred, true);
    g.drawText (::text (u8"СЛОТ B"), layout.columnHeaders.slotB, juce::Justification::centred, true);

    // Rack rows and their slot areas.
    const auto& texture = BrennicStyle::powderCoatTexture();

    // Each existing rack is painted as a panel face, an optional grain overlay, a groove between
    // its slots and its two slot fields.
    for (const auto& row : layout.racks)
    {
        const auto area = row.row.toFloat();
        g.setColour (panel);
        g.fillRoundedRectangle (area, 4.0f);

        // The grain is drawn only when the embedded texture decoded. It is clipped to the row and
        // laid at the same 0.13 opacity drawBrushedMetal uses.
        if (texture.isValid())
        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (row.row);
            g.setTiledImageFill (texture, 0, 0, 0.13f);
            g.fillRoundedRectangle (area, 4.0f);
        }

        // Midway between slot A's right edge and slot B's left edge: for 500 and 510 the groove
        // sits at 505. A dark line with a light one beside it reads as a groove.
        const auto dividerX = (float) (row.slotAreas[0].getRight() + row.slotAreas[1].getX()) / 2.0f;
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 117));
        g.fillRect (dividerX, area.getY() + 11.0f, 1.0f, juce::jmax (0.0f, area.getHeight() - 22.0f));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 14));
        g.fillRect (dividerX + 1.0f, area.getY() + 11.0f, 1.0f, juce::jmax (0.0f, area.getHeight() - 22.0f));

        // Empty slot areas, which occur when the window is too narrow or low, are skipped.
        for (const auto& slotArea : row.slotAreas)
            if (! slotArea.isEmpty())
                fillShadowedField (g, slotArea.toFloat(), 89, 11);
    }
}

//==============================================================================
void MainWindowView::showRackCount (int rackCount)
{
    // Stored for resized to pass to compute, which clamps it to 1..numRacks. The add button
    // disappears once every rack exists.
    shownRackCount = rackCount;
    addRackButton.setVisible (rackCount < brennic::numRacks);

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& controls = rackControls[(size_t) rack];
        const bool exists = rack < rackCount;

        controls.titleLabel.setVisible (exists);
        controls.pluginSelector.setVisible (exists);
        controls.settingsButton.setVisible (exists);

        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        {
            controls.slotLabels[(size_t) slot].setVisible (exists);
            controls.slotButtons[(size_t) slot].setVisible (exists);
        }
    }

    // Lays the window out again right away, so newly shown rack rows get their places.
    resized();
}

void MainWindowView::showRack (int rack, const RackState& state)
{
    // Indexes outside the rack range are ignored here, as in every per-rack method below.
    if (! brennic::isRack (rack))
        return;

    using BrennicPalette::amber;
    using BrennicPalette::muted;

    auto& controls = rackControls[(size_t) rack];

    for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
    {
        const auto& shown = state.slots[(size_t) slot];
        juce::String line;

        // The first true state wins, in this order: empty, active, tailing, ready.
        if (! shown.loaded)
            line = text (u8"ПУСТО");
        else if (shown.active)
            line = text (u8"АКТИВЕН");
        else if (shown.tailing)
            line = text (u8"ХВОСТ");
        else
            line = text (u8"ГОТОВ");

        // A program above 0 is appended after two spaces, e.g. "АКТИВЕН  PC 5".
        if (shown.program > 0)
            line << "  PC " << shown.program;

        auto& label = controls.slotLabels[(size_t) slot];
        label.setText (line, juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, shown.active ? amber : muted);

        // Opening the editor is possible only while the slot holds a plug-in.
        controls.slotButtons[(size_t) slot].setEnabled (shown.loaded);
    }

    controls.titleLabel.setColour (juce::Label::textColourId, state.active ? amber : muted);

    // Stored, not shown here. Loading is allowed when nothing is loading and either both slots are
    // loaded or a plug-in has been chosen.
    controls.loadEnabled = ! state.loading && (state.bothLoaded || state.pluginChosen);
    // The plug-in choice is locked while loading and once both slots are loaded.
    controls.pluginSelector.setEnabled (! state.loading && ! state.bothLoaded);
}

void MainWindowView::showStatus (const StatusState& state, bool statusLineChanged)
{
    // A status-line update changes only the caption and message and returns. Any other call
    // updates only the bridge state and the hint.
    if (statusLineChanged)
    {
        statusCaptionLabel.setText (state.caption, juce::dontSendNotification);
        statusLabel.setText (state.message, juce::dontSendNotification);
        statusLabel.setColour (juce::Label::textColourId, state.messageColour);

        // The caption column is narrower for "MIDI:".
        if (layout.statusBand.getWidth() > 0 && layout.statusBand.getHeight() > 0)
            resized();

        // Only the status band needs repainting for a new status line.
        repaint (layout.statusBand);
        return;
    }

    bridgeStateLabel.setText (state.bridgeText, juce::dontSendNotification);
    bridgeStateLabel.setColour (juce::Label::textColourId, state.bridgeColour);
    pluginHintLabel.setText (state.hint, juce::dontSendNotification);
    pluginHintLabel.setColour (juce::Label::textColourId, state.hintColour);
}

void MainWindowView::showRigHealth (const juce::String& healthText, juce::Colour colour)
{
    rigHealthLabel.setText (healthText, juce::dontSendNotification);
    rigHealthLabel.setColour (juce::Label::textColourId, colour);
}

void MainWindowView::showTuner (bool on)
{
    tunerButton.setToggleState (on, juce::dontSendNotification);
    tunerView.setVisible (on);

    // Brings the tuner over the rack rows without taking keyboard focus.
    if (on)
        tunerView.toFront (false);
}

void MainWindowView::showGuitarInput (double gainDb, int inputMode)
{
    guitarGainSlider.setValue (gainDb, juce::dontSendNotification);
    // Modes 0 to 2 map back to item ids 1 to 3, as in inputModeBox.onChange.
    inputModeBox.setSelectedId (inputMode + 1, juce::dontSendNotification);
}

//==============================================================================
void MainWindowView::showPluginChoices (int rack, const juce::StringArray& itemTexts, int selectedId)
{
    if (! brennic::isRack (rack))
        return;

    auto& selector = rackControls[(size_t) rack].pluginSelector;
    selector.clear (juce::dontSendNotification);

    // Item ids are positions counted from 1, so a selectedId of 0 leaves nothing selected.
    for (int k = 0; k < itemTexts.size(); ++k)
        selector.addItem (itemTexts[k], k + 1);

    selector.setSelectedId (selectedId, juce::dontSendNotification);
}

void MainWindowView::showSelectedPlugin (int rack, int selectedId)
{
    if (brennic::isRack (rack))
        rackControls[(size_t) rack].pluginSelector.setSelectedId (selectedId, juce::dontSendNotification);
}

// Builds the rack's MIDI list with the no-port entry first and stores it in midiChoices, since
// this window has no MIDI selector of its own.
void MainWindowView::showMidiChoices (int rack, const juce::StringArray& inputNames, int selectedId)
{
    if (! brennic::isRack (rack))
        return;

    MidiPortChoices choices;
    choices.texts.add (noMidiPortText());
    choices.ids.add (noMidiPortId);

    for (int k = 0; k < inputNames.size(); ++k)
    {
        // Empty names are skipped, but each id stays tied to the name's index, so names "A", "",
        // "C" get firstMidiPortId and firstMidiPortId + 2.
        if (inputNames[k].isNotEmpty())
        {
            choices.texts.add (inputNames[k]);
            choices.ids.add (k + firstMidiPortId);
        }
    }

    choices.selectedId = selectedId;
    rackControls[(size_t) rack].midiChoices = std::move (choices);
}

void MainWindowView::showSelectedMidiPort (int rack, int selectedId)
{
    // Only the stored choice changes; the list stays as built.
    if (brennic::isRack (rack))
        rackControls[(size_t) rack].midiChoices.selectedId = selectedId;
}

void MainWindowView::enableLoad (int rack, bool enabled)
{
    // Stored alongside the rack's other settings rather than applied to a widget here.
    if (brennic::isRack (rack))
        rackControls[(size_t) rack].loadEnabled = enabled;
}

juce::Rectangle<int> MainWindowView::getRackSettingsArea (int rack) const
{
    // The gear button's bounds in this view's coordinates, or an empty rectangle for an invalid or
    // hidden rack.
    return brennic::isRack (rack) && rack < shownRackCount ? rackControls[(size_t) rack].settingsButton.getBounds()
                                                           : juce::Rectangle<int>();
}

void MainWindowView::enablePluginChoice (int rack, bool enabled)
{
    if (brennic::isRack (rack))
        rackControls[(size_t) rack].pluginSelector.setEnabled (enabled);
}

void MainWindowView::enableSlotButton (int rack, int slot, bool enabled)
{
    // isSlot checks the rack and slot together before either index is used.
    if (brennic::isSlot (rack, slot))
        rackControls[(size_t) rack].slotButtons[(size_t) slot].setEnabled (enabled);
}
