/*
 * Runs a panic on the message thread: trigger fades the engine out and polls every 2 ms until
 * finishPanic reports done, forcing it once forceAfterMs has passed.
 */
#include "host/PanicSequence.h"

namespace
{
    /** Often enough that sound is back within a few milliseconds of the fade's end. */
    constexpr int pollIntervalMs = 2;
}

PanicSequence::PanicSequence (KestrinAudioProcessor& engineToUse, int forceAfter)
    : engine (engineToUse), forceAfterMs (forceAfter)
{
}

PanicSequence::~PanicSequence()
{
    stopTimer();
}

void PanicSequence::trigger()
{
    if (beforePanic)
        beforePanic();

    engine.panic();
    startedMs = juce::Time::getMillisecondCounterHiRes();
    startTimer (pollIntervalMs);
}

void PanicSequence::timerCallback()
{
    const bool waitedTooLong = juce::Time::getMillisecondCounterHiRes() - startedMs >= forceAfterMs;

    // A false result keeps the timer running for the next tick.
    if (! engine.finishPanic (waitedTooLong))
        return;

    stopTimer();
    juce::Logger::writeToLog ("Panic: output silenced, plug-ins reset");

    if (onFinished)
        onFinished();
}
