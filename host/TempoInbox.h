#pragma once

#include "host/MidiClockFollower.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

/** What the MIDI input thread leaves for the host's tempo: the times of tap-tempo controller
    presses, and the tempo of the MIDI clock it follows.

    The MIDI thread never waits for the message thread: a tap goes into a small lock-free ring
    (a tap arriving while the ring is full is dropped; it holds far more than a timer tick of
    taps), and the clock is followed right there (MidiClockFollower, fixed storage) and published
    as an atomic with a serial the message thread compares.

    Threads: tap and clockMessage on the MIDI input thread (one producer); takeTaps and
    takeClockTempo on the message thread (one consumer). */
class TempoInbox
{
public:
    /** MIDI thread: a tap-tempo press at timeMs. */
    void tap (double timeMs) noexcept;

    /** MIDI thread: a clock pulse, start, continue or stop from the clock port, arrived at
        timeSeconds. Other messages change nothing. */
    void clockMessage (const juce::MidiMessage& message, double timeSeconds) noexcept;

    /** Message thread: hands each waiting tap time to take, oldest first. */
    void takeTaps (const std::function<void (double timeMs)>& take);

    /** Message thread: the clock's tempo when it changed since the last call. */
    std::optional<double> takeClockTempo() noexcept;

private:
    static constexpr int tapCapacity = 32;
    juce::AbstractFifo tapFifo { tapCapacity };
    std::array<double, tapCapacity> tapTimes {};

    MidiClockFollower clock;   // MIDI thread only
    std::atomic<double> clockTempo { 0.0 };
    std::atomic<std::uint32_t> clockSerial { 0 };
    std::uint32_t takenSerial = 0;   // message thread only
};
