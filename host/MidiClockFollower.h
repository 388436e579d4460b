#pragma once

#include <array>
#include <cstdint>

/** The tempo of a MIDI clock (24 pulses per quarter note) from a drum machine or a backing-track
    player, steady enough to hand to delays.

    A pulse's arrival time carries the sender's timing jitter and the MIDI path's, so the tempo is
    not taken from one interval: it is the slope of a least-squares line through the pulses of the
    last windowSeconds (at least a beat's pulses), which averages the jitter away and follows a sender that drifts or changes
    its tempo within a fraction of the window. The tempo it reports moves only when that estimate
    has moved by stepBpm or more, so what is left of the jitter never makes a delay wobble.

    A pause longer than gapSeconds (the sender stopped) or a start or stop message begins afresh;
    the first tempo comes after pulsesBeforeTempo pulses.

    Plain logic with fixed storage: nothing allocates, locks or waits, so the MIDI input thread
    runs it directly. Not thread-safe: one caller at a time. */
class MidiClockFollower
{
public:
    static constexpr int pulsesPerQuarter = 24;
    static constexpr double windowSeconds = 2.0;
    static constexpr int capacity = 256;   // 2 s of pulses at 300 BPM fit
    static constexpr int pulsesBeforeTempo = pulsesPerQuarter;
    static constexpr double gapSeconds = 0.5;   // a pulse is 125 ms apart at 20 BPM
    static constexpr double stepBpm = 0.05;

    /** A clock pulse (0xF8) that arrived at timeSeconds. True when the reported tempo changed. */
    bool pulse (double timeSeconds) noexcept;

    /** Start, continue or stop (0xFA, 0xFB, 0xFC): the pulses so far belong to another run. The
        reported tempo stays until the new run gives one. */
    void restart() noexcept;

    /** The followed tempo in BPM (limited to the host's range); 0 before the first one. */
    double getTempo() const noexcept   { return reported; }

private:
    double estimate() const noexcept;

    std::array<double, capacity> times {};
    int newest = -1;     // index of the newest pulse in times
    int count = 0;       // pulses of this run still inside the window
    double reported = 0.0;
};
