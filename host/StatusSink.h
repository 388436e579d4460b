#pragma once

#include "base/StatusColour.h"

#include <juce_core/juce_core.h>

/** Where the host's parts send a message for the window's status line. One place, so every
    part's message takes the same way to the status band; tests give a part a recording sink
    instead of a window.

    Message thread only (bridge commands count, they hold the message-manager lock). */
class StatusSink
{
public:
    virtual ~StatusSink() = default;

    virtual void showStatus (const juce::String& text, StatusColour colour) = 0;
};
