#include "engine/TempoPlayHead.h"

#include <cmath>

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;
}

double TempoPlayHead::clampTempo (double bpm) noexcept
{
    return std::isfinite (bpm) ? juce::jlimit (minimumBpm, maximumBpm, bpm) : defaultBpm;
}

bool TempoPlayHead::isValidTempo (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm >= minimumBpm && bpm <= maximumBpm;
}

void TempoPlayHead::prepare (double sampleRate) noexcept
{
    if (sampleRate > 0.0)
        rate.store (sampleRate, relaxed);
}

void TempoPlayHead::beginSegment() noexcept
{
    segmentTempo.store (tempo.load(), relaxed);
}

void TempoPlayHead::endSegment (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    samplePosition.store (samplePosition.load (relaxed) + numSamples, relaxed);
    beatPosition.store (beatPosition.load (relaxed) + (double) numSamples / rate.load (relaxed) * segmentTempo.load (relaxed) / 60.0,
                        relaxed);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> TempoPlayHead::getPosition() const
{
    const auto samples = samplePosition.load (relaxed);
    const auto beats = beatPosition.load (relaxed);

    PositionInfo info;
    info.setBpm (segmentTempo.load (relaxed));
    info.setTimeSignature (TimeSignature { beatsPerBar, 4 });
    info.setTimeInSamples (samples);
    info.setTimeInSeconds ((double) samples / rate.load (relaxed));
    info.setPpqPosition (beats);
    info.setPpqPositionOfLastBarStart (std::floor (beats / beatsPerBar) * beatsPerBar);
    info.setBarCount ((std::int64_t) std::floor (beats / beatsPerBar));
    // A live rig has no transport, so it reports none running. Saying "playing" would be worse
    // than useless: a plug-in built with JUCE then no longer applies parameter changes that reach
    // its edit controller from the message thread (a generic editor, the host setting a value)
    // and waits for them in the audio stream; with JUCE's VST3 host such a change never showed in
    // the plug-in's state. The tempo is valid either way, and tempo-synced plug-ins use it.
    info.setIsPlaying (false);
    info.setIsRecording (false);
    info.setIsLooping (false);
    return info;
}
