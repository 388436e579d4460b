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

    Threads: setTempo and getTempo anywhere; prepare on the message thread while no segment runs;
    beginSegment, endSegment and getPosition on the audio thread only (plug-ins ask for the
    position from inside their processBlock). Nothing here allocates, locks or waits. */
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

    /** Audio thread, or any thread while no segment runs (tests): what getPosition reports. */
    std::int64_t getSamplePosition() const noexcept   { return samplePosition; }
    double getBeatPosition() const noexcept            { return beatPosition; }

private:
    std::atomic<double> tempo { defaultBpm };
    double rate = 44100.0;

    // The audio thread's own.
    double segmentTempo = defaultBpm;
    std::int64_t samplePosition = 0;
    double beatPosition = 0.0;
};
