/*
 * Draws the tuner panel and holds the A4 reference slider. The constructor sets up the slider (430
 * to 450 Hz in 1 Hz steps, 440 at first) and forwards its moves to onReferenceChanged, while
 * showReference() sets it silently. showReading() stores a reading and repaints. paint() draws the
 * frame, title and note block, then a cents scale from -50 to +50 with a needle. resized() puts
 * the slider and its label in a 28-pixel strip along the bottom, and paint() leaves that strip
 * empty.
 */
#include "ui/TunerView.h"

#include "base/Utf8Text.h"
#include "ui/BrennicPalette.h"

using brennic::text;

TunerView::TunerView()
{
    setComponentID ("tuner");
    referenceLabel.setText (text (u8"Эталон A4"), juce::dontSendNotification);
    referenceLabel.setColour (juce::Label::textColourId, BrennicPalette::muted);
    referenceLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (referenceLabel);

    referenceSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    referenceSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 80, 24);
    referenceSlider.setRange (430.0, 450.0, 1.0);
    referenceSlider.setTextValueSuffix (text (u8" Гц"));
    // The starting value is set before onValueChange is assigned, so it is never reported.
    referenceSlider.setValue (440.0, juce::dontSendNotification);
    referenceSlider.setTitle (text (u8"Эталон A4"));
    referenceSlider.onValueChange = [this]
    {
        if (onReferenceChanged)
            onReferenceChanged (referenceSlider.getValue());
    };
    addAndMakeVisible (referenceSlider);
}

void TunerView::showReading (const Reading& newReading)
{
    reading = newReading;
    repaint();
}

void TunerView::showReference (double referenceHz)
{
    referenceSlider.setValue (referenceHz, juce::dontSendNotification);
}

void TunerView::resized()
{
    auto bottom = getLocalBounds().reduced (16, 10).removeFromBottom (28);
    // The slider takes the right part of the strip, at most 320 wide or half the strip, and the
    // 110-wide label sits just to its left.
    referenceSlider.setBounds (bottom.removeFromRight (juce::jmin (320, bottom.getWidth() / 2)));
    referenceLabel.setBounds (bottom.removeFromRight (110));
}

void TunerView::paint (juce::Graphics& g)
{
    auto area = getLocalBounds().toFloat();
    g.setColour (BrennicPalette::module);
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (BrennicPalette::outline);
    g.drawRoundedRectangle (area.reduced (0.5f), 6.0f, 1.0f);

    auto inside = area.reduced (16.0f, 10.0f);
    // paint() insets by the same 16 by 10 as resized() and drops 34 pixels: the 28-pixel slider
    // strip plus a 6-pixel gap.
    inside.removeFromBottom (34.0f);
    auto title = inside.removeFromTop (22.0f);
    g.setColour (BrennicPalette::amber);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText (text (u8"ТЮНЕР · выход приглушён"), title, juce::Justification::centredLeft);

    // A reading exactly 3 cents off still counts as in tune; without a note the tuner is never in
    // tune.
    const bool inTune = reading.hasNote && std::abs (reading.cents) <= inTuneCents;
    const auto noteColour = ! reading.hasNote ? BrennicPalette::muted : inTune ? BrennicPalette::green : BrennicPalette::text;

    // Note and octave on the left, the needle scale to their right.
    auto noteArea = inside.removeFromLeft (juce::jmin (200.0f, inside.getWidth() * 0.3f));
    g.setColour (noteColour);
    g.setFont (juce::Font (juce::jmin (64.0f, noteArea.getHeight() * 0.6f), juce::Font::bold));
    // The note name is followed by the octave, so "A" and 4 give "A4"; without a note only a dash
    // is shown.
    g.drawText (reading.hasNote ? reading.noteName + juce::String (reading.octave) : text (u8"—"),
                noteArea.removeFromTop (noteArea.getHeight() * 0.7f), juce::Justification::centred);
    g.setFont (juce::Font (15.0f));
    g.setColour (BrennicPalette::muted);
    // The frequency has one decimal with a comma separator, so 440.04 shows as "440,0 Гц".
    g.drawText (reading.hasNote ? juce::String (reading.frequency, 1).replaceCharacter ('.', ',') + text (u8" Гц")
                                : text (u8"Сыграйте ноту"),
                noteArea, juce::Justification::centred);

    auto scale = inside.reduced (12.0f, 0.0f);
    const auto centreY = scale.getCentreY();
    // -50 cents maps to the scale's left edge, 0 to its centre and +50 to its right edge. On a
    // scale 400 wide, +25 cents lands 300 pixels from the left.
    const auto xFor = [&scale] (double cents) { return scale.getX() + (float) ((cents + 50.0) / 100.0) * scale.getWidth(); };

    g.setColour (BrennicPalette::outline);
    g.fillRect (scale.getX(), centreY - 1.0f, scale.getWidth(), 2.0f);

    // Eleven ticks, one every 10 cents; the centre tick reaches 22 pixels either side of the line,
    // and the others reach 10.
    for (int cents = -50; cents <= 50; cents += 10)
    {
        const auto tick = cents == 0 ? 22.0f : 10.0f;
        g.fillRect (xFor (cents) - 1.0f, centreY - tick, 2.0f, 2.0f * tick);
    }

    g.setFont (juce::Font (13.0f));
    g.setColour (BrennicPalette::muted);
    g.drawText ("-50", juce::Rectangle<float> (scale.getX() - 20.0f, centreY + 24.0f, 40.0f, 16.0f), juce::Justification::centred);
    g.drawText ("+50", juce::Rectangle<float> (scale.getRight() - 20.0f, centreY + 24.0f, 40.0f, 16.0f), juce::Justification::centred);

    if (reading.hasNote)
    {
        // The needle is clamped to the scale, but its label keeps the true value: 70 cents is
        // drawn at the +50 end and reads "+70,0 цента".
        const auto x = xFor (juce::jlimit (-50.0, 50.0, reading.cents));
        g.setColour (inTune ? BrennicPalette::green : BrennicPalette::amber);
        g.fillRect (x - 2.0f, centreY - 30.0f, 4.0f, 60.0f);
        g.setFont (juce::Font (15.0f, juce::Font::bold));
        // Deviations of at most 0.05 get no plus sign, so 0.04 reads "0,0"; negative values carry
        // their own minus from the number.
        const auto sign = reading.cents > 0.05 ? "+" : "";
        g.drawText (sign + juce::String (reading.cents, 1).replaceCharacter ('.', ',') + text (u8" цента"),
                    juce::Rectangle<float> (x - 60.0f, centreY - 52.0f, 120.0f, 18.0f), juce::Justification::centred);
    }
}
