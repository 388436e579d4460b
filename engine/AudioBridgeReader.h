#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <cstddef>
#include <memory>

/** Reads Velunor's backing track out of the audio channel file and mixes it into the output.

    The file is a 128-byte "VNAB" header followed by a ring of stereo 32-bit float frames. Velunor
    writes frames and advances the write position; this reader consumes them on the audio thread
    and advances the read position, the underrun counter and the frames-consumed counter in the
    same shared mapping, so Velunor sees what was played.

    The file belongs to another program, so nothing in it is trusted: the header is checked in
    full before a reader exists, the ring's geometry (capacity, version) is copied once at that
    moment and never re-read, and every position taken from the header later is reduced into the
    ring before it is used as an index. Whatever the other program writes into the header, the
    reader never touches memory outside the ring it validated.

    The file can also vanish under the reader: the writer may truncate it (every later access to
    the mapping would raise SIGBUS) or rename another file over it (the reader would play a
    file nobody writes any more). The mapping is guarded by SharedMappingGuard, which turns the
    SIGBUS into zero pages and marks the reader broken; checkConnection() tells the engine on
    the message thread that the reader must go.

    Ownership: the engine (KestrinAudioProcessor) creates readers with open() on the thread
    that connects the channel (the bridge thread, without the message-manager lock), publishes
    one under its bridge lock and bridge gate, lets the audio thread call mixInto() while it
    holds the gate, and destroys readers on the message thread or that connecting thread.
*/
class AudioBridgeReader
{
public:
    /** Layout of the header, byte offsets from the start of the file. */
    static constexpr size_t magicOffset = 0;
    static constexpr size_t versionOffset = 4;
    static constexpr size_t headerSizeOffset = 8;
    static constexpr size_t sampleRateOffset = 12;
    static constexpr size_t channelsOffset = 16;
    static constexpr size_t capacityOffset = 20;
    static constexpr size_t flagsOffset = 28;
    static constexpr size_t writePositionOffset = 32;
    static constexpr size_t readPositionOffset = 40;
    static constexpr size_t underrunsOffset = 56;
    static constexpr size_t framesConsumedOffset = 72;

    /** The only header size understood: the frames start right after it. */
    static constexpr juce::uint32 headerSize = 128;
    static constexpr juce::uint32 channelCount = 2;
    static constexpr juce::uint32 bytesPerFrame = channelCount * sizeof (float);

    /** Bits of the flags word. */
    static constexpr juce::uint32 flagActive = 1;
    static constexpr juce::uint32 flagPlaying = 2;
    static constexpr juce::uint32 flagIgnored = 4;
    static constexpr juce::uint32 flagRanDry = 8;

    /** The largest ring accepted, in frames: two minutes of stereo at 192 kHz, the highest rate
        Brennic opens a device at (about 176 MiB). A backing track's ring holds seconds; the
        format would allow 2^32 - 1 frames (32 GiB), and the whole ring is mapped, read in and
        locked at connection, so a larger claim is refused before anything is mapped. */
    static constexpr juce::uint32 highestSampleRate = 192000;
    static constexpr juce::uint32 maximumRingSeconds = 120;
    static constexpr juce::uint32 maximumCapacity = highestSampleRate * maximumRingSeconds;

    /** Length of the fade-in after a connection or a gap, and of the fade-out before a gap. */
    static constexpr int fadeFrames = 64;

    /** What the status document and stage power protection read about the channel. */
    struct Status
    {
        bool active = false;        // flags bit 0
        bool playing = false;       // flags bit 1
        double fill = 0.0;          // unread frames / capacity, 0 to 1
        juce::uint64 underruns = 0; // the header's underrun counter
    };

    /** Why a connected reader can no longer play. */
    enum class Loss
    {
        none,
        truncated,   // the file became shorter than the ring (the mapping may already be zero pages)
        replaced     // the path now names another file, or nothing
    };

    /** Largest magnitude a ring sample may have; anything beyond is clamped to it. */
    static constexpr float maximumSample = 1.0f;

    /** Any thread but the audio thread, and never one that holds the message thread up: the
        ring (up to maximumCapacity frames) is read in page by page here, which takes a good
        part of a second for the largest ring. Opens the existing file for reading and writing
        (never creating it), checks its header through that descriptor and maps the same
        descriptor, shared with the program that writes it; the mapping is pre-faulted and, as
        far as the system allows, locked in memory, so the audio thread takes no page faults.
        On success returns the reader, ready to fade in; on failure returns nothing and error
        receives exactly one of:
        - "Аудиоканал Velunor не найден": empty path, missing file, or a folder;
        - "Не удалось открыть аудиоканал Velunor": the file cannot be opened or mapped, is not a
          regular file, or is shorter than the header;
        - "Версия аудиоканала Velunor не поддерживается": wrong magic, a version other than 1 or
          2, a header size other than 128, a channel count other than 2, capacity 0 or above
          maximumCapacity (this one also writes a line saying so to the log), or a file shorter
          than the header plus capacity frames.
        The header's sample rate is not checked here: the engine compares it when the device is
        prepared (matchesSampleRate). Nothing is written to the file. */
    static std::unique_ptr<AudioBridgeReader> open (const juce::File& file, juce::String& error);

    /** Any thread but the audio thread, after the audio thread can no longer reach this reader.
        Releases the mapping. */
    ~AudioBridgeReader();

    /** Audio thread, while the engine holds the bridge gate; never allocates, locks or waits.
        Mixes up to numSamples frames of the channel into buffer starting at startSample: left
        into channel 0 and, when the buffer has a second channel, right into channel 1. Follows
        the header's flags: inactive or ignored, nothing happens; active and not playing, the
        read position follows the write position and nothing is heard; playing, available frames
        are added with a 64-frame fade-in after a connection or gap and a fade-out of the last up
        to 64 frames before a gap, and the read position advances by the frames taken (version 1)
        or by numSamples whatever was there (version 2). A segment that finds fewer frames than it
        needs counts an underrun; for version 1 it also stops playback (sets bit 3, clears bit 1)
        until the writer starts it again. A writer more than a ring ahead makes the read position
        jump to the write position. A range outside the buffer is cut to the buffer.
        A frame holding NaN or infinity ends the segment's frames like an underrun would (the
        frames before it fade out, the rest of the segment stays silent, the next frames fade
        in), without counting an underrun or stopping the stream; every sample taken is
        clamped to ±maximumSample. A broken reader adds nothing. */
    void mixInto (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

    /** Any thread, while the caller keeps the reader alive (the engine's bridge lock). The flags,
        the fill (min(1, (write - read) / capacity), 0 when the read position is ahead) and the
        underrun counter as the header holds them now. */
    Status readStatus() const noexcept;

    /** Any thread, while the caller keeps the reader alive. The sample rate the writer declares
        in the header now. */
    juce::uint32 getHeaderSampleRate() const noexcept;

    /** Any thread, while the caller keeps the reader alive. True when the header's sample rate
        equals deviceSampleRate rounded to the nearest integer; frames are played one per output
        sample, so the engine drops a reader for which this is false when the device is prepared. */
    bool matchesSampleRate (double deviceSampleRate) const noexcept;

    /** Any thread. True once the file was truncated under an access and the mapping was
        replaced by zero pages. */
    bool isBroken() const noexcept;

    /** Message thread. Whether the file is still the one that was connected and still holds
        the whole ring. */
    Loss checkConnection() const noexcept;

    /** Ring size in frames, as the header said at connection. */
    juce::uint32 getCapacity() const noexcept { return capacity; }

    /** Stream version (1 or 2), as the header said at connection. */
    juce::uint32 getVersion() const noexcept { return version; }

private:
    AudioBridgeReader (const juce::File& file, int descriptor, void* mapping, size_t mappingLength,
                       int guardIndex, juce::uint64 fileDevice, juce::uint64 fileInode,
                       juce::uint32 ringCapacity, juce::uint32 streamVersion) noexcept;

    juce::File path;
    int fd = -1;
    void* mappedAddress = nullptr;
    size_t mappedLength = 0;
    int guard = -1;
    juce::uint64 device = 0, inode = 0;
    juce::uint8* header = nullptr;
    const float* frames = nullptr;
    juce::uint32 capacity = 0;
    juce::uint32 version = 0;
    int fadeIn = fadeFrames;

    JUCE_DECLARE_NON_COPYABLE (AudioBridgeReader)
};
