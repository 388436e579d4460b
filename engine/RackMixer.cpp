#include "engine/RackMixer.h"

#include <cmath>
#include <limits>

namespace
{
    using brennic::inaudibleGain;
    using brennic::nearlyEqual;

    /** Mixes the first two channels of source into the first destinationChannels channels of
        destination (the left into the first, the right into every other one) with a gain ramp
        from start to end. The first contribution is copied, which spares clearing the
        destination; empty says whether one was made yet. */
    void mixWithRamp (juce::AudioBuffer<float>& destination, int destinationChannels, bool& empty,
                      const juce::AudioBuffer<float>& source, int numSamples, float start, float end) noexcept
    {
        for (int ch = 0; ch < destinationChannels; ++ch)
        {
            const auto* from = source.getReadPointer (ch == 0 ? 0 : 1);

            if (empty)
                destination.copyFromWithRamp (ch, 0, from, numSamples, start, end);
            else
                destination.addFromWithRamp (ch, 0, from, numSamples, start, end);
        }

        empty = false;
    }
}

RackMixer::RackMixer (std::array<EngineSlot, brennic::numSlots>& slotsToMix)
    : slots (slotsToMix)
{
    for (int r = 0; r < brennic::numRacks; ++r)
    {
        switchTarget[(size_t) r].store (0.0f);
        switchSamples[(size_t) r].store (1);
        outputLevel[(size_t) r].store (r == 0 ? 1.0f : 0.0f);

        for (auto& gain : rackPresetGains[(size_t) r])
            gain.store (1.0f);

        auto& rack = racks[(size_t) r];
        const auto startGain = r == 0 ? 1.0f : 0.0f;
        rack.activeSlot = 0;
        rack.inputGain.jumpTo (startGain);
        rack.outputGain.jumpTo (startGain);
        rack.rackState = r == 0 ? rackActive : rackSilent;
    }

    for (int i = 0; i < brennic::numSlots; ++i)
    {
        tailing[(size_t) i].store (false);

        auto& mix = slotMixes[(size_t) i];
        const bool isA = (i % 2) == 0;
        mix.state = isA ? slotActive : slotIdle;
        mix.tailGain.jumpTo (isA ? 1.0f : 0.0f);
    }
}

void RackMixer::prepare (int samples)
{
    for (auto& rack : racks)
        rack.buffer.setSize (2, samples, false, true, true);
}

void RackMixer::switchToSlot (int rack, int slot, int samples) noexcept
{
    // The audio thread reads the target first and the length after it, so the length is
    // stored first.
    switchSamples[(size_t) rack].store (samples);
    switchTarget[(size_t) rack].store (slot == 0 ? 0.0f : 1.0f);
    rackSwitchSamples.store (samples);
}

void RackMixer::setCrossfadePosition (int rack, float position, int samples) noexcept
{
    switchSamples[(size_t) rack].store (samples);
    switchTarget[(size_t) rack].store (juce::jlimit (0.0f, 1.0f, position));
}

int RackMixer::activeSlotOf (int rack) const noexcept
{
    return brennic::activeSlotOf (switchTarget[(size_t) rack].load());
}

int RackMixer::crossfadeSamplesOf (int rack) const noexcept
{
    return switchSamples[(size_t) rack].load();
}

void RackMixer::setPresetGain (int rack, int program, float linearGain) noexcept
{
    rackPresetGains[(size_t) rack][(size_t) (program - 1)].store (linearGain);
}

float RackMixer::getPresetGain (int rack, int program) const noexcept
{
    return rackPresetGains[(size_t) rack][(size_t) (program - 1)].load();
}

bool RackMixer::holdPresetBehindTail (int index, int fadeSamples) noexcept
{
    auto& mix = slotMixes[(size_t) index];

    // lastPreserveTails is this segment's setting (block processing stored it before MIDI).
    if (! (lastPreserveTails && mix.isRingingOut()))
        return false;

    // The slot is still ringing out its previous preset: a program change now would be heard
    // in the tail, so fade the tail first and hold the preset until it is gone.
    mix.state = slotFading;

    if (! nearlyEqual (mix.tailGain.getTarget(), 0.0f))
        mix.tailGain.setTarget (0.0f, fadeSamples);

    if (mix.tailGain.getCurrent() > inaudibleGain)
        return true;

    mix.state = slotIdle;
    tailing[(size_t) index].store (false);
    return false;
}

//==============================================================================
void RackMixer::settleRacks (const Segment& segment, bool dropCrossfades) noexcept
{
    for (int r = 0; r < brennic::numRacks; ++r)
    {
        auto& rack = racks[(size_t) r];
        const float target = switchTarget[(size_t) r].load();
        rack.activeSlot = brennic::activeSlotOf (target);

        if (dropCrossfades)
            rack.fadePosition.jumpTo (target);

        for (int s = 0; s < brennic::slotsPerRack; ++s)
        {
            const auto index = brennic::slotIndex (r, s);
            auto& mix = slotMixes[(size_t) index];
            const bool active = s == rack.activeSlot;
            mix.state = active ? slotActive : slotIdle;
            mix.tailGain.jumpTo (active ? 1.0f : 0.0f);
            mix.tail.restart();
            tailing[(size_t) index].store (false);
        }

        const bool muted = segment.muteInactive && r != segment.playedRack;
        rack.inputGain.jumpTo (muted ? 0.0f : 1.0f);
        rack.outputGain.jumpTo (muted ? 0.0f : 1.0f);
        rack.rackState = muted ? rackSilent : rackActive;
        rack.tail.restart();
    }
}


void RackMixer::followTailSetting (const Segment& segment) noexcept
{
    if (segment.keepTails == lastPreserveTails)
        return;

    // A change of the tail setting leaves no half-finished tails behind: every rack and slot
    // starts over from where its settings put it, with nothing ringing.
    lastPreserveTails = segment.keepTails;
    settleRacks (segment, false);
}


void RackMixer::followActiveRack (const Segment& segment) noexcept
{
    if (segment.playedRack == lastActiveRack && segment.muteInactive == lastMuteInactive)
        return;

    const int previousRack = lastActiveRack;
    lastActiveRack = segment.playedRack;
    lastMuteInactive = segment.muteInactive;
    const int fadeSamples = juce::jmax (1, rackSwitchSamples.load());

    for (int r = 0; r < brennic::numRacks; ++r)
    {
        auto& rack = racks[(size_t) r];
        const bool played = r == segment.playedRack;

        if (! segment.muteInactive)
        {
            rack.rackState = rackActive;
            rack.inputGain.setTarget (1.0f, fadeSamples);
            rack.outputGain.setTarget (1.0f, fadeSamples);
        }
        else if (! segment.keepTails)
        {
            // Every rack keeps processing, so the next one sounds right away when it comes in.
            rack.inputGain.jumpTo (1.0f);
            rack.outputGain.setTarget (played ? 1.0f : 0.0f, fadeSamples);
            rack.rackState = played ? rackActive : rackSilent;
        }
        else if (played)
        {
            rack.rackState = rackActive;
            rack.tail.restart();
            rack.inputGain.setTarget (1.0f, fadeSamples);
            rack.outputGain.setTarget (1.0f, segment.slotFadeInSamples);
        }
        else if (r == previousRack || rack.outputGain.getCurrent() > inaudibleGain)
        {
            // The rack stops receiving the guitar but stays audible until its tail is over.
            rack.rackState = rackTail;
            rack.tail.restart();
            rack.inputGain.setTarget (0.0f, fadeSamples);
            rack.outputGain.setTarget (1.0f, segment.slotFadeInSamples);
        }
        else
        {
            rack.rackState = rackSilent;
            rack.inputGain.jumpTo (0.0f);
            rack.outputGain.jumpTo (0.0f);
        }
    }
}


void RackMixer::advanceCrossfades (Segment& segment) noexcept
{
    for (int r = 0; r < brennic::numRacks; ++r)
    {
        auto& rack = racks[(size_t) r];
        const float rackInputAtStart = EqualPowerFade::amplitudeOfPower (rack.inputGain.getCurrent());
        rack.inputGain.advance (segment.numSamples);
        const float rackInputAtEnd = EqualPowerFade::amplitudeOfPower (rack.inputGain.getCurrent());

        const float target = switchTarget[(size_t) r].load();
        const int targetSlot = brennic::activeSlotOf (target);

        if (targetSlot != rack.activeSlot)
            switchActiveSlot (r, targetSlot, segment);

        if (! nearlyEqual (target, rack.fadePosition.getTarget()))
            rack.fadePosition.setTarget (target, juce::jmax (1, switchSamples[(size_t) r].load()));

        const float positionAtStart = rack.fadePosition.getCurrent();
        rack.fadePosition.advance (segment.numSamples);
        const float positionAtEnd = rack.fadePosition.getCurrent();

        auto& gainA = segment.inputGains[(size_t) brennic::slotIndex (r, 0)];
        auto& gainB = segment.inputGains[(size_t) brennic::slotIndex (r, 1)];
        const auto atStart = rack.crossfade.gainsAt (positionAtStart);
        gainA.start = atStart.a * rackInputAtStart;
        gainB.start = atStart.b * rackInputAtStart;
        const auto atEnd = rack.crossfade.gainsAt (positionAtEnd);
        gainA.end = atEnd.a * rackInputAtEnd;
        gainB.end = atEnd.b * rackInputAtEnd;

        for (auto* gain : { &gainA, &gainB })
            gain->audible = std::abs (gain->start) > inaudibleGain || std::abs (gain->end) > inaudibleGain;
    }
}


void RackMixer::switchActiveSlot (int rackIndex, int newSlot, const Segment& segment) noexcept
{
    auto& rack = racks[(size_t) rackIndex];
    const auto oldIndex = brennic::slotIndex (rackIndex, rack.activeSlot);
    const auto newIndex = brennic::slotIndex (rackIndex, newSlot);
    auto& oldSlot = slotMixes[(size_t) oldIndex];
    auto& incoming = slotMixes[(size_t) newIndex];

    if (segment.keepTails)
    {
        // The old slot rings out at full gain; the crossfade acts on what enters the plug-ins.
        oldSlot.state = slotRinging;
        oldSlot.tail.restart();
        tailing[(size_t) oldIndex].store (true);
        incoming.state = slotActive;
        tailing[(size_t) newIndex].store (false);

        // A slot coming back while its own tail was fading out fades back in.
        if (! nearlyEqual (incoming.tailGain.getTarget(), 1.0f))
            incoming.tailGain.setTarget (1.0f, segment.slotFadeInSamples);
    }
    else
    {
        oldSlot.state = slotIdle;
        incoming.state = slotActive;
        tailing[(size_t) oldIndex].store (false);
        tailing[(size_t) newIndex].store (false);
    }

    rack.activeSlot = newSlot;
}


void RackMixer::chooseSlotsToRun (Segment& segment) noexcept
{
    // A slot whose gate was refused is silent. One with no preset in flight, inaudible, not
    // needed for a tail and without MIDI is not called at all: an idle plug-in costs nothing.
    for (int i = 0; i < brennic::numSlots; ++i)
    {
        const auto& mix = slotMixes[(size_t) i];
        const auto& queue = slots[(size_t) i].getPresetQueue();
        const bool rackSounds = racks[(size_t) (i / brennic::slotsPerRack)].rackState != rackSilent;
        segment.inUse[(size_t) i] = (segment.keepTails && mix.isRingingOut()) || (mix.state == slotActive && rackSounds);
        segment.runs[(size_t) i] = segment.entered[(size_t) i]
                                   && (queue.hasPresetInFlight() || segment.inputGains[(size_t) i].audible
                                       || segment.inUse[(size_t) i] || queue.hasBlockMidi());
    }
}


void RackMixer::applyPresetGain (int index, const Segment& segment) noexcept
{
    auto& slot = slots[(size_t) index];
    const int rackIndex = index / brennic::slotsPerRack;
    const int program = slot.getPresetQueue().getProgram();
    const float presetGain = (program >= 1 && program <= brennic::numPrograms)
                                 ? rackPresetGains[(size_t) rackIndex][(size_t) (program - 1)].load() : 1.0f;

    slot.applyPresetGain (presetGain, segment.inputGains[(size_t) index].audible || segment.inUse[(size_t) index],
                          segment.numSamples);
}


void RackMixer::measureSlotTails (const Segment& segment) noexcept
{
    if (! segment.keepTails)
        return;

    for (int i = 0; i < brennic::numSlots; ++i)
    {
        auto& mix = slotMixes[(size_t) i];
        const auto& slot = slots[(size_t) i];

        if (mix.state != slotRinging)
            continue;

        const bool over = slot.isSilent() ? mix.tail.addSilence (segment.numSamples, segment.tailLimits)
                                          : mix.tail.addSound (slot.getOutput(), segment.numSamples, segment.tailLimits);

        if (over)
        {
            mix.state = slotFading;

            if (! nearlyEqual (mix.tailGain.getTarget(), 0.0f))
                mix.tailGain.setTarget (0.0f, segment.tailFadeOutSamples);
        }
    }
}


void RackMixer::mixSlots (juce::AudioBuffer<float>& buffer, Segment& segment) noexcept
{
    // A rack whose output gain is steady and whose tail is not being measured goes straight into
    // the host buffer (its steady output gain folded into each slot's gain); the others are
    // summed in their rack buffer first and mixed by mixRacks.
    const int numSamples = segment.numSamples;
    const int hostChannels = buffer.getNumChannels();

    for (int r = 0; r < brennic::numRacks; ++r)
    {
        auto& rack = racks[(size_t) r];
        const bool tailMeasured = segment.keepTails && segment.muteInactive && rack.rackState == rackTail
                                  && rack.inputGain.getCurrent() <= inaudibleGain;
        const bool direct = ! tailMeasured && rack.outputGain.getRemaining() <= 0;
        const float steadyOutput = direct ? EqualPowerFade::amplitudeOfPower (rack.outputGain.getCurrent()) : 1.0f;
        segment.mixedDirectly[(size_t) r] = direct;
        bool rackEmpty = true;

        for (int s = 0; s < brennic::slotsPerRack; ++s)
        {
            const auto index = brennic::slotIndex (r, s);
            const auto& slot = slots[(size_t) index];
            auto& mix = slotMixes[(size_t) index];
            float start, end;

            if (segment.keepTails)
            {
                start = mix.tailGain.getCurrent();
                mix.tailGain.advance (numSamples);
                end = mix.tailGain.getCurrent();
            }
            else
            {
                start = segment.inputGains[(size_t) index].start;
                end = segment.inputGains[(size_t) index].end;
            }

            start *= steadyOutput;
            end *= steadyOutput;

            if (! slot.isSilent() && (start != 0.0f || end != 0.0f))
            {
                if (direct)
                    mixWithRamp (buffer, hostChannels, segment.outputEmpty, slot.getOutput(), numSamples, start, end);
                else
                    mixWithRamp (rack.buffer, 2, rackEmpty, slot.getOutput(), numSamples, start, end);
            }

            if (segment.keepTails && mix.state == slotFading
                && mix.tailGain.getCurrent() <= inaudibleGain && mix.tailGain.getTarget() <= inaudibleGain)
            {
                mix.state = slotIdle;
                tailing[(size_t) index].store (false);
            }
        }

        if (rackEmpty)
            rack.buffer.clear();
    }
}


void RackMixer::measureRackTails (const Segment& segment) noexcept
{
    // A rack that no longer receives the guitar rings out, then fades.
    if (! (segment.keepTails && segment.muteInactive))
        return;

    for (auto& rack : racks)
    {
        if (rack.rackState != rackTail || rack.inputGain.getCurrent() > inaudibleGain)
            continue;

        const bool over = rack.buffer.hasBeenCleared() ? rack.tail.addSilence (segment.numSamples, segment.tailLimits)
                                                       : rack.tail.addSound (rack.buffer, segment.numSamples, segment.tailLimits);

        if (over)
        {
            rack.rackState = rackFading;
            rack.outputGain.setTarget (0.0f, segment.tailFadeOutSamples);
        }
    }
}


void RackMixer::mixRacks (juce::AudioBuffer<float>& buffer, Segment& segment) noexcept
{
    // The racks that went through their rack buffer are mixed in with their output gain; every
    // rack's output gain moves on and is published for the meters.
    const int numSamples = segment.numSamples;
    const int hostChannels = buffer.getNumChannels();

    for (int r = 0; r < brennic::numRacks; ++r)
    {
        auto& rack = racks[(size_t) r];
        const float outputAtStart = EqualPowerFade::amplitudeOfPower (rack.outputGain.getCurrent());
        rack.outputGain.advance (numSamples);
        const float outputAtEnd = EqualPowerFade::amplitudeOfPower (rack.outputGain.getCurrent());

        if (! segment.mixedDirectly[(size_t) r] && ! rack.buffer.hasBeenCleared()
            && (outputAtStart != 0.0f || outputAtEnd != 0.0f))
            mixWithRamp (buffer, hostChannels, segment.outputEmpty, rack.buffer, numSamples, outputAtStart, outputAtEnd);

        // A meter value: release order is enough, and it spares a locked store per rack.
        outputLevel[(size_t) r].store (outputAtEnd, std::memory_order_release);

        if (rack.rackState == rackFading && rack.outputGain.getCurrent() <= inaudibleGain
            && rack.outputGain.getTarget() <= inaudibleGain)
            rack.rackState = rackSilent;
    }

    if (segment.outputEmpty)
        for (int ch = 0; ch < hostChannels; ++ch)
            buffer.clear (ch, 0, numSamples);
}
