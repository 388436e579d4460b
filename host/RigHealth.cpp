/*
 * Turns each tick's device and load figures into the status band's text and colour. Across ticks
 * it keeps the held peak, the last dropout count, the flash deadline and the log throttle.
 */
#include "host/RigHealth.h"

#include "base/Utf8Text.h"
#include "ui/BrennicPalette.h"

namespace
{
    juce::String percent (float fraction)
    {
        return juce::String (juce::roundToInt (fraction * 100.0f)) + "%";
    }
}

juce::String RigHealth::update (const Inputs& inputs)
{
    if (! inputs.deviceOpen)
    {
        // A closed device clears everything. Setting lastDropouts to -1 makes the next open
        // device's count a baseline rather than new dropouts.
        text = {};
        colour = BrennicPalette::muted;
        shownLoad = heldPeak = 0.0f;
        lastDropouts = -1;
        latencyMs = 0.0;
        return {};
    }

    shownLoad = inputs.load.average;

    // The held peak is replaced when a larger one arrives or once it is peakHoldMs old.
    if (inputs.load.peak >= heldPeak || inputs.nowMs - peakSinceMs >= peakHoldMs)
    {
        heldPeak = inputs.load.peak;
        peakSinceMs = inputs.nowMs;
    }

    // Example: 256 input, 256 output and a 256-sample block at 48000 Hz give 768 / 48000 s, which
    // is 16.0 ms.
    latencyMs = inputs.sampleRate > 0.0
                    ? 1000.0 * (inputs.inputLatencySamples + inputs.outputLatencySamples + inputs.blockSize) / inputs.sampleRate
                    : 0.0;

    // A count that went down belongs to a device that started again: nothing new happened.
    const bool newDropout = lastDropouts >= 0 && inputs.dropouts > lastDropouts;

    // On the first count, or after a device restart, logging restarts from here, so earlier
    // dropouts are never logged as new.
    if (lastDropouts < 0 || inputs.dropouts < lastDropouts)
        loggedDropouts = inputs.dropouts;

    lastDropouts = inputs.dropouts;

    if (newDropout)
        flashUntilMs = inputs.nowMs + flashMs;

    text = describe();

    if (inputs.nowMs < flashUntilMs)
        colour = BrennicPalette::red;
    else if (heldPeak >= highLoad)
        colour = BrennicPalette::amber;
    else
        colour = BrennicPalette::muted;

    // Dropouts not yet logged wait until logIntervalMs has passed since the last line; the next
    // line then counts all of them.
    if (inputs.dropouts <= loggedDropouts || inputs.nowMs - lastLogMs < logIntervalMs)
        return {};

    const auto unlogged = inputs.dropouts - loggedDropouts;
    loggedDropouts = inputs.dropouts;
    lastLogMs = inputs.nowMs;

    return "Dropout: " + juce::String (unlogged) + " new, " + juce::String (inputs.dropouts)
           + " since the device started; DSP load " + percent (shownLoad) + " (peak " + percent (heldPeak)
           + "), latency " + juce::String (latencyMs, 1) + " ms";
}

juce::String RigHealth::describe() const
{
    using brennic::text;
    auto description = text (u8"DSP ") + percent (shownLoad) + text (u8" (пик ") + percent (heldPeak) + ")";

    if (lastDropouts >= 0)
        description << text (u8" · сбои ") << lastDropouts;

    description << text (u8" · ") << juce::String (latencyMs, 1).replaceCharacter ('.', ',') << text (u8" мс");
    return description;
}
