#pragma once

#include "ui/MainWindowView.h"

#include <juce_graphics/juce_graphics.h>

/** What the main window's status band says: the last status message (under its caption, in its
    tone), whether Velunor is connected, and the hint at what the performer should do next.

    Pure state: MainWindowView draws it. Message thread only. */
class StatusBand
{
public:
    StatusBand();

    /** A status message: "MIDI: ..." goes under the "MIDI:" caption, anything else under
        "Статус:" (see StatusLine::split). */
    void setStatus (const juce::String& text, juce::Colour colour);

    /** Velunor's connection ("подключен" in green, "не подключен" muted) and the hint for the
        audio device and the racks (see StatusLine::hint, in amber). */
    void setConnection (bool bridgeConnected, bool deviceOpen, bool everyRackLoaded);

    const MainWindowView::StatusState& getState() const noexcept   { return state; }

private:
    MainWindowView::StatusState state;
};
