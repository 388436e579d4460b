/*
 * Drives the panic and the tuner's mute as two gain ramps: beginSegment, once per audio segment,
 * compares the shared request, silent and release counters with what it has seen and sets the
 * ramps' targets, and applyToMix and applyToOutput then scale buffers by a ramp and move it on.
 * panicSeen, panicFading and both ramps belong to the audio thread.
 */
#include "engine/OutputSilencer.h"

OutputSilencer::OutputSilencer() noexcept
{
    panicGain.jumpTo (1.0f);
    muteGain.jumpTo (1.0f);
}

std::uint32_t OutputSilencer::requestPanic() noexcept
{
    return panicRequested.fetch_add (1) + 1;
}

bool OutputSilencer::isPanicSilent (std::uint32_t number) const noexcept
{
    // Unsigned difference: correct across the counter's wrap.
    return number != 0 && (std::int32_t) (panicSilent.load() - number) >= 0;
}

void OutputSilencer::releasePanic (std::uint32_t number) noexcept
{
    panicReleased.store (number);
}

bool OutputSilencer::beginSegment (int fadeSamples) noexcept
{
    const int samples = juce::jmax (1, fadeSamples);
    const auto requested = panicRequested.load();
    bool settleNow = false;

    if (requested != panicSeen)
    {
        panicSeen = requested;
        panicFading = true;

        // A panic arriving during a fade-out keeps the running fade instead of restarting its
        // length.
        if (panicGain.getTarget() != 0.0f)
            panicGain.setTarget (0.0f, samples);
    }

    // Silence means the ramp has stopped at zero; publishing panicSeen lets other threads learn
    // which panic is silent.
    if (panicFading && ! panicGain.isRamping() && panicGain.getCurrent() == 0.0f)
    {
        panicFading = false;
        settleNow = true;
        panicSilent.store (panicSeen);
    }

    // Back only once the plug-ins that rang were reset, and only for the latest panic.
    if (! panicFading && panicGain.getTarget() == 0.0f && panicReleased.load() == panicSeen)
        panicGain.setTarget (1.0f, samples);

    const float muteTarget = muteRequested.load() ? 0.0f : 1.0f;

    if (muteGain.getTarget() != muteTarget)
        muteGain.setTarget (muteTarget, samples);

    return settleNow;
}

void OutputSilencer::applyToMix (juce::AudioBuffer<float>& mix, int numSamples) noexcept
{
    applyRamp (muteGain, mix, numSamples);
}

void OutputSilencer::applyToOutput (juce::AudioBuffer<float>& output, int numSamples) noexcept
{
    applyRamp (panicGain, output, numSamples);
}

void OutputSilencer::applyRamp (GainRamp& ramp, juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const float start = ramp.getCurrent();
    ramp.advance (numSamples);
    const float end = ramp.getCurrent();

    // Unity throughout leaves the buffer untouched; a ramp resting at zero clears the channel
    // instead of multiplying it.
    if (start == 1.0f && end == 1.0f)
        return;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        if (start == 0.0f && end == 0.0f)
            buffer.clear (ch, 0, numSamples);
        else
            buffer.applyGainRamp (ch, 0, numSamples, start, end);
    }
}
