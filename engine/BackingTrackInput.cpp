/*
 * Keeps at most one channel reader and changes it only while holding both the lock and the gate,
 * so the audio thread never reads a reader that is being swapped or destroyed. Each change moves
 * the old reader into a local variable first; it is destroyed after the lock and the gate are
 * released.
 */
#include "engine/BackingTrackInput.h"

#include "engine/AudioBridgeReader.h"

BackingTrackInput::BackingTrackInput() = default;

BackingTrackInput::~BackingTrackInput()
{
    disconnect();
}

bool BackingTrackInput::connect (const juce::File& file, juce::String& error)
{
    // Opened before any lock is taken, because reading in the ring can take a good part of a
    // second; on failure the current reader stays.
    auto opened = AudioBridgeReader::open (file, error);

    if (opened == nullptr)
        return false;

    {
        const juce::ScopedLock sl (lock);
        const RealtimeGate::ExclusiveAccess access (gate);
        // The swap leaves the previous reader in opened.
        std::swap (reader, opened);
    }

    opened.reset();   // the previous reader, outside the lock and the gate
    return true;
}

void BackingTrackInput::disconnect()
{
    std::unique_ptr<AudioBridgeReader> removed;

    {
        const juce::ScopedLock sl (lock);
        const RealtimeGate::ExclusiveAccess access (gate);
        removed = std::move (reader);
    }
}

void BackingTrackInput::dropIfRateDiffers (double sampleRate)
{
    std::unique_ptr<AudioBridgeReader> dropped;

    {
        const juce::ScopedLock sl (lock);
        const RealtimeGate::ExclusiveAccess access (gate);

        if (reader != nullptr && ! reader->matchesSampleRate (sampleRate))
            dropped = std::move (reader);
    }
}

void BackingTrackInput::withReader (const std::function<void (const AudioBridgeReader*)>& function) const
{
    const juce::ScopedLock sl (lock);

    if (function != nullptr)
        function (reader.get());
}

juce::String BackingTrackInput::check()
{
    std::unique_ptr<AudioBridgeReader> lost;
    auto loss = AudioBridgeReader::Loss::none;

    {
        const juce::ScopedLock sl (lock);

        if (reader == nullptr)
            return {};

        // Checked under the lock alone; the gate closes only when the reader must go, so a healthy
        // channel never costs the audio thread a block.
        loss = reader->checkConnection();

        if (loss == AudioBridgeReader::Loss::none)
            return {};

        const RealtimeGate::ExclusiveAccess access (gate);
        lost = std::move (reader);
    }

    lost.reset();   // unmapped outside the lock and the gate

    return juce::String::fromUTF8 (loss == AudioBridgeReader::Loss::truncated
                                       ? u8"Аудиоканал Velunor отключён: файл канала укорочен"
                                       : u8"Аудиоканал Velunor отключён: файл канала заменён или удалён");
}

void BackingTrackInput::mixInto (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // When another thread holds the gate, this block plays without the backing track.
    const RealtimeGate::TryAccess access (gate);

    if (access && reader != nullptr)
        reader->mixInto (buffer, 0, numSamples);
}
