#include "ui/BrennicLookAndFeel.h"

#include "ui/BrennicPalette.h"
#include "ui/BrennicStyle.h"

using namespace BrennicPalette;

BrennicLookAndFeel::BrennicLookAndFeel()
{
    using namespace juce;

    setColour (TextButton::buttonColourId, Colour (0xff222426));
    setColour (TextButton::buttonOnColourId, amber);
    setColour (TextButton::textColourOffId, text);
    setColour (TextButton::textColourOnId, background);

    setColour (ComboBox::backgroundColourId, field);
    setColour (ComboBox::textColourId, text);
    setColour (ComboBox::outlineColourId, outline);
    setColour (ComboBox::arrowColourId, muted);

    setColour (TextEditor::backgroundColourId, field);
    setColour (TextEditor::textColourId, text);
    setColour (TextEditor::outlineColourId, outline);
    setColour (TextEditor::focusedOutlineColourId, muted);
    setColour (TextEditor::highlightColourId, muted.withAlpha ((uint8) 0x3d));
    setColour (TextEditor::highlightedTextColourId, text);

    setColour (PopupMenu::backgroundColourId, panel);
    setColour (PopupMenu::textColourId, text);
    setColour (PopupMenu::highlightedBackgroundColourId, Colour (0xff353739));
    setColour (PopupMenu::highlightedTextColourId, text);

    setColour (Slider::backgroundColourId, field);
    setColour (Slider::trackColourId, amber);
    setColour (Slider::thumbColourId, Colour (0xffdddbd5));
    setColour (Slider::textBoxBackgroundColourId, field);
    setColour (Slider::textBoxTextColourId, text);
    setColour (Slider::textBoxOutlineColourId, outline);

    setColour (Label::textColourId, text);
    setColour (GroupComponent::outlineColourId, Colours::transparentBlack);
    setColour (GroupComponent::textColourId, muted);
    setColour (ToggleButton::textColourId, text);

    setColour (ListBox::backgroundColourId, field);
    setColour (ListBox::outlineColourId, outline);
    setColour (ListBox::textColourId, text);
}

juce::Path BrennicLookAndFeel::createGearIcon (juce::Point<float> centre)
{
    using juce::degreesToRadians;

    constexpr float rootRadius = 8.0f, tipRadius = 11.0f, holeDiameter = 6.0f;
    constexpr float rootHalfAngle = degreesToRadians (16.6f), tipHalfAngle = degreesToRadians (8.6f);

    // Angles measured from the positive x axis; y grows downwards, so one tooth whose axis points
    // right spans (7.666, +-2.288) at its root and (10.876, +-1.644) at its tip.
    const auto at = [centre] (float radius, float angle)
    {
        return centre + juce::Point<float> (radius * std::cos (angle), radius * std::sin (angle));
    };

    juce::Path gear;

    for (int tooth = 0; tooth < 8; ++tooth)
    {
        const auto axis = degreesToRadians (45.0f * (float) tooth);
        const auto rootStart = at (rootRadius, axis - rootHalfAngle);

        if (tooth == 0)
            gear.startNewSubPath (rootStart);
        else
            gear.lineTo (rootStart);

        gear.lineTo (at (tipRadius, axis - tipHalfAngle));
        gear.lineTo (at (tipRadius, axis + tipHalfAngle));
        gear.lineTo (at (rootRadius, axis + rootHalfAngle));
    }

    gear.closeSubPath();
    gear.addEllipse (juce::Rectangle<float> (holeDiameter, holeDiameter).withCentre (centre));
    gear.setUsingNonZeroWinding (false);
    return gear;
}

void BrennicLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using namespace juce;

    const auto& id = button.getComponentID();
    const bool primary = id == primaryActionId;
    const bool enabled = button.isEnabled();   // false as well when a parent is disabled
    const float radius = primary ? 4.0f : 3.0f;

    const auto bounds = button.getLocalBounds().toFloat();
    const auto face = Rectangle<float> (bounds.getX() + 1.0f, bounds.getY() + (shouldDrawButtonAsDown ? 3.0f : 2.0f),
                                        jmax (0.0f, bounds.getWidth() - 2.0f), jmax (0.0f, bounds.getHeight() - 4.0f));
    const auto base = enabled ? backgroundColour : field;

    g.setColour (Colours::black.withAlpha ((uint8) (enabled ? 107 : 51)));
    g.fillRoundedRectangle (face.translated (0.0f, 2.0f), radius);

    if (primary && enabled)
        g.setGradientFill (shouldDrawButtonAsHighlighted
                               ? ColourGradient::vertical (Colour (0xfff2b24e), face.getY(), Colour (0xffd27d20), face.getBottom())
                               : ColourGradient::vertical (Colour (0xffeaa43b), face.getY(), Colour (0xffc8741b), face.getBottom()));
    else
        g.setGradientFill (ColourGradient::vertical (base.brighter (shouldDrawButtonAsHighlighted && enabled ? 0.09f : 0.03f), face.getY(),
                                                     base.darker (shouldDrawButtonAsDown ? 0.14f : 0.07f), face.getBottom()));

    g.fillRoundedRectangle (face, radius);

    const auto lineLeft = face.getX() + 3.0f, lineRight = face.getRight() - 3.0f;

    if (lineRight > lineLeft)
    {
        g.setColour (Colours::white.withAlpha ((uint8) (primary ? 87 : 17)));
        g.fillRect (Rectangle<float>::leftTopRightBottom (lineLeft, face.getY() + 0.7f, lineRight, face.getY() + 1.7f));
        g.setColour (Colours::black.withAlpha ((uint8) (primary ? 76 : 117)));
        g.fillRect (Rectangle<float>::leftTopRightBottom (lineLeft, face.getBottom() - 1.0f, lineRight, face.getBottom()));
    }

    if (id == rackSettingsIconId)
    {
        g.setColour (enabled ? text : muted);
        g.fillPath (createGearIcon (face.getCentre()));
    }
}

juce::Font BrennicLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    if (button.getComponentID() == audioInlineActionId)
        return BrennicStyle::interfaceFont (13.0f, true);

    return BrennicStyle::interfaceFont (juce::jlimit (13.0f, 14.0f, 0.36f * (float) buttonHeight));
}

void BrennicLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using namespace juce;

    const bool on = button.getToggleState();
    const auto track = Rectangle<float> (2.0f, ((float) button.getHeight() - 17.0f) * 0.5f, 32.0f, 17.0f);

    auto trackColour = on ? amber.withAlpha ((uint8) 122) : outline;

    if (shouldDrawButtonAsHighlighted)
        trackColour = trackColour.brighter (0.1f);

    if (shouldDrawButtonAsDown)
        trackColour = trackColour.darker (0.08f);

    g.setColour (trackColour);
    g.fillRoundedRectangle (track, 8.5f);

    g.setColour (on ? amber : muted);
    g.fillEllipse (on ? 20.0f : 5.0f, track.getY() + 3.0f, 11.0f, 11.0f);

    g.setColour (button.findColour (ToggleButton::textColourId));
    g.setFont (BrennicStyle::interfaceFont (14.0f, true));
    g.drawFittedText (button.getButtonText(), Rectangle<int> (44, 0, jmax (0, button.getWidth() - 44), button.getHeight()),
                      Justification::centredLeft, 1);
}

juce::Font BrennicLookAndFeel::getPopupMenuFont()
{
    return BrennicStyle::interfaceFont (14.0f);
}

void BrennicLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    using namespace juce;

    const auto body = Rectangle<float> (1.0f, isButtonDown ? 2.0f : 1.0f,
                                        jmax (0.0f, (float) width - 2.0f), jmax (0.0f, (float) height - 2.0f));
    g.setColour (box.findColour (ComboBox::backgroundColourId));
    g.fillRoundedRectangle (body, 3.0f);

    const auto centre = Rectangle<int> (buttonX, buttonY, buttonW, buttonH).toFloat().getCentre();
    Path arrow;
    arrow.startNewSubPath (centre.x - 5.0f, centre.y - 2.0f);
    arrow.lineTo (centre.x, centre.y + 3.0f);
    arrow.lineTo (centre.x + 5.0f, centre.y - 2.0f);

    g.setColour (box.findColour (ComboBox::arrowColourId).withAlpha ((uint8) (box.isEnabled() ? 242 : 89)));
    g.strokePath (arrow, PathStrokeType (1.5f));
}

juce::Font BrennicLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return BrennicStyle::interfaceFont (14.0f);
}

juce::Font BrennicLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

void BrennicLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float minSliderPos, float maxSliderPos,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    using namespace juce;

    if (style != Slider::LinearHorizontal)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto left = (float) x, w = (float) width;
    const auto cy = (float) y + (float) height * 0.5f;

    g.setColour (Colours::black.withAlpha ((uint8) 184));
    g.fillRoundedRectangle (left, cy - 5.0f, w, 11.0f, 3.0f);

    g.setColour (slider.findColour (Slider::backgroundColourId));
    g.fillRoundedRectangle (left, cy - 3.0f, w, 7.0f, 2.0f);

    if (sliderPos > left)
    {
        g.setColour (slider.findColour (Slider::trackColourId).withAlpha ((uint8) 199));
        g.fillRoundedRectangle (left, cy - 3.0f, sliderPos - left, 7.0f, 2.0f);
    }

    const auto thumb = Rectangle<float> (sliderPos - 9.0f, cy - 11.0f, 18.0f, 22.0f);

    g.setColour (Colours::black.withAlpha ((uint8) 163));
    g.fillRoundedRectangle (thumb.translated (0.0f, 2.0f), 2.5f);

    g.setGradientFill (ColourGradient::vertical (Colour (0xff9e9a8f), thumb.getY(), Colour (0xff484844), thumb.getBottom()));
    g.fillRoundedRectangle (thumb, 2.5f);

    g.setColour (Colours::black.withAlpha ((uint8) 107));

    for (float lineY = thumb.getY() + 7.0f; thumb.getBottom() - lineY > 5.0f; lineY += 3.0f)
        g.fillRect (Rectangle<float> (thumb.getX() + 4.0f, lineY, thumb.getWidth() - 8.0f, 1.0f));
}
