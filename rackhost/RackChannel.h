#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

/** The shared memory between Brennic and one rack process, and the real-time hand-off of a
    block through it.

    One anonymous region (memfd, no name any other process could open, sealed against resizing
    so neither side can make the other fault) holds a fixed header and, per slot, a hand-off
    block, an audio area (channels x frames, in place: the input is written there and the
    output read back from the same place) and a MIDI area of fixed capacity.

    The hand-off per slot is two 32-bit sequence words that futexes wait on. The host writes
    the block, then publishes "process" by raising the request sequence and waking the rack
    process; the rack process serves it and publishes "done" by setting the answer sequence to
    the request it served. The host waits for exactly that answer until a deadline. A slot whose
    answer has not come is still the rack process's: the host does not touch its areas and
    reports every further block "late" at once, until the answer to the outstanding request
    arrives. So a late answer is never taken for a fresh one, and the two processes never write
    the same area at the same time.

    Each slot has its own hand-off, so slots A and B (and the racks of several processes) can
    be posted first and collected afterwards.

    Thread contract: create() and attach() on any thread, before the hand-off is used. Per
    slot, one host thread calls post / waitForAnswer / process and the areas between them; one
    rack-process thread calls waitForRequest / answer and the areas between them. None of
    those allocate, lock, or wait beyond the deadline given. */
class RackChannel
{
public:
    static constexpr int maxSlots = 2;
    static constexpr int maxChannels = 16;
    static constexpr int maxFrames = 4096;
    static constexpr int maxMidiEvents = 1024;
    /** The largest MIDI message carried (channel messages and short system exclusives). */
    static constexpr int maxMidiBytes = 12;

    /** Where the host's play head stands for a block (its tempo, position and metre), so a
        plug-in in the rack process hears the tempo it would hear in Brennic's process (a
        tempo-synced delay). hasPosition false: the host gave no play head. */
    struct Transport
    {
        bool hasPosition = false;
        bool isPlaying = false;
        double bpm = 120.0;
        double ppqPosition = 0.0;
        std::int64_t timeInSamples = 0;
        int numerator = 4, denominator = 4;
    };

    /** A block as the host posts it and the rack process sees it. */
    struct Request
    {
        std::uint32_t sequence = 0;
        int numChannels = 0;
        int numFrames = 0;
        int numMidiEvents = 0;
        Transport transport;
    };

    enum class Outcome
    {
        done,        ///< the rack process answered this block in time; the output is in the area
        late,        ///< no answer by the deadline (or an earlier block is still outstanding)
        refused      ///< the block does not fit the region (too many channels or frames)
    };

    RackChannel() = default;
    ~RackChannel();

    /** Host side: makes a fresh region (releasing one made before, for a restarted rack
        process). False (with the reason) when the system refuses. */
    bool create (juce::String& error);

    /** Rack-process side: maps the region behind an inherited descriptor and checks its
        header (magic, version, sizes). Takes ownership of the descriptor. */
    bool attach (int descriptor, juce::String& error);

    /** The region's descriptor (for handing to the child), -1 when none. */
    int getDescriptor() const noexcept            { return descriptor; }

    bool isMapped() const noexcept                { return region != nullptr; }

    // Host side, real-time ------------------------------------------------------------------

    /** Channel c of a slot's audio area, maxFrames samples long. */
    float* channel (int slot, int channelIndex) const noexcept;

    /** The channels of a slot's audio area, for an AudioBuffer that refers to them. */
    float* const* channels (int slot) const noexcept;

    /** Copies the buffer's audio and the MIDI into the slot's areas and posts "process".
        MIDI beyond the area's capacity or longer than maxMidiBytes is dropped and counted.
        Returns refused or late without posting when the block cannot be sent (too large, or an
        earlier block of this slot is still outstanding). */
    Outcome post (int slot, const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                  const Transport& transport) noexcept;
    /** As above, with no play head for the block. */
    Outcome post (int slot, const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;

    /** Waits until the rack process answers the slot's last posted block or timeoutNs pass.
        On done the output is in the slot's audio area. */
    Outcome waitForAnswer (int slot, std::int64_t timeoutNs) noexcept;

    /** As waitForAnswer, but the time counts from the slot's last post. Every rack of one
        callback is posted before any is collected, so their waits then share one window: a
        crashed rack whose two slots are both late costs the callback one deadline, not two,
        and several late racks do not add up to a dropout for the racks that answered. */
    Outcome waitForAnswerSincePost (int slot, std::int64_t timeoutNs) noexcept;

    /** post, then waitForAnswer, then the output copied back into the buffer. On late or
        refused the buffer is left as it was: the caller decides what silence means. */
    Outcome process (int slot, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, std::int64_t timeoutNs) noexcept;

    /** Host side, any thread but one that waits: the rack process has ended. Every wait for an
        answer returns late at once from now on instead of running to its deadline, so the
        block a plug-in crashed in costs the callback microseconds, not a share of its period.
        Must not run while create() or the destructor replaces the region. */
    void markPeerGone() noexcept;

    /** True while the slot's last posted block has no answer yet. */
    bool isOutstanding (int slot) const noexcept;

    /** The sequence of the last block the rack process answered on the slot: a watcher that
        sees it unchanged while a block is outstanding knows the process served nothing since. */
    std::uint32_t getAnsweredSequence (int slot) const noexcept;

    /** MIDI events dropped by post because they did not fit. */
    std::uint32_t getDroppedMidiEvents() const noexcept;

    // Rack-process side, real-time ----------------------------------------------------------

    /** Waits up to timeoutNs for a request newer than the last one answered on this slot.
        True with the request filled in when one came. */
    bool waitForRequest (int slot, Request& request, std::int64_t timeoutNs) noexcept;

    /** Reads the request's MIDI into the buffer (which must have room reserved). */
    void readMidi (int slot, const Request& request, juce::MidiBuffer& midi) const noexcept;

    /** Publishes "done" for the request and wakes the host. */
    void answer (int slot, const Request& request) noexcept;

    /** The size of the whole region in bytes. */
    static std::size_t regionSize() noexcept;

private:
    struct Header;
    struct SlotArea;
    struct MidiEvent;

    SlotArea& slotArea (int slot) const noexcept;
    Outcome waitUntil (int slot, std::int64_t deadlineNs) noexcept;
    bool map (juce::String& error);
    void release();

    int descriptor = -1;
    void* region = nullptr;
    float* channelPointers[maxSlots][maxChannels] {};
    // The host's own count of the blocks it posted per slot, kept out of the region so nothing
    // the rack process writes can change which answer the host accepts.
    // Atomic so a watcher on another thread may ask isOutstanding; only the posting thread
    // writes it.
    std::atomic<std::uint32_t> lastPosted[maxSlots] {};
    // Set when the rack process ended (host side only, out of its reach); create() clears it.
    std::atomic<bool> peerGone { false };
    // When each slot's last block was posted (CLOCK_MONOTONIC, host side only).
    std::int64_t postedAtNs[maxSlots] {};

    JUCE_DECLARE_NON_COPYABLE (RackChannel)
};
