#pragma once

#include <juce_core/juce_core.h>

/** Where Brennic keeps its files: the user's application-data folder + "Velunor/Brennic". */
struct SettingsLocation
{
    /** userApplicationDataDirectory/Velunor/Brennic */
    static juce::File getDataFolder();

    /** getDataFolder()/settings.json */
    static juce::File getSettingsFile();

    /** The file an earlier version wrote: userApplicationDataDirectory/Velunor/Kestrin/settings.json */
    static juce::File getLegacySettingsFile();
};
