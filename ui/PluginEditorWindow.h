#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The window that shows one slot's plug-in editor ("Amp / 2B").

    It owns its content (the editor). Its close button only hides it: the editor, with whatever the
    performer set up in it, is shown again by the next open of the slot. Before the window is
    closed it calls onClose, which is where the owner saves the settings. PluginEditorWindows
    creates, reuses and destroys these windows. */
class PluginEditorWindow : public juce::DocumentWindow
{
public:
    /** A window with the panel colour, a close button only and the native title bar. */
    explicit PluginEditorWindow (const juce::String& title);

    /** Calls onClose when it is set, then hides the window. */
    void closeButtonPressed() override;

    std::function<void()> onClose;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorWindow)
};
