#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** "Педали сцены" in the settings dialog: the control change number of a foot controller that
    triggers the panic, and the one that switches the tuner on and off ("Нет" for none). Shows
    the values it is given without reporting them; reports each choice as it is made. Message
    thread only. */
class StageControlsSection final : public juce::Component
{
public:
    /** The choice "Нет" (no controller) and control change k as items. */
    static int itemIdFor (int controller) noexcept     { return controller >= 0 && controller <= 127 ? controller + 2 : 1; }
    static int controllerFor (int itemId) noexcept     { return itemId >= 2 && itemId <= 129 ? itemId - 2 : -1; }

    StageControlsSection (int panicController, int tunerController,
                          std::function<void (int controller)> onPanicChosen,
                          std::function<void (int controller)> onTunerChosen, int width);

    void resized() override;

    juce::Label heading, panicLabel, tunerLabel;
    juce::ComboBox panicBox, tunerBox;

private:
    static constexpr int headingHeight = 30, rowHeight = 40;
};
