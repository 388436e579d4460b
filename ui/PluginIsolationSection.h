#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** "Изоляция плагинов" in the settings dialog: whether each rack's plug-in runs in a process of
    its own, so that a plug-in that crashes or hangs silences only its own rack, which then comes
    back by itself. Off hosts every plug-in in Brennic's process, for a plug-in that misbehaves out
    of it. A change reaches the racks loaded after it (the tooltip says so): switching a playing
    rack would interrupt its sound.

    Shows the value it is given without reporting it; reports each click. Message thread only. */
class PluginIsolationSection final : public juce::Component
{
public:
    PluginIsolationSection (bool isolated, std::function<void (bool isolated)> onChanged, int width);

    void resized() override;

    juce::ToggleButton toggle;
};
