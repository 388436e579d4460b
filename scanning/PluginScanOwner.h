#pragma once

#include "base/StatusColour.h"

#include <juce_core/juce_core.h>

/** What the plug-in scanner needs from the window that owns it (MainComponent): its status
    line, the three racks' plug-in selectors and load buttons, the plug-in folders and the
    settings file. Every call arrives on the message thread.
*/
class PluginScanOwner
{
public:
    virtual ~PluginScanOwner() = default;

    /** Shows one status message. */
    virtual void setScanStatus (const juce::String& text, StatusColour colour) = 0;

    /** The settings file; the plug-in cache lives beside it. */
    virtual juce::File getSettingsFile() = 0;

    /** The extra plug-in folders (or plug-in files) the user chose ("pluginFolders"). */
    virtual juce::StringArray getPluginFolders() = 0;
    virtual void setPluginFolders (const juce::StringArray& folders) = 0;

    /** Saves the settings file (saveSettings (false)). */
    virtual void saveSettings() = 0;

    /** The plug-in identifier saved for a rack (0..2); empty when none. */
    virtual juce::String getRackPluginIdentifier (int rack) = 0;

    /** Replaces a rack's selector items: itemTexts[k] gets the id k + 1. selectedId (0 = none) is
        selected without notification. */
    virtual void setRackPluginChoices (int rack, const juce::StringArray& itemTexts, int selectedId) = 0;

    virtual void setRackLoadButtonEnabled (int rack, bool enabled) = 0;

    /** A list is installed, and both a start-up list and some list have been applied: the start-up
        sequence may begin loading racks if its other conditions (audio restored, loading not yet
        begun) hold. */
    virtual void startupPluginListApplied() = 0;
};
