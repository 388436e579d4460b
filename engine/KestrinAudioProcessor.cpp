#include "engine/KestrinAudioProcessor.h"

#include "engine/EngineLimits.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
    // The engine's timing. Each is a length the performer hears, so each is fixed in time and
    // converted to samples at the device's rate.

    /** A slot or a rack that comes in is faded in over this: short enough to sound instant, long
        enough that a signal starting mid-wave does not click. */
    constexpr double slotFadeInMilliseconds = 5.0;
    /** A tail that is over, or that must make way for a preset, fades out over this rather than
        being cut, which would click in a reverb still faintly ringing. */
    constexpr double tailFadeOutMilliseconds = 50.0;
    /** A preset's controllers follow its program change this much later, and a preset asked to
        settle counts as applied no earlier: plug-ins load a program over a few blocks, and
        controllers arriving during that would be overwritten by the program. */
    constexpr double controllerDelayMilliseconds = 250.0;
    /** The guitar gain and a slot's preset gain move to a new value over this, so turning them
        never zips. */
    constexpr double gainSmoothingSeconds = 0.02;

    /** A guitar gain setting at or below this silences the plug-in mix. */
    constexpr float silentGuitarGainDb = -100.0f;

    /** inputMode values (0 takes the left input). */
    constexpr int inputRight = 1, inputBothSides = 2;

    /** Room reserved for each slot's MIDI buffers, so the audio thread never grows them. */
    constexpr int midiStorageBytes = 2048;

    float guitarGainFor (float decibels) noexcept
    {
        return decibels <= silentGuitarGainDb ? 0.0f : std::pow (10.0f, decibels / 20.0f);
    }
}

//==============================================================================
KestrinAudioProcessor::KestrinAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Guitar input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Main output", juce::AudioChannelSet::stereo(), true))
{
}

KestrinAudioProcessor::~KestrinAudioProcessor()
{
    releaseResources();
    disconnectAudioBridge();
    // Each slot detaches its journal before it destroys its instance.
}

const juce::String KestrinAudioProcessor::getName() const
{
    return "Brennic audio engine";
}

bool KestrinAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    return (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo())
           && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

double KestrinAudioProcessor::getTailLengthSeconds() const
{
    return preserveTails.load() ? maximumTailSeconds.load() : 0.0;
}

int KestrinAudioProcessor::samplesForMilliseconds (double milliseconds) const noexcept
{
    return brennic::samplesForMilliseconds (milliseconds, sampleRate.load());
}

//==============================================================================
void KestrinAudioProcessor::prepareToPlay (double newSampleRate, int newBlockSize)
{
    const juce::ScopedLock config (configLock);

    // A channel written at another rate would play at the wrong speed.
    backingTrack.dropIfRateDiffers (newSampleRate);

    sampleRate.store (newSampleRate);
    load.restart();   // the load of a device that was stopped says nothing of the new one
    playHead.prepare (newSampleRate);
    const auto smoothingSamples = (int) std::floor (newSampleRate * gainSmoothingSeconds);
    guitarGain.reset (smoothingSamples);
    guitarGain.setCurrentAndTargetValue (guitarGainFor (guitarGainDb.load()));

    blockSize = newBlockSize;
    prepared = true;

    const auto samples = juce::jmax (1, newBlockSize);

    for (auto& slot : slots)
        slot.prepare (samples, smoothingSamples, midiStorageBytes, newSampleRate, blockSize);

    mixer.prepare (samples);

    inputScratch.setSize (1, samples, false, true, true);
    preparedSamples.store (samples, std::memory_order_release);
}

void KestrinAudioProcessor::releaseResources()
{
    const juce::ScopedLock config (configLock);

    if (! prepared)
        return;

    for (auto& slot : slots)
        slot.release();

    prepared = false;
}

void KestrinAudioProcessor::chooseLayout (juce::AudioPluginInstance& instance)
{
    EngineSlot::chooseLayout (instance);
}

void KestrinAudioProcessor::preparePlugin (juce::AudioPluginInstance& instance)
{
    EngineSlot::prepareInstance (instance, sampleRate.load(), blockSize);
}

//==============================================================================
bool KestrinAudioProcessor::finishPanic (bool evenIfNotSilent)
{
    const auto number = silencer.lastPanic();

    if (number == 0)
        return true;

    if (! evenIfNotSilent && ! silencer.isPanicSilent (number))
        return false;

    {
        const juce::ScopedLock config (configLock);

        // Each slot is reset under its gate; the output is silent, so the slot being skipped
        // for a block is not heard.
        for (auto& slot : slots)
            slot.resetAfterPanic (prepared);
    }

    silencer.releasePanic (number);
    return silencer.lastPanic() == number;
}

bool KestrinAudioProcessor::setPlugin (int rack, int slot, std::unique_ptr<juce::AudioPluginInstance> instance,
                                       const juce::MemoryBlock* state, const juce::var& parameters,
                                       const juce::String& pluginIdentifier, juce::MemoryBlock* capturedStateOut,
                                       juce::String* refusal)
{
    if (! brennic::isSlot (rack, slot))
        return false;

    const juce::ScopedLock config (configLock);
    const bool wasPrepared = prepared;

    if (instance != nullptr)
    {
        // The layout decides the width; an unprepared engine prepares the plug-in later with
        // the same layout.
        if (wasPrepared)
            preparePlugin (*instance);
        else
            chooseLayout (*instance);

        const auto width = EngineSlot::channelsNeeded (*instance);

        if (width > maximumPluginChannels)
        {
            if (refusal != nullptr)
                *refusal = juce::String::fromUTF8 (u8"слишком много аудиоканалов: ") + juce::String (width)
                           + juce::String::fromUTF8 (u8" (не больше ") + juce::String (maximumPluginChannels) + ")";

            if (wasPrepared)
                instance->releaseResources();

            return false;
        }
    }

    // Only now: preparing ran a block on this thread, and the play head's position belongs to
    // the audio thread.
    if (instance != nullptr)
        instance->setPlayHead (&playHead);

    if (instance != nullptr && state != nullptr && state->getSize() > 0)
        instance->setStateInformation (state->getData(), (int) state->getSize());

    const bool rejected = instance != nullptr
                              && PluginParameterJournal::applySnapshot (*instance, parameters, pluginIdentifier);

    bool fullStatePending = false;

    if (capturedStateOut != nullptr)
    {
        capturedStateOut->reset();

        if (instance != nullptr)
            instance->getStateInformation (*capturedStateOut);
    }
    else if (auto* document = parameters.getDynamicObject())
    {
        fullStatePending = (bool) document->getProperty ("fullStatePending");
    }

    EngineSlot::Contents incoming;

    if (instance != nullptr)
    {
        incoming.journal = std::make_shared<PluginParameterJournal> (*instance, pluginIdentifier, fullStatePending, rejected);
        incoming.pluginName = instance->getName();
    }

    incoming.instance = std::move (instance);
    auto outgoing = slots[(size_t) brennic::slotIndex (rack, slot)].exchange (std::move (incoming));

    // Everything that can take time happens outside the gate, on this thread, never on the
    // audio thread.
    if (outgoing.journal != nullptr)
        outgoing.journal->detach();

    if (outgoing.instance != nullptr && wasPrepared)
        outgoing.instance->releaseResources();

    outgoing.journal.reset();
    outgoing.instance.reset();
    return true;
}

juce::String KestrinAudioProcessor::getPluginName (int rack, int) const
{
    if ((unsigned) rack >= (unsigned) brennic::numRacks)
        return juce::String::fromUTF8 ("Не загружен");

    const auto name = slots[(size_t) brennic::slotIndex (rack, 0)].getPluginName();
    return name.isEmpty() ? juce::String::fromUTF8 ("Не загружен") : name;
}

std::shared_ptr<PluginParameterJournal> KestrinAudioProcessor::getParameterJournal (int rack, int slot) const
{
    if (! brennic::isSlot (rack, slot))
        return {};

    return slots[(size_t) brennic::slotIndex (rack, slot)].getJournal();
}

bool KestrinAudioProcessor::capturePluginState (int rack, int slot, juce::MemoryBlock& out) const
{
    if (! brennic::isSlot (rack, slot))
        return false;

    return slots[(size_t) brennic::slotIndex (rack, slot)].captureState (out);
}

bool KestrinAudioProcessor::removePluginAndCaptureState (int rack, int slot, juce::MemoryBlock& out)
{
    if (! brennic::isSlot (rack, slot))
        return false;

    const juce::ScopedLock config (configLock);
    auto outgoing = slots[(size_t) brennic::slotIndex (rack, slot)].exchange ({});
    auto& instance = outgoing.instance;
    auto& journal = outgoing.journal;

    if (journal != nullptr)
        journal->detach();

    if (instance == nullptr)
        return false;

    out.reset();
    instance->getStateInformation (out);

    if (prepared)
        instance->releaseResources();

    journal.reset();
    instance.reset();
    return out.getSize() > 0;
}

void KestrinAudioProcessor::withPluginInstance (int rack, int slot, std::function<void (juce::AudioPluginInstance&)> function)
{
    if (! brennic::isSlot (rack, slot) || function == nullptr)
        return;

    // Only an exchange or a removal could pull the instance away, and both take configLock.
    // The slot's gate stays open: the audio thread keeps playing the slot meanwhile, so opening
    // an editor (which can take hundreds of milliseconds) never silences it.
    const juce::ScopedLock config (configLock);
    if (auto* instance = slots[(size_t) brennic::slotIndex (rack, slot)].getInstance())
        function (*instance);
}

//==============================================================================
void KestrinAudioProcessor::switchToSlot (int rack, int slot, double milliseconds)
{
    if (! brennic::isSlot (rack, slot))
        return;

    const auto samples = samplesForMilliseconds (milliseconds);

    mixer.switchToSlot (rack, slot, samples);
    activeRack.store (rack);
}

void KestrinAudioProcessor::switchToRack (int rack) noexcept
{
    if (brennic::isRack (rack))
        activeRack.store (rack);
}

void KestrinAudioProcessor::setCrossfadePosition (int rack, float position, int samples) noexcept
{
    if (! brennic::isRack (rack))
        return;

    mixer.setCrossfadePosition (rack, position, samples);
}

void KestrinAudioProcessor::setPresetGain (int rack, int program, float linearGain) noexcept
{
    if (brennic::isRack (rack) && program >= 1 && program <= brennic::numPrograms)
        mixer.setPresetGain (rack, program, linearGain);
}

float KestrinAudioProcessor::getPresetGain (int rack, int program) const noexcept
{
    if (brennic::isRack (rack) && program >= 1 && program <= brennic::numPrograms)
        return mixer.getPresetGain (rack, program);

    return 1.0f;
}

//==============================================================================
KestrinAudioProcessor::JournalSummary KestrinAudioProcessor::summariseJournals() const
{
    JournalSummary summary;
    const juce::ScopedLock sl (journalLock);

    // The lock is held across every slot (each slot takes it again for its own journal), so
    // no exchange happens between two slots' looks.
    for (const auto& slot : slots)
    {
        if (const auto journal = slot.getJournal())
        {
            summary.fullStatePending = summary.fullStatePending || journal->fullStatePending.load();
            summary.recoveryRejected = summary.recoveryRejected || journal->parameterRecoveryRejected.load();
        }
    }

    return summary;
}

//==============================================================================
std::uint64_t KestrinAudioProcessor::queuePreset (int rack, int slot, int program,
                                                  const std::vector<std::pair<int, int>>& controllers, bool settle)
{
    if (! brennic::isSlot (rack, slot))
        return 0;

    auto& queue = slots[(size_t) brennic::slotIndex (rack, slot)].getPresetQueue();
    const auto serial = queue.getSerial();
    const auto generation = nextGeneration.fetch_add (1);
    return queue.add (serial, generation, program, controllers, settle);
}

void KestrinAudioProcessor::queueControlChange (int rack, int slot, int controller, int value)
{
    if (! brennic::isSlot (rack, slot))
        return;

    auto& queue = slots[(size_t) brennic::slotIndex (rack, slot)].getPresetQueue();
    queue.addControlChange (queue.getSerial(), controller, value);
}

void KestrinAudioProcessor::collectPendingMidi (int index)
{
    const auto tailFadeOut = samplesForMilliseconds (tailFadeOutMilliseconds);
    slots[(size_t) index].getPresetQueue().collect ([this, index, tailFadeOut] { return mixer.holdPresetBehindTail (index, tailFadeOut); },
                        samplesForMilliseconds (controllerDelayMilliseconds));
}

//==============================================================================
bool KestrinAudioProcessor::connectAudioBridge (const juce::File& file, juce::String& error)
{
    return backingTrack.connect (file, error);
}

void KestrinAudioProcessor::disconnectAudioBridge()
{
    backingTrack.disconnect();
}

juce::String KestrinAudioProcessor::checkAudioBridge()
{
    return backingTrack.check();
}

void KestrinAudioProcessor::withAudioBridgeReader (const std::function<void (const AudioBridgeReader*)>& function) const
{
    backingTrack.withReader (function);
}

//==============================================================================
void KestrinAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto total = buffer.getNumSamples();
    const auto segment = juce::jmax (1, blockSize);
    load.begin();
    audioThreadScheduling.sample();

    if (total <= segment)
    {
        processBlockSegment (buffer, midi);
    }
    else
    {
        for (int start = 0; start < total; start += segment)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                           start, juce::jmin (segment, total - start));
            processBlockSegment (view, midi);
        }
    }

    load.end (total, sampleRate.load());
}

void KestrinAudioProcessor::processBlockSegment (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = juce::jmin (buffer.getNumSamples(), juce::jmax (1, blockSize));

    if (numSamples <= 0)
        return;

    // Not prepared (or prepared for less): nothing may be called, so the output is silence.
    if (preparedSamples.load (std::memory_order_acquire) < numSamples)
    {
        buffer.clear();
        return;
    }

    const juce::ScopedNoDenormals noDenormals;

    // Every slot's gate is tried once and held until the segment ends; a slot whose plug-in is
    // being exchanged is refused and stays silent for this segment.
    std::array<std::optional<RealtimeGate::TryAccess>, brennic::numSlots> slotAccess;
    Segment segment;
    segment.numSamples = numSamples;

    for (int i = 0; i < brennic::numSlots; ++i)
    {
        segment.entered[(size_t) i] = slots[(size_t) i].tryEnter (slotAccess[(size_t) i]);
    }

    playHead.beginSegment();
    readSettings (segment);

    // A panic that just went silent leaves nothing ringing and no crossfade half done.
    if (silencer.beginSegment (segment.slotFadeInSamples))
        mixer.settleRacks (segment, true);

    mixer.followTailSetting (segment);
    mixer.followActiveRack (segment);
    mixer.advanceCrossfades (segment);
    // Presets are delivered before the input is routed: whether a slot runs at all depends on
    // the MIDI it gets, and only the slots that run need their input.
    deliverPresets (segment);
    mixer.chooseSlotsToRun (segment);
    routeInput (buffer, segment);
    processSlots (segment);
    mixer.measureSlotTails (segment);
    // The host buffer's input was used up by the routing, so from here on it collects the output.
    mixer.mixSlots (buffer, segment);
    mixer.measureRackTails (segment);
    mixer.mixRacks (buffer, segment);
    writeOutput (buffer, segment);
    playHead.endSegment (numSamples);
}

void KestrinAudioProcessor::readSettings (Segment& segment) noexcept
{
    segment.keepTails = preserveTails.load();
    segment.playedRack = juce::jlimit (0, brennic::numRacks - 1, activeRack.load());
    segment.muteInactive = muteInactiveRacks.load();

    const double rate = sampleRate.load();
    segment.slotFadeInSamples = brennic::samplesForMilliseconds (slotFadeInMilliseconds, rate);
    segment.tailFadeOutSamples = brennic::samplesForMilliseconds (tailFadeOutMilliseconds, rate);
    segment.tailLimits = TailDetector::limitsFor (rate, maximumTailSeconds.load());
}

void KestrinAudioProcessor::deliverPresets (const Segment& segment)
{
    // During a panic the queues wait for finishPanic, which empties them.
    const bool held = silencer.isPanicking();

    for (int i = 0; i < brennic::numSlots; ++i)
    {
        if (! segment.entered[(size_t) i])
            continue;

        if (held)
            slots[(size_t) i].getPresetQueue().getBlockMidi().clear();
        else
            collectPendingMidi (i);
    }
}

void KestrinAudioProcessor::routeInput (const juce::AudioBuffer<float>& buffer, const Segment& segment) noexcept
{
    // The chosen mono signal goes into both channels of every slot that runs.
    const int numSamples = segment.numSamples;
    const int hostChannels = buffer.getNumChannels();
    const int mode = inputMode.load();
    const bool stereoSource = hostChannels >= 2 && getTotalNumInputChannels() >= 2;
    const float* source = nullptr;

    if (hostChannels == 0)
    {
        inputScratch.clear (0, 0, numSamples);
        source = inputScratch.getReadPointer (0);
    }
    else if (stereoSource && mode == inputRight)
    {
        source = buffer.getReadPointer (1);
    }
    else if (stereoSource && mode == inputBothSides)
    {
        inputScratch.copyFrom (0, 0, buffer.getReadPointer (0), numSamples, 0.5f);
        inputScratch.addFrom (0, 0, buffer, 1, 0, numSamples, 0.5f);
        source = inputScratch.getReadPointer (0);
    }
    else
    {
        source = buffer.getReadPointer (0);
    }

    tunerTap.write (source, numSamples);

    for (int i = 0; i < brennic::numSlots; ++i)
    {
        auto& slot = slots[(size_t) i];

        // With tails kept the crossfade acts on what enters the plug-ins, so a slot that was
        // switched away keeps ringing; without, it acts on what leaves them (mixSlots).
        if (! segment.runs[(size_t) i])
            slot.markSilent();
        else if (segment.keepTails)
            slot.takeInput (source, numSamples, segment.inputGains[(size_t) i].start, segment.inputGains[(size_t) i].end);
        else
            slot.takeInput (source, numSamples);
    }
}

void KestrinAudioProcessor::processSlots (const Segment& segment)
{
    const int numSamples = segment.numSamples;

    // Every slot whose plug-in works elsewhere (a rack process) is handed its block before any
    // is collected, so those racks work at the same time, on other cores, while the in-process
    // plug-ins run here.
    for (int i = 0; i < brennic::numSlots; ++i)
        if (segment.runs[(size_t) i] && slots[(size_t) i].isDeferred())
            slots[(size_t) i].begin (numSamples);

    try
    {
        for (int i = 0; i < brennic::numSlots; ++i)
            if (segment.runs[(size_t) i] && ! slots[(size_t) i].isDeferred())
                slots[(size_t) i].run (numSamples);
    }
    catch (...)
    {
        // A block handed over is always collected before its plug-in is called again, even
        // when an in-process plug-in throws on its way up to the device callback.
        for (auto& slot : slots)
            slot.finish (numSamples);

        throw;
    }

    for (int i = 0; i < brennic::numSlots; ++i)
        if (segment.runs[(size_t) i])
            slots[(size_t) i].finish (numSamples);

    for (int i = 0; i < brennic::numSlots; ++i)
    {
        if (! segment.runs[(size_t) i])
            continue;

        mixer.applyPresetGain (i, segment);
        slots[(size_t) i].getPresetQueue().complete (numSamples);
    }
}

void KestrinAudioProcessor::writeOutput (juce::AudioBuffer<float>& buffer, const Segment& segment) noexcept
{
    const int numSamples = segment.numSamples;

    // The guitar gain acts on the plug-in mix only; the audio bridge comes after it.
    guitarGain.setTargetValue (guitarGainFor (guitarGainDb.load()));
    guitarGain.applyGain (buffer, numSamples);
    silencer.applyToMix (buffer, numSamples);

    backingTrack.mixInto (buffer, numSamples);

    silencer.applyToOutput (buffer, numSamples);

    // Last guard: a NaN or an infinity from a plug-in gone wrong would reach the speakers as a
    // full-scale burst (or stop the device's output), so it becomes silence here. Only counted:
    // the message thread reports it.
    std::uint64_t nonFinite = 0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            if (! std::isfinite (samples[i]))
            {
                samples[i] = 0.0f;
                ++nonFinite;
            }
        }
    }

    if (nonFinite != 0)
        nonFiniteOutputSamples.fetch_add (nonFinite, std::memory_order_relaxed);
}
