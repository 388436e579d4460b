/*
 * Derives caption and hint texts from a message or from the device and rack state.
 */
#include "host/StatusLine.h"

juce::String StatusLine::statusCaption()
{
    return juce::String::fromUTF8 (u8"Статус:");
}

StatusLine::Parts StatusLine::split (const juce::String& text)
{
    // Exactly five characters are compared, the length of "MIDI:", so "midi:  note" gives caption
    // "MIDI:" and message "note".
    if (text.substring (0, 5).equalsIgnoreCase (midiCaption()))
        return { midiCaption(), text.substring (5).trimStart() };

    return { statusCaption(), text };
}

juce::String StatusLine::hint (bool deviceOpen, bool everyRackLoaded)
{
    if (! deviceOpen)
        return juce::String::fromUTF8 (u8"Настройте аудио");

    return everyRackLoaded ? juce::String() : juce::String::fromUTF8 (u8"Загрузите плагины");
}
