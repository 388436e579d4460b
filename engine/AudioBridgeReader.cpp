#include "engine/AudioBridgeReader.h"
#include "engine/SharedMappingGuard.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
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

AudioBridgeReader::AudioBridgeReader (const juce::File& file, int descriptor, void* mapping, size_t mappingLength,
                                      int guardIndex, juce::uint64 fileDevice, juce::uint64 fileInode,
                                      juce::uint32 ringCapacity, juce::uint32 streamVersion) noexcept
    : path (file),
      fd (descriptor),
      mappedAddress (mapping),
      mappedLength (mappingLength),
      guard (guardIndex),
      device (fileDevice),
      inode (fileInode),
      header (static_cast<juce::uint8*> (mapping)),
      frames (reinterpret_cast<const float*> (header + headerSize)),
      capacity (ringCapacity),
      version (streamVersion)
{
}

AudioBridgeReader::~AudioBridgeReader()
{
    // The registration goes first: once unmapped, these addresses may be handed to someone else.
    SharedMappingGuard::unregisterMapping (guard);
    munlock (mappedAddress, mappedLength);
    munmap (mappedAddress, mappedLength);
    ::close (fd);
}

std::unique_ptr<AudioBridgeReader> AudioBridgeReader::open (const juce::File& file, juce::String& error)
{
    const auto pathName = file.getFullPathName();

    if (pathName.isEmpty())
    {
        error = notFoundMessage();
        return {};
    }

    // Never O_CREAT: the file is the writer's, and a missing one must stay missing. Non-blocking,
    // so a FIFO or a device at that path cannot hold the message thread; they are refused below.
    const int descriptor = ::open (pathName.toRawUTF8(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);

    if (descriptor < 0)
    {
        const auto reason = errno;
        error = (reason == ENOENT || reason == ENOTDIR || reason == EISDIR) ? notFoundMessage() : cannotOpenMessage();
        return {};
    }

    // From here on everything goes through this one descriptor: a file renamed over the path
    // meanwhile cannot make us check one file and map another.
    const auto refuse = [&] (juce::String message)
    {
        ::close (descriptor);
        error = std::move (message);
        return std::unique_ptr<AudioBridgeReader>();
    };

    struct stat info {};

    if (fstat (descriptor, &info) != 0)
        return refuse (cannotOpenMessage());

    if (S_ISDIR (info.st_mode))
        return refuse (notFoundMessage());

    if (! S_ISREG (info.st_mode) || info.st_size < (off_t) headerSize)
        return refuse (cannotOpenMessage());

    alignas (8) juce::uint8 bytes[headerSize] {};

    if (pread (descriptor, bytes, headerSize, 0) != (ssize_t) headerSize)
        return refuse (cannotOpenMessage());

    const auto magic = loadShared<juce::uint32> (bytes, magicOffset);
    const auto streamVersion = loadShared<juce::uint32> (bytes, versionOffset);
    const auto declaredHeaderSize = loadShared<juce::uint32> (bytes, headerSizeOffset);
    const auto channels = loadShared<juce::uint32> (bytes, channelsOffset);
    const auto ringCapacity = loadShared<juce::uint32> (bytes, capacityOffset);

    const juce::uint32 expectedMagic = juce::ByteOrder::littleEndianInt ("VNAB");

    // Checked before anything else about the size: the whole ring is read in and locked below,
    // so a header claiming gigabytes would exhaust the machine's memory however long the file.
    if (magic == expectedMagic && ringCapacity > maximumCapacity)
    {
        juce::Logger::writeToLog ("Audio channel refused: its header claims a ring of " + juce::String (ringCapacity)
                                  + " frames, more than the " + juce::String (maximumCapacity) + " accepted ("
                                  + juce::String (maximumRingSeconds) + " s of stereo at "
                                  + juce::String (highestSampleRate) + " Hz): " + pathName);
        return refuse (unsupportedMessage());
    }

    // 64-bit arithmetic: capacity × 8 cannot wrap, so a huge capacity cannot pass the size check.
    const auto neededBytes = (juce::uint64) headerSize + (juce::uint64) ringCapacity * bytesPerFrame;

    if (magic != expectedMagic
        || (streamVersion != 1 && streamVersion != 2)
        || declaredHeaderSize != headerSize
        || channels != channelCount
        || ringCapacity == 0
        || (juce::uint64) info.st_size < neededBytes
        || neededBytes > (juce::uint64) std::numeric_limits<size_t>::max())
        return refuse (unsupportedMessage());

    // Shared, not private: a private mapping would keep the read position and counters from
    // the writer. Only the header and the ring are mapped, whatever else the file holds, and
    // MAP_POPULATE reads them in now rather than on the audio thread.
    const auto length = (size_t) neededBytes;
    void* mapping = mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, descriptor, 0);

    if (mapping == MAP_FAILED)
        return refuse (cannotOpenMessage());

    // Guarded before the first access: the writer may truncate the file at any moment now.
    const int guardIndex = SharedMappingGuard::registerMapping (mapping, length);

    if (guardIndex < 0)
    {
        munmap (mapping, length);
        return refuse (cannotOpenMessage());
    }

    // Best effort: the memory lock limit may be smaller than the ring, and the pages read in
    // above stay resident while the channel is in use anyway.
    mlock (mapping, length);

    // The audio thread must never be the first to touch a page of the mapping: that is a page
    // fault in the middle of a block. MAP_POPULATE reads the pages in, but a shared mapping's
    // pages come in clean, and the first write to one is a fault of its own; so every page is
    // read here, on the connecting thread, and the header (the one page the reader writes) is
    // written in place by adding nothing to the read position.
    auto* data = static_cast<juce::uint8*> (mapping);
    const auto pageBytes = (size_t) juce::jmax (4096L, sysconf (_SC_PAGESIZE));

    for (size_t offset = 0; offset < length; offset += pageBytes)
        (void) __atomic_load_n (data + offset, __ATOMIC_RELAXED);

    __atomic_fetch_add (reinterpret_cast<juce::uint64*> (data + readPositionOffset), (juce::uint64) 0, __ATOMIC_SEQ_CST);

    return std::unique_ptr<AudioBridgeReader> (new AudioBridgeReader (file, descriptor, mapping, length, guardIndex,
                                                                      (juce::uint64) info.st_dev, (juce::uint64) info.st_ino,
                                                                      ringCapacity, streamVersion));
}

bool AudioBridgeReader::isBroken() const noexcept
{
    return SharedMappingGuard::isBroken (guard);
}

AudioBridgeReader::Loss AudioBridgeReader::checkConnection() const noexcept
{
    struct stat own {};

    if (isBroken() || fstat (fd, &own) != 0 || (juce::uint64) own.st_size < (juce::uint64) mappedLength)
        return Loss::truncated;

    struct stat named {};

    if (stat (path.getFullPathName().toRawUTF8(), &named) != 0
        || (juce::uint64) named.st_dev != device || (juce::uint64) named.st_ino != inode)
        return Loss::replaced;

    return Loss::none;
}

void AudioBridgeReader::mixInto (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    const int bufferLength = buffer.getNumSamples();
    startSample = juce::jlimit (0, bufferLength, startSample);
    numSamples = juce::jlimit (0, bufferLength - startSample, numSamples);

    // The mapping is zero pages now; there is nothing left to play.
    if (isBroken())
        return;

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

    // The index is reduced into the ring once and then wrapped by hand: whatever positions the
    // header holds, it stays below the capacity validated at connection.
    const auto firstIndex = (juce::uint32) (readPosition % capacity);

    // A frame that is not a number (or is infinite) would pass every gain after it unchanged
    // and reach the speakers: it ends this segment's frames as the end of the written frames
    // would, so what comes before it fades out and the stream fades in again afterwards.
    int playable = take;

    auto index = firstIndex;

    for (int i = 0; i < take; ++i)
    {
        const float* frame = frames + (size_t) index * channelCount;

        if (! (std::isfinite (frame[0]) && std::isfinite (frame[1])))
        {
            playable = i;
            break;
        }

        if (++index == capacity)
            index = 0;
    }

    // Before a gap the last up to 64 frames fade out, so the gap does not click.
    const int fadeOutStart = playable == numSamples ? playable : std::max (playable, fadeFrames) - fadeFrames;
    const float fadeOutLength = (float) (playable - fadeOutStart);

    const int channels = buffer.getNumChannels();
    float* left = channels > 0 ? buffer.getWritePointer (0, startSample) : nullptr;
    float* right = channels > 1 ? buffer.getWritePointer (1, startSample) : nullptr;

    index = firstIndex;

    for (int i = 0; i < playable; ++i)
    {
        float gain = 1.0f;

        if (fadeIn > 0)
        {
            gain = 1.0f - (float) fadeIn / (float) fadeFrames;
            --fadeIn;
        }

        if (i >= fadeOutStart)
            gain *= (float) (playable - i) / fadeOutLength;

        // Read once each: the writer may change the frame between the check above and now.
        const float* frame = frames + (size_t) index * channelCount;
        const float l = frame[0], r = frame[1];

        // jlimit lets a NaN through, so a frame that turned non-finite since the check adds 0.
        if (left != nullptr)
            left[i] += std::isfinite (l) ? gain * juce::jlimit (-maximumSample, maximumSample, l) : 0.0f;

        if (right != nullptr)
            right[i] += std::isfinite (r) ? gain * juce::jlimit (-maximumSample, maximumSample, r) : 0.0f;

        if (++index == capacity)
            index = 0;
    }

    if (playable < take)
        fadeIn = fadeFrames;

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
