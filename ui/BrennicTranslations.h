#pragma once

#include <juce_core/juce_core.h>

/** The Russian texts of the framework's own dialogs.

    JUCE's audio device selector (and the message box it opens when a device fails) looks its
    English texts up through TRANS(). Brennic's interface is Russian, so the main window installs
    this table as the current localisation before it builds any of those dialogs. */
namespace BrennicTranslations
{
    /** The table in JUCE's localisation file format: a "language:" line, a "countries:" line,
        then one "English" = "Russian" pair per line, all UTF-8. */
    juce::String localisationText();

    /** A fresh LocalisedStrings parsed from localisationText() (language "Russian", country "ru"). */
    std::unique_ptr<juce::LocalisedStrings> create();

    /** Makes the table the framework's current localisation. Message thread, once at start-up;
        installing again replaces the previous table. */
    void install();
}
