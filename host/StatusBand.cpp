/*
 * Holds the status band's texts and tones for MainWindowView to draw. setStatus splits a message
 * into caption and text, and setConnection rewrites the bridge label and the hint; both only write
 * the shared StatusState.
 */
#include "host/StatusBand.h"

#include "host/StatusLine.h"
#include "base/Utf8Text.h"
#include "ui/BrennicPalette.h"

// Until the first setStatus or setConnection, every tone is muted.
StatusBand::StatusBand()
{
    state.messageColour = BrennicPalette::muted;
    state.bridgeColour = BrennicPalette::muted;
    state.hintColour = BrennicPalette::muted;
}

void StatusBand::setStatus (const juce::String& message, juce::Colour colour)
{
    const auto parts = StatusLine::split (message);
    state.caption = parts.caption;
    state.message = parts.message;
    state.messageColour = colour;
}

void StatusBand::setConnection (bool bridgeConnected, bool deviceOpen, bool everyRackLoaded)
{
    state.bridgeText = bridgeConnected ? brennic::text (u8"подключен") : brennic::text (u8"не подключен");
    state.bridgeColour = bridgeConnected ? BrennicPalette::green : BrennicPalette::muted;
    // For example, with a device open and one rack not loaded this gives "Загрузите плагины"; with
    // a device open and every rack loaded it is empty.
    state.hint = StatusLine::hint (deviceOpen, everyRackLoaded);

    // An empty hint keeps its last tone; nothing of it shows.
    if (state.hint.isNotEmpty())
        state.hintColour = BrennicPalette::amber;
}
