#pragma once

#include "base/StatusColour.h"
#include "base/Utf8Text.h"

#include <juce_core/juce_core.h>

/** The status line that follows a change of "mute inactive racks", whether the performer made it
    in the settings dialog or Velunor sent it: the same words and tone from both. */
struct RackMuteStatus
{
    juce::String text;
    StatusColour colour;

    static RackMuteStatus of (bool muteInactiveRacks)
    {
        if (muteInactiveRacks)
            return { brennic::text (u8"Звук только у активного плагина"), StatusColour::green };

        return { brennic::text (u8"Звук всех загруженных плагинов включён"), StatusColour::amber };
    }
};
