#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <vector>

/** The guitar input as the tuner hears it, handed from the audio thread to the tuner's analysis
    without either waiting for the other: a single-producer, single-consumer ring
    (juce::AbstractFifo). The audio thread writes only while the tuner listens; when the reader
    falls behind, the newest samples are dropped (the tuner then analyses a slightly older
    stretch, which it does not notice).

    Threads. write: the audio thread only, never allocating, locking or waiting. read and
    setListening: one other thread (the message thread). */
class TunerTap
{
public:
    /** About a third of a second at 48 kHz: the reader runs every few tens of milliseconds. */
    static constexpr int capacity = 16384;

    TunerTap();

    /** Whether the audio thread copies the input at all (off: the tap costs nothing). Turning
        it on starts from an empty ring. */
    void setListening (bool shouldListen);
    bool isListening() const noexcept   { return listening.load(); }

    /** Audio thread. Appends numSamples samples (fewer when the ring is full). */
    void write (const float* samples, int numSamples) noexcept;

    /** Reader. Moves up to maximum samples into destination; returns how many. */
    int read (float* destination, int maximum) noexcept;

private:
    juce::AbstractFifo fifo { capacity };
    std::vector<float> ring;
    std::atomic<bool> listening { false };
};
