#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The settings dialog's rows for the tempo's MIDI sources: the controller number a foot switch
    taps the tempo with (on any rack's MIDI port), and the MIDI input whose clock sets the tempo.

    It keeps no program state: show() fills it from the current values without reporting them,
    and every choice is reported at once through the callbacks. Message thread only. */
class TempoSourcesSection final : public juce::Component
{
public:
    static constexpr int noneId = 1;
    /** Controller c is the item firstControllerId + c; input i of the names is firstInputId + i. */
    static constexpr int firstControllerId = 2;
    static constexpr int firstInputId = 2;
    static constexpr int rowHeight = 40, rowGap = 8;
    static constexpr int preferredHeight = 2 * rowHeight + rowGap;

    TempoSourcesSection();

    /** The controller that taps the tempo (-1 none, else 0..127), the clock's input by name (empty
        none) and the MIDI inputs present. A saved clock input that is absent now stays listed, so
        the choice is not lost while its device is unplugged. */
    void show (int tapController, const juce::String& clockPort, const juce::StringArray& inputNames);

    std::function<void (int controller)> onTapControllerChanged;   // -1: none
    std::function<void (const juce::String& portName)> onClockPortChanged;   // empty: none

    /** The label column's width; the boxes take the rest. */
    void setLabelWidth (int width)   { labelWidth = width; resized(); }
    void resized() override;

    juce::ComboBox& getTapControllerBox() noexcept   { return tapControllerBox; }
    juce::ComboBox& getClockPortBox() noexcept       { return clockPortBox; }

private:
    juce::Label tapControllerLabel, clockPortLabel;
    juce::ComboBox tapControllerBox, clockPortBox;
    int labelWidth = 300;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TempoSourcesSection)
};
