#pragma once

#include <juce_core/juce_core.h>

/** A rack's MIDI port choices as its settings call-out offers them: each item's text and id, and
    the selected id (0 = none; an id that is not among the items selects nothing, as in a combo
    box). Plain values, so the host hands them to the view and the call-out copies them without
    a widget holding them in between. */
struct MidiPortChoices
{
    juce::StringArray texts;
    juce::Array<int> ids;
    int selectedId = 0;

    /** The selected item's text; empty when nothing is selected. */
    juce::String selectedText() const
    {
        const int index = ids.indexOf (selectedId);
        return index >= 0 ? texts[index] : juce::String();
    }
};
