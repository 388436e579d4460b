#pragma once

#include <juce_core/juce_core.h>

/** The user's interface scale, read before any window exists so the whole interface opens at it. */
struct InterfaceScale
{
    static constexpr float minimum = 0.85f, maximum = 1.15f, standard = 1.0f;

    /** A settings document's interfaceScale as a clamped float; 1.0 when it is not an object
        or lacks the key. */
    static float fromSettings (const juce::var& settings);

    /** fromSettings of the document stored in settingsFile (or its backup). */
    static float readFromFile (const juce::File& settingsFile);
};
