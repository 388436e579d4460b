/*
 * Acts as the producing side of a shared file laid out as a 128-byte header followed by a ring of
 * stereo floats. create writes the header and a zeroed ring with an ordinary file write, then maps
 * the file read-write. base stays null until create succeeds, so before that the readers return 0
 * and the writers do nothing. write stores frames and then publishes the write position with
 * release order. feed limits how far it writes ahead of the consumer's read position, and
 * startFeeding calls feed on its own thread every 2 ms. fadeOut raises a request that the next
 * write turns into a start frame, and envelope ramps the gain down from that frame.
 */
#include "e2e/AudioChannelWriter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace
{
    // Offsets of the header fields.
    constexpr size_t versionOffset = 4, headerSizeOffset = 8, sampleRateOffset = 12, channelsOffset = 16,
                     capacityOffset = 20, flagsOffset = 28, writeOffset = 32, readOffset = 40,
                     underrunsOffset = 56, consumedOffset = 72;
    // Written into the header and used as the offset of the ring; every field offset above ends
    // before it (the last one, 72 plus 8 bytes, ends at 80).
    constexpr std::uint32_t headerSize = 128;
    // fadeStart holds this value while no fade has begun; the header initialises fadeStart to the
    // same value.
    constexpr auto noFade = ~std::uint64_t {};

    // Stores the value little-endian whatever the host byte order is.
    void put32 (juce::MemoryBlock& block, size_t offset, std::uint32_t value)
    {
        const auto le = juce::ByteOrder::swapIfBigEndian (value);
        block.copyFrom (&le, offset, sizeof (le));
    }
}

AudioChannelWriter::~AudioChannelWriter()
{
    // The feeder thread writes through base, so it must be joined before the mapping is destroyed.
    stopFeeding();
}

bool AudioChannelWriter::create (const juce::File& target, const Format& format, std::uint32_t initialFlags, juce::String& error)
{
    // The feeder must stop before the mapping is replaced. Clearing base means a failed create
    // leaves the readers returning 0 and write doing nothing.
    stopFeeding();
    mapping.reset();
    base = nullptr;

    // Size is the header plus capacity frames of two floats each: the default 48000 gives 128 +
    // 48000 × 8 = 384128 bytes. The block is zero-filled, so positions, counters and the ring all
    // start at 0.
    juce::MemoryBlock content ((size_t) headerSize + (size_t) format.capacity * 2 * sizeof (float), true);
    content.copyFrom ("VNAB", 0, 4);
    put32 (content, versionOffset, format.version);
    put32 (content, headerSizeOffset, headerSize);
    put32 (content, sampleRateOffset, format.sampleRate);
    put32 (content, channelsOffset, format.channels);
    put32 (content, capacityOffset, format.capacity);
    put32 (content, flagsOffset, initialFlags);

    if (! target.replaceWithData (content.getData(), content.getSize()))
    {
        error = "cannot write " + target.getFullPathName();
        return false;
    }

    // Shared, not exclusive: a private mapping would keep every write away from Brennic.
    mapping = std::make_unique<juce::MemoryMappedFile> (target, juce::MemoryMappedFile::readWrite, false);

    // The mapping must cover the whole header and ring, or writes into the ring would fall outside
    // it.
    if (mapping->getData() == nullptr || mapping->getSize() < content.getSize())
    {
        error = "cannot map " + target.getFullPathName();
        mapping.reset();
        return false;
    }

    // State is set only after mapping succeeds. Fade state is reset so a fadeOut on a previous
    // file does not carry over.
    file = target;
    base = static_cast<char*> (mapping->getData());
    capacity = format.capacity;
    fadeRequested = false;
    fadeStart = noFade;
    return true;
}

std::uint64_t AudioChannelWriter::load64 (size_t offset) const
{
    // Acquire loads pair with the other side's release stores, so data published before a position
    // is visible once the position is read.
    return base == nullptr ? 0 : __atomic_load_n (reinterpret_cast<const std::uint64_t*> (base + offset), __ATOMIC_ACQUIRE);
}

std::uint32_t AudioChannelWriter::load32 (size_t offset) const
{
    return base == nullptr ? 0 : __atomic_load_n (reinterpret_cast<const std::uint32_t*> (base + offset), __ATOMIC_ACQUIRE);
}

std::uint32_t AudioChannelWriter::flags() const           { return load32 (flagsOffset); }
std::uint64_t AudioChannelWriter::writePosition() const   { return load64 (writeOffset); }
std::uint64_t AudioChannelWriter::readPosition() const    { return load64 (readOffset); }
std::uint64_t AudioChannelWriter::underruns() const       { return load64 (underrunsOffset); }
std::uint64_t AudioChannelWriter::framesConsumed() const  { return load64 (consumedOffset); }

void AudioChannelWriter::setFlags (std::uint32_t bits)
{
    // fetch_or changes only the given bits, so bits the other side sets at the same time are kept.
    if (base != nullptr)
        __atomic_fetch_or (reinterpret_cast<std::uint32_t*> (base + flagsOffset), bits, __ATOMIC_SEQ_CST);
}

void AudioChannelWriter::clearFlags (std::uint32_t bits)
{
    // Clears by AND with the complement: clearFlags(flagPlaying) on flags 3 leaves 1.
    if (base != nullptr)
        __atomic_fetch_and (reinterpret_cast<std::uint32_t*> (base + flagsOffset), ~bits, __ATOMIC_SEQ_CST);
}

// Gain is 1 before fadeStart, then falls as 1 - into / fadeLength and stays 0 from fadeLength
// onward. With fadeLength 480, frame start + 120 gets 0.75. While fadeStart is noFade, every frame
// is below it and gets gain 1.
float AudioChannelWriter::envelope (std::uint64_t streamFrame) const
{
    const auto start = fadeStart.load();

    if (streamFrame < start)
        return 1.0f;

    const auto into = streamFrame - start;
    return into >= fadeLength ? 0.0f : 1.0f - (float) into / (float) fadeLength;
}

void AudioChannelWriter::write (std::uint64_t count)
{
    if (base == nullptr || capacity == 0)
        return;

    const auto w = writePosition();

    // The first write after a fade request fixes the start at the current write position, the
    // first frame not yet written; later writes leave it unchanged.
    if (fadeRequested.load() && fadeStart.load() == noFade)
        fadeStart = w;

    auto* ring = reinterpret_cast<float*> (base + headerSize);

    for (std::uint64_t i = 0; i < count; ++i)
    {
        const auto k = w + i;
        // With no frames function set, the stream is silence.
        const auto [left, right] = frames ? frames (k) : std::pair<float, float> { 0.0f, 0.0f };
        const auto gain = envelope (k);
        // Frame k goes to slot k mod capacity: with capacity 48000, frame 48001 lands in slot 1.
        const auto index = (size_t) (k % capacity);
        ring[2 * index] = gain * left;
        ring[2 * index + 1] = gain * right;
    }

    // Frames first, then the position that makes them readable.
    __atomic_store_n (reinterpret_cast<std::uint64_t*> (base + writeOffset), w + count, __ATOMIC_RELEASE);
}

std::uint64_t AudioChannelWriter::feed (std::uint64_t lead)
{
    const auto r = readPosition();
    const auto w = writePosition();
    // The target is at most one ring past the read position. For example, r 1000, lead 4800 and w
    // 3000 give target 5800, so 2800 frames are written; if w is already at 5800 or beyond,
    // nothing is written.
    const auto target = r + std::min<std::uint64_t> (lead, capacity);

    if (w >= target)
        return 0;

    // Limits a single call to at most capacity frames.
    const auto count = std::min<std::uint64_t> (target - w, capacity);
    write (count);
    return count;
}

void AudioChannelWriter::startFeeding (std::uint64_t lead)
{
    // Stopping first means at most one feeder runs; lead is captured by value.
    stopFeeding();
    feeding = true;
    feeder = std::thread ([this, lead]
    {
        while (feeding.load())
        {
            feed (lead);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
}

void AudioChannelWriter::stopFeeding()
{
    // Clearing the flag ends the loop at its next check, so the join waits at most one feed plus
    // one sleep.
    feeding = false;

    if (feeder.joinable())
        feeder.join();
}

std::uint64_t AudioChannelWriter::fadeOut (std::uint64_t fadeFrames)
{
    // At least 1, so envelope never divides by zero. With 0, the start frame keeps full gain and
    // every later frame is silent.
    fadeLength = std::max<std::uint64_t> (fadeFrames, 1);
    fadeRequested = true;

    // With no feeder, write(0) stores no frames but still records the start at the current write
    // position, so the wait below ends at once.
    if (! feeding.load())
        write (0);

    // The feeding thread marks the start at its next write; a bounded wait for that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);

    // If no write marks the start within 2 s, the loop ends and noFade is returned.
    while (fadeStart.load() == noFade && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return fadeStart.load();
}
