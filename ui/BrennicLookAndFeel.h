#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Brennic's look: dark rack hardware with amber accents, on top of LookAndFeel_V4.

    The main window's content component owns one and sets it on itself; every child and the panels
    opened from it inherit it. It sets the palette's colours on the standard widgets and draws
    buttons, switches, combo boxes and horizontal sliders in the house style. Everything else is
    LookAndFeel_V4's drawing with these colours.

    A button's component ID chooses its style:
    - "primary-action": the amber main action (drawn as an ordinary button when disabled);
    - "rack-settings-icon": a gear icon instead of text (muted when disabled);
    - "audio-inline-action": the bold 13-pixel font;
    - anything else ("utility-button", "slot-action", none): the ordinary button.

    Some widgets take colours from the look and feel once, when they build their parts (a slider's
    text box, for one). Configure them after they have been added under the component that holds
    this look and feel, or call sendLookAndFeelChange() on that component once its children are in. */
class BrennicLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static inline const juce::String primaryActionId { "primary-action" };
    static inline const juce::String rackSettingsIconId { "rack-settings-icon" };
    static inline const juce::String audioInlineActionId { "audio-inline-action" };
    static inline const juce::String utilityButtonId { "utility-button" };
    static inline const juce::String slotActionId { "slot-action" };

    BrennicLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    /** The gear of "rack-settings-icon" buttons centred on centre: eight teeth (radius 8 to 11)
        around a hole 6 pixels across, as one even-odd path. */
    static juce::Path createGearIcon (juce::Point<float> centre);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrennicLookAndFeel)
};
