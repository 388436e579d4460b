#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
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

    Ownership: the engine (KestrinAudioProcessor) creates readers with open() on the message
    thread, publishes one under its bridge lock and bridge gate, lets the audio thread call
    mixInto() while it holds the gate, and destroys readers on the message thread only.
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

    /** Message thread. Maps file for reading and writing, shared with the program that writes it,
        and checks its header. On success returns the reader, ready to fade in; on failure
        returns nothing and error receives exactly one of:
        - "Аудиоканал Velunor не найден": empty path, missing file, or a folder;
        - "Не удалось открыть аудиоканал Velunor": the file cannot be mapped or is shorter than
          the header;
        - "Версия аудиоканала Velunor не поддерживается": wrong magic, a version other than 1 or
          2, a header size other than 128, a channel count other than 2, capacity 0, or a file
          shorter than the header plus capacity frames.
        The header's sample rate is not checked here: the engine compares it when the device is
        prepared (matchesSampleRate). Nothing is written to the file. */
    static std::unique_ptr<AudioBridgeReader> open (const juce::File& file, juce::String& error);

    /** Message thread, after the audio thread can no longer reach this reader. Releases the
        mapping. */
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
        jump to the write position. A range outside the buffer is cut to the buffer. */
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

    /** Ring size in frames, as the header said at connection. */
    juce::uint32 getCapacity() const noexcept { return capacity; }

    /** Stream version (1 or 2), as the header said at connection. */
    juce::uint32 getVersion() const noexcept { return version; }

private:
    AudioBridgeReader (std::unique_ptr<juce::MemoryMappedFile> mapping,
                       juce::uint32 ringCapacity, juce::uint32 streamVersion) noexcept;

    std::unique_ptr<juce::MemoryMappedFile> mappedFile;
    juce::uint8* header = nullptr;
    const float* frames = nullptr;
    juce::uint32 capacity = 0;
    juce::uint32 version = 0;
    int fadeIn = fadeFrames;

    JUCE_DECLARE_NON_COPYABLE (AudioBridgeReader)
};
