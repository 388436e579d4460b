/*
 * Checks BrennicLookAndFeel by drawing real framework widgets with it into off-screen images and
 * sampling pixels at known spots. The tests cover button fonts and faces by component ID and
 * enabled state, the gear icon, the toggle switch and the combo arrow, and check that a vertical
 * slider is left to the framework. Each widget sits on a Stage, an opaque component that owns the
 * look and feel and fills with the palette background, so sampled colours are composited over a
 * known colour. A last test renders every control state onto one sheet and saves it as a PNG for a
 * person to compare with the design.
 */
#include "ui/BrennicLookAndFeel.h"
#include "ui/BrennicPalette.h"
#include "ui/BrennicStyle.h"
#include "ui/MainWindowLayout.h"
#include "ui/SearchablePluginSelector.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace BrennicPalette;

namespace
{
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    /** Renders a component (and its children) with the look and feel into an image, no window. */
    juce::Image render (juce::Component& c)
    {
        // Takes a snapshot of the whole local bounds at scale 1, so image pixel coordinates equal
        // component coordinates.
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    // Returns the mean of the three channels, from 0 to 255; alpha is not considered.
    int brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

    // True when red, green and blue each lie within tolerance of the expected colour; alpha is
    // ignored.
    bool near (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance
            && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
            && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    }

    // Gives the colour as hex text without alpha, for failure messages.
    std::string describe (juce::Colour c) { return c.toDisplayString (false).toStdString(); }

    /** A component on an opaque background with the look and feel, holding one widget. */
    template <typename Widget>
    struct Stage : juce::Component
    {
        // Declared before widget, so the widget is destroyed first.
        BrennicLookAndFeel lookAndFeel;
        Widget widget;

        Stage (int w, int h)
        {
            // Set on the stage before the widget is added, so the child takes it from its parent.
            setLookAndFeel (&lookAndFeel);
            setOpaque (true);
            setSize (w, h);
            widget.setBounds (getLocalBounds());
            addAndMakeVisible (widget);
        }

        // Detaches the look and feel while the member still exists. Without this, the component
        // would still point at lookAndFeel once that member had been destroyed.
        ~Stage() override { setLookAndFeel (nullptr); }

        void paint (juce::Graphics& g) override { g.fillAll (background); }
    };

    juce::File demoFile (const char* name)
    {
        return brennic::test::inspectionFile (name);
    }

    bool savePng (const juce::Image& image, const juce::File& file)
    {
        // FileOutputStream writes at the end of an existing file, so the old file is removed first
        // to avoid appending a second image to it.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        // False when the file cannot be opened or the PNG cannot be written.
        return out.openedOk() && png.writeImageToStream (image, out);
    }
}

TEST (BrennicLookAndFeel, ButtonFontFollowsHeightAndId)
{
    BrennicLookAndFeel lookAndFeel;
    juce::TextButton button;

    struct Case { int height; float size; };

    // The expected sizes fit 0.36 × the button height held between 13 and 14. A height of 38 gives
    // 13.68, 30 (10.8) rises to 13, and 42 (15.12) stops at 14.
    for (const auto& c : { Case { 20, 13.0f }, Case { 30, 13.0f }, Case { 38, 13.68f }, Case { 42, 14.0f }, Case { 50, 14.0f } })
    {
        const auto font = lookAndFeel.getTextButtonFont (button, c.height);
        EXPECT_NEAR (font.getHeight(), c.size, 0.001f) << c.height << " pixels high";
        EXPECT_EQ (font.getTypefacePtr()->getStyle(), "Medium");
    }

    // With the inline-action ID the button gets its own fixed font, 13 high and bold, whatever its
    // height.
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
    // getLabelFont returns the label's own font unchanged rather than a house font.
    EXPECT_EQ (lookAndFeel.getLabelFont (label), label.getFont()) << "a label keeps its own font";
}

// The face colour a button shows, sampled left of its text.
TEST (BrennicLookAndFeel, ButtonFaces)
{
    // The tolerance applies per channel. The gradient case allows more because that face is not
    // one flat colour.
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
        // The expected colours show that disabling only the parent gives the same face as
        // disabling the button itself.
        stage.setEnabled (c.parentEnabled);

        // The point (8, 19) lies at half the 38-pixel height and left of the one-letter text,
        // where only the face is painted.
        const auto pixel = render (stage).getPixelAt (8, 19);
        EXPECT_TRUE (near (pixel, c.expected, c.tolerance)) << c.id << " (" << c.what << "): " << describe (pixel);
    }
}

// The gear sits centred on the face: bright teeth around a dark hole, muted when disabled.
TEST (BrennicLookAndFeel, RackSettingsIconIsAGearOnly)
{
    // The gear path's bounds are twice 10.876 wide, so its outer radius is 10.876.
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
        // The centre of the face, inside the hole.
        const auto hole = image.getPixelAt (24, 23);
        const auto ring = image.getPixelAt (17, 23);      // the body at radius 6..7

        // Teeth and body take the text colour when the button is enabled and the muted colour when
        // it is disabled. The hole and the gap must stay below a mean of 0x40 in both states.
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
        // x 25 falls inside the knob when it sits at 20 (on), and x 10 when it sits at 5 (off); in
        // each state the other point shows bare track.
        EXPECT_TRUE (near (on ? knobOn : knobOff, on ? amber : muted, 8)) << describe (on ? knobOn : knobOff);
        const auto trackOnly = on ? knobOff : knobOn;
        // An on track is amber at alpha 122 laid over the background; an off track is the outline
        // colour.
        EXPECT_TRUE (near (trackOnly, on ? background.overlaidWith (amber.withAlpha ((juce::uint8) 122)) : outline, 8))
            << "track " << describe (trackOnly);

        bool textDrawn = false;
        // Scans a band from x 44 to 89, right of the 32-wide track, for any pixel brighter than
        // 0x90, which only the label's text should reach.
        for (int x = 44; x < 90 && ! textDrawn; ++x)
            for (int y = 4; y < 20 && ! textDrawn; ++y)
                textDrawn = brightness (image.getPixelAt (x, y)) > 0x90;
        EXPECT_TRUE (textDrawn) << "label right of the switch";
    }
}

// Only the horizontal slider is drawn in the house style; a vertical one is the framework's.
TEST (BrennicLookAndFeel, VerticalSliderFallsBackToTheFramework)
{
    // A plain framework look and feel that carries our three slider colours, so any pixel
    // difference comes from the drawing code alone.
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
        // plain is declared after framework and so is destroyed before it, which is why framework
        // drops it at the end of each pass.
        PlainV4 plain (ours.lookAndFeel);
        framework.setLookAndFeel (&plain);
        framework.widget.setSliderStyle (style);
        framework.widget.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        framework.widget.setValue (3.0);

        const auto a = render (ours), b = render (framework);
        int differing = 0;
        // Counts the pixels that differ between the two renderings.
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 120; ++x)
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

        // The vertical slider must match the framework's exactly; the horizontal one must differ
        // in more than 200 pixels.
        if (style == juce::Slider::LinearVertical)
            EXPECT_EQ (differing, 0);
        else
            EXPECT_GT (differing, 200) << "the horizontal slider has its own groove and thumb";

        framework.setLookAndFeel (nullptr);
    }
}

TEST (BrennicLookAndFeel, ComboArrowDimsWhenDisabled)
{
    // Holds the brightest pixel found in the arrow zone, at index 0 when enabled and index 1 when
    // disabled.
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
    // The disabled arrow must be at least 0x28 dimmer than the enabled one, yet more than 4 above
    // the field colour so that it still shows.
    EXPECT_LT (strongest[1], strongest[0] - 0x28);
    EXPECT_GT (strongest[1], brightness (field) + 4) << "still visible";
}

namespace
{
    /** Every control state side by side, for the eye. */
    struct ControlSheet : juce::Component
    {
        BrennicLookAndFeel lookAndFeel;
        // Owns every child the sheet creates. It is declared after lookAndFeel, so the children
        // are deleted first.
        juce::OwnedArray<juce::Component> parts;

        ControlSheet()
        {
            setLookAndFeel (&lookAndFeel);
            setOpaque (true);
            setSize (620, 200);

            // Makes a TextButton with a component ID, text, enabled state and bounds, hands it to
            // parts and shows it.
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
            // With empty text these buttons show only the gear.
            button ("rack-settings-icon", {}, true, { 436, 16, 40, 40 });
            button ("rack-settings-icon", {}, false, { 486, 16, 40, 40 });

            for (int i = 0; i < 2; ++i)
            {
                auto* t = new juce::ToggleButton (i == 0 ? utf8 (u8"Сохранять хвосты") : utf8 (u8"Глушить неактивные"));
                parts.add (t);
                // The first toggle is on and the second off, so both switch states appear.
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

            // A vertical slider, drawn by the framework, placed beside the house-style horizontal
            // one below.
            auto* vertical = new juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
            parts.add (vertical);
            vertical->setBounds (560, 16, 40, 170);
            addAndMakeVisible (vertical);

            auto* horizontal = new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
            parts.add (horizontal);
            addAndMakeVisible (horizontal);
            horizontal->setRange (-18.0, 6.0, 0.1);
            horizontal->setValue (-6.0);
            // Adds a 72 × 30 value box on the right, showing values from −18 to 6 in steps of 0.1
            // with a decibel suffix.
            horizontal->setTextBoxStyle (juce::Slider::TextBoxRight, false, 72, 30);
            horizontal->setTextValueSuffix (utf8 (u8" дБ"));
            horizontal->setBounds (16, 156, 400, 36);
        }

        ~ControlSheet() override { setLookAndFeel (nullptr); }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (background);
            // A raised panel in the module colour, inset 6 pixels with a corner of 3, lies behind
            // all controls.
            BrennicStyle::drawRaisedPanel (g, getLocalBounds().toFloat().reduced (6.0f), module, 3.0f);
        }
    };
}

// Renders a sheet of control states into a PNG for a person to compare with the design (the
// real main window is drawn by the host tests, where it can be built).
TEST (BrennicLookAndFeel, RendersTheControlSheet)
{
    // Only the saving is checked; the picture itself is for a person to look at.
    ControlSheet sheet;
    const auto file = demoFile ("brennic-controls.png");
    EXPECT_TRUE (savePng (render (sheet), file));
    std::cout << "rendered " << file.getFullPathName() << "\n";
}
