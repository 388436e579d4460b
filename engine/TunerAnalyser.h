#pragma once

#include "engine/PitchDetector.h"
#include "engine/TunerTap.h"

#include <optional>
#include <vector>

/** The tuner's listening side: keeps the latest stretch of the guitar input (from the TunerTap
    or handed in directly) and finds its pitch with a PitchDetector.

    Not real-time: one thread (the message thread's tuner timer) at a time. */
class TunerAnalyser
{
public:
    explicit TunerAnalyser (double sampleRate = 48000.0);

    /** Starts over at a sample rate, with nothing heard. */
    void setSampleRate (double sampleRate);
    double getSampleRate() const noexcept   { return detector.getSampleRate(); }

    /** Appends input samples. */
    void push (const float* samples, int numSamples);
    /** Appends everything the tap holds. */
    void pull (TunerTap& tap);

    /** The pitch of the latest stretch, or nothing (silence, noise, not enough heard yet). */
    std::optional<PitchDetector::Pitch> analyse();

private:
    PitchDetector detector;
    std::vector<float> history;   // the latest window, oldest first
    int filled = 0;
    std::vector<float> scratch;
};
