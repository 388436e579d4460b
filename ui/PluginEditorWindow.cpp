/*
 * Builds a slot's editor window in the panel colour with only a close button, which runs onClose
 * first and then hides it.
 */
#include "ui/PluginEditorWindow.h"

#include "ui/BrennicPalette.h"

PluginEditorWindow::PluginEditorWindow (const juce::String& title)
    : juce::DocumentWindow (title, BrennicPalette::panel, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (true);
}

void PluginEditorWindow::closeButtonPressed()
{
    if (onClose)
        onClose();

    setVisible (false);
}
