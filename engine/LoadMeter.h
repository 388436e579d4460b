#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

/** How much of the time the device gives it the engine's block takes: the time between the
    start and the end of the engine's callback over the block's duration (1.0 = the whole
    period, which is where the device starts dropping out).

    The audio thread takes two timestamps per callback and keeps a smoothed value and the peak
    in atomics; readers on other threads take them from there. The smoothing follows a change
    within about half a second, so the shown figure is steady yet honest; the peak is the
    largest single callback since the last reading, so one slow block is not lost between two
    readings.

    Threads. begin and end: the audio thread only, never allocating, locking or waiting.
    takeReading: one reader on any other thread. */
class LoadMeter
{
public:
    /** The time constant of the smoothed value. */
    static constexpr double smoothingSeconds = 0.5;

    struct Reading
    {
        float average = 0.0f;   ///< smoothed, as a fraction of the block period
        float peak = 0.0f;      ///< the largest callback since the last reading
    };

    /** Audio thread: the callback starts. */
    void begin() noexcept
    {
        startTicks = juce::Time::getHighResolutionTicks();
    }

    /** Audio thread: the callback that began last ends after processing numSamples at sampleRate. */
    void end (int numSamples, double sampleRate) noexcept;

    /** The smoothed load and the peak since the previous reading (the peak starts over). */
    Reading takeReading() noexcept;

    /** Starts over from an idle engine (a new device). */
    void restart() noexcept;

private:
    juce::int64 startTicks = 0;
    float smoothed = 0.0f;   // audio thread
    std::atomic<float> average { 0.0f }, peak { 0.0f };
    std::atomic<bool> restartRequested { false };
};
