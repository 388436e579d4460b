#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The main window's content: the host controller and the window's widgets.

    For now it only gives the window its initial size and background; the engine, the racks,
    the bridge and the widgets move in as they are built.
*/
class MainComponent final : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Label statusLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
