#pragma once

#include "host/SettingsDocument.h"

#include <juce_core/juce_core.h>

/** The user's interface scale, read before any window exists so the whole interface opens at it. */
struct InterfaceScale
{
    /** The settings file's limits, as the float the desktop's scale factor takes. */
    static constexpr float minimum = (float) SettingsDocument::minimumInterfaceScale;
    static constexpr float maximum = (float) SettingsDocument::maximumInterfaceScale;
    static constexpr float standard = 1.0f;

    /** A settings document's interfaceScale as a clamped float; 1.0 when it is not an object
        or lacks the key. */
    static float fromSettings (const juce::var& settings);

    /** fromSettings of the document stored in settingsFile (or its backup). */
    static float readFromFile (const juce::File& settingsFile);
};
