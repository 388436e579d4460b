#include "engine/TempoPlayHead.h"

#include <cmath>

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
        rate = sampleRate;
}

void TempoPlayHead::beginSegment() noexcept
{
    segmentTempo = tempo.load();
}

void TempoPlayHead::endSegment (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    samplePosition += numSamples;
    beatPosition += (double) numSamples / rate * segmentTempo / 60.0;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> TempoPlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm (segmentTempo);
    info.setTimeSignature (TimeSignature { beatsPerBar, 4 });
    info.setTimeInSamples (samplePosition);
    info.setTimeInSeconds ((double) samplePosition / rate);
    info.setPpqPosition (beatPosition);
    info.setPpqPositionOfLastBarStart (std::floor (beatPosition / beatsPerBar) * beatsPerBar);
    info.setBarCount ((std::int64_t) std::floor (beatPosition / beatsPerBar));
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
