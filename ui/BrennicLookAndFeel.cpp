/*
 * Defines a dark look and feel on top of LookAndFeel_V4: the base is built from a colour scheme in
 * the shared palette, and the constructor then overrides colour IDs widget by widget. The drawing
 * overrides read those colours back through findColour, or take palette colours directly. Buttons
 * pick their drawing from their component ID. A label attached to the left of its control is a
 * "field label": one shared test makes its font, border and drawing all take the same branch. Text
 * fields, tick boxes and the level meter share one corner radius, so every field has the same
 * shape.
 */
#include "ui/BrennicLookAndFeel.h"

#include "ui/BrennicPalette.h"
#include "ui/BrennicStyle.h"

using namespace BrennicPalette;

namespace
{
    /** A label the device selector puts to the left of its control. */
    bool isFieldLabel (juce::Label& label)
    {
        // Both conditions are needed: getLabelBorderSize dereferences the attached component
        // whenever this returns true.
        return label.isAttachedOnLeft() && label.getAttachedComponent() != nullptr;
    }

    // Used by tick boxes, text editors and the level meter, so their corners match.
    constexpr float fieldRadius = 3.0f;
}

// The scheme's highlighted fill is the same colour that the constructor gives
// PopupMenu::highlightedBackgroundColourId, so menus look alike whether they are drawn from the
// scheme or from the explicit colour.
juce::LookAndFeel_V4::ColourScheme BrennicLookAndFeel::colourScheme()
{
    return { panel,                    // window background
             field,                    // widget background
             panel,                    // menu background
             outline,                  // outline
             text,                     // default text
             amber,                    // default fill
             text,                     // highlighted text
             juce::Colour (0xff353739),// highlighted fill
             text };                   // menu text
}

juce::Font BrennicLookAndFeel::fieldLabelFont()
{
    return BrennicStyle::interfaceFont (15.0f);
}

// The base constructor applies the scheme first. Each setColour below then replaces the colour the
// scheme would have given that ID, so the order must stay base first, overrides after.
BrennicLookAndFeel::BrennicLookAndFeel()
    : juce::LookAndFeel_V4 (colourScheme())
{
    using namespace juce;

    setColour (TextButton::buttonColourId, Colour (0xff222426));
    setColour (TextButton::buttonOnColourId, amber);
    setColour (TextButton::textColourOffId, text);
    // Text on a button that is on uses the darkest palette colour, so it reads against the amber
    // face.
    setColour (TextButton::textColourOnId, background);

    setColour (ComboBox::backgroundColourId, field);
    setColour (ComboBox::textColourId, text);
    setColour (ComboBox::outlineColourId, outline);
    setColour (ComboBox::arrowColourId, muted);

    setColour (TextEditor::backgroundColourId, field);
    setColour (TextEditor::textColourId, text);
    setColour (TextEditor::outlineColourId, outline);
    setColour (TextEditor::focusedOutlineColourId, muted);
    // 0x3d is 61 of 255, about 24% opacity, so selected text stays readable over the highlight.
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

    // What the scheme leaves in the framework's own colours.
    setColour (ComboBox::buttonColourId, field);
    setColour (ComboBox::focusedOutlineColourId, muted);
    setColour (PopupMenu::headerTextColourId, muted);
    setColour (ScrollBar::thumbColourId, muted.withAlpha ((uint8) 140));
    setColour (ScrollBar::trackColourId, Colours::transparentBlack);
    setColour (ScrollBar::backgroundColourId, Colours::transparentBlack);
    setColour (ToggleButton::tickColourId, amber);
    setColour (ToggleButton::tickDisabledColourId, muted);
    setColour (Label::outlineWhenEditingColourId, muted);
    setColour (Label::backgroundWhenEditingColourId, field);
    setColour (Label::textWhenEditingColourId, text);
    setColour (Slider::rotarySliderFillColourId, amber);
    setColour (Slider::rotarySliderOutlineColourId, field);
    setColour (TooltipWindow::backgroundColourId, panel);
    setColour (TooltipWindow::textColourId, text);
    setColour (TooltipWindow::outlineColourId, outline);
    setColour (AlertWindow::backgroundColourId, panel);
    setColour (AlertWindow::textColourId, text);
    setColour (AlertWindow::outlineColourId, outline);
    setColour (ResizableWindow::backgroundColourId, panel);
    setColour (DocumentWindow::textColourId, text);
    setColour (CaretComponent::caretColourId, amber);
    setColour (HyperlinkButton::textColourId, amber);
}

juce::Path BrennicLookAndFeel::createGearIcon (juce::Point<float> centre)
{
    using juce::degreesToRadians;

    // The root half-angle of 16.6° spans 33.2° of the 45° per tooth, which leaves an 11.8° gap at
    // the root; the tip spans 17.2°.
    constexpr float rootRadius = 8.0f, tipRadius = 11.0f, holeDiameter = 6.0f;
    constexpr float rootHalfAngle = degreesToRadians (16.6f), tipHalfAngle = degreesToRadians (8.6f);

    // Angles measured from the positive x axis; y grows downwards, so one tooth whose axis points
    // right spans (7.666, +-2.288) at its root and (10.876, +-1.644) at its tip.
    const auto at = [centre] (float radius, float angle)
    {
        return centre + juce::Point<float> (radius * std::cos (angle), radius * std::sin (angle));
    };

    juce::Path gear;

    // Each tooth adds four points: root start, two tip corners, root end. The lineTo to the next
    // tooth's root start draws the chord across the gap between teeth.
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

    // Closing joins tooth 7's root end back to tooth 0's root start, which closes the last gap.
    gear.closeSubPath();
    gear.addEllipse (juce::Rectangle<float> (holeDiameter, holeDiameter).withCentre (centre));
    // Even-odd filling makes the ellipse a hole whatever direction either subpath winds in.
    gear.setUsingNonZeroWinding (false);
    return gear;
}

void BrennicLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using namespace juce;

    const auto& id = button.getComponentID();
    const bool primary = id == primaryActionId;
    // A disabled primary button falls to the ordinary gradient below, built on the field colour.
    const bool enabled = button.isEnabled();   // false as well when a parent is disabled
    const float radius = primary ? 4.0f : 3.0f;

    const auto bounds = button.getLocalBounds().toFloat();
    // The face is inset 1 px at the sides and 2 px at the top, and is 4 px shorter than the
    // button. Pressing moves it 1 px down. For a 100×30 button the face is (1, 2, 98, 26), and its
    // shadow, 2 px lower, ends at y = 30.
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

    // The two 1 px lines (light at the top, dark at the bottom) stop 3 px short of each side. They
    // are skipped when the face is 6 px wide or less.
    const auto lineLeft = face.getX() + 3.0f, lineRight = face.getRight() - 3.0f;

    if (lineRight > lineLeft)
    {
        g.setColour (Colours::white.withAlpha ((uint8) (primary ? 87 : 17)));
        g.fillRect (Rectangle<float>::leftTopRightBottom (lineLeft, face.getY() + 0.7f, lineRight, face.getY() + 1.7f));
        g.setColour (Colours::black.withAlpha ((uint8) (primary ? 76 : 117)));
        g.fillRect (Rectangle<float>::leftTopRightBottom (lineLeft, face.getBottom() - 1.0f, lineRight, face.getBottom()));
    }

    // The gear is filled on top of the face; the disabled state only changes its colour.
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

    // The size is 0.36 × height, clamped to 13..14. A 30 px button gives 10.8, raised to 13; a 40
    // px button gives 14.4, lowered to 14. Only heights of about 36 to 39 px get sizes in between.
    return BrennicStyle::interfaceFont (juce::jlimit (13.0f, 14.0f, 0.36f * (float) buttonHeight));
}

void BrennicLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using namespace juce;

    const bool on = button.getToggleState();
    // A 32×17 track at x = 2, centred vertically. The 11 px thumb sits 3 px inside the track at
    // either end: x = 5 when off, x = 20 when on (right edge 31, track right edge 34).
    const auto track = Rectangle<float> (2.0f, ((float) button.getHeight() - 17.0f) * 0.5f, 32.0f, 17.0f);

    auto trackColour = on ? amber.withAlpha ((uint8) 122) : outline;

    // Hover brightens and pressing darkens, and both apply when the button is hovered and pressed.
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
    // The text starts 10 px right of the track. A button narrower than 44 px gets an empty text
    // area instead of a negative width.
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

    // The body is inset 1 px on every side and drops 1 px while the box is pressed.
    const auto body = Rectangle<float> (1.0f, isButtonDown ? 2.0f : 1.0f,
                                        jmax (0.0f, (float) width - 2.0f), jmax (0.0f, (float) height - 2.0f));
    g.setColour (box.findColour (ComboBox::backgroundColourId));
    g.fillRoundedRectangle (body, 3.0f);

    const auto centre = Rectangle<int> (buttonX, buttonY, buttonW, buttonH).toFloat().getCentre();
    Path arrow;
    // A chevron 10 px wide and 5 px tall, centred on the framework's arrow-button area.
    arrow.startNewSubPath (centre.x - 5.0f, centre.y - 2.0f);
    arrow.lineTo (centre.x, centre.y + 3.0f);
    arrow.lineTo (centre.x + 5.0f, centre.y - 2.0f);

    // Alpha 242 when enabled and 89 when disabled, so a disabled box keeps its arrow colour but
    // fades it.
    g.setColour (box.findColour (ComboBox::arrowColourId).withAlpha ((uint8) (box.isEnabled() ? 242 : 89)));
    g.strokePath (arrow, PathStrokeType (1.5f));
}

juce::Font BrennicLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return BrennicStyle::interfaceFont (14.0f);
}

juce::Font BrennicLookAndFeel::getLabelFont (juce::Label& label)
{
    // Labels that are not field labels keep the font they were given.
    return isFieldLabel (label) ? fieldLabelFont() : label.getFont();
}

void BrennicLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float minSliderPos, float maxSliderPos,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    using namespace juce;

    // Only the horizontal style is drawn here; every other style gets the base drawing with this
    // class's colours.
    if (style != Slider::LinearHorizontal)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto left = (float) x, w = (float) width;
    const auto cy = (float) y + (float) height * 0.5f;

    g.setColour (Colours::black.withAlpha ((uint8) 184));
    // An 11 px dark groove runs from cy−5 to cy+6, with the 7 px field-coloured channel inside it.
    g.fillRoundedRectangle (left, cy - 5.0f, w, 11.0f, 3.0f);

    g.setColour (slider.findColour (Slider::backgroundColourId));
    g.fillRoundedRectangle (left, cy - 3.0f, w, 7.0f, 2.0f);

    // The filled part runs from the left edge to the thumb centre. It is skipped at the minimum,
    // where its width would be zero or less.
    if (sliderPos > left)
    {
        g.setColour (slider.findColour (Slider::trackColourId).withAlpha ((uint8) 199));
        g.fillRoundedRectangle (left, cy - 3.0f, sliderPos - left, 7.0f, 2.0f);
    }

    // An 18×22 thumb centred on sliderPos; its shadow is the same shape, 2 px lower.
    const auto thumb = Rectangle<float> (sliderPos - 9.0f, cy - 11.0f, 18.0f, 22.0f);

    g.setColour (Colours::black.withAlpha ((uint8) 163));
    g.fillRoundedRectangle (thumb.translated (0.0f, 2.0f), 2.5f);

    g.setGradientFill (ColourGradient::vertical (Colour (0xff9e9a8f), thumb.getY(), Colour (0xff484844), thumb.getBottom()));
    g.fillRoundedRectangle (thumb, 2.5f);

    g.setColour (Colours::black.withAlpha ((uint8) 107));

    // Grip lines start 7 px below the thumb top and repeat every 3 px while more than 5 px remain
    // below. For the 22 px thumb the offsets are 7, 10, 13 and 16; at 19 only 3 px remain, so
    // there are four lines.
    for (float lineY = thumb.getY() + 7.0f; thumb.getBottom() - lineY > 5.0f; lineY += 3.0f)
        g.fillRect (Rectangle<float> (thumb.getX() + 4.0f, lineY, thumb.getWidth() - 8.0f, 1.0f));
}

void BrennicLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                      bool ticked, bool isEnabled, bool shouldDrawButtonAsHighlighted, bool)
{
    using namespace juce;

    // The same field as every other control: a dark rounded box, amber when on.
    const auto box = Rectangle<float> (x, y, w, h).reduced (0.5f);
    g.setColour (field);
    g.fillRoundedRectangle (box, fieldRadius);

    // The outline turns amber only when the box is both ticked and enabled; hover brightens it
    // only when it is enabled.
    const auto edge = ticked && isEnabled ? amber.withAlpha ((uint8) 150) : outline;
    g.setColour (shouldDrawButtonAsHighlighted && isEnabled ? edge.brighter (0.2f) : edge);
    g.drawRoundedRectangle (box, fieldRadius, 1.0f);

    if (ticked)
    {
        g.setColour (component.findColour (isEnabled ? ToggleButton::tickColourId : ToggleButton::tickDisabledColourId));
        const auto tick = getTickShape (0.75f);
        // Insets of at most 4 px across and 5 px down, and less for small boxes: a 16×16 box gets
        // 3.2 and 4. With false, the tick is stretched to fill the area rather than keeping its
        // proportions.
        g.fillPath (tick, tick.getTransformToScaleToFit (box.reduced (jmin (4.0f, w * 0.2f), jmin (5.0f, h * 0.25f)), false));
    }
}

void BrennicLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    using namespace juce;

    // A slim muted thumb, no track: the list stays the thing to look at.
    const auto thumb = isScrollbarVertical ? Rectangle<int> (x, thumbStartPosition, width, thumbSize)
                                           : Rectangle<int> (thumbStartPosition, y, thumbSize, height);
    const auto colour = scrollbar.findColour (ScrollBar::thumbColourId);
    g.setColour (isMouseDown ? colour.brighter (0.3f) : isMouseOver ? colour.brighter (0.15f) : colour);
    // The thumb is inset 2 px across the bar and 1 px along it. A radius of half the shorter side
    // rounds its ends fully: a 10 px vertical bar gives a 6 px thumb with radius 3. No track is
    // painted.
    const auto inset = thumb.toFloat().reduced (isScrollbarVertical ? 2.0f : 1.0f, isScrollbarVertical ? 1.0f : 2.0f);
    g.fillRoundedRectangle (inset, jmin (inset.getWidth(), inset.getHeight()) * 0.5f);
}

int BrennicLookAndFeel::getDefaultScrollbarWidth()
{
    return 10;
}

void BrennicLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    // The same rounded shape as the outline below, so no square corner shows outside it.
    g.fillRoundedRectangle (juce::Rectangle<int> (width, height).toFloat(), fieldRadius);
}

void BrennicLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // A disabled editor keeps its background but gets no outline.
    if (! editor.isEnabled())
        return;

    // A focused field only brightens its outline; the shape stays that of every other field.
    const bool focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (juce::Rectangle<int> (width, height).toFloat().reduced (0.5f), fieldRadius, 1.0f);
}

juce::BorderSize<int> BrennicLookAndFeel::getLabelBorderSize (juce::Label& label)
{
    // The framework sizes a label attached on the left to its text plus this border, at most the
    // whole space left of its control. Asking for all of it puts every such label's text at the
    // same left edge instead of right against its control.
    if (isFieldLabel (label))
        return { 0, juce::jmax (0, label.getAttachedComponent()->getX()), 0, 0 };

    // Other labels keep the base border.
    return LookAndFeel_V4::getLabelBorderSize (label);
}

void BrennicLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // While the label is being edited, the base drawing runs, so the text editor shows in place of
    // the text.
    if (! isFieldLabel (label) || label.isBeingEdited())
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    // Field labels always use the muted colour, at half opacity when disabled, whatever
    // textColourId the label holds.
    g.setColour (muted.withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    g.setFont (fieldLabelFont());
    // The text may wrap to two lines and be squeezed to 90% width before it is cut short.
    g.drawFittedText (label.getText(), label.getLocalBounds().withTrimmedLeft (5).withTrimmedRight (8),   // the panel labels' inset
                      juce::Justification::centredLeft, 2, 0.9f);
}

void BrennicLookAndFeel::drawLevelMeter (juce::Graphics& g, int width, int height, float level)
{
    using namespace juce;

    const auto area = Rectangle<float> ((float) width, (float) height);
    g.setColour (field);
    g.fillRoundedRectangle (area, fieldRadius);
    g.setColour (outline);
    g.drawRoundedRectangle (area.reduced (0.5f), fieldRadius, 1.0f);

    constexpr int blocks = 7;
    const auto inner = area.reduced (3.0f);
    const auto blockWidth = inner.getWidth() / (float) blocks;
    // Levels are rounded to whole blocks: 0.5 gives 3.5, rounded to 4, which lights blocks 0 to 3
    // in green. A level of 1 or more lights all seven, with the last one red and the one before
    // amber.
    const auto lit = roundToInt ((float) blocks * level);

    for (int i = 0; i < blocks; ++i)
    {
        const auto colour = i >= lit ? outline.withAlpha ((uint8) 150)
                                     : (i == blocks - 1 ? red : (i == blocks - 2 ? amber : green));
        g.setColour (colour);
        // Each block is inset 1 px on both sides inside its slot. With a 73 px meter, the inner
        // width of 67 gives slots of about 9.57 px and blocks about 7.57 px wide.
        g.fillRoundedRectangle (Rectangle<float> (inner.getX() + (float) i * blockWidth + 1.0f, inner.getY(),
                                                  jmax (0.0f, blockWidth - 2.0f), inner.getHeight()), 1.5f);
    }
}

void BrennicLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g,
                                                   const juce::Path& path, juce::Image& cachedImage)
{
    using namespace juce;

    // The shadow is rendered into the caller's image only once, at the box's size at that moment;
    // later repaints reuse it.
    if (cachedImage.isNull())
    {
        cachedImage = { Image::ARGB, box.getWidth(), box.getHeight(), true };
        Graphics shadow (cachedImage);
        DropShadow (Colours::black.withAlpha (0.7f), 10, { 0, 3 }).drawForPath (shadow, path);
    }

    // Opaque black, so drawImageAt draws the cached shadow at its own alpha without fading it.
    g.setColour (Colours::black);
    g.drawImageAt (cachedImage, 0, 0);

    // Solid, so nothing of the window behind shows through the bubble.
    g.setColour (panel);
    g.fillPath (path);
    // The 1.5 px stroke is centred on the path, so half of it lies over the fill's edge.
    g.setColour (outline.brighter (0.15f));
    g.strokePath (path, PathStrokeType (1.5f));
}
