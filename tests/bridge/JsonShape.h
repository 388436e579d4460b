#pragma once

#include <juce_core/juce_core.h>

/** The member names of a JSON object in order, for checking a reply's shape ("ok" first, exact
    members). */
inline juce::StringArray memberNames (const juce::var& object)
{
    juce::StringArray names;

    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            names.add (property.name.toString());

    return names;
}
