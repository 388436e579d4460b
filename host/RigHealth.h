#pragma once

#include "engine/LoadMeter.h"

#include <juce_graphics/juce_graphics.h>

/** The rig's health as the status band shows it: the engine's DSP load (smoothed, with the peak
    of the last seconds), the dropouts since the audio device started (a new one flashes for a
    moment) and the latency the performer hears (the device's input and output latency plus one
    block).

    Pure state, fed every tick with what the device and the engine's LoadMeter say; a new dropout
    also yields a log line with the same figures, at most one every logIntervalMs (a machine
    that drops out all the time would otherwise fill the log; the line counts what came since
    the last one). Message thread only. */
class RigHealth
{
public:
    /** A new dropout is shown in red this long. */
    static constexpr double flashMs = 1500.0;
    /** The peak shown is the largest of this long. */
    static constexpr double peakHoldMs = 3000.0;
    /** A peak at or above this share of the block period is shown in amber: close to dropping out. */
    static constexpr float highLoad = 0.8f;
    /** At most one dropout line in the log this often. */
    static constexpr double logIntervalMs = 1000.0;

    struct Inputs
    {
        bool deviceOpen = false;
        /** The device's dropouts since it started; negative when it does not count them. */
        int dropouts = -1;
        int inputLatencySamples = 0, outputLatencySamples = 0, blockSize = 0;
        double sampleRate = 0.0;
        LoadMeter::Reading load;
        double nowMs = 0.0;
    };

    /** One tick's figures. Returns the log line for new dropouts, else an empty string. */
    juce::String update (const Inputs& inputs);

    const juce::String& getText() const noexcept   { return text; }
    juce::Colour getColour() const noexcept        { return colour; }

    float getShownLoad() const noexcept            { return shownLoad; }
    float getShownPeak() const noexcept            { return heldPeak; }
    int getDropouts() const noexcept               { return lastDropouts; }
    double getLatencyMs() const noexcept           { return latencyMs; }

private:
    juce::String describe() const;

    juce::String text;
    juce::Colour colour;
    float shownLoad = 0.0f, heldPeak = 0.0f;
    double peakSinceMs = 0.0, flashUntilMs = 0.0, latencyMs = 0.0;
    int lastDropouts = -1;
    int loggedDropouts = -1;   // the count the last log line told (or the device started with)
    double lastLogMs = -logIntervalMs;
};
