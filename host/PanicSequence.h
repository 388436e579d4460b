#pragma once

#include "engine/KestrinAudioProcessor.h"

#include <juce_events/juce_events.h>
#include <functional>

/** The performer's panic, from the button, Escape or a foot controller, to sound again.

    trigger asks the engine to fade everything out; a short timer then waits for the engine to
    report silence and has it reset the plug-ins and let sound back (KestrinAudioProcessor::
    finishPanic). A device that stops calling the engine would leave the output silent forever,
    so after forceAfterMs the reset happens without waiting for the fade.

    Message thread only. */
class PanicSequence final : private juce::Timer
{
public:
    static constexpr int defaultForceAfterMs = 250;

    explicit PanicSequence (KestrinAudioProcessor& engine, int forceAfterMs = defaultForceAfterMs);
    ~PanicSequence() override;

    /** Before the engine is asked: drops what would start a crossfade later (pending MIDI switches). */
    std::function<void()> beforePanic;
    /** Sound is back. */
    std::function<void()> onFinished;

    /** Starts a panic (a panic while one runs starts over). */
    void trigger();

    bool isRunning() const noexcept   { return isTimerRunning(); }

private:
    void timerCallback() override;

    KestrinAudioProcessor& engine;
    const int forceAfterMs;
    double startedMs = 0.0;
};
