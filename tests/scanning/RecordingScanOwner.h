/*
 * Stands in for the scanner's window so tests can see each callback. Setters append to or count
 * into public fields, and getters return whatever the test put in pluginFolders, rackIdentifiers
 * and settingsFile. Three racks are modelled, indexed 0 to 2, and the per-rack callbacks use at(),
 * so a rack outside that range throws std::out_of_range. Tests read the fields directly or through
 * the helpers declared here.
 */
#pragma once

#include "scanning/PluginScanOwner.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

/** Plays the window's part for the plug-in scanner and records what it was told. */
class RecordingScanOwner final : public PluginScanOwner
{
public:
    /* One rack's latest choice list and selected id, plus how many times they were set. */
    struct RackChoices
    {
        juce::StringArray items;
        int selectedId = 0;
        int timesSet = 0;
    };

    explicit RecordingScanOwner (juce::File settingsFileToUse) : settingsFile (std::move (settingsFileToUse)) {}

    void setScanStatus (const juce::String& text, StatusColour colour) override   { statuses.emplace_back (text, colour); }
    juce::File getSettingsFile() override                                        { return settingsFile; }
    juce::StringArray getPluginFolders() override                                { return pluginFolders; }
    void setPluginFolders (const juce::StringArray& folders) override            { pluginFolders = folders; }
    void saveSettings() override                                                 { ++settingsSaves; }
    juce::String getRackPluginIdentifier (int rack) override                     { return rackIdentifiers.at ((size_t) rack); }
    void setRackPluginChoices (int rack, const juce::StringArray& items, int selectedId) override;
    void setRackLoadButtonEnabled (int rack, bool enabled) override              { loadButtons.at ((size_t) rack) = enabled; ++loadButtonCalls; }
    void startupPluginListApplied() override                                     { ++startupHandOvers; }

    /** The last status shown; an empty text when there was none. */
    std::pair<juce::String, StatusColour> lastStatus() const;
    /** Every status whose text starts with prefix, in order. */
    juce::StringArray statusesStartingWith (const juce::String& prefix) const;
    int numCalls() const;

    juce::File settingsFile;
    juce::StringArray pluginFolders;
    std::array<juce::String, 3> rackIdentifiers;

    std::vector<std::pair<juce::String, StatusColour>> statuses;
    std::array<RackChoices, 3> choices;
    /* Empty until setRackLoadButtonEnabled is called for that rack, so a test can tell never set
       from disabled. */
    std::array<std::optional<bool>, 3> loadButtons;
    int settingsSaves = 0;
    int loadButtonCalls = 0;
    int startupHandOvers = 0;
};
