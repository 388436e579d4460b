/*
 * Keeps the status band and the header's state labels current. setStatus splits a message through
 * StatusLine into a caption and a body, colours the body and re-lays out the window, since the
 * caption's text feeds the layout. postStatus hands the same call to the message thread and drops
 * it while a plugin scan runs. refreshStatusLines shows whether the bridge has a client and a
 * plugin hint built from the device and rack state.
 */
#include "resources/Utf8Text.h"
#include "host/MainComponent.h"

#include "host/StatusLine.h"

namespace
{
    using brennic::text;
}

void MainComponent::setStatus (const juce::String& message, juce::Colour colour)
{
    const auto parts = StatusLine::split (message);

    statusCaptionLabel.setText (parts.caption, juce::dontSendNotification);
    statusLabel.setText (parts.message, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);

    // The caption column is narrower for "MIDI:".
    if (layout.statusBand.getWidth() > 0 && layout.statusBand.getHeight() > 0)
        resized();

    repaint (layout.statusBand);
}

void MainComponent::postStatus (const juce::String& message, juce::Colour colour)
{
    // The message and colour are captured by value, so the text survives until the queued call
    // runs; if the component is gone by then, nothing happens.
    juce::MessageManager::callAsync ([safe = self, message, colour]
    {
        auto* owner = safe.getComponent();

        // A scan's progress owns the status line while it runs.
        if (owner != nullptr && ! owner->scanInProgress())
            owner->setStatus (message, colour);
    });
}

void MainComponent::refreshStatusLines()
{
    // Connected means all three: a server exists, it is listening and a client is attached.
    const bool connected = bridgeServer != nullptr && bridgeServer->listening.load() && bridgeServer->clientConnected.load();

    bridgeStateLabel.setText (connected ? text (u8"подключен") : text (u8"не подключен"), juce::dontSendNotification);
    bridgeStateLabel.setColour (juce::Label::textColourId, connected ? greenColour() : mutedColour());

    const bool deviceOpen = isAudioDeviceOpen();
    // Starts true, so with no racks at all the hint is asked for as if every rack were loaded.
    bool everyRackLoaded = true;

    for (int rack = 0; rack < racks.getRackCount(); ++rack)
        everyRackLoaded = everyRackLoaded && bothSlotsLoaded (rack);

    const auto hint = StatusLine::hint (deviceOpen, everyRackLoaded);
    pluginHintLabel.setText (hint, juce::dontSendNotification);

    // An empty hint keeps whatever colour the label had before.
    if (hint.isNotEmpty())
        pluginHintLabel.setColour (juce::Label::textColourId, amberColour());
}
