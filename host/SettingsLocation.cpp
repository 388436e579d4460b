/*
 * Builds the settings paths: the current data folder and the earlier version's settings file both
 * sit in one shared folder under the user's application-data directory.
 */
#include "host/SettingsLocation.h"

static juce::File velunorFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Velunor");
}

juce::File SettingsLocation::getDataFolder()         { return velunorFolder().getChildFile ("Brennic"); }
juce::File SettingsLocation::getSettingsFile()       { return getDataFolder().getChildFile ("settings.json"); }
juce::File SettingsLocation::getLegacySettingsFile() { return velunorFolder().getChildFile ("Kestrin").getChildFile ("settings.json"); }
