#pragma once

#include "engine/RealtimeGate.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <functional>
#include <memory>

class AudioBridgeReader;

/** The backing track: Velunor's audio channel, mixed into the engine's output after the guitar
    gain. Owns the channel's reader and keeps it from being replaced or unmapped while the audio
    thread reads it.

    Threads. mixInto runs on the audio thread and only tries the reader's gate: a block in which
    the reader is being exchanged plays without the backing track. Everything else runs on any
    thread but the audio thread, serialised by a lock of its own (in the engine's lock order it
    comes after configLock). Readers are opened and destroyed outside that lock and the gate. */
class BackingTrackInput
{
public:
    BackingTrackInput();
    ~BackingTrackInput();

    /** Takes as long as AudioBridgeReader::open (the ring is read in page by page). Connects
        the channel file, replacing the current reader. On failure error receives the Russian
        message and the current reader stays. */
    bool connect (const juce::File& file, juce::String& error);

    /** Removes the reader, if any. */
    void disconnect();

    /** Drops a reader whose channel was written at another rate than sampleRate: frames are
        played one per output sample, so it would play at the wrong speed. */
    void dropIfRateDiffers (double sampleRate);

    /** Calls function with the current reader (null when none) while the lock keeps it alive. */
    void withReader (const std::function<void (const AudioBridgeReader*)>& function) const;

    /** Disconnects a reader whose file was truncated or replaced under it and returns the
        Russian status message saying so; empty when the channel is fine or not connected. */
    juce::String check();

    /** Audio thread. Adds the channel's next numSamples frames to buffer. */
    void mixInto (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

private:
    /** Serialises connect, disconnect, status reads and the rate check. */
    mutable juce::CriticalSection lock;
    RealtimeGate gate;
    std::unique_ptr<AudioBridgeReader> reader;

    JUCE_DECLARE_NON_COPYABLE (BackingTrackInput)
};
