#include "engine/AudioBridgeReader.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

// The header's integers are little-endian and are read and changed in place.
#if ! JUCE_LITTLE_ENDIAN
 #error "The audio channel header is read in place, which needs a little-endian processor"
#endif

// The header is shared with another process: its counters must be real hardware atomics, which
// work across processes, not a library fallback with a lock private to this one.
static_assert (__atomic_always_lock_free (sizeof (juce::uint32), nullptr), "32-bit atomics must be lock-free");
static_assert (__atomic_always_lock_free (sizeof (juce::uint64), nullptr), "64-bit atomics must be lock-free");

namespace
{
    juce::String notFoundMessage()
    {
        return juce::String::fromUTF8 (u8"Аудиоканал Velunor не найден");
    }

    juce::String cannotOpenMessage()
    {
        return juce::String::fromUTF8 (u8"Не удалось открыть аудиоканал Velunor");
    }

    juce::String unsupportedMessage()
    {
        return juce::String::fromUTF8 (u8"Версия аудиоканала Velunor не поддерживается");
    }

    // Every access to the header goes through these: the other program may change any field at
    // any time, so each field is read exactly once per use, whole, and acquire ordering makes the
    // frames the writer stored before advancing its write position visible to us.
    template <typename Value>
    Value loadShared (const juce::uint8* header, size_t offset) noexcept
    {
        return __atomic_load_n (reinterpret_cast<const Value*> (header + offset), __ATOMIC_ACQUIRE);
    }

    template <typename Value>
    void storeShared (juce::uint8* header, size_t offset, Value value) noexcept
    {
        __atomic_store_n (reinterpret_cast<Value*> (header + offset), value, __ATOMIC_RELEASE);
    }

    template <typename Value>
    void addShared (juce::uint8* header, size_t offset, Value amount) noexcept
    {
        __atomic_fetch_add (reinterpret_cast<Value*> (header + offset), amount, __ATOMIC_SEQ_CST);
    }
}

AudioBridgeReader::AudioBridgeReader (std::unique_ptr<juce::MemoryMappedFile> mapping,
                                      juce::uint32 ringCapacity, juce::uint32 streamVersion) noexcept
    : mappedFile (std::move (mapping)),
      header (static_cast<juce::uint8*> (mappedFile->getData())),
      frames (reinterpret_cast<const float*> (header + headerSize)),
      capacity (ringCapacity),
      version (streamVersion)
{
}

AudioBridgeReader::~AudioBridgeReader() = default;

std::unique_ptr<AudioBridgeReader> AudioBridgeReader::open (const juce::File& file, juce::String& error)
{
    if (file.getFullPathName().isEmpty() || ! file.exists() || file.isDirectory())
    {
        error = notFoundMessage();
        return {};
    }

    // Shared, not exclusive: an exclusive mapping is private to this process, so the read
    // position and counters would never reach the writer.
    auto mapping = std::make_unique<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readWrite, false);

    // The mapping's own length is what we may touch, whatever the file's size becomes later.
    const auto mappedBytes = (juce::uint64) mapping->getSize();

    if (mapping->getData() == nullptr || mappedBytes < headerSize)
    {
        error = cannotOpenMessage();
        return {};
    }

    const auto* bytes = static_cast<const juce::uint8*> (mapping->getData());

    // Each field is read once into a local, so the writer cannot change it between the check
    // and its use.
    const auto magic = loadShared<juce::uint32> (bytes, magicOffset);
    const auto streamVersion = loadShared<juce::uint32> (bytes, versionOffset);
    const auto declaredHeaderSize = loadShared<juce::uint32> (bytes, headerSizeOffset);
    const auto channels = loadShared<juce::uint32> (bytes, channelsOffset);
    const auto ringCapacity = loadShared<juce::uint32> (bytes, capacityOffset);

    const juce::uint32 expectedMagic = juce::ByteOrder::littleEndianInt ("VNAB");

    // 64-bit arithmetic: capacity × 8 cannot wrap, so a huge capacity cannot pass the size check.
    const auto neededBytes = (juce::uint64) headerSize + (juce::uint64) ringCapacity * bytesPerFrame;

    if (magic != expectedMagic
        || (streamVersion != 1 && streamVersion != 2)
        || declaredHeaderSize != headerSize
        || channels != channelCount
        || ringCapacity == 0
        || mappedBytes < neededBytes)
    {
        error = unsupportedMessage();
        return {};
    }

    // The audio thread must never be the first to touch a page of the mapping: that is a page
    // fault in the middle of a block, and a write to a clean page of a shared file is one more.
    // So every page is read here, on the connecting thread, and the header (the one page the
    // reader writes) is written in place by adding nothing to the read position.
    auto* data = static_cast<juce::uint8*> (mapping->getData());
    const auto pageBytes = (juce::uint64) juce::jmax (4096L, sysconf (_SC_PAGESIZE));

    for (juce::uint64 offset = 0; offset < neededBytes; offset += pageBytes)
        (void) __atomic_load_n (data + offset, __ATOMIC_RELAXED);

    __atomic_fetch_add (reinterpret_cast<juce::uint64*> (data + readPositionOffset), (juce::uint64) 0, __ATOMIC_SEQ_CST);

    return std::unique_ptr<AudioBridgeReader> (new AudioBridgeReader (std::move (mapping), ringCapacity, streamVersion));
}

void AudioBridgeReader::mixInto (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    const int bufferLength = buffer.getNumSamples();
    startSample = juce::jlimit (0, bufferLength, startSample);
    numSamples = juce::jlimit (0, bufferLength - startSample, numSamples);

    const auto flags = loadShared<juce::uint32> (header, flagsOffset);

    if ((flags & (flagActive | flagIgnored)) != flagActive)
        return;

    const auto writePosition = loadShared<juce::uint64> (header, writePositionOffset);
    auto readPosition = loadShared<juce::uint64> (header, readPositionOffset);

    if ((flags & flagPlaying) == 0)
    {
        // Stopped: drop whatever was written, so playback starts from fresh frames.
        storeShared (header, readPositionOffset, writePosition);
        fadeIn = fadeFrames;
        return;
    }

    // More than a whole ring ahead: the oldest unread frames are already overwritten.
    if (writePosition >= readPosition && writePosition - readPosition > capacity)
        readPosition = writePosition;

    const juce::uint64 available = writePosition >= readPosition ? writePosition - readPosition : 0;
    const int take = (int) std::min (available, (juce::uint64) numSamples);

    // Before a gap the last up to 64 frames fade out, so the gap does not click.
    const int fadeOutStart = take == numSamples ? take : std::max (take, fadeFrames) - fadeFrames;
    const float fadeOutLength = (float) (take - fadeOutStart);

    const int channels = buffer.getNumChannels();
    float* left = channels > 0 ? buffer.getWritePointer (0, startSample) : nullptr;
    float* right = channels > 1 ? buffer.getWritePointer (1, startSample) : nullptr;

    // The index is reduced into the ring once and then wrapped by hand: whatever positions the
    // header holds, it stays below the capacity validated at connection.
    auto index = (juce::uint32) (readPosition % capacity);

    for (int i = 0; i < take; ++i)
    {
        float gain = 1.0f;

        if (fadeIn > 0)
        {
            gain = 1.0f - (float) fadeIn / (float) fadeFrames;
            --fadeIn;
        }

        if (i >= fadeOutStart)
            gain *= (float) (take - i) / fadeOutLength;

        const float* frame = frames + (size_t) index * channelCount;

        if (left != nullptr)
            left[i] += gain * frame[0];

        if (right != nullptr)
            right[i] += gain * frame[1];

        if (++index == capacity)
            index = 0;
    }

    // Version 2 keeps time with the audio clock: late frames are skipped, not played late.
    const juce::uint64 advance = version == 2 ? (juce::uint64) numSamples : (juce::uint64) take;
    storeShared (header, readPositionOffset, readPosition + advance);
    addShared (header, framesConsumedOffset, advance);

    if (take < numSamples)
    {
        addShared (header, underrunsOffset, (juce::uint64) 1);

        if (version == 1)
        {
            // A version 1 stream that ran dry waits for the writer to start it again.
            auto* flagsWord = reinterpret_cast<juce::uint32*> (header + flagsOffset);
            __atomic_fetch_or (flagsWord, flagRanDry, __ATOMIC_SEQ_CST);
            __atomic_fetch_and (flagsWord, ~flagPlaying, __ATOMIC_SEQ_CST);
        }

        fadeIn = fadeFrames;
    }
}

AudioBridgeReader::Status AudioBridgeReader::readStatus() const noexcept
{
    Status status;
    const auto flags = loadShared<juce::uint32> (header, flagsOffset);
    const auto writePosition = loadShared<juce::uint64> (header, writePositionOffset);
    const auto readPosition = loadShared<juce::uint64> (header, readPositionOffset);

    status.active = (flags & flagActive) != 0;
    status.playing = (flags & flagPlaying) != 0;

    if (writePosition >= readPosition)
        status.fill = std::min (1.0, (double) (writePosition - readPosition) / (double) capacity);

    status.underruns = loadShared<juce::uint64> (header, underrunsOffset);
    return status;
}

juce::uint32 AudioBridgeReader::getHeaderSampleRate() const noexcept
{
    return loadShared<juce::uint32> (header, sampleRateOffset);
}

bool AudioBridgeReader::matchesSampleRate (double deviceSampleRate) const noexcept
{
    // Out-of-range rates cannot be rounded meaningfully and match no header.
    if (! (deviceSampleRate >= 0.0 && deviceSampleRate < 4294967295.5))
        return false;

    return (juce::uint64) std::llround (deviceSampleRate) == (juce::uint64) getHeaderSampleRate();
}
