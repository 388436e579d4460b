#pragma once

#include "engine/KestrinAudioProcessor.h"
#include "engine/TunerAnalyser.h"
#include "host/StageControls.h"
#include "ui/TunerView.h"

#include <juce_events/juce_events.h>
#include <functional>

/** The tuner switched on and off: while on, the racks and their tails are muted with a short
    fade (the backing track plays on), the engine's tap copies the guitar input, and every
    intervalMs the latest stretch is analysed here, off the audio thread, and shown against the
    reference A4 of the stage controls.

    Message thread only. */
class TunerController final : private juce::Timer
{
public:
    /** Often enough that a note shows well within 150 ms of its attack. */
    static constexpr int intervalMs = 20;

    /** engine and controls must outlive the controller. */
    TunerController (KestrinAudioProcessor& engine, const StageControls& controls);
    ~TunerController() override;

    /** What to show, on every analysis while on. */
    std::function<void (const TunerView::Reading&)> show;

    /** Switches the tuner on (listening at sampleRate) or off. */
    void setOn (bool shouldBeOn, double sampleRate);
    bool isOn() const noexcept   { return on; }

    /** The device's rate now (0 when none is open): a device restarted at another rate while
        the tuner is on would otherwise be heard at the old one, a wrong pitch. */
    void followSampleRate (double sampleRate);

    /** One look at what arrived since the last one (the timer's work). */
    TunerView::Reading listen();

private:
    void timerCallback() override;

    KestrinAudioProcessor& engine;
    const StageControls& controls;
    TunerAnalyser analyser;
    bool on = false;
};
