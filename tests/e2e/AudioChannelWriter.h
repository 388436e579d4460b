#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

/** The writer's side of Velunor's audio channel, as a companion application plays a backing
    track into Brennic: it lays out the file (128-byte "VNAB" header and a ring of stereo float
    frames), maps it shared with Brennic, stores frames and then advances the write position,
    and sets or clears the channel's flags. Brennic's side of the file (read position, underruns,
    frames consumed) is only read here.

    feed() writes the stream ahead of Brennic's read position by a lead, and startFeeding() calls
    it from a thread of its own every couple of milliseconds, so the write position advances in
    real time the way a playing writer's does. A fade-out can be asked for, after which the
    stream continues silent: a writer fades its track before it stops, because Brennic cuts the
    sound at once when playing stops. */
class AudioChannelWriter
{
public:
    /** Frame k of the stream, left and right. */
    using Frames = std::function<std::pair<float, float> (std::uint64_t streamFrame)>;

    struct Format
    {
        std::uint32_t version = 2;
        std::uint32_t sampleRate = 48000;
        std::uint32_t channels = 2;
        std::uint32_t capacity = 48000;
    };

    static constexpr std::uint32_t flagActive = 1;
    static constexpr std::uint32_t flagPlaying = 2;
    static constexpr std::uint32_t flagIgnored = 4;
    static constexpr std::uint32_t flagRanDry = 8;

    AudioChannelWriter() = default;
    ~AudioChannelWriter();
    AudioChannelWriter (const AudioChannelWriter&) = delete;
    AudioChannelWriter& operator= (const AudioChannelWriter&) = delete;

    /** Creates (or replaces) the file with the header of format, flags as given, positions 0 and
        a silent ring, and maps it. */
    bool create (const juce::File& file, const Format& format, std::uint32_t flags, juce::String& error);

    /** Stores frames [write position, write position + count) of the stream, then advances the
        write position by count. */
    void write (std::uint64_t count);

    /** Writes until the write position is lead frames ahead of Brennic's read position (at most
        one ring ahead); the number of frames written. */
    std::uint64_t feed (std::uint64_t lead);

    void startFeeding (std::uint64_t lead);
    void stopFeeding();

    /** From the next frame written on, the stream fades out over fadeFrames and stays silent.
        The stream frame at which the fade starts is returned once the feeding thread has
        reached it (call while feeding). */
    std::uint64_t fadeOut (std::uint64_t fadeFrames);

    void setFrames (Frames newFrames)   { frames = std::move (newFrames); }

    void setFlags (std::uint32_t bits);
    void clearFlags (std::uint32_t bits);

    std::uint32_t flags() const;
    std::uint64_t writePosition() const;
    std::uint64_t readPosition() const;
    std::uint64_t underruns() const;
    std::uint64_t framesConsumed() const;

    juce::File getFile() const   { return file; }

private:
    std::uint64_t load64 (size_t offset) const;
    std::uint32_t load32 (size_t offset) const;
    float envelope (std::uint64_t streamFrame) const;

    juce::File file;
    std::unique_ptr<juce::MemoryMappedFile> mapping;
    char* base = nullptr;
    std::uint32_t capacity = 0;
    Frames frames;

    std::thread feeder;
    std::atomic<bool> feeding { false };
    std::atomic<bool> fadeRequested { false };
    std::atomic<std::uint64_t> fadeStart { ~std::uint64_t {} };
    std::uint64_t fadeLength = 1;
};
