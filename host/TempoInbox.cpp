/*
 * Passes tempo data from the MIDI thread to the message thread. Tap times travel through an
 * AbstractFifo indexing a separate array. The clock tempo travels as an atomic value plus a serial
 * counter that the consumer compares with the last one it took.
 */
#include "host/TempoInbox.h"

void TempoInbox::tap (double timeMs) noexcept
{
    // Requests one slot; a full FIFO yields zero-sized blocks, and the tap is dropped.
    const auto scope = tapFifo.write (1);

    if (scope.blockSize1 > 0)
        tapTimes[(size_t) scope.startIndex1] = timeMs;
    else if (scope.blockSize2 > 0)
        tapTimes[(size_t) scope.startIndex2] = timeMs;
}

void TempoInbox::clockMessage (const juce::MidiMessage& message, double timeSeconds) noexcept
{
    if (message.isMidiClock())
    {
        if (clock.pulse (timeSeconds))
        {
            clockTempo.store (clock.getTempo());
            // The serial is bumped with release after the tempo is stored, pairing with the
            // acquire load in takeClockTempo.
            clockSerial.fetch_add (1, std::memory_order_release);
        }
    }
    else if (message.isMidiStart() || message.isMidiContinue() || message.isMidiStop())
    {
        // Start, continue and stop only reset the follower; the published tempo stays as it was.
        clock.restart();
    }
}

void TempoInbox::takeTaps (const std::function<void (double)>& take)
{
    // Only taps ready at this moment are read; any arriving during the loop wait for the next
    // call.
    const auto count = tapFifo.getNumReady();
    const auto scope = tapFifo.read (count);

    for (int i = 0; i < scope.blockSize1; ++i)
        take (tapTimes[(size_t) (scope.startIndex1 + i)]);

    for (int i = 0; i < scope.blockSize2; ++i)
        take (tapTimes[(size_t) (scope.startIndex2 + i)]);
}

std::optional<double> TempoInbox::takeClockTempo() noexcept
{
    const auto serial = clockSerial.load (std::memory_order_acquire);

    // An equality test, so a wrap of the 32-bit serial still reads as a change.
    if (serial == takenSerial)
        return {};

    takenSerial = serial;
    return clockTempo.load();
}
