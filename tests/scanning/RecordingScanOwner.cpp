/*
 * Answers the tests' questions about what the scanner told the window, reading the logs that the
 * overridden callbacks fill in.
 */
#include "RecordingScanOwner.h"

void RecordingScanOwner::setRackPluginChoices (int rack, const juce::StringArray& items, int selectedId)
{
    auto& c = choices.at ((size_t) rack);
    c.items = items;
    c.selectedId = selectedId;
    ++c.timesSet;
}

std::pair<juce::String, StatusColour> RecordingScanOwner::lastStatus() const
{
    return statuses.empty() ? std::pair<juce::String, StatusColour> {} : statuses.back();
}

juce::StringArray RecordingScanOwner::statusesStartingWith (const juce::String& prefix) const
{
    juce::StringArray found;
    for (const auto& [text, colour] : statuses)
        if (text.startsWith (prefix))
            found.add (text);
    return found;
}

int RecordingScanOwner::numCalls() const
{
    // Each status counts once, so two statuses, one settings save and one choices update give 4.
    int n = (int) statuses.size() + settingsSaves + startupHandOvers + loadButtonCalls;
    for (const auto& c : choices)
        n += c.timesSet;
    return n;
}
