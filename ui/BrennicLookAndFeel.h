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

    The framework's colour scheme is Brennic's too (window, widget and menu backgrounds, outline,
    text, fill and highlight), so widgets and windows this class does not draw itself (the device
    selector, the generic parameter editor, scrollbars, tooltips, alert windows) never show the
    framework's blue-grey. Call-out boxes, text fields, tick boxes, scrollbars and the level meter
    are drawn in the house style. A label attached to the left of a control (the device selector's
    "Выход:", "Частота дискретизации:") reads like the panels' own labels: muted, the panel label
    font, left-aligned over the whole space left of its control.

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

    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::BorderSize<int> getLabelBorderSize (juce::Label&) override;
    void drawLevelMeter (juce::Graphics&, int width, int height, float level) override;
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;

    /** The font of the labels beside the settings' controls. */
    static juce::Font fieldLabelFont();

    /** The framework's colour scheme in Brennic's palette. */
    static juce::LookAndFeel_V4::ColourScheme colourScheme();

    /** The gear of "rack-settings-icon" buttons centred on centre: eight teeth (radius 8 to 11)
        around a hole 6 pixels across, as one even-odd path. */
    static juce::Path createGearIcon (juce::Point<float> centre);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrennicLookAndFeel)
};
