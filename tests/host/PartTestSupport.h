#pragma once

#include "host/StatusSink.h"
#include "scanning/PluginScanOwner.h"

#include <juce_core/juce_core.h>
#include <functional>
#include <vector>

/** What the window-free tests of the host's parts give a part in place of the window. */
namespace brennic::test
{
    /** The status line: every message a part sent, in order, with its tone. */
    class RecordingStatus final : public StatusSink
    {
    public:
        struct Message
        {
            juce::String text;
            StatusColour colour;
        };

        void showStatus (const juce::String& text, StatusColour colour) override   { messages.push_back ({ text, colour }); }

        /** The last message's text and tone; empty and muted before any. */
        juce::String lastText() const      { return messages.empty() ? juce::String() : messages.back().text; }
        StatusColour lastColour() const    { return messages.empty() ? StatusColour::muted : messages.back().colour; }

        std::vector<Message> messages;
    };

    /** The scanner's owner: a settings file in the test's HOME, whose plug-in cache the test
        writes, and the racks' selectors handed to whoever the test names. */
    class FixtureScanOwner final : public PluginScanOwner
    {
    public:
        explicit FixtureScanOwner (juce::File file) : settingsFile (std::move (file)) {}

        void setScanStatus (const juce::String&, StatusColour) override   {}
        juce::File getSettingsFile() override                             { return settingsFile; }
        juce::StringArray getPluginFolders() override                     { return {}; }
        void setPluginFolders (const juce::StringArray&) override         {}
        void saveSettings() override                                      {}
        juce::String getRackPluginIdentifier (int) override               { return {}; }
        void setRackPluginChoices (int rack, const juce::StringArray& itemTexts, int selectedId) override
        {
            if (showPluginChoices)
                showPluginChoices (rack, itemTexts, selectedId);
        }
        void setRackLoadButtonEnabled (int, bool) override                {}
        void startupPluginListApplied() override                          {}

        std::function<void (int rack, const juce::StringArray& itemTexts, int selectedId)> showPluginChoices;

    private:
        juce::File settingsFile;
    };
}
