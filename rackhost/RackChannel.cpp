/*
 * Implements the shared region and the per-slot hand-off. The host calls create and the rack
 * process calls attach; both then call map, which maps the region and caches a pointer to every
 * channel of every slot. The host's post fills a slot's areas, raises requestSequence and wakes
 * it. The rack process's waitForRequest sees the raised word and reads the counts, readMidi reads
 * the events, and answer copies the served sequence into answerSequence. waitUntil sleeps on
 * answerSequence until it equals the host's own lastPosted, the deadline passes or markPeerGone
 * sets peerGone, and release resets those host-side fields whenever the region is replaced.
 */
#include "rackhost/RackChannel.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    constexpr std::uint32_t regionMagic = 0x4b435242;   // "BRCK"
    constexpr std::uint32_t regionVersion = 2;   // 2: a block carries the host's transport

    // The futex words live in memory two processes share, so the calls are the shared
    // (non-private) kind.
    void futexWake (std::atomic<std::uint32_t>& word) noexcept
    {
        ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }

    // Splits the relative timeout into seconds and nanoseconds: 1,500,000,000 ns becomes 1 s and
    // 500,000,000 ns. The syscall's result is ignored because every caller loads the word again
    // after it returns.
    void futexWait (std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t timeoutNs) noexcept
    {
        timespec timeout { static_cast<time_t> (timeoutNs / 1000000000), static_cast<long> (timeoutNs % 1000000000) };
        ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAIT, expected, &timeout, nullptr, 0);
    }

    // Deadlines are kept on the monotonic clock so a change of wall-clock time neither ends a wait
    // early nor stretches it.
    std::int64_t monotonicNs() noexcept
    {
        timespec now {};
        ::clock_gettime (CLOCK_MONOTONIC, &now);
        return static_cast<std::int64_t> (now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    static_assert (std::atomic<std::uint32_t>::is_always_lock_free,
                   "the hand-off words must be plain 32-bit words both processes can use");
}

// Fixed-size entries, so the MIDI area is a plain array indexed by event count; size tells how
// many of the bytes are valid.
struct RackChannel::MidiEvent
{
    std::int32_t samplePosition;
    std::uint16_t size;
    std::uint8_t bytes[maxMidiBytes];
};

// create writes these fields and attach checks each one against its own constants, so a rack host
// built with other limits refuses the region rather than indexing past it.
struct RackChannel::Header
{
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t slots, channels, frames, midiEvents, midiBytes;
    std::uint32_t regionBytes;
};

// The host writes requestSequence and the block fields and the rack process writes answerSequence;
// the block fields are filled before requestSequence is raised, so they are only read after it
// changes.
struct RackChannel::SlotArea
{
    // Each word on a cache line of its own: the two sides write them from different cores.
    alignas (64) std::atomic<std::uint32_t> requestSequence;
    std::int32_t numChannels, numFrames, numMidiEvents;
    Transport transport;
    alignas (64) std::atomic<std::uint32_t> answerSequence;
    alignas (64) std::atomic<std::uint32_t> droppedMidiEvents;
    alignas (64) MidiEvent midi[maxMidiEvents];
    alignas (64) float audio[maxChannels][maxFrames];
};

std::size_t RackChannel::regionSize() noexcept
{
    // The header is rounded up to a multiple of 64 so the first slot area keeps the 64-byte
    // alignment its members ask for: eight 4-byte fields make 32 bytes, which becomes 64.
    const auto headerBytes = (sizeof (Header) + 63) / 64 * 64;
    return headerBytes + maxSlots * sizeof (SlotArea);
}

RackChannel::~RackChannel()
{
    release();
}

// Zeroing lastPosted matches a fresh region, whose memory starts zeroed: answerSequence 0 equals
// lastPosted 0, so no slot of the new region reads as outstanding.
void RackChannel::release()
{
    if (region != nullptr)
        ::munmap (region, regionSize());

    if (descriptor >= 0)
        ::close (descriptor);

    region = nullptr;
    descriptor = -1;
    peerGone.store (false, std::memory_order_relaxed);

    for (auto& count : lastPosted)
        count.store (0, std::memory_order_relaxed);
}

void RackChannel::markPeerGone() noexcept
{
    if (region == nullptr)
        return;

    // Set before the words change, and released, so a waiter that wakes on the change and loads
    // the flag with acquire finds it set.
    peerGone.store (true, std::memory_order_release);

    // Nobody answers in this region any more. Changing each answer word (its top bit, which a
    // sequence never reaches) makes a wait that is just going to sleep return at once instead
    // of missing the wake below; the waiter then finds the flag.
    for (int slot = 0; slot < maxSlots; ++slot)
    {
        auto& word = slotArea (slot).answerSequence;
        word.fetch_xor (0x80000000u, std::memory_order_acq_rel);
        futexWake (word);
    }
}

bool RackChannel::create (juce::String& error)
{
    // A restarted rack process gets a fresh region: nothing the old one left there counts.
    release();

    // Close-on-exec: only the rack process this region is meant for gets it, by an explicit
    // hand-over when it starts; a scanner started meanwhile does not.
    descriptor = ::memfd_create ("brennic-rack", MFD_CLOEXEC | MFD_ALLOW_SEALING);

    if (descriptor < 0)
    {
        error = "memfd_create: " + juce::String (std::strerror (errno));
        return false;
    }

    // Shrink and grow are sealed so neither side can cut the region under the other's mapping, and
    // F_SEAL_SEAL stops any further seal being added. On failure the descriptor stays open until
    // the next release closes it.
    if (::ftruncate (descriptor, static_cast<off_t> (regionSize())) != 0
        || ::fcntl (descriptor, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    {
        error = "sizing the shared region: " + juce::String (std::strerror (errno));
        return false;
    }

    if (! map (error))
        return false;

    auto* header = static_cast<Header*> (region);
    header->slots = maxSlots;
    header->channels = maxChannels;
    header->frames = maxFrames;
    header->midiEvents = maxMidiEvents;
    header->midiBytes = maxMidiBytes;
    header->regionBytes = static_cast<std::uint32_t> (regionSize());
    header->version = regionVersion;
    // The fence orders the stores of the other header fields before the store of the magic.
    std::atomic_thread_fence (std::memory_order_release);
    header->magic = regionMagic;
    return true;
}

// Takes the descriptor even when a check below fails; it is then closed by the next release or the
// destructor.
bool RackChannel::attach (int inheritedDescriptor, juce::String& error)
{
    release();
    descriptor = inheritedDescriptor;
    ::fcntl (descriptor, F_SETFD, FD_CLOEXEC);

    struct stat status {};

    // The size is checked before mapping so a region of another layout is never mapped at this
    // build's size.
    if (::fstat (descriptor, &status) != 0 || static_cast<std::size_t> (status.st_size) != regionSize())
    {
        error = "the shared region has the wrong size (another build of Brennic?)";
        return false;
    }

    if (! map (error))
        return false;

    const auto* header = static_cast<const Header*> (region);

    if (header->magic != regionMagic || header->version != regionVersion
        || header->slots != maxSlots || header->channels != maxChannels || header->frames != maxFrames
        || header->midiEvents != maxMidiEvents || header->midiBytes != maxMidiBytes
        || header->regionBytes != regionSize())
    {
        error = "the shared region's header does not match this rack host";
        return false;
    }

    return true;
}

bool RackChannel::map (juce::String& error)
{
    // Populated now, so the first blocks do not take the page faults.
    void* mapped = ::mmap (nullptr, regionSize(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, descriptor, 0);

    if (mapped == MAP_FAILED)
    {
        error = "mmap: " + juce::String (std::strerror (errno));
        return false;
    }

    // mlock's result is ignored: when the system refuses, the region stays mapped, only unlocked.
    region = mapped;

    // Locked where the system allows, so the audio never waits for a page to come back.
    ::mlock (region, regionSize());

    // Caching the pointers keeps channel and channels to a table lookup on the real-time path.
    for (int slot = 0; slot < maxSlots; ++slot)
        for (int c = 0; c < maxChannels; ++c)
            channelPointers[slot][c] = slotArea (slot).audio[c];

    return true;
}

RackChannel::SlotArea& RackChannel::slotArea (int slot) const noexcept
{
    // No range check here: every caller must pass a slot below maxSlots.
    const auto headerBytes = (sizeof (Header) + 63) / 64 * 64;
    return reinterpret_cast<SlotArea*> (static_cast<char*> (region) + headerBytes)[slot];
}

float* RackChannel::channel (int slot, int channelIndex) const noexcept
{
    return channelPointers[slot][channelIndex];
}

float* const* RackChannel::channels (int slot) const noexcept
{
    return channelPointers[slot];
}

bool RackChannel::isOutstanding (int slot) const noexcept
{
    auto& area = slotArea (slot);
    // After markPeerGone has flipped the top bit of the answer word, it no longer equals any
    // posted count, so the slot stays outstanding.
    return area.answerSequence.load (std::memory_order_acquire) != lastPosted[slot].load (std::memory_order_relaxed);
}

std::uint32_t RackChannel::getAnsweredSequence (int slot) const noexcept
{
    return slotArea (slot).answerSequence.load (std::memory_order_acquire);
}

std::uint32_t RackChannel::getDroppedMidiEvents() const noexcept
{
    std::uint32_t total = 0;

    // The counters accumulate for the life of the region, over both slots.
    for (int slot = 0; slot < maxSlots; ++slot)
        total += slotArea (slot).droppedMidiEvents.load (std::memory_order_relaxed);

    return total;
}

RackChannel::Outcome RackChannel::post (int slot, const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    return post (slot, buffer, midi, Transport());
}

RackChannel::Outcome RackChannel::post (int slot, const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                        const Transport& transport) noexcept
{
    if (! juce::isPositiveAndBelow (slot, maxSlots)
        || buffer.getNumChannels() > maxChannels || buffer.getNumSamples() > maxFrames)
        return Outcome::refused;

    auto& area = slotArea (slot);

    // The rack process still owns the areas until it answers the block before.
    if (isOutstanding (slot))
        return Outcome::late;

    const auto numChannels = buffer.getNumChannels();
    const auto numFrames = buffer.getNumSamples();

    // Only the buffer's channels and frames are copied; the rest of the area keeps whatever it
    // held.
    for (int c = 0; c < numChannels; ++c)
        std::memcpy (area.audio[c], buffer.getReadPointer (c), sizeof (float) * static_cast<std::size_t> (numFrames));

    int events = 0;
    std::uint32_t dropped = 0;

    for (const auto metadata : midi)
    {
        // Events past the area's capacity, longer than maxMidiBytes or empty are counted and
        // skipped: with 1,030 events of three bytes, 1,024 are sent and 6 are counted as dropped.
        if (events == maxMidiEvents || metadata.numBytes > maxMidiBytes || metadata.numBytes <= 0)
        {
            ++dropped;
            continue;
        }

        auto& event = area.midi[events++];
        event.samplePosition = metadata.samplePosition;
        event.size = static_cast<std::uint16_t> (metadata.numBytes);
        std::memcpy (event.bytes, metadata.data, static_cast<std::size_t> (metadata.numBytes));
    }

    if (dropped > 0)
        area.droppedMidiEvents.fetch_add (dropped, std::memory_order_relaxed);

    area.numChannels = numChannels;
    area.numFrames = numFrames;
    area.numMidiEvents = events;
    area.transport = transport;
    const auto sequence = lastPosted[slot].load (std::memory_order_relaxed) + 1;
    lastPosted[slot].store (sequence, std::memory_order_relaxed);
    // The post time is taken before the block is published, so waitForAnswerSincePost counts from
    // before the rack process can start on it.
    postedAtNs[slot] = monotonicNs();

    // Release: the block is in place before the rack process can see the new sequence.
    area.requestSequence.store (sequence, std::memory_order_release);
    futexWake (area.requestSequence);
    return Outcome::done;
}

RackChannel::Outcome RackChannel::waitForAnswer (int slot, std::int64_t timeoutNs) noexcept
{
    if (! juce::isPositiveAndBelow (slot, maxSlots))
        return Outcome::refused;

    return waitUntil (slot, monotonicNs() + timeoutNs);
}

RackChannel::Outcome RackChannel::waitForAnswerSincePost (int slot, std::int64_t timeoutNs) noexcept
{
    if (! juce::isPositiveAndBelow (slot, maxSlots))
        return Outcome::refused;

    return waitUntil (slot, postedAtNs[slot] + timeoutNs);
}

RackChannel::Outcome RackChannel::waitUntil (int slot, std::int64_t deadline) noexcept
{
    auto& area = slotArea (slot);

    for (;;)
    {
        // The answer is checked before the flag and the deadline, so a block answered just in time
        // still returns done after the peer is marked gone or the deadline has passed.
        const auto answered = area.answerSequence.load (std::memory_order_acquire);

        if (answered == lastPosted[slot].load (std::memory_order_relaxed))
            return Outcome::done;

        if (peerGone.load (std::memory_order_acquire))
            return Outcome::late;

        const auto remaining = deadline - monotonicNs();

        if (remaining <= 0)
            return Outcome::late;

        // Returns at once if the answer came between the load and this call (the word no
        // longer holds the value seen), on a wake, or at the timeout.
        futexWait (area.answerSequence, answered, remaining);
    }
}

RackChannel::Outcome RackChannel::process (int slot, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, std::int64_t timeoutNs) noexcept
{
    const auto posted = post (slot, buffer, midi);

    if (posted != Outcome::done)
        return posted;

    const auto answered = waitForAnswer (slot, timeoutNs);

    if (answered != Outcome::done)
        return answered;

    auto& area = slotArea (slot);

    // Copies back only the buffer's own channels and frames, the same shape post sent.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        std::memcpy (buffer.getWritePointer (c), area.audio[c], sizeof (float) * static_cast<std::size_t> (buffer.getNumSamples()));

    return Outcome::done;
}

bool RackChannel::waitForRequest (int slot, Request& request, std::int64_t timeoutNs) noexcept
{
    auto& area = slotArea (slot);
    // A request is new when requestSequence differs from the answer this side last published,
    // whatever the distance between the two.
    const auto served = area.answerSequence.load (std::memory_order_relaxed);
    auto requested = area.requestSequence.load (std::memory_order_acquire);

    if (requested == served)
    {
        // Waits only once: a timeout or a wake that leaves the word unchanged returns false, and
        // the caller decides whether to call again.
        futexWait (area.requestSequence, served, timeoutNs);
        requested = area.requestSequence.load (std::memory_order_acquire);

        if (requested == served)
            return false;
    }

    request.sequence = requested;
    // The counts come from the other process, so they are clamped to the area's limits before they
    // size any copy or loop.
    request.numChannels = juce::jlimit (0, maxChannels, static_cast<int> (area.numChannels));
    request.numFrames = juce::jlimit (0, maxFrames, static_cast<int> (area.numFrames));
    request.numMidiEvents = juce::jlimit (0, maxMidiEvents, static_cast<int> (area.numMidiEvents));
    request.transport = area.transport;
    return true;
}

void RackChannel::readMidi (int slot, const Request& request, juce::MidiBuffer& midi) const noexcept
{
    auto& area = slotArea (slot);
    midi.clear();

    for (int i = 0; i < request.numMidiEvents; ++i)
    {
        const auto& event = area.midi[i];
        const auto size = juce::jlimit (0, maxMidiBytes, static_cast<int> (event.size));
        // Positions are clamped into the block: with 256 frames a position of 300 becomes 255, and
        // with 0 frames every event lands at 0.
        midi.addEvent (event.bytes, size, juce::jlimit (0, juce::jmax (0, request.numFrames - 1), static_cast<int> (event.samplePosition)));
    }
}

void RackChannel::answer (int slot, const Request& request) noexcept
{
    auto& area = slotArea (slot);
    // The release store makes the output the rack process wrote into the audio area visible before
    // the host's acquire load sees the sequence.
    area.answerSequence.store (request.sequence, std::memory_order_release);
    futexWake (area.answerSequence);
}
