#include "engine/KestrinAudioProcessor.h"

#include "engine/EngineLimits.h"
#include "engine/AudioBridgeReader.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
    constexpr float inaudibleGain = 0.00001f;
    constexpr float silenceThreshold = 0.00031622776f;   // -70 dBFS
    constexpr int midiStorageBytes = 2048;

    // Equal within one float epsilon, relative to the larger magnitude.
    bool nearlyEqual (float a, float b) noexcept
    {
        return std::abs (a - b) <= std::numeric_limits<float>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
    }

    // Gains move linearly in power and are applied through a square root, which makes every
    // fade between racks equal-power.
    float amplitudeOfPower (float power) noexcept
    {
        return power > 0.0f ? std::sqrt (juce::jmin (1.0f, power)) : 0.0f;
    }

    float guitarGainFor (float decibels) noexcept
    {
        return decibels <= -100.0f ? 0.0f : std::pow (10.0f, decibels / 20.0f);
    }

    float peakOf (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
    {
        float peak = 0.0f;

        for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
            peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, numSamples));

        return peak;
    }
}

//==============================================================================
void KestrinAudioProcessor::Ramp::advance (int samples) noexcept
{
    if (remaining <= 0 || samples <= 0)
        return;

    if (samples >= remaining)
    {
        current = target;
        remaining = 0;
        return;
    }

    current += (float) samples * (target - current) / (float) remaining;
    remaining -= samples;
}

//==============================================================================
KestrinAudioProcessor::KestrinAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Guitar input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Main output", juce::AudioChannelSet::stereo(), true))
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
        loaded[(size_t) i].store (false);
        instanceSerial[(size_t) i].store (0);
        appliedGeneration[(size_t) i].store (0);
        currentProgram[(size_t) i].store (0);
        tailing[(size_t) i].store (false);

        auto& slot = slots[(size_t) i];
        const bool isA = (i % 2) == 0;
        slot.slotState = isA ? slotActive : slotIdle;
        slot.tailGain.jumpTo (isA ? 1.0f : 0.0f);
    }
}

KestrinAudioProcessor::~KestrinAudioProcessor()
{
    releaseResources();
    disconnectAudioBridge();

    // Journals listen to their instances, so they stop listening before the instances go.
    for (auto& slot : slots)
    {
        std::shared_ptr<PluginParameterJournal> journal;

        {
            const juce::ScopedLock sl (journalLock);
            journal = std::move (slot.journal);
        }

        if (journal != nullptr)
            journal->detach();
    }

    for (auto& slot : slots)
        slot.instance.reset();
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

    {
        // A channel written at another rate would play at the wrong speed: frames are played
        // one per output sample.
        std::unique_ptr<AudioBridgeReader> dropped;

        {
            const juce::ScopedLock bridge (bridgeLock);
            const RealtimeGate::ExclusiveAccess access (bridgeGate);

            if (bridgeReader != nullptr && ! bridgeReader->matchesSampleRate (newSampleRate))
                dropped = std::move (bridgeReader);
        }
    }

    sampleRate.store (newSampleRate);
    const auto smoothingSamples = (int) std::floor (newSampleRate * 0.02);
    guitarGain.reset (smoothingSamples);
    guitarGain.setCurrentAndTargetValue (guitarGainFor (guitarGainDb.load()));

    for (auto& slot : slots)
    {
        const RealtimeGate::ExclusiveAccess access (slot.gate);
        const auto value = slot.slotGain.getTargetValue();
        slot.slotGain.reset (smoothingSamples);
        slot.slotGain.setCurrentAndTargetValue (value);
    }

    blockSize = newBlockSize;
    prepared = true;

    const auto samples = juce::jmax (1, newBlockSize);

    // Slot buffers have room for plug-ins that keep a wider layout than stereo (a side-chain
    // bus they would not give up, a surround plug-in), at least 8 channels and as many as the
    // plug-in in the slot needs; the engine itself only reads their first two channels.
    for (auto& slot : slots)
        slot.buffer.setSize (juce::jmax (8, slot.pluginChannels), samples, false, true, true);

    for (auto& rack : racks)
        rack.buffer.setSize (2, samples, false, true, true);

    inputScratch.setSize (1, samples, false, true, true);

    for (auto& slot : slots)
    {
        const RealtimeGate::ExclusiveAccess access (slot.gate);
        slot.blockMidi.ensureSize (midiStorageBytes);
        slot.deferredControllers.ensureSize (midiStorageBytes);

        const juce::SpinLock::ScopedLockType queue (slot.queueLock);
        slot.immediateMidi.ensureSize (midiStorageBytes);
        slot.presetControllers.ensureSize (midiStorageBytes);
    }

    for (auto& slot : slots)
    {
        const RealtimeGate::ExclusiveAccess access (slot.gate);

        if (slot.instance != nullptr)
        {
            preparePlugin (*slot.instance);
            updatePluginChannels (slot);
        }
    }
}

void KestrinAudioProcessor::releaseResources()
{
    const juce::ScopedLock config (configLock);

    if (! prepared)
        return;

    for (auto& slot : slots)
    {
        const RealtimeGate::ExclusiveAccess access (slot.gate);

        if (slot.instance != nullptr)
            slot.instance->releaseResources();
    }

    prepared = false;
}

void KestrinAudioProcessor::chooseLayout (juce::AudioPluginInstance& instance)
{
    instance.enableAllBuses();

    BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());

    if (instance.setBusesLayout (stereo))
        return;

    const auto withoutExtraBuses = [] (BusesLayout layout)
    {
        for (int i = 1; i < layout.inputBuses.size(); ++i)
            layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();

        for (int i = 1; i < layout.outputBuses.size(); ++i)
            layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

        return layout;
    };

    // A plug-in with extra buses (a side chain) cannot drop them; ask for stereo main buses
    // with the extra ones switched off instead.
    auto layout = instance.getBusesLayout();

    if (! layout.inputBuses.isEmpty() && ! layout.outputBuses.isEmpty())
    {
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

        if (instance.setBusesLayout (withoutExtraBuses (layout)))
            return;
    }

    // Not stereo at all (mono, surround): it keeps its own main buses, but nothing else stays
    // switched on, so a side chain is never fed the guitar.
    instance.setBusesLayout (withoutExtraBuses (instance.getBusesLayout()));
}

void KestrinAudioProcessor::preparePlugin (juce::AudioPluginInstance& instance)
{
    const auto rate = sampleRate.load();

    chooseLayout (instance);

    instance.setRateAndBufferSizeDetails (rate, blockSize);
    instance.prepareToPlay (rate, blockSize);

    // One block of silence here, on the calling thread: hosting layers (JUCE's VST3 host among
    // them) size their per-block structures on the first call, and that must not happen on
    // the audio thread.
    const auto channels = juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> silence (channels, juce::jmax (1, blockSize));
    silence.clear();
    juce::MidiBuffer noMidi;
    instance.processBlock (silence, noMidi);
}

int KestrinAudioProcessor::channelsNeeded (juce::AudioPluginInstance& instance) noexcept
{
    return juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
}

void KestrinAudioProcessor::updatePluginChannels (Slot& slot)
{
    if (slot.instance == nullptr)
    {
        slot.pluginChannels = 2;
        slot.pluginOutputs = 2;
        slot.pluginMainInputs = 2;
        return;
    }

    slot.pluginChannels = channelsNeeded (*slot.instance);
    slot.pluginOutputs = slot.instance->getTotalNumOutputChannels();
    slot.pluginMainInputs = slot.instance->getMainBusNumInputChannels();

    // Callers hold the slot's gate, so the audio thread is not using the buffer while it grows.
    if (slot.pluginChannels > slot.buffer.getNumChannels() && slot.buffer.getNumSamples() > 0)
        slot.buffer.setSize (slot.pluginChannels, slot.buffer.getNumSamples(), false, true, true);
}

void KestrinAudioProcessor::equalPowerGains (Rack& rack, float position, float& gainA, float& gainB) noexcept
{
    // Positions rarely change (only during a crossfade), so the last one is kept.
    if (position != rack.cachedPosition)
    {
        const float angle = position * juce::MathConstants<float>::halfPi;
        rack.cachedPosition = position;
        rack.cachedCos = std::cos (angle);
        rack.cachedSin = std::sin (angle);
    }

    gainA = rack.cachedCos;
    gainB = rack.cachedSin;
}

void KestrinAudioProcessor::silenceSlotBuffer (Slot& slot, int numSamples) noexcept
{
    slot.buffer.clear (0, 0, numSamples);
    slot.buffer.clear (1, 0, numSamples);
    slot.bufferSilent = true;
}

//==============================================================================
void KestrinAudioProcessor::clearSlotQueue (int index)
{
    // Called with the slot's gate held, so the audio thread is not in any of this.
    auto& slot = slots[(size_t) index];
    const juce::SpinLock::ScopedLockType queue (slot.queueLock);

    instanceSerial[(size_t) index].fetch_add (1);
    slot.immediateMidi.clear();
    slot.presetControllers.clear();
    slot.deferredControllers.clear();
    slot.blockMidi.clear();
    slot.pendingGeneration = 0;
    slot.pendingSettle = false;
    slot.pendingProgram = 0;
    slot.inFlightGeneration = 0;
    slot.appliedProgram = 0;
    slot.controllerDelay = 0;
    slot.queueHasWork.store (false);
    appliedGeneration[(size_t) index].store (0);
    currentProgram[(size_t) index].store (0);
    slot.slotGain.setCurrentAndTargetValue (1.0f);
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

        const auto width = channelsNeeded (*instance);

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

    std::shared_ptr<PluginParameterJournal> journal;
    juce::String name;

    if (instance != nullptr)
    {
        journal = std::make_shared<PluginParameterJournal> (*instance, pluginIdentifier, fullStatePending, rejected);
        name = instance->getName();
    }

    const auto index = brennic::slotIndex (rack, slot);
    auto& record = slots[(size_t) index];
    std::unique_ptr<juce::AudioPluginInstance> oldInstance;
    std::shared_ptr<PluginParameterJournal> oldJournal;

    {
        const RealtimeGate::ExclusiveAccess access (record.gate);
        oldInstance = std::exchange (record.instance, std::move (instance));
        updatePluginChannels (record);
        loaded[(size_t) index].store (record.instance != nullptr);

        {
            const juce::ScopedLock sl (journalLock);
            record.pluginName = name;
            oldJournal = std::exchange (record.journal, std::move (journal));
        }

        clearSlotQueue (index);
    }

    // Everything that can take time happens outside the gate, on this thread, never on the
    // audio thread.
    if (oldJournal != nullptr)
        oldJournal->detach();

    if (oldInstance != nullptr && wasPrepared)
        oldInstance->releaseResources();

    oldJournal.reset();
    oldInstance.reset();
    return true;
}

juce::String KestrinAudioProcessor::getPluginName (int rack, int) const
{
    if ((unsigned) rack >= (unsigned) brennic::numRacks)
        return juce::String::fromUTF8 ("Не загружен");

    const juce::ScopedLock sl (journalLock);
    const auto& name = slots[(size_t) brennic::slotIndex (rack, 0)].pluginName;
    return name.isEmpty() ? juce::String::fromUTF8 ("Не загружен") : name;
}

std::shared_ptr<PluginParameterJournal> KestrinAudioProcessor::getParameterJournal (int rack, int slot) const
{
    if (! brennic::isSlot (rack, slot))
        return {};

    const juce::ScopedLock sl (journalLock);
    return slots[(size_t) brennic::slotIndex (rack, slot)].journal;
}

bool KestrinAudioProcessor::capturePluginState (int rack, int slot, juce::MemoryBlock& out) const
{
    if (! brennic::isSlot (rack, slot))
        return false;

    auto& record = slots[(size_t) brennic::slotIndex (rack, slot)];
    std::shared_ptr<PluginParameterJournal> replaced;

    {
        const RealtimeGate::ExclusiveAccess access (record.gate);

        if (record.instance == nullptr)
            return false;

        out.reset();
        record.instance->getStateInformation (out);

        if (out.getSize() == 0)
            return false;

        // JUCE's VST3 host learns the values a plug-in sets for itself (a program change) only
        // when the plug-in asks it to re-read them, and that request can overtake the values
        // on their way to the plug-in's controller: the host's copy then stays one program
        // behind. The journal below is refreshed from that copy and its snapshot is applied
        // over this state at the next load, so a stale copy would bring back the previous
        // program. Giving the plug-in its own state back makes the host re-read every value
        // from it. The slot is silent meanwhile, and the controller captures only when it saves with
        // fresh states, at quit.
        record.instance->setStateInformation (out.getData(), static_cast<int> (out.getSize()));

        std::shared_ptr<PluginParameterJournal> journal;

        {
            const juce::ScopedLock sl (journalLock);
            journal = record.journal;
        }

        if (journal == nullptr || journal->recordFullStateCaptured (*record.instance))
            return true;

        // The plug-in's parameter set changed since it was loaded: old values would be applied
        // to the wrong parameters, so the slot starts a fresh journal.
        auto fresh = std::make_shared<PluginParameterJournal> (*record.instance, journal->pluginIdentifier, false, false);

        const juce::ScopedLock sl (journalLock);
        replaced = std::exchange (record.journal, std::move (fresh));
    }

    if (replaced != nullptr)
        replaced->detach();

    return true;
}

bool KestrinAudioProcessor::removePluginAndCaptureState (int rack, int slot, juce::MemoryBlock& out)
{
    if (! brennic::isSlot (rack, slot))
        return false;

    const juce::ScopedLock config (configLock);
    const auto index = brennic::slotIndex (rack, slot);
    auto& record = slots[(size_t) index];
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::shared_ptr<PluginParameterJournal> journal;

    {
        const RealtimeGate::ExclusiveAccess access (record.gate);
        instance = std::move (record.instance);
        updatePluginChannels (record);
        loaded[(size_t) index].store (false);

        {
            const juce::ScopedLock sl (journalLock);
            record.pluginName = {};
            journal = std::move (record.journal);
        }

        clearSlotQueue (index);
    }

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
    auto& record = slots[(size_t) brennic::slotIndex (rack, slot)];

    if (record.instance != nullptr)
        function (*record.instance);
}

//==============================================================================
void KestrinAudioProcessor::switchToSlot (int rack, int slot, double milliseconds)
{
    if (! brennic::isSlot (rack, slot))
        return;

    const auto samples = samplesForMilliseconds (milliseconds);

    // The audio thread reads the target first and the length after it, so the length is
    // stored first.
    switchSamples[(size_t) rack].store (samples);
    switchTarget[(size_t) rack].store (slot == 0 ? 0.0f : 1.0f);
    rackSwitchSamples.store (samples);
    activeRack.store (rack);
}

//==============================================================================
std::uint64_t KestrinAudioProcessor::queuePreset (int rack, int slot, int program,
                                                  const std::vector<std::pair<int, int>>& controllers, bool settle)
{
    if (! brennic::isSlot (rack, slot))
        return 0;

    const auto index = brennic::slotIndex (rack, slot);
    auto& record = slots[(size_t) index];
    const auto serial = instanceSerial[(size_t) index].load();
    const auto generation = nextGeneration.fetch_add (1);

    const juce::SpinLock::ScopedLockType queue (record.queueLock);

    // The plug-in was exchanged since we started: the preset was meant for the old one.
    if (instanceSerial[(size_t) index].load() != serial)
        return 0;

    record.immediateMidi.clear();
    record.presetControllers.clear();
    record.immediateMidi.addEvent (juce::MidiMessage::programChange (1, juce::jlimit (0, 127, program - 1)), 0);

    for (const auto& [number, value] : controllers)
        record.presetControllers.addEvent (juce::MidiMessage::controllerEvent (1, juce::jlimit (0, 127, number),
                                                                               juce::jlimit (0, 127, value)), 0);

    record.pendingGeneration = generation;
    record.pendingSettle = settle;
    record.pendingProgram = juce::jlimit (1, brennic::numPrograms, program);
    record.queueHasWork.store (true);
    return generation;
}

void KestrinAudioProcessor::queueControlChange (int rack, int slot, int controller, int value)
{
    if (! brennic::isSlot (rack, slot))
        return;

    const auto index = brennic::slotIndex (rack, slot);
    auto& record = slots[(size_t) index];
    const auto serial = instanceSerial[(size_t) index].load();

    const juce::SpinLock::ScopedLockType queue (record.queueLock);

    if (instanceSerial[(size_t) index].load() != serial)
        return;

    const auto message = juce::MidiMessage::controllerEvent (1, juce::jlimit (0, 127, controller), juce::jlimit (0, 127, value));
    (record.pendingGeneration != 0 ? record.presetControllers : record.immediateMidi).addEvent (message, 0);
    record.queueHasWork.store (true);
}

void KestrinAudioProcessor::collectPendingMidi (int index)
{
    auto& slot = slots[(size_t) index];
    slot.blockMidi.clear();

    // Nothing was queued since the queue was last emptied and no controllers wait: the lock
    // would only confirm that. (A writer that comes in right now is seen in the next block,
    // exactly as if it had held the lock.)
    if (! slot.queueHasWork.load() && slot.deferredControllers.isEmpty())
        return;

    // One try only: a queue writer holds the lock for a few appends, and the queue is looked
    // at again in the next block.
    const juce::SpinLock::ScopedTryLockType queue (slot.queueLock);

    if (! queue.isLocked())
        return;

    // Everything queued so far is taken below (or, for a preset held behind a tail, looked at
    // again next block), so the flag is raised again only by new writes.
    slot.queueHasWork.store (false);

    if (slot.pendingGeneration != 0)
    {
        // lastPreserveTails is this segment's setting (block processing stored it before MIDI).
        if (lastPreserveTails && (slot.slotState == slotTail || slot.slotState == slotFading))
        {
            // The slot is still ringing out its previous preset: a program change now would be
            // heard in the tail, so fade the tail first and hold the preset until it is gone.
            slot.slotState = slotFading;

            if (! nearlyEqual (slot.tailGain.target, 0.0f))
                slot.tailGain.setTarget (0.0f, samplesForMilliseconds (50.0));

            if (slot.tailGain.current > inaudibleGain)
            {
                slot.queueHasWork.store (true);
                return;
            }

            slot.slotState = slotIdle;
            tailing[(size_t) index].store (false);
        }

        slot.blockMidi.swapWith (slot.immediateMidi);
        slot.immediateMidi.clear();
        slot.deferredControllers.clear();
        slot.deferredControllers.swapWith (slot.presetControllers);
        slot.presetControllers.clear();

        slot.inFlightGeneration = slot.pendingGeneration;
        slot.appliedProgram = slot.pendingProgram;
        slot.controllerDelay = (slot.pendingSettle || ! slot.deferredControllers.isEmpty())
                                   ? samplesForMilliseconds (250.0) : 0;
        slot.pendingGeneration = 0;
        slot.pendingSettle = false;
        slot.pendingProgram = 0;
        return;
    }

    if (slot.deferredControllers.isEmpty())
    {
        slot.blockMidi.swapWith (slot.immediateMidi);
        slot.immediateMidi.clear();
    }
    else if (slot.controllerDelay > 0)
    {
        // Controllers queued while a preset's controllers wait must not overtake them.
        slot.deferredControllers.addEvents (slot.immediateMidi, 0, -1, 0);
        slot.immediateMidi.clear();
    }
    else
    {
        slot.blockMidi.swapWith (slot.deferredControllers);
        slot.deferredControllers.clear();
        slot.blockMidi.addEvents (slot.immediateMidi, 0, -1, 0);
        slot.immediateMidi.clear();
    }
}

void KestrinAudioProcessor::completePresetDelivery (int index, int numSamples)
{
    auto& slot = slots[(size_t) index];
    const auto before = slot.controllerDelay;
    slot.controllerDelay = juce::jmax (0, before - numSamples);

    if (slot.inFlightGeneration != 0 && slot.deferredControllers.isEmpty() && before - numSamples < 1)
    {
        currentProgram[(size_t) index].store (slot.appliedProgram);
        appliedGeneration[(size_t) index].store (slot.inFlightGeneration);
        slot.inFlightGeneration = 0;
        slot.appliedProgram = 0;
    }
}

//==============================================================================
bool KestrinAudioProcessor::connectAudioBridge (const juce::File& file, juce::String& error)
{
    auto reader = AudioBridgeReader::open (file, error);

    if (reader == nullptr)
        return false;

    {
        const juce::ScopedLock bridge (bridgeLock);
        const RealtimeGate::ExclusiveAccess access (bridgeGate);
        std::swap (bridgeReader, reader);
    }

    reader.reset();   // the previous reader, outside the lock and the gate
    return true;
}

void KestrinAudioProcessor::disconnectAudioBridge()
{
    std::unique_ptr<AudioBridgeReader> reader;

    {
        const juce::ScopedLock bridge (bridgeLock);
        const RealtimeGate::ExclusiveAccess access (bridgeGate);
        reader = std::move (bridgeReader);
    }
}

juce::String KestrinAudioProcessor::checkAudioBridge()
{
    std::unique_ptr<AudioBridgeReader> lost;
    auto loss = AudioBridgeReader::Loss::none;

    {
        const juce::ScopedLock bridge (bridgeLock);

        if (bridgeReader == nullptr)
            return {};

        loss = bridgeReader->checkConnection();

        if (loss == AudioBridgeReader::Loss::none)
            return {};

        const RealtimeGate::ExclusiveAccess access (bridgeGate);
        lost = std::move (bridgeReader);
    }

    lost.reset();   // unmapped outside the lock and the gate

    return juce::String::fromUTF8 (loss == AudioBridgeReader::Loss::truncated
                                       ? u8"Аудиоканал Velunor отключён: файл канала укорочен"
                                       : u8"Аудиоканал Velunor отключён: файл канала заменён или удалён");
}

void KestrinAudioProcessor::withAudioBridgeReader (const std::function<void (const AudioBridgeReader*)>& function) const
{
    const juce::ScopedLock bridge (bridgeLock);

    if (function != nullptr)
        function (bridgeReader.get());
}

//==============================================================================
void KestrinAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto total = buffer.getNumSamples();
    const auto segment = juce::jmax (1, blockSize);

    if (total <= segment)
    {
        processBlockSegment (buffer, midi);
        return;
    }

    for (int start = 0; start < total; start += segment)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                       start, juce::jmin (segment, total - start));
        processBlockSegment (view, midi);
    }
}

void KestrinAudioProcessor::processBlockSegment (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = juce::jmin (buffer.getNumSamples(), juce::jmax (1, blockSize));

    if (n <= 0)
        return;

    // Not prepared (or prepared for less): nothing may be called, so the output is silence.
    if (slots[0].buffer.getNumSamples() < n || racks[0].buffer.getNumSamples() < n)
    {
        buffer.clear();
        return;
    }

    const juce::ScopedNoDenormals noDenormals;

    std::array<std::optional<RealtimeGate::TryAccess>, brennic::numSlots> access;
    std::array<bool, brennic::numSlots> granted {};

    for (int i = 0; i < brennic::numSlots; ++i)
    {
        access[(size_t) i].emplace (slots[(size_t) i].gate);
        granted[(size_t) i] = access[(size_t) i]->isGranted();
    }

    const bool pt = preserveTails.load();
    const int a = juce::jlimit (0, brennic::numRacks - 1, activeRack.load());
    const bool m = muteInactiveRacks.load();

    const double rate = sampleRate.load();
    const int slotFadeIn = brennic::samplesForMilliseconds (5.0, rate);
    const int tailFadeOut = brennic::samplesForMilliseconds (50.0, rate);
    const auto silenceNeeded = (std::uint64_t) std::llround (rate * 0.4);
    const auto tailSeconds = maximumTailSeconds.load();
    const auto tailLimit = (std::uint64_t) std::llround (rate * (std::isfinite (tailSeconds) ? juce::jmax (0.0, tailSeconds) : 0.0));

    // 4. A change of the tail setting leaves no half-finished tails behind.
    if (pt != lastPreserveTails)
    {
        lastPreserveTails = pt;

        for (int r = 0; r < brennic::numRacks; ++r)
        {
            auto& rack = racks[(size_t) r];
            rack.activeSlot = brennic::activeSlotOf (switchTarget[(size_t) r].load());

            for (int s = 0; s < 2; ++s)
            {
                const auto index = brennic::slotIndex (r, s);
                auto& slot = slots[(size_t) index];
                const bool active = s == rack.activeSlot;
                slot.slotState = active ? slotActive : slotIdle;
                slot.tailGain.jumpTo (active ? 1.0f : 0.0f);
                slot.tailElapsed = slot.tailSilent = 0;
                tailing[(size_t) index].store (false);
            }

            const bool muted = m && r != a;
            rack.inputGain.jumpTo (muted ? 0.0f : 1.0f);
            rack.outputGain.jumpTo (muted ? 0.0f : 1.0f);
            rack.rackState = muted ? rackSilent : rackActive;
            rack.rackTailElapsed = rack.rackTailSilent = 0;
        }
    }

    // 5. Rack fades.
    if (a != lastActiveRack || m != lastMuteInactive)
    {
        const int previous = lastActiveRack;
        lastActiveRack = a;
        lastMuteInactive = m;
        const int w = juce::jmax (1, rackSwitchSamples.load());

        for (int r = 0; r < brennic::numRacks; ++r)
        {
            auto& rack = racks[(size_t) r];

            if (! m)
            {
                rack.rackState = rackActive;
                rack.inputGain.setTarget (1.0f, w);
                rack.outputGain.setTarget (1.0f, w);
            }
            else if (! pt)
            {
                // Every rack keeps processing, so the next one sounds right away when it comes in.
                rack.inputGain.jumpTo (1.0f);
                rack.outputGain.setTarget (r == a ? 1.0f : 0.0f, w);
                rack.rackState = r == a ? rackActive : rackSilent;
            }
            else if (r == a)
            {
                rack.rackState = rackActive;
                rack.rackTailElapsed = rack.rackTailSilent = 0;
                rack.inputGain.setTarget (1.0f, w);
                rack.outputGain.setTarget (1.0f, slotFadeIn);
            }
            else if (r == previous || rack.outputGain.current > inaudibleGain)
            {
                // The rack stops receiving the guitar but stays audible until its tail is over.
                rack.rackState = rackTail;
                rack.rackTailElapsed = rack.rackTailSilent = 0;
                rack.inputGain.setTarget (0.0f, w);
                rack.outputGain.setTarget (1.0f, slotFadeIn);
            }
            else
            {
                rack.rackState = rackSilent;
                rack.inputGain.jumpTo (0.0f);
                rack.outputGain.jumpTo (0.0f);
            }
        }
    }

    // 6. Crossfade gains of each rack for this segment.
    struct Gains { float start = 0.0f, end = 0.0f; bool audible = false; };
    std::array<Gains, brennic::numSlots> gains {};

    for (int r = 0; r < brennic::numRacks; ++r)
    {
        auto& rack = racks[(size_t) r];
        const float g0 = amplitudeOfPower (rack.inputGain.current);
        rack.inputGain.advance (n);
        const float g1 = amplitudeOfPower (rack.inputGain.current);

        const float target = switchTarget[(size_t) r].load();
        const int targetSlot = brennic::activeSlotOf (target);

        if (targetSlot != rack.activeSlot)
        {
            const auto oldIndex = brennic::slotIndex (r, rack.activeSlot);
            const auto newIndex = brennic::slotIndex (r, targetSlot);
            auto& oldSlot = slots[(size_t) oldIndex];
            auto& newSlot = slots[(size_t) newIndex];

            if (pt)
            {
                oldSlot.slotState = slotTail;
                oldSlot.tailElapsed = oldSlot.tailSilent = 0;
                tailing[(size_t) oldIndex].store (true);
                newSlot.slotState = slotActive;
                tailing[(size_t) newIndex].store (false);

                if (! nearlyEqual (newSlot.tailGain.target, 1.0f))
                    newSlot.tailGain.setTarget (1.0f, slotFadeIn);
            }
            else
            {
                oldSlot.slotState = slotIdle;
                newSlot.slotState = slotActive;
                tailing[(size_t) oldIndex].store (false);
                tailing[(size_t) newIndex].store (false);
            }

            rack.activeSlot = targetSlot;
        }

        if (! nearlyEqual (target, rack.fadePosition.target))
            rack.fadePosition.setTarget (target, juce::jmax (1, switchSamples[(size_t) r].load()));

        const float p0 = rack.fadePosition.current;
        rack.fadePosition.advance (n);
        const float p1 = rack.fadePosition.current;

        auto& ga = gains[(size_t) brennic::slotIndex (r, 0)];
        auto& gb = gains[(size_t) brennic::slotIndex (r, 1)];
        float cosine, sine;
        equalPowerGains (rack, p0, cosine, sine);
        ga.start = cosine * g0;
        gb.start = sine * g0;
        equalPowerGains (rack, p1, cosine, sine);
        ga.end = cosine * g1;
        gb.end = sine * g1;

        for (auto* g : { &ga, &gb })
            g->audible = std::abs (g->start) > inaudibleGain || std::abs (g->end) > inaudibleGain;
    }

    // 8. MIDI for the plug-ins. (Collected before the input is routed: whether a slot runs at
    //    all depends on it, and only the slots that run need their input.)
    for (int i = 0; i < brennic::numSlots; ++i)
        if (granted[(size_t) i])
            collectPendingMidi (i);

    // 10.1 - 10.3. Which plug-ins run in this segment: a slot whose gate was refused is silent;
    //    one with nothing in flight, inaudible, not needed for a tail and without MIDI is not
    //    called at all.
    std::array<bool, brennic::numSlots> runs {}, needed {};

    for (int i = 0; i < brennic::numSlots; ++i)
    {
        const auto& slot = slots[(size_t) i];
        needed[(size_t) i] = (pt && (slot.slotState == slotTail || slot.slotState == slotFading))
                             || (slot.slotState == slotActive && racks[(size_t) (i / 2)].rackState != rackSilent);
        runs[(size_t) i] = granted[(size_t) i]
                           && (slot.inFlightGeneration != 0 || gains[(size_t) i].audible || needed[(size_t) i]
                               || ! slot.blockMidi.isEmpty());
    }

    // 7 and 9. Input routing: the chosen mono signal into both channels of every slot that
    //    runs. With tails kept the crossfade acts on what enters the plug-ins (a slot that was
    //    switched away keeps ringing), so it is applied on the way in.
    {
        const int hostChannels = buffer.getNumChannels();
        const int mode = inputMode.load();
        const bool stereoSource = hostChannels >= 2 && getTotalNumInputChannels() >= 2;
        const float* source = nullptr;

        if (hostChannels == 0)
        {
            inputScratch.clear (0, 0, n);
            source = inputScratch.getReadPointer (0);
        }
        else if (stereoSource && mode == 1)
        {
            source = buffer.getReadPointer (1);
        }
        else if (stereoSource && mode == 2)
        {
            inputScratch.copyFrom (0, 0, buffer.getReadPointer (0), n, 0.5f);
            inputScratch.addFrom (0, 0, buffer, 1, 0, n, 0.5f);
            source = inputScratch.getReadPointer (0);
        }
        else
        {
            source = buffer.getReadPointer (0);
        }

        for (int i = 0; i < brennic::numSlots; ++i)
        {
            auto& slot = slots[(size_t) i];
            slot.bufferSilent = ! runs[(size_t) i];

            if (slot.bufferSilent)
                continue;

            if (pt)
                slot.buffer.copyFromWithRamp (0, 0, source, n, gains[(size_t) i].start, gains[(size_t) i].end);
            else
                slot.buffer.copyFrom (0, 0, source, n);

            slot.buffer.copyFrom (1, 0, slot.buffer, 0, 0, n);
        }
    }

    // 10. The plug-ins.
    for (int i = 0; i < brennic::numSlots; ++i)
    {
        if (! runs[(size_t) i])
            continue;

        auto& slot = slots[(size_t) i];
        const int r = i / 2;
        const bool audibleOrNeeded = gains[(size_t) i].audible || needed[(size_t) i];

        int lastProgram = -1;

        for (const auto metadata : slot.blockMidi)
        {
            const auto* data = metadata.data;

            if (metadata.numBytes >= 2 && (data[0] & 0xf0) == 0xc0)
                lastProgram = data[1] & 0x7f;
        }

        if (lastProgram >= 0)
            currentProgram[(size_t) i].store (lastProgram + 1);

        if (slot.instance != nullptr && slot.pluginChannels <= slot.buffer.getNumChannels())
        {
            // Only the main input bus hears the guitar: with a mono main input the second
            // channel belongs to an output or to a side chain the plug-in would not give up.
            const int fed = slot.pluginMainInputs == 1 ? 1 : 2;

            for (int ch = fed; ch < slot.pluginChannels; ++ch)
                slot.buffer.clear (ch, 0, n);

            slot.pluginView.setDataToReferTo (slot.buffer.getArrayOfWritePointers(), slot.pluginChannels, n);
            slot.instance->processBlock (slot.pluginView, slot.blockMidi);

            // A mono plug-in would otherwise leave the right side empty.
            if (slot.pluginOutputs == 1)
                slot.buffer.copyFrom (1, 0, slot.buffer, 0, 0, n);
        }
        else
        {
            silenceSlotBuffer (slot, n);
        }

        const int program = currentProgram[(size_t) i].load();
        const float presetGain = (program >= 1 && program <= brennic::numPrograms)
                                     ? rackPresetGains[(size_t) r][(size_t) (program - 1)].load() : 1.0f;

        if (audibleOrNeeded)
        {
            if (! nearlyEqual (presetGain, slot.slotGain.getTargetValue()))
                slot.slotGain.setTargetValue (presetGain);
        }
        else
        {
            slot.slotGain.setCurrentAndTargetValue (presetGain);
        }

        if (slot.bufferSilent)
        {
            slot.slotGain.skip (n);
        }
        else if (slot.slotGain.isSmoothing() || slot.slotGain.getTargetValue() != 1.0f)
        {
            juce::AudioBuffer<float> stereoView (slot.buffer.getArrayOfWritePointers(), 2, n);
            slot.slotGain.applyGain (stereoView, n);
        }

        slot.blockMidi.clear();
        completePresetDelivery (i, n);
    }

    // 11. Slot tails: ring until 400 ms below -70 dBFS or the length limit, then fade.
    if (pt)
    {
        for (auto& slot : slots)
        {
            if (slot.slotState != slotTail)
                continue;

            slot.tailElapsed += (std::uint64_t) n;

            if (slot.bufferSilent || peakOf (slot.buffer, n) < silenceThreshold)
                slot.tailSilent += (std::uint64_t) n;
            else
                slot.tailSilent = 0;

            if (slot.tailSilent >= silenceNeeded || slot.tailElapsed >= tailLimit)
            {
                slot.slotState = slotFading;

                if (! nearlyEqual (slot.tailGain.target, 0.0f))
                    slot.tailGain.setTarget (0.0f, tailFadeOut);
            }
        }
    }

    // 12. Rack mix. The host buffer's input was used up by the routing above, so it now
    //     collects the output. A rack whose output gain is steady and whose tail is not being
    //     measured goes straight into it (the steady output gain folded into each slot's gain);
    //     the others are summed in their rack buffer first and mixed in step 14.
    const int hostChannels = buffer.getNumChannels();
    bool outputEmpty = true;
    std::array<bool, brennic::numRacks> mixedDirectly {};

    const auto mixInto = [n] (juce::AudioBuffer<float>& destination, int destinationChannels, bool& empty,
                              const juce::AudioBuffer<float>& source, float start, float end)
    {
        // The first contribution is copied, which spares clearing the destination.
        for (int ch = 0; ch < destinationChannels; ++ch)
        {
            const auto* from = source.getReadPointer (ch == 0 ? 0 : 1);

            if (empty)
                destination.copyFromWithRamp (ch, 0, from, n, start, end);
            else
                destination.addFromWithRamp (ch, 0, from, n, start, end);
        }

        empty = false;
    };

    for (int r = 0; r < brennic::numRacks; ++r)
    {
        auto& rack = racks[(size_t) r];
        const bool tailMeasured = pt && m && rack.rackState == rackTail && rack.inputGain.current <= inaudibleGain;
        const bool direct = ! tailMeasured && rack.outputGain.remaining <= 0;
        const float steadyOutput = direct ? amplitudeOfPower (rack.outputGain.current) : 1.0f;
        mixedDirectly[(size_t) r] = direct;
        bool rackEmpty = true;

        for (int s = 0; s < 2; ++s)
        {
            const auto index = brennic::slotIndex (r, s);
            auto& slot = slots[(size_t) index];
            float start, end;

            if (pt)
            {
                start = slot.tailGain.current;
                slot.tailGain.advance (n);
                end = slot.tailGain.current;
            }
            else
            {
                start = gains[(size_t) index].start;
                end = gains[(size_t) index].end;
            }

            start *= steadyOutput;
            end *= steadyOutput;

            if (! slot.bufferSilent && (start != 0.0f || end != 0.0f))
            {
                if (direct)
                    mixInto (buffer, hostChannels, outputEmpty, slot.buffer, start, end);
                else
                    mixInto (rack.buffer, 2, rackEmpty, slot.buffer, start, end);
            }

            if (pt && slot.slotState == slotFading
                && slot.tailGain.current <= inaudibleGain && slot.tailGain.target <= inaudibleGain)
            {
                slot.slotState = slotIdle;
                tailing[(size_t) index].store (false);
            }
        }

        if (rackEmpty)
            rack.buffer.clear();
    }

    // 13. Rack tails: a rack that no longer receives the guitar rings out, then fades.
    if (pt && m)
    {
        for (auto& rack : racks)
        {
            if (rack.rackState != rackTail || rack.inputGain.current > inaudibleGain)
                continue;

            rack.rackTailElapsed += (std::uint64_t) n;

            if (rack.buffer.hasBeenCleared() || peakOf (rack.buffer, n) < silenceThreshold)
                rack.rackTailSilent += (std::uint64_t) n;
            else
                rack.rackTailSilent = 0;

            if (rack.rackTailSilent >= silenceNeeded || rack.rackTailElapsed >= tailLimit)
            {
                rack.rackState = rackFading;
                rack.outputGain.setTarget (0.0f, tailFadeOut);
            }
        }
    }

    // 14. Final mix of the racks that went through their rack buffer.
    for (int r = 0; r < brennic::numRacks; ++r)
    {
        auto& rack = racks[(size_t) r];
        const float o0 = amplitudeOfPower (rack.outputGain.current);
        rack.outputGain.advance (n);
        const float o1 = amplitudeOfPower (rack.outputGain.current);

        if (! mixedDirectly[(size_t) r] && ! rack.buffer.hasBeenCleared() && (o0 != 0.0f || o1 != 0.0f))
            mixInto (buffer, hostChannels, outputEmpty, rack.buffer, o0, o1);

        // A meter value: release order is enough, and it spares a locked store per rack.
        outputLevel[(size_t) r].store (o1, std::memory_order_release);

        if (rack.rackState == rackFading && rack.outputGain.current <= inaudibleGain && rack.outputGain.target <= inaudibleGain)
            rack.rackState = rackSilent;
    }

    if (outputEmpty)
        for (int ch = 0; ch < hostChannels; ++ch)
            buffer.clear (ch, 0, n);

    // 15. Guitar gain on the plug-in mix; the audio bridge comes after it and is not affected.
    guitarGain.setTargetValue (guitarGainFor (guitarGainDb.load()));
    guitarGain.applyGain (buffer, n);

    {
        const RealtimeGate::TryAccess bridge (bridgeGate);

        if (bridge && bridgeReader != nullptr)
            bridgeReader->mixInto (buffer, 0, n);
    }

    // Last guard: a NaN or an infinity from a plug-in gone wrong would reach the speakers as a
    // full-scale burst (or stop the device's output), so it becomes silence here. Only counted:
    // the message thread reports it.
    std::uint64_t nonFinite = 0;

    for (int ch = 0; ch < hostChannels; ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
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

    // 16. The slot gates are released as access goes out of scope.
}
