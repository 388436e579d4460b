#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cstdint>

/** The host's one tempo as every hosted plug-in sees it: a juce::AudioPlayHead that reports the
    tempo, 4/4 and a running position (with no transport "playing": see getPosition), so a
    tempo-synced delay or modulation follows the song instead of its own default.

    The tempo is an atomic any thread may set (setTempo clamps it to minimumBpm..maximumBpm); the
    position is the audio thread's own. The engine calls beginSegment before its plug-ins run and
    endSegment after them: every plug-in of a segment sees the same tempo and position, and a new
    tempo reaches them at the next segment. The musical position accumulates the beats of every
    segment at the tempo it ran at, so a tempo change never makes it jump.

    Threads: setTempo and getTempo anywhere; prepare while no segment runs; beginSegment and
    endSegment on the audio thread; getPosition from inside a plug-in's processBlock (the audio
    thread, or the thread preparing the engine). Nothing here allocates, locks or waits. */
class TempoPlayHead final : public juce::AudioPlayHead
{
public:
    static constexpr double minimumBpm = 20.0, maximumBpm = 300.0, defaultBpm = 120.0;
    static constexpr int beatsPerBar = 4;

    /** bpm limited to the host's range; a value that is not finite gives the default. */
    static double clampTempo (double bpm) noexcept;
    /** True for a finite tempo inside the host's range, as a request must give it. */
    static bool isValidTempo (double bpm) noexcept;

    /** Any thread. Plug-ins hear it from the next segment on. */
    void setTempo (double bpm) noexcept        { tempo.store (clampTempo (bpm)); }
    double getTempo() const noexcept           { return tempo.load(); }

    /** Message thread, with no segment running: the rate the position counts seconds at. The
        position keeps running (a device change is no new song). */
    void prepare (double sampleRate) noexcept;

    /** Audio thread: takes the tempo for the segment about to run. */
    void beginSegment() noexcept;
    /** Audio thread: the segment's samples have been played. */
    void endSegment (int numSamples) noexcept;

    /** Audio thread (a plug-in's processBlock): the segment's tempo and position. */
    juce::Optional<PositionInfo> getPosition() const override;

private:
    std::atomic<double> tempo { defaultBpm };

    // Written by the audio thread (the rate while it is stopped); atomics only so that the block
    // a plug-in is prepared with on another thread may read them too. Relaxed: nothing is ordered
    // by them.
    std::atomic<double> rate { 44100.0 };
    std::atomic<double> segmentTempo { defaultBpm };
    std::atomic<std::int64_t> samplePosition { 0 };
    std::atomic<double> beatPosition { 0.0 };
};
