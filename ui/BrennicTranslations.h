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

    /** The device selector's unit texts, which it builds without TRANS() and so the table cannot
        reach: "48000 Hz" becomes "48000 Гц" and "256 samples (5.3 ms)" becomes
        "256 сэмплов (5,3 мс)", with the noun in the form the number takes in Russian. Any other
        text comes back unchanged. */
    juce::String translateUnits (const juce::String& text);

    /** "сэмпл", "сэмпла" or "сэмплов", as Russian says it after count. */
    juce::String samplesNoun (juce::int64 count);
}
