/*
 * Builds, lays out and paints the main window, and opens its settings dialogs. buildWidgets
 * configures and wires every widget once, including a full set of rack controls for each of
 * brennic::numRacks racks, whether or not those racks exist yet. resized places the widgets from a
 * MainWindowLayout computed from the window size, the rack count and the status caption; paint
 * draws the rack-style frame behind them from the same stored layout. updateSlotLabels and
 * updateDiagnosticsVisibility copy the engine's atomics and the rack state into label texts and
 * enabled and visible flags. The settings dialogs' callbacks reach this component through self and
 * do nothing once it is gone.
 */
#include "resources/Utf8Text.h"
#include "engine/EngineLimits.h"
#include "host/MainComponent.h"

#include "host/StatusLine.h"
#include "ui/BrennicPalette.h"
#include "ui/BrennicSettingsPanel.h"
#include "ui/BrennicStyle.h"
#include "ui/BrennicTranslations.h"
#include "ui/RackSettingsPanel.h"

namespace
{
    using brennic::text;

    // Draws a sunken field: a black shadow shifted 1 px down, the field colour over it, then a 1
    // px white outline inset by half a pixel so the stroke stays inside the area. paint passes
    // alphas 89 and 11 for the slot areas.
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

//==============================================================================
void MainComponent::buildWidgets()
{
    using namespace BrennicStyle;

    tooltipWindow.setName ("tooltip");
    tooltipWindow.setAlwaysOnTop (true);

    // Before any dialog of the framework is built: its texts are looked up in this table.
    BrennicTranslations::install();
    // Both the component itself and the framework's default use the same look and feel object.
    setLookAndFeel (&lookAndFeel);
    // Also the look of every window the framework makes on its own (message boxes, the generic
    // parameter editor's rows, built before they are in a window with this look).
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    // paint fills the whole area with the background first, so declaring the component opaque
    // holds.
    setOpaque (true);

    brandLabel.setText ("Velunor", juce::dontSendNotification);
    brandLabel.setFont (interfaceFont (12.0f));
    brandLabel.setColour (juce::Label::textColourId, mutedColour());

    titleLabel.setText ("Brennic", juce::dontSendNotification);
    titleLabel.setFont (displayFont (37.0f));
    titleLabel.setColour (juce::Label::textColourId, textColour());

    bridgeNameLabel.setText ("Velunor", juce::dontSendNotification);
    bridgeNameLabel.setJustificationType (juce::Justification::centredRight);
    bridgeNameLabel.setFont (interfaceFont (12.5f));
    bridgeNameLabel.setColour (juce::Label::textColourId, textColour());

    bridgeStateLabel.setJustificationType (juce::Justification::centredLeft);
    bridgeStateLabel.setFont (interfaceFont (12.5f));
    bridgeStateLabel.setColour (juce::Label::textColourId, mutedColour());

    pluginHintLabel.setJustificationType (juce::Justification::centredRight);
    pluginHintLabel.setFont (interfaceFont (12.5f, true));
    pluginHintLabel.setColour (juce::Label::textColourId, mutedColour());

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
    statusCaptionLabel.setColour (juce::Label::textColourId, textColour());

    guitarLevelLabel.setText (text (u8"УРОВЕНЬ ГИТАРЫ"), juce::dontSendNotification);
    guitarLevelLabel.setColour (juce::Label::textColourId, mutedColour());
    inputLabel.setText (text (u8"ВХОД"), juce::dontSendNotification);
    inputLabel.setColour (juce::Label::textColourId, mutedColour());

    // setStatus lays the window out again only when the status band already has a non-zero width
    // and height; before that it just sets the label texts.
    setStatus (text (u8"Запуск Brennic..."), mutedColour());

    // Only these shared widgets are added here; the guitar level and input controls are added
    // after the per-rack loop.
    for (auto* widget : std::initializer_list<juce::Component*> { &brandLabel, &titleLabel, &bridgeNameLabel, &bridgeStateLabel,
                                                                   &pluginHintLabel, &addRackButton, &audioSettingsButton,
                                                                   &statusLabel, &statusCaptionLabel })
        addAndMakeVisible (widget);

    // Controls are built for every possible rack; updateDiagnosticsVisibility later hides those at
    // or beyond the current rack count.
    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& controls = rackControls[(size_t) rack];

        // Titles count from one: rack 0 is shown as "СТОЙКА 1".
        controls.titleLabel.setText (text (u8"СТОЙКА ") + juce::String (rack + 1), juce::dontSendNotification);
        controls.titleLabel.setFont (displayFont (15.0f));
        controls.titleLabel.setJustificationType (juce::Justification::centred);
        controls.titleLabel.setColour (juce::Label::textColourId, mutedColour());

        controls.pluginSelector.setTextWhenNothingSelected (text (u8"Выберите VST3"));
        // Each lambda captures rack by value, so every control calls back with its own rack's
        // index.
        controls.pluginSelector.onChange = [this, rack] { pluginSelectionChanged (rack); };

        controls.midiSelector.setTextWhenNothingSelected (text (u8"MIDI-порт не выбран"));
        controls.midiSelector.onChange = [this, rack] { midiSelectionChanged (rack); };

        controls.loadButton.setButtonText (text (u8"Загрузить"));
        controls.loadButton.setComponentID (BrennicLookAndFeel::utilityButtonId);
        controls.loadButton.onClick = [this, rack] { loadOrUnloadRack (rack); };

        controls.removeButton.setButtonText (text (u8"Убрать"));
        controls.removeButton.setComponentID (BrennicLookAndFeel::utilityButtonId);
        controls.removeButton.onClick = [this, rack] { removeRack (rack); };

        controls.settingsButton.setComponentID (BrennicLookAndFeel::rackSettingsIconId);
        controls.settingsButton.setTooltip (text (u8"Настройки стойки"));
        controls.settingsButton.setTitle (text (u8"Настройки стойки"));
        controls.settingsButton.onClick = [this, rack] { openRackSettings (rack); };

        // Slot 0 is A and slot 1 is B, matching the titles set on the buttons below.
        for (int slot = 0; slot < 2; ++slot)
        {
            auto& label = controls.slotLabels[(size_t) slot];
            label.setJustificationType (juce::Justification::centredLeft);
            label.setFont (dataFont (13.0f, true));
            label.setColour (juce::Label::textColourId, mutedColour());

            auto& button = controls.slotButtons[(size_t) slot];
            button.setButtonText (text (u8"Открыть"));
            button.setComponentID (BrennicLookAndFeel::slotActionId);
            button.setTitle (text (u8"Открыть редактор слота ") + (slot == 0 ? "A" : "B"));
            // Starts disabled; updateSlotLabels enables the button once its slot is loaded.
            button.setEnabled (false);
            button.onClick = [this, rack, slot] { openPluginEditor (rack, slot); };
        }

        addAndMakeVisible (controls.titleLabel);
        addAndMakeVisible (controls.pluginSelector);
        // Added but not made visible: updateDiagnosticsVisibility keeps these hidden, and the rack
        // settings panel works them instead (it is handed the MIDI selector and clicks the load
        // button through triggerClick).
        addChildComponent (controls.midiSelector);
        addChildComponent (controls.loadButton);
        addChildComponent (controls.removeButton);
        addAndMakeVisible (controls.settingsButton);

        for (int slot = 0; slot < 2; ++slot)
        {
            addAndMakeVisible (controls.slotLabels[(size_t) slot]);
            addAndMakeVisible (controls.slotButtons[(size_t) slot]);
        }
    }

    addAndMakeVisible (guitarLevelLabel);
    addAndMakeVisible (guitarGainSlider);
    addAndMakeVisible (inputLabel);
    addAndMakeVisible (inputModeBox);

    addRackButton.onClick = [this] { addRack(); };
    audioSettingsButton.onClick = [this] { openAudioSettings(); };

    // Item IDs 1 to 3 become engine input modes 0 to 2 in onChange.
    inputModeBox.addItem (text (u8"Левый / вход 1"), 1);
    inputModeBox.addItem (text (u8"Правый / вход 2"), 2);
    inputModeBox.addItem (text (u8"Левый + правый"), 3);
    inputModeBox.setSelectedId (1, juce::dontSendNotification);
    inputModeBox.onChange = [this]
    {
        // Nothing selected gives ID 0, which jmax raises to 1 and so mode 0; ID 3 gives mode 2.
        // jlimit keeps the result within 0 to 2 whatever ID arrives.
        const auto mode = juce::jlimit (0, 2, juce::jmax (1, inputModeBox.getSelectedId()) - 1);
        engine.inputMode.store (mode);
        setStatus (text (u8"Вход гитары: ") + inputModeBox.getText(), greenColour());
        // A single discrete choice, so it is written at once, unlike the gain slider's deferred
        // save.
        saveSettings (false);
    };

    // Configured after it was added, so its text box takes the look and feel's colours.
    guitarGainSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    // The range comes from the settings document's limits, in steps of 0.1 dB.
    guitarGainSlider.setRange (SettingsDocument::minimumGuitarGainDb, SettingsDocument::maximumGuitarGainDb, 0.1);
    guitarGainSlider.setValue (0.0, juce::dontSendNotification);
    guitarGainSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 30);
    guitarGainSlider.setTextValueSuffix (text (u8" дБ"));
    guitarGainSlider.onValueChange = [this]
    {
        const auto value = guitarGainSlider.getValue();
        // A non-finite value falls back to 0 dB; a finite one is clamped to the same limits the
        // slider range uses.
        const auto db = std::isfinite (value) ? juce::jlimit (SettingsDocument::minimumGuitarGainDb, SettingsDocument::maximumGuitarGainDb, value)
                                              : 0.0;
        engine.guitarGainDb.store ((float) db);
        // Every step of a drag lands here, so only a deferred save is requested; the drag's end,
        // below, writes the settings immediately.
        saveSettingsSoon();
    };
    guitarGainSlider.onDragEnd = [this] { saveSettings (false); };

    editorWindows.setLookAndFeel (&lookAndFeel);
    // Editor windows open with the saved interface scale; applyInterfaceScale updates it later.
    editorWindows.setInterfaceScale ((float) settings.getInterfaceScale());
}

//==============================================================================
void MainComponent::resized()
{
    // Stored in a member because paint and setStatus read it between layouts. The caption text is
    // passed in because the caption column's width depends on it.
    layout = MainWindowLayout::compute (getWidth(), getHeight(), racks.getRackCount(), statusCaptionLabel.getText());

    brandLabel.setBounds (layout.brandLabel);
    titleLabel.setBounds (layout.titleLabel);
    guitarLevelLabel.setBounds (layout.guitarLevelLabel);
    guitarGainSlider.setBounds (layout.guitarGainSlider);
    inputLabel.setBounds (layout.inputLabel);
    inputModeBox.setBounds (layout.inputModeBox);
    audioSettingsButton.setBounds (layout.audioSettingsButton);
    statusCaptionLabel.setBounds (layout.statusCaptionLabel);
    statusLabel.setBounds (layout.statusLabel);
    pluginHintLabel.setBounds (layout.pluginHintLabel);
    bridgeNameLabel.setBounds (layout.bridgeNameLabel);
    bridgeStateLabel.setBounds (layout.bridgeStateLabel);
    addRackButton.setBounds (layout.addRackButton);

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& controls = rackControls[(size_t) rack];
        // Racks beyond the layout's rows, those not yet created, get empty bounds.
        const auto* row = rack < (int) layout.racks.size() ? &layout.racks[(size_t) rack] : nullptr;

        controls.titleLabel.setBounds (row != nullptr ? row->titleLabel : juce::Rectangle<int>());
        controls.pluginSelector.setBounds (row != nullptr ? row->pluginSelector : juce::Rectangle<int>());
        controls.settingsButton.setBounds (row != nullptr ? row->settingsButton : juce::Rectangle<int>());

        for (size_t slot = 0; slot < 2; ++slot)
        {
            controls.slotLabels[slot].setBounds (row != nullptr ? row->slotLabels[slot] : juce::Rectangle<int>());
            controls.slotButtons[slot].setBounds (row != nullptr ? row->slotButtons[slot] : juce::Rectangle<int>());
        }

        // These live in the rack settings panel.
        controls.midiSelector.setBounds ({});
        controls.loadButton.setBounds ({});
        controls.removeButton.setBounds ({});
    }

    // The painted bands and rails come from the layout, so the whole component is repainted, not
    // only the moved widgets.
    repaint();
}

void MainComponent::paint (juce::Graphics& g)
{
    using namespace BrennicPalette;
    using BrennicStyle::drawBrushedMetal;

    // Everything below is inset 4 px from each edge; widths and heights are reduced by 8 px for
    // that reason.
    const auto width = (float) getWidth(), height = (float) getHeight();
    g.fillAll (background);

    // Frame.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 199));
    // A dark shadow of the frame, drawn 3 px lower than the metal body that covers it next, so
    // only its bottom edge shows.
    g.fillRoundedRectangle ({ 4.0f, 7.0f, width - 8.0f, height - 8.0f }, 6.0f);
    drawBrushedMetal (g, { 4.0f, 4.0f, width - 8.0f, height - 8.0f }, metal.brighter (0.035f), metal.darker (0.13f));

    // The top rail band is at most 9 px and never taller than the inner height. For a window 12 px
    // high the inner height is 4, so the top band is 4 px and the bottom band gets 0.
    const auto topBand = juce::jmin (9.0f, height - 8.0f);
    drawBrushedMetal (g, { 4.0f, 4.0f, width - 8.0f, juce::jmax (0.0f, topBand) }, rail.brighter (0.08f), rail.darker (0.14f));
    // The bottom band takes at most 9 px of whatever height the top band left, never a negative
    // amount.
    const auto bottomBand = juce::jmin (9.0f, juce::jmax (0.0f, height - 8.0f - topBand));
    drawBrushedMetal (g, { 4.0f, height - 4.0f - bottomBand, width - 8.0f, bottomBand }, rail.brighter (0.04f), rail.darker (0.18f));

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 163));
    // A 1 px dark line along the inner edge of each rail band.
    g.fillRect (4.0f, 4.0f + topBand - 1.0f, width - 8.0f, 1.0f);
    g.fillRect (4.0f, height - 4.0f - bottomBand, width - 8.0f, 1.0f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 56));
    g.drawRoundedRectangle (layout.frame.toFloat().reduced (0.5f), 4.0f, 1.0f);

    // The header and the area below the racks are drawn only when the layout gives them a
    // non-empty rectangle.
    if (! layout.headerArea.isEmpty())
    {
        const auto header = layout.headerArea.toFloat();
        drawBrushedMetal (g, header, juce::Colour (0xff2e3033), juce::Colour (0xff1d1f22));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 19));
        g.fillRect (header.getX() + 2.0f, header.getY(), header.getWidth() - 4.0f, 1.0f);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 153));
        g.fillRect (header.getX(), header.getBottom() - 1.0f, header.getWidth(), 1.0f);
    }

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
        // The dark line sits on each rail's inner side: the right edge of the left rail and the
        // left edge of the right rail.
        const auto innerX = railArea == layout.leftRail ? area.getRight() - 1.0f : area.getX();
        g.fillRect (innerX, area.getY(), 1.0f, area.getHeight());
        // One screw near each end of the rail, 15 px in from the top and the bottom, centred
        // across it.
        BrennicStyle::drawRackScrew (g, { area.getCentreX(), area.getY() + 15.0f });
        BrennicStyle::drawRackScrew (g, { area.getCentreX(), area.getBottom() - 15.0f });
    }

    // Controls band and status band.
    if (! layout.controlsBand.isEmpty())
        BrennicStyle::drawRaisedPanel (g, layout.controlsBand.toFloat(), module, 3.0f);

    // Drawn the same way as fillShadowedField, with a slightly darker shadow and a brighter
    // outline.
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
    g.setColour (muted.withAlpha ((juce::uint8) 209));
    // Column headers sit over the plugin selectors and the two slot columns, clipped to their
    // rectangles.
    g.drawText ("VST3", layout.columnHeaders.plugin, juce::Justification::centredLeft, true);
    g.drawText (::text (u8"СЛОТ A"), layout.columnHeaders.slotA, juce::Justification::centred, true);
    g.drawText (::text (u8"СЛОТ B"), layout.columnHeaders.slotB, juce::Justification::centred, true);

    // Rack rows and their slot areas.
    const auto& texture = BrennicStyle::powderCoatTexture();

    for (const auto& row : layout.racks)
    {
        const auto area = row.row.toFloat();
        g.setColour (panel);
        g.fillRoundedRectangle (area, 4.0f);

        // Only if the texture image loaded: the row is clipped to its rectangle and the texture is
        // tiled at 13% opacity over the same rounded shape.
        if (texture.isValid())
        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (row.row);
            g.setTiledImageFill (texture, 0, 0, 0.13f);
            g.fillRoundedRectangle (area, 4.0f);
        }

        // The divider runs halfway between slot A's right edge and slot B's left edge; with 200
        // and 220 it lands at x 210.
        const auto dividerX = (float) (row.slotAreas[0].getRight() + row.slotAreas[1].getX()) / 2.0f;
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 117));
        // The divider starts 11 px below the row's top and ends 11 px above its bottom; jmax keeps
        // the height at zero for rows shorter than 22 px.
        g.fillRect (dividerX, area.getY() + 11.0f, 1.0f, juce::jmax (0.0f, area.getHeight() - 22.0f));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 14));
        g.fillRect (dividerX + 1.0f, area.getY() + 11.0f, 1.0f, juce::jmax (0.0f, area.getHeight() - 22.0f));

        // Slot areas the layout left empty get no field.
        for (const auto& slotArea : row.slotAreas)
            if (! slotArea.isEmpty())
                fillShadowedField (g, slotArea.toFloat(), 89, 11);
    }
}

//==============================================================================
void MainComponent::updateSlotLabels()
{
    // Read once, so every label in this pass agrees on which rack is active.
    const auto activeRack = engine.activeRack.load();

    for (int rack = 0; rack < racks.getRackCount(); ++rack)
    {
        auto& controls = rackControls[(size_t) rack];
        // The slot the rack is switching to, or already on, decides which slot may show as active.
        const int targetSlot = brennic::activeSlotOf (engine.switchTarget[(size_t) rack].load());

        for (int slot = 0; slot < 2; ++slot)
        {
            const auto i = (size_t) brennic::slotIndex (rack, slot);
            const bool loaded = engine.loaded[i].load();
            // Active needs all three: the slot is loaded, it is the rack's target slot and its
            // rack is the engine's active rack.
            const bool active = loaded && slot == targetSlot && rack == activeRack;

            juce::String state;

            // The first matching case wins: empty, then active, then tailing, then ready. A loaded
            // slot that is both the target and tailing therefore shows as active.
            if (! loaded)
                state = text (u8"ПУСТО");
            else if (active)
                state = text (u8"АКТИВЕН");
            else if (engine.tailing[i].load())
                state = text (u8"ХВОСТ");
            else
                state = text (u8"ГОТОВ");

            // A program number is shown only when it is positive; program 5 on an active slot
            // gives "АКТИВЕН  PC 5".
            if (const auto program = engine.currentProgram[i].load(); program > 0)
                state << "  PC " << program;

            auto& label = controls.slotLabels[(size_t) slot];
            label.setText (state, juce::dontSendNotification);
            label.setColour (juce::Label::textColourId, active ? amberColour() : mutedColour());

            // The editor button follows the loaded flag, so an empty slot's editor cannot be
            // opened.
            controls.slotButtons[(size_t) slot].setEnabled (loaded);
        }

        controls.titleLabel.setColour (juce::Label::textColourId, rack == activeRack ? amberColour() : mutedColour());

        const bool loading = racks.isLoading (rack);
        const bool bothLoaded = bothSlotsLoaded (rack);
        const auto selected = controls.pluginSelector.getSelectedId();
        // Selector IDs count from 1 over knownPlugins, so an ID is valid when it lies between 1
        // and the list's size.
        const bool pluginSelected = selected >= 1 && selected <= knownPlugins().size();

        // While loading the button shows progress; with both slots loaded it offers unloading,
        // otherwise a retry.
        controls.loadButton.setButtonText (loading ? text (u8"Загрузка...")
                                                   : bothLoaded ? text (u8"Выгрузить") : text (u8"Повторить"));
        // Enabled when not loading and there is either something to unload or a valid plugin
        // selected to load.
        controls.loadButton.setEnabled (! loading && (bothLoaded || pluginSelected));
        // The plugin choice is locked while a load runs and while both slots hold a plugin.
        controls.pluginSelector.setEnabled (! loading && ! bothLoaded);
    }
}

void MainComponent::updateDiagnosticsVisibility()
{
    // The add button disappears once the rack count reaches brennic::numRacks.
    addRackButton.setVisible (racks.getRackCount() < brennic::numRacks);

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& controls = rackControls[(size_t) rack];
        const bool exists = rack < racks.getRackCount();

        controls.titleLabel.setVisible (exists);
        controls.pluginSelector.setVisible (exists);
        controls.settingsButton.setVisible (exists);

        for (int slot = 0; slot < 2; ++slot)
        {
            controls.slotLabels[(size_t) slot].setVisible (exists);
            controls.slotButtons[(size_t) slot].setVisible (exists);
        }

        // These are always hidden on the main window, whether or not the rack exists.
        controls.midiSelector.setVisible (false);
        controls.loadButton.setVisible (false);
        controls.removeButton.setVisible (false);
    }

    // Visibility changes can alter the layout, so the widgets are placed again.
    resized();
}

void MainComponent::applyWindowSize()
{
    // The layout supplies the window size for the current width and rack count.
    const auto size = MainWindowLayout::windowSize (getWidth(), racks.getRackCount());
    setSize (size.x, size.y);
}

void MainComponent::applyInterfaceScale (double scale)
{
    settings.setInterfaceScale (scale);
    // The value is read back after storing it, so the desktop, the editor windows and the status
    // message below all use what the settings hold rather than the argument.
    const auto interfaceScale = settings.getInterfaceScale();
    juce::Desktop::getInstance().setGlobalScaleFactor ((float) interfaceScale);
    editorWindows.setInterfaceScale ((float) interfaceScale);

    applyWindowSize();
    resized();

    // The window is centred again only when this component sits inside a separate top-level
    // window.
    if (auto* window = getTopLevelComponent(); window != nullptr && window != this)
        window->centreWithSize (window->getWidth(), window->getHeight());

    // Saved after the resize, so the file holds the scale just applied.
    saveSettings (false);

    // The thresholds sort the scale into the three named sizes: 0.85 is compact, 1.0 normal and
    // 1.15 large.
    if (interfaceScale < 0.93)
        setStatus (text (u8"Компактный интерфейс, 85%"), greenColour());
    else if (interfaceScale > 1.07)
        setStatus (text (u8"Крупный интерфейс, 115%"), greenColour());
    else
        setStatus (text (u8"Обычный интерфейс, 100%"), greenColour());
}

//==============================================================================
void MainComponent::openAudioSettings()
{
    // The standard folders of every format named VST3 are listed in the panel next to the user's
    // own plugin folders.
    juce::StringArray standardFolders;

    for (auto* format : formatManager.getFormats())
    {
        if (format->getName() != "VST3")
            continue;

        const auto paths = PluginScanner::getVst3SearchPaths (*format, {});

        for (int i = 0; i < paths.getNumPaths(); ++i)
            standardFolders.add (paths[i].getFullPathName());
    }

    // Wraps a change into a callback that applies it to the owner and saves at once; used for the
    // two switches, which change one step at a time.
    const auto saved = [safe = self] (auto&& change)
    {
        return [safe, change] (auto value)
        {
            if (auto* owner = safe.getComponent())
            {
                change (*owner, value);
                owner->saveSettings (false);
            }
        };
    };

    // The sliders' values: every step of a drag arrives here, so they are written once the
    // drag settles.
    const auto savedSoon = [safe = self] (auto&& change)
    {
        return [safe, change] (auto value)
        {
            if (auto* owner = safe.getComponent())
            {
                change (*owner, value);
                owner->saveSettingsSoon();
            }
        };
    };

    // The panel starts from the current engine atomics and settings, read when it opens; later
    // changes only reach it through its own controls.
    auto panel = std::make_unique<BrennicSettingsPanel> (
        audio.getDeviceManager(), engine.muteInactiveRacks.load(), engine.preserveTails.load(), engine.maximumTailSeconds.load(),
        settings.getCrossfadeMs(), settings.getBankCrossfadeMs(), (float) settings.getInterfaceScale(), standardFolders,
        settings.getPluginFolders(),
        saved ([] (MainComponent& owner, bool enabled)
        {
            owner.engine.muteInactiveRacks.store (enabled);
            if (enabled)
                owner.setStatus (::text (u8"Звук только у активного плагина"), greenColour());
            else
                owner.setStatus (::text (u8"Звук всех загруженных плагинов включён"), amberColour());
        }),
        saved ([] (MainComponent& owner, bool enabled)
        {
            owner.engine.preserveTails.store (enabled);
            if (enabled)
                owner.setStatus (::text (u8"Хвосты эффектов сохраняются"), greenColour());
            else
                owner.setStatus (::text (u8"Обычный A/B-кроссфейд без хвостов"), amberColour());
        }),
        savedSoon ([] (MainComponent& owner, double seconds)
        {
            // A non-finite length is ignored; a finite one is clamped to the settings document's
            // shortest and longest tail.
            if (std::isfinite (seconds))
                owner.engine.maximumTailSeconds.store (juce::jlimit (SettingsDocument::shortestTailSeconds, SettingsDocument::longestTailSeconds, seconds));
        }),
        savedSoon ([] (MainComponent& owner, double ms)
        {
            owner.settings.setCrossfadeMs (ms);
        }),
        savedSoon ([] (MainComponent& owner, double ms)
        {
            owner.settings.setBankCrossfadeMs (ms);
        }),
        [safe = self] (float scale)
        {
            // Applying the scale saves the settings itself. The panel speaks float; the file
            // keeps the sizes as written (0.85, not 0.8500000238).
            if (auto* owner = safe.getComponent())
                owner->applyInterfaceScale (std::round ((double) scale * 100.0) / 100.0);
        },
        [safe = self] (const juce::StringArray& folders)
        {
            // Stores the folders, drops the cache, saves and tells the user to rescan.
            if (auto* owner = safe.getComponent())
                owner->scanner.changePluginFolders (folders);
        },
        [safe = self]
        {
            // The rescan is requested with false; the scanner decides how that run behaves.
            if (auto* owner = safe.getComponent())
                owner->scanner.scanForPlugins (false);
        });

    // The dialog is kept in settingsDialog for as long as it stays open.
    settingsDialog = BrennicSettingsPanel::showDialog (std::move (panel), *this);
}

void MainComponent::openRackSettings (int rack)
{
    // A rack index outside the current rack count opens nothing.
    if (rack < 0 || rack >= racks.getRackCount())
        return;

    auto& controls = rackControls[(size_t) rack];
    // The rack counts as loaded when either of its slots is.
    const bool slotLoaded = engine.loaded[(size_t) brennic::slotIndex (rack, 0)].load()
                         || engine.loaded[(size_t) brennic::slotIndex (rack, 1)].load();
    const bool loading = racks.isLoading (rack);
    // Only the last rack can be removed, never rack 0, and not while it loads: with three racks,
    // only rack 2.
    const bool canRemove = rack >= 1 && rack == racks.getRackCount() - 1 && ! loading;
    const int activeSlot = brennic::activeSlotOf (engine.switchTarget[(size_t) rack].load());
    // The panel is shown the program of the slot the rack is switching to.
    const int program = engine.currentProgram[(size_t) brennic::slotIndex (rack, activeSlot)].load();

    auto panel = std::make_unique<RackSettingsPanel> (
        rack, controls.midiSelector, slotLoaded, controls.loadButton.isEnabled(), loading, canRemove,
        [safe = self, rack] (int id)
        {
            // The change is sent synchronously, so the selector's onChange, and with it
            // midiSelectionChanged, runs before this call returns.
            if (auto* owner = safe.getComponent())
                owner->rackControls[(size_t) rack].midiSelector.setSelectedId (id, juce::sendNotificationSync);
        },
        [safe = self, rack]
        {
            // Clicking the hidden load button runs its onClick, loadOrUnloadRack, with the same
            // checks as a visible click.
            if (auto* owner = safe.getComponent())
                owner->rackControls[(size_t) rack].loadButton.triggerClick();
        },
        [safe = self, rack]
        {
            if (auto* owner = safe.getComponent())
                owner->removeRack (rack);
        },
        program,
        [safe = self, rack] (int p)
        {
            auto* owner = safe.getComponent();
            // Once the component is gone, every preset reads as 0 dB.
            return owner != nullptr ? owner->getPresetGain (rack, p) : 0.0f;
        },
        [safe = self, rack] (int p, float db)
        {
            if (auto* owner = safe.getComponent())
                owner->setPresetGain (rack, p, db, false);
        });

    // The call-out hangs from the rack's settings button; its pointer is kept in
    // rackSettingsCallOut.
    rackSettingsCallOut = &RackSettingsPanel::showCallOut (std::move (panel), controls.settingsButton, lookAndFeel);
}

void MainComponent::openPluginEditor (int rack, int slot)
{
    editorWindows.open (rack, slot);
}

void MainComponent::closeEditorWindow (int slotIndex)
{
    // Slot indices run from 0 to brennic::numSlots - 1, two per rack: index 5 is rack 2, slot B.
    // Out-of-range indices are ignored.
    if (slotIndex >= 0 && slotIndex < brennic::numSlots)
        editorWindows.destroyWindow (slotIndex / 2, slotIndex % 2);
}
