#pragma once

#include <juce_core/juce_core.h>

/** The texts of the main window's status band that follow from rules rather than from one event. */
struct StatusLine
{
    /** A status message as the band shows it: a caption and the message beside it. */
    struct Parts
    {
        juce::String caption;
        juce::String message;
    };

    /** A text starting with "MIDI:" (any letter case) is shown under the caption "MIDI:" with the
        rest of the text, leading blanks removed; anything else under "Статус:" as it is. */
    static Parts split (const juce::String& text);

    /** The hint line: "Настройте аудио" without a device, "Загрузите плагины" while an existing
        rack is not fully loaded, else empty. */
    static juce::String hint (bool deviceOpen, bool everyRackLoaded);

    static juce::String statusCaption();
    static juce::String midiCaption()   { return "MIDI:"; }
};
