#pragma once

#include "ui/MidiPortChoices.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

/** The call-out panel behind a rack strip's gear button: the rack's MIDI input, the volume of each
    preset (program) of its plug-in, and unloading, reloading or removing the rack.

    The strip keeps its MIDI selector, load button and remove button hidden, so this panel is the
    performer's only way to them. It holds no state of its own: everything shown is read when it is
    opened (changes made elsewhere meanwhile are not reflected), and every action goes straight
    back to the owner through a callback.

    - Choosing a MIDI port: onMidiPortChosen (the id of the strip's selector item).
    - Choosing a program: the gain slider shows getPresetGain (program); nothing is reported.
    - Moving the slider (or typing into its box): setPresetGain (program, dB within -18..+6).
    - The unload button: onUnload, then the call-out closes. Its caption is "Загрузка..." while the
      rack loads, else "Выгрузить VST3" when a slot of the rack is loaded, else "Повторить загрузку".
    - "Убрать плагин" (shown only when the rack can be removed): onRemove, then the call-out
      closes. */
class RackSettingsPanel : public juce::Component
{
public:
    static constexpr int panelWidth = 430;
    static constexpr int panelHeight = 290;
    static constexpr float minimumGainDb = -18.0f;
    static constexpr float maximumGainDb = 6.0f;

    /** @param rack            rack index 0..2
        @param midiChoices     the MIDI port items and the selected one, copied into the panel's box
        @param slotLoaded      a slot of the rack holds a plug-in (chooses the unload caption)
        @param unloadEnabled   loading or unloading the rack may act now
        @param loading         the rack is loading
        @param canRemove       the rack may be removed (not rack 1, the last rack, not loading)
        @param currentProgram  the program of the rack's active slot, 0 when none was sent; the
                               panel starts on it (clamped to 1..128) */
    RackSettingsPanel (int rack, const MidiPortChoices& midiChoices,
                       bool slotLoaded, bool unloadEnabled, bool loading, bool canRemove,
                       std::function<void (int)> onMidiPortChosen,
                       std::function<void()> onUnload,
                       std::function<void()> onRemove,
                       int currentProgram,
                       std::function<float (int)> getPresetGain,
                       std::function<void (int, float)> setPresetGain);
    ~RackSettingsPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the panel in a call-out box inside parent (the window's top-level component): 430 x
        290, opaque, with the given look and feel (the main window's), pointing at pointAt (the
        rack's gear button, in parent's coordinates). The box owns the panel and deletes it when
        dismissed (a button here, a click outside, or Escape). */
    static juce::CallOutBox& showCallOut (std::unique_ptr<RackSettingsPanel> panel, juce::Component& parent,
                                          juce::Rectangle<int> pointAt, juce::LookAndFeel& lookAndFeel);

    /** The unload button's caption for the rack's state. */
    static juce::String unloadCaption (bool slotLoaded, bool loading);

    //==============================================================================
    int getRack() const noexcept { return rack; }
    juce::Label& getTitleLabel() noexcept { return titleLabel; }
    juce::ComboBox& getMidiPortBox() noexcept { return midiPortBox; }
    juce::ComboBox& getProgramBox() noexcept { return programBox; }
    juce::Slider& getGainSlider() noexcept { return gainSlider; }
    juce::TextButton& getUnloadButton() noexcept { return unloadButton; }
    juce::TextButton& getRemoveButton() noexcept { return removeButton; }

private:
    void programChosen();
    void gainChanged();
    void dismissCallOut();

    const int rack;
    juce::Label titleLabel;
    juce::Label midiCaption;
    juce::ComboBox midiPortBox;
    juce::Label gainCaption;
    juce::ComboBox programBox;
    juce::Slider gainSlider;
    juce::TextButton unloadButton;
    juce::TextButton removeButton;

    std::function<void (int)> onMidiPortChosen;
    std::function<void()> onUnload;
    std::function<void()> onRemove;
    std::function<float (int)> getPresetGain;
    std::function<void (int, float)> setPresetGain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackSettingsPanel)
};
