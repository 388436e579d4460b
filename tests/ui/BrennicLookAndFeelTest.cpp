#include "ui/BrennicLookAndFeel.h"
#include "ui/BrennicPalette.h"
#include "ui/BrennicStyle.h"
#include "ui/MainWindowLayout.h"
#include "ui/SearchablePluginSelector.h"

#include <gtest/gtest.h>

using namespace BrennicPalette;

namespace
{
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    /** Renders a component (and its children) with the look and feel into an image, no window. */
    juce::Image render (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    int brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

    bool near (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance
            && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
            && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    }

    std::string describe (juce::Colour c) { return c.toDisplayString (false).toStdString(); }

    /** A component on an opaque background with the look and feel, holding one widget. */
    template <typename Widget>
    struct Stage : juce::Component
    {
        BrennicLookAndFeel lookAndFeel;
        Widget widget;

        Stage (int w, int h)
        {
            setLookAndFeel (&lookAndFeel);
            setOpaque (true);
            setSize (w, h);
            widget.setBounds (getLocalBounds());
            addAndMakeVisible (widget);
        }

        ~Stage() override { setLookAndFeel (nullptr); }

        void paint (juce::Graphics& g) override { g.fillAll (background); }
    };

    juce::File demoFile (const char* name)
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    }

    bool savePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }
}

TEST (BrennicLookAndFeel, ButtonFontFollowsHeightAndId)
{
    BrennicLookAndFeel lookAndFeel;
    juce::TextButton button;

    struct Case { int height; float size; };

    for (const auto& c : { Case { 20, 13.0f }, Case { 30, 13.0f }, Case { 38, 13.68f }, Case { 42, 14.0f }, Case { 50, 14.0f } })
    {
        const auto font = lookAndFeel.getTextButtonFont (button, c.height);
        EXPECT_NEAR (font.getHeight(), c.size, 0.001f) << c.height << " pixels high";
        EXPECT_EQ (font.getTypefacePtr()->getStyle(), "Medium");
    }

    button.setComponentID (BrennicLookAndFeel::audioInlineActionId);
    const auto inlineFont = lookAndFeel.getTextButtonFont (button, 50);
    EXPECT_FLOAT_EQ (inlineFont.getHeight(), 13.0f);
    EXPECT_EQ (inlineFont.getTypefacePtr()->getName(), "Onest");
    EXPECT_EQ (inlineFont.getTypefacePtr()->getStyle(), "Bold");

    juce::ComboBox box;
    EXPECT_FLOAT_EQ (lookAndFeel.getComboBoxFont (box).getHeight(), 14.0f);
    EXPECT_FLOAT_EQ (lookAndFeel.getPopupMenuFont().getHeight(), 14.0f);

    juce::Label label;
    label.setFont (BrennicStyle::dataFont (13.0f, true));
    EXPECT_EQ (lookAndFeel.getLabelFont (label), label.getFont()) << "a label keeps its own font";
}

// The face colour a button shows, sampled left of its text.
TEST (BrennicLookAndFeel, ButtonFaces)
{
    struct Case { const char* id; bool enabled; bool parentEnabled; juce::Colour expected; int tolerance; const char* what; };

    for (const auto& c : { Case { "primary-action", true, true, juce::Colour (0xffd98c2b), 24, "amber gradient" },
                           Case { "primary-action", false, true, field, 10, "disabled: ordinary face on field" },
                           Case { "primary-action", true, false, field, 10, "disabled parent: field" },
                           Case { "utility-button", true, true, juce::Colour (0xff222426), 10, "ordinary face" },
                           Case { "slot-action", false, true, field, 10, "disabled slot button" } })
    {
        Stage<juce::TextButton> stage (160, 38);
        stage.widget.setComponentID (c.id);
        stage.widget.setButtonText ("X");
        stage.widget.setEnabled (c.enabled);
        stage.setEnabled (c.parentEnabled);

        const auto pixel = render (stage).getPixelAt (8, 19);
        EXPECT_TRUE (near (pixel, c.expected, c.tolerance)) << c.id << " (" << c.what << "): " << describe (pixel);
    }
}

// The gear sits centred on the face: bright teeth around a dark hole, muted when disabled.
TEST (BrennicLookAndFeel, RackSettingsIconIsAGearOnly)
{
    EXPECT_NEAR (BrennicLookAndFeel::createGearIcon ({}).getBounds().getWidth(), 2.0f * 10.876f, 0.01f);

    for (const bool enabled : { true, false })
    {
        Stage<juce::TextButton> stage (48, 48);
        stage.widget.setComponentID (BrennicLookAndFeel::rackSettingsIconId);
        stage.widget.setEnabled (enabled);
        const auto image = render (stage);

        // Face (1, 2, 46, 44): centre (24, 24).
        const auto tooth = image.getPixelAt (33, 23);     // on the axis of the right-hand tooth, radius 9..10
        const auto gap = image.getPixelAt (33, 27);       // between two teeth, radius 10
        const auto hole = image.getPixelAt (24, 23);
        const auto ring = image.getPixelAt (17, 23);      // the body at radius 6..7

        EXPECT_TRUE (near (tooth, enabled ? text : muted, 40)) << "tooth " << describe (tooth);
        EXPECT_TRUE (near (ring, enabled ? text : muted, 20)) << "body " << describe (ring);
        EXPECT_LT (brightness (hole), 0x40) << "hole " << describe (hole);
        EXPECT_LT (brightness (gap), 0x40) << "gap " << describe (gap);
    }
}

TEST (BrennicLookAndFeel, ToggleIsASwitchWithTheLabelToItsRight)
{
    for (const bool on : { true, false })
    {
        Stage<juce::ToggleButton> stage (200, 24);
        stage.widget.setButtonText ("Tails");
        stage.widget.setToggleState (on, juce::dontSendNotification);
        const auto image = render (stage);

        // Track (2, 3.5, 32, 17); knob 11 across, 3 below the track's top, at x 20 (on) or 5 (off).
        const auto knobOn = image.getPixelAt (25, 12), knobOff = image.getPixelAt (10, 12);
        EXPECT_TRUE (near (on ? knobOn : knobOff, on ? amber : muted, 8)) << describe (on ? knobOn : knobOff);
        const auto trackOnly = on ? knobOff : knobOn;
        EXPECT_TRUE (near (trackOnly, on ? background.overlaidWith (amber.withAlpha ((juce::uint8) 122)) : outline, 8))
            << "track " << describe (trackOnly);

        bool textDrawn = false;
        for (int x = 44; x < 90 && ! textDrawn; ++x)
            for (int y = 4; y < 20 && ! textDrawn; ++y)
                textDrawn = brightness (image.getPixelAt (x, y)) > 0x90;
        EXPECT_TRUE (textDrawn) << "label right of the switch";
    }
}

// Only the horizontal slider is drawn in the house style; a vertical one is the framework's.
TEST (BrennicLookAndFeel, VerticalSliderFallsBackToTheFramework)
{
    struct PlainV4 : juce::LookAndFeel_V4
    {
        explicit PlainV4 (juce::LookAndFeel& source)
        {
            for (auto id : { juce::Slider::backgroundColourId, juce::Slider::trackColourId, juce::Slider::thumbColourId })
                setColour (id, source.findColour (id));
        }
    };

    for (const auto style : { juce::Slider::LinearVertical, juce::Slider::LinearHorizontal })
    {
        Stage<juce::Slider> ours (120, 120);
        ours.widget.setSliderStyle (style);
        ours.widget.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        ours.widget.setValue (3.0);

        Stage<juce::Slider> framework (120, 120);
        PlainV4 plain (ours.lookAndFeel);
        framework.setLookAndFeel (&plain);
        framework.widget.setSliderStyle (style);
        framework.widget.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        framework.widget.setValue (3.0);

        const auto a = render (ours), b = render (framework);
        int differing = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 120; ++x)
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

        if (style == juce::Slider::LinearVertical)
            EXPECT_EQ (differing, 0);
        else
            EXPECT_GT (differing, 200) << "the horizontal slider has its own groove and thumb";

        framework.setLookAndFeel (nullptr);
    }
}

TEST (BrennicLookAndFeel, ComboArrowDimsWhenDisabled)
{
    int strongest[2] = {};

    for (const bool enabled : { true, false })
    {
        Stage<juce::ComboBox> stage (200, 36);
        stage.widget.setEnabled (enabled);
        const auto image = render (stage);

        // The chevron lies in the arrow zone at the right-hand end.
        for (int x = 160; x < 200; ++x)
            for (int y = 8; y < 28; ++y)
                strongest[enabled ? 0 : 1] = std::max (strongest[enabled ? 0 : 1], brightness (image.getPixelAt (x, y)));
    }

    EXPECT_GT (strongest[0], 0x60);
    EXPECT_LT (strongest[1], strongest[0] - 0x28);
    EXPECT_GT (strongest[1], brightness (field) + 4) << "still visible";
}

namespace
{
    /** The main window's look, built only from the layout, the palette, the fonts and the drawing
        helpers: what a person sees, to be compared with the design by eye. */
    struct MainWindowDemo : juce::Component
    {
        BrennicLookAndFeel lookAndFeel;
        int rackCount;
        MainWindowLayout layout;

        juce::Label brand, title, bridgeName, bridgeState, pluginHint, caption, status, levelLabel, inputLabel;
        juce::Slider gain { juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight };
        juce::ComboBox inputMode;
        juce::TextButton audioSettings, addRack;

        struct Rack
        {
            juce::Label title;
            SearchablePluginSelector selector;
            juce::TextButton settings;
            juce::Label slotLabels[2];
            juce::TextButton slotButtons[2];
        };
        Rack racks[3];

        explicit MainWindowDemo (int racksShown) : rackCount (racksShown)
        {
            setLookAndFeel (&lookAndFeel);
            setOpaque (true);

            const auto label = [this] (juce::Label& l, const juce::String& t, juce::Font f, juce::Colour c,
                                       juce::Justification j = juce::Justification::centredLeft)
            {
                l.setText (t, juce::dontSendNotification);
                l.setFont (f);
                l.setColour (juce::Label::textColourId, c);
                l.setJustificationType (j);
                addAndMakeVisible (l);
            };

            label (brand, "Velunor", BrennicStyle::interfaceFont (12.0f), muted);
            label (title, "Brennic", BrennicStyle::displayFont (37.0f), text);
            label (bridgeName, "Velunor", BrennicStyle::interfaceFont (12.5f), text, juce::Justification::centredRight);
            label (bridgeState, utf8 (u8"не подключён"), BrennicStyle::interfaceFont (12.5f), muted);
            label (pluginHint, utf8 (u8"17 плагинов"), BrennicStyle::interfaceFont (12.5f, true), muted, juce::Justification::centredRight);
            label (caption, utf8 (u8"Статус:"), BrennicStyle::interfaceFont (12.5f), text);
            label (status, utf8 (u8"Аудио запущено: JACK system, 48000 Гц, 256"), BrennicStyle::interfaceFont (12.5f), green);
            label (levelLabel, utf8 (u8"УРОВЕНЬ ГИТАРЫ"), juce::Font (15.0f), muted);
            label (inputLabel, utf8 (u8"ВХОД"), juce::Font (15.0f), muted);

            gain.setRange (-60.0, 6.0, 0.1);
            gain.setValue (-4.5);
            gain.setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 30);
            gain.setTextValueSuffix (utf8 (u8" дБ"));
            addAndMakeVisible (gain);

            inputMode.addItem (utf8 (u8"Левый / вход 1"), 1);
            inputMode.addItem (utf8 (u8"Правый / вход 2"), 2);
            inputMode.addItem (utf8 (u8"Левый + правый"), 3);
            inputMode.setSelectedId (1, juce::dontSendNotification);
            addAndMakeVisible (inputMode);

            audioSettings.setButtonText (utf8 (u8"Настройки"));
            audioSettings.setComponentID (BrennicLookAndFeel::audioInlineActionId);
            addAndMakeVisible (audioSettings);
            addRack.setButtonText (utf8 (u8"Добавить стойку +"));
            addRack.setComponentID (BrennicLookAndFeel::utilityButtonId);
            addAndMakeVisible (addRack);

            const char* plugins[] = { "ZamDelay / VST3", "ZamVerb / VST3", "BrennicFixtureDelay / VST3" };

            for (int r = 0; r < rackCount; ++r)
            {
                auto& rack = racks[r];
                label (rack.title, utf8 (u8"СТОЙКА ") + juce::String (r + 1), BrennicStyle::displayFont (15.0f),
                       r == 0 ? amber : muted, juce::Justification::centred);
                for (int i = 0; i < 3; ++i)
                    rack.selector.addItem (plugins[i], i + 1);
                rack.selector.setTextWhenNothingSelected (utf8 (u8"Выберите VST3"));
                if (r < 2)
                    rack.selector.setSelectedId (r + 1, juce::dontSendNotification);
                addAndMakeVisible (rack.selector);

                rack.settings.setComponentID (BrennicLookAndFeel::rackSettingsIconId);
                addAndMakeVisible (rack.settings);

                for (int s = 0; s < 2; ++s)
                {
                    const bool active = r == 0 && s == 0;
                    const auto state = r == 2 ? utf8 (u8"ПУСТО")
                                     : active ? utf8 (u8"АКТИВЕН  PC 5") : utf8 (u8"ГОТОВ  PC 4");
                    label (rack.slotLabels[s], state, BrennicStyle::dataFont (13.0f, true), active ? amber : muted);
                    rack.slotButtons[s].setButtonText (utf8 (u8"Открыть"));
                    rack.slotButtons[s].setComponentID (BrennicLookAndFeel::slotActionId);
                    rack.slotButtons[s].setEnabled (r < 2);
                    addAndMakeVisible (rack.slotButtons[s]);
                }
            }

            addRack.setVisible (rackCount < 3);

            // The slider's text box took its colours when it was made, before it had this parent.
            sendLookAndFeelChange();

            const auto size = MainWindowLayout::windowSize (0, rackCount);
            setSize (size.x, size.y);
        }

        ~MainWindowDemo() override { setLookAndFeel (nullptr); }

        void resized() override
        {
            layout = MainWindowLayout::compute (getWidth(), getHeight(), rackCount, caption.getText());
            brand.setBounds (layout.brandLabel);
            title.setBounds (layout.titleLabel);
            bridgeName.setBounds (layout.bridgeNameLabel);
            bridgeState.setBounds (layout.bridgeStateLabel);
            pluginHint.setBounds (layout.pluginHintLabel);
            caption.setBounds (layout.statusCaptionLabel);
            status.setBounds (layout.statusLabel);
            levelLabel.setBounds (layout.guitarLevelLabel);
            gain.setBounds (layout.guitarGainSlider);
            inputLabel.setBounds (layout.inputLabel);
            inputMode.setBounds (layout.inputModeBox);
            audioSettings.setBounds (layout.audioSettingsButton);
            addRack.setBounds (layout.addRackButton);

            for (size_t r = 0; r < layout.racks.size(); ++r)
            {
                const auto& row = layout.racks[r];
                racks[r].title.setBounds (row.titleLabel);
                racks[r].selector.setBounds (row.pluginSelector);
                racks[r].settings.setBounds (row.settingsButton);
                for (size_t s = 0; s < 2; ++s)
                {
                    racks[r].slotLabels[s].setBounds (row.slotLabels[s]);
                    racks[r].slotButtons[s].setBounds (row.slotButtons[s]);
                }
            }
        }

        static void field (juce::Graphics& g, juce::Rectangle<float> r, int shadowAlpha, int outlineAlpha)
        {
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) shadowAlpha));
            g.fillRoundedRectangle (r.translated (0.0f, 1.0f), 3.0f);
            g.setColour (BrennicPalette::field);
            g.fillRoundedRectangle (r, 3.0f);
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) outlineAlpha));
            g.drawRoundedRectangle (r.reduced (0.5f), 3.0f, 1.0f);
        }

        void paint (juce::Graphics& g) override
        {
            using namespace BrennicStyle;
            const auto w = (float) getWidth(), h = (float) getHeight();
            const auto black = [] (int a) { return juce::Colours::black.withAlpha ((juce::uint8) a); };
            const auto white = [] (int a) { return juce::Colours::white.withAlpha ((juce::uint8) a); };

            g.fillAll (background);

            g.setColour (black (199));
            g.fillRoundedRectangle (4.0f, 7.0f, w - 8.0f, h - 8.0f, 6.0f);
            drawBrushedMetal (g, { 4.0f, 4.0f, w - 8.0f, h - 8.0f }, metal.brighter (0.035f), metal.darker (0.13f));
            const auto top = std::min (9.0f, h - 8.0f), bottom = std::min (9.0f, h - 8.0f - top);
            drawBrushedMetal (g, { 4.0f, 4.0f, w - 8.0f, top }, rail.brighter (0.08f), rail.darker (0.14f));
            drawBrushedMetal (g, { 4.0f, h - 4.0f - bottom, w - 8.0f, bottom }, rail.brighter (0.04f), rail.darker (0.18f));
            g.setColour (black (163));
            g.fillRect (4.0f, 4.0f + top, w - 8.0f, 1.0f);
            g.fillRect (4.0f, h - 5.0f - bottom, w - 8.0f, 1.0f);
            g.setColour (black (56));
            g.drawRoundedRectangle (layout.frame.toFloat().reduced (0.5f), 4.0f, 1.0f);

            if (! layout.headerArea.isEmpty())
            {
                const auto a = layout.headerArea.toFloat();
                drawBrushedMetal (g, a, juce::Colour (0xff2e3033), juce::Colour (0xff1d1f22));
                g.setColour (white (19));
                g.fillRect (a.getX() + 2.0f, a.getY(), a.getWidth() - 4.0f, 1.0f);
                g.setColour (black (153));
                g.fillRect (a.getX(), a.getBottom() - 1.0f, a.getWidth(), 1.0f);
            }

            if (! layout.belowRacksArea.isEmpty())
            {
                const auto a = layout.belowRacksArea.toFloat();
                drawBrushedMetal (g, a, juce::Colour (0xff2a2c2f), juce::Colour (0xff1a1c1e));
                g.setColour (white (15));
                g.fillRect (a.getX(), a.getY(), a.getWidth(), 1.0f);
                g.setColour (black (133));
                g.fillRect (a.getX(), a.getBottom() - 1.0f, a.getWidth(), 1.0f);
            }

            for (const auto& [railArea, innerX] : { std::pair { layout.leftRail, layout.leftRail.getRight() - 1 },
                                                    std::pair { layout.rightRail, layout.rightRail.getX() } })
            {
                const auto a = railArea.toFloat();
                drawBrushedMetal (g, a, metal.brighter (0.07f), metal.darker (0.08f));
                g.setColour (black (87));
                g.fillRect ((float) innerX, a.getY(), 1.0f, a.getHeight());
                drawRackScrew (g, { a.getCentreX(), a.getY() + 15.0f });
                drawRackScrew (g, { a.getCentreX(), a.getBottom() - 15.0f });
            }

            drawRaisedPanel (g, layout.controlsBand.toFloat(), module, 3.0f);
            field (g, layout.statusBand.toFloat(), 107, 14);

            g.setFont (interfaceFont (12.0f, true));
            g.setColour (muted.withAlpha ((juce::uint8) 209));
            g.drawText ("VST3", layout.columnHeaders.plugin, juce::Justification::centredLeft);
            g.drawText (utf8 (u8"СЛОТ A"), layout.columnHeaders.slotA, juce::Justification::centred);
            g.drawText (utf8 (u8"СЛОТ B"), layout.columnHeaders.slotB, juce::Justification::centred);

            for (const auto& row : layout.racks)
            {
                const auto r = row.row.toFloat();
                g.setColour (panel);
                g.fillRoundedRectangle (r, 4.0f);
                juce::Path shape;
                shape.addRoundedRectangle (r, 4.0f);
                g.setTiledImageFill (powderCoatTexture(), 0, 0, 0.13f);
                g.fillPath (shape);

                const auto divider = (float) (row.slotAreas[0].getRight() + row.slotAreas[1].getX()) * 0.5f;
                g.setColour (black (117));
                g.fillRect (divider, r.getY() + 11.0f, 1.0f, r.getHeight() - 22.0f);
                g.setColour (white (14));
                g.fillRect (divider + 1.0f, r.getY() + 11.0f, 1.0f, r.getHeight() - 22.0f);

                for (const auto& slot : row.slotAreas)
                    field (g, slot.toFloat(), 89, 11);
            }
        }
    };

    /** Every control state side by side, for the eye. */
    struct ControlSheet : juce::Component
    {
        BrennicLookAndFeel lookAndFeel;
        juce::OwnedArray<juce::Component> parts;

        ControlSheet()
        {
            setLookAndFeel (&lookAndFeel);
            setOpaque (true);
            setSize (620, 200);

            const auto button = [this] (const char* id, const juce::String& t, bool enabled, juce::Rectangle<int> r)
            {
                auto* b = new juce::TextButton (t);
                parts.add (b);
                b->setComponentID (id);
                b->setEnabled (enabled);
                b->setBounds (r);
                addAndMakeVisible (b);
            };

            button ("primary-action", utf8 (u8"Сканировать"), true, { 16, 16, 140, 38 });
            button ("primary-action", utf8 (u8"Сканировать"), false, { 166, 16, 140, 38 });
            button ("utility-button", utf8 (u8"Загрузить"), true, { 316, 16, 110, 38 });
            button ("rack-settings-icon", {}, true, { 436, 16, 40, 40 });
            button ("rack-settings-icon", {}, false, { 486, 16, 40, 40 });

            for (int i = 0; i < 2; ++i)
            {
                auto* t = new juce::ToggleButton (i == 0 ? utf8 (u8"Сохранять хвосты") : utf8 (u8"Глушить неактивные"));
                parts.add (t);
                t->setToggleState (i == 0, juce::dontSendNotification);
                t->setBounds (16 + 220 * i, 70, 210, 24);
                addAndMakeVisible (t);
            }

            auto* box = new juce::ComboBox();
            parts.add (box);
            box->setTextWhenNothingSelected (utf8 (u8"MIDI-порт не выбран"));
            box->setBounds (16, 110, 260, 36);
            addAndMakeVisible (box);

            auto* disabledBox = new juce::ComboBox();
            parts.add (disabledBox);
            disabledBox->setTextWhenNothingSelected (utf8 (u8"Недоступно"));
            disabledBox->setEnabled (false);
            disabledBox->setBounds (290, 110, 200, 36);
            addAndMakeVisible (disabledBox);

            auto* vertical = new juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
            parts.add (vertical);
            vertical->setBounds (560, 16, 40, 170);
            addAndMakeVisible (vertical);

            auto* horizontal = new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
            parts.add (horizontal);
            addAndMakeVisible (horizontal);
            horizontal->setRange (-18.0, 6.0, 0.1);
            horizontal->setValue (-6.0);
            horizontal->setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 30);
            horizontal->setTextValueSuffix (utf8 (u8" дБ"));
            horizontal->setBounds (16, 156, 400, 36);
        }

        ~ControlSheet() override { setLookAndFeel (nullptr); }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (background);
            BrennicStyle::drawRaisedPanel (g, getLocalBounds().toFloat().reduced (6.0f), module, 3.0f);
        }
    };
}

// Renders the main window for one and three racks and a sheet of control states into PNGs under
// the temporary folder, for a person to compare with the design. The checks here only catch a
// render gone wrong wholesale; the pictures are the point.
TEST (BrennicLookAndFeel, RendersTheMainWindowAndControlSheet)
{
    for (const int racks : { 1, 3 })
    {
        MainWindowDemo demo (racks);
        const auto image = render (demo);
        ASSERT_EQ (image.getHeight(), racks == 1 ? 384 : 556);

        const auto file = demoFile (racks == 1 ? "brennic-main-window-1-rack.png" : "brennic-main-window-3-racks.png");
        EXPECT_TRUE (savePng (image, file)) << file.getFullPathName();
        std::cout << "rendered " << file.getFullPathName() << "\n";

        // Screw heads stand out of the rail; rack rows are panel-coloured; the active title is amber.
        const auto& rail = demo.layout.leftRail;
        EXPECT_GT (std::abs (brightness (image.getPixelAt (rail.getCentreX() - 3, rail.getY() + 12))
                             - brightness (image.getPixelAt (rail.getCentreX(), rail.getCentreY()))), 6);
        const auto& row = demo.layout.racks.at (0).row;
        EXPECT_TRUE (near (image.getPixelAt (row.getX() + 6, row.getCentreY()), panel, 10));
        EXPECT_TRUE (near (image.getPixelAt (demo.layout.racks[0].slotAreas[0].getX() + 4,
                                             demo.layout.racks[0].slotAreas[0].getCentreY()), field, 8));
    }

    ControlSheet sheet;
    const auto file = demoFile ("brennic-controls.png");
    EXPECT_TRUE (savePng (render (sheet), file));
    std::cout << "rendered " << file.getFullPathName() << "\n";
}
