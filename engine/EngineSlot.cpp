#include "engine/EngineSlot.h"

#include "engine/EngineLimits.h"

#include <utility>

void EngineSlot::chooseLayout (juce::AudioPluginInstance& instance)
{
    instance.enableAllBuses();

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());

    if (instance.setBusesLayout (stereo))
        return;

    const auto withoutExtraBuses = [] (juce::AudioProcessor::BusesLayout layout)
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

int EngineSlot::channelsNeeded (juce::AudioPluginInstance& instance) noexcept
{
    return juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
}

void EngineSlot::prepareInstance (juce::AudioPluginInstance& instance, double rate, int blockSize)
{
    chooseLayout (instance);

    instance.setRateAndBufferSizeDetails (rate, blockSize);
    instance.prepareToPlay (rate, blockSize);

    // One block of silence here, on the calling thread: hosting layers (JUCE's VST3 host among
    // them) size their per-block structures on the first call, and that must not happen on
    // the audio thread.
    juce::AudioBuffer<float> silentBlock (channelsNeeded (instance), juce::jmax (1, blockSize));
    silentBlock.clear();
    juce::MidiBuffer noMidi;
    instance.processBlock (silentBlock, noMidi);
}

//==============================================================================
EngineSlot::EngineSlot (juce::CriticalSection& nameAndJournalLock)
    : journalLock (nameAndJournalLock)
{
}

EngineSlot::~EngineSlot()
{
    // The journal listens to the instance, so it stops listening before the instance goes.
    std::shared_ptr<PluginParameterJournal> leaving;

    {
        const juce::ScopedLock sl (journalLock);
        leaving = std::move (journal);
    }

    if (leaving != nullptr)
        leaving->detach();

    instance.reset();
}

void EngineSlot::prepare (int samples, int gainSmoothingSamples, int midiStorageBytes, double rate, int blockSize)
{
    const RealtimeGate::ExclusiveAccess access (gate);

    const auto value = presetGain.getTargetValue();
    presetGain.reset (gainSmoothingSamples);
    presetGain.setCurrentAndTargetValue (value);

    // Room for plug-ins that keep a wider layout than stereo (a side-chain bus they would not
    // give up, a surround plug-in): at least 8 channels and as many as the plug-in needs; the
    // engine itself only reads the first two.
    buffer.setSize (juce::jmax (8, pluginChannels), samples, false, true, true);
    queue.reserve (midiStorageBytes);

    if (instance != nullptr)
    {
        prepareInstance (*instance, rate, blockSize);
        updateChannels();
    }
}

void EngineSlot::release()
{
    const RealtimeGate::ExclusiveAccess access (gate);

    if (instance != nullptr)
        instance->releaseResources();
}

void EngineSlot::resetAfterPanic (bool pluginPrepared)
{
    // reset() deactivates and reactivates a VST3 plug-in, which its format allows only off the
    // audio thread and never during its processing: hence here, under the gate.
    const RealtimeGate::ExclusiveAccess access (gate);

    if (instance != nullptr && pluginPrepared)
        instance->reset();

    // Unlike an exchange, the plug-in keeps its program, so what the slot last applied stays
    // published.
    queue.drop();
}

EngineSlot::Contents EngineSlot::exchange (Contents incoming)
{
    Contents outgoing;
    auto* incomingDeferred = dynamic_cast<DeferredBlockProcessor*> (incoming.instance.get());

    const RealtimeGate::ExclusiveAccess access (gate);
    outgoing.instance = std::exchange (instance, std::move (incoming.instance));
    deferred = incomingDeferred;
    begun = false;
    updateChannels();
    loaded.store (instance != nullptr);

    {
        const juce::ScopedLock sl (journalLock);
        outgoing.pluginName = std::exchange (pluginName, std::move (incoming.pluginName));
        outgoing.journal = std::exchange (journal, std::move (incoming.journal));
    }

    queue.clear();
    presetGain.setCurrentAndTargetValue (1.0f);
    return outgoing;
}

bool EngineSlot::captureState (juce::MemoryBlock& out)
{
    std::shared_ptr<PluginParameterJournal> replaced;

    {
        const RealtimeGate::ExclusiveAccess access (gate);

        if (instance == nullptr)
            return false;

        out.reset();
        instance->getStateInformation (out);

        if (out.getSize() == 0)
            return false;

        // JUCE's VST3 host learns the values a plug-in sets for itself (a program change) only
        // when the plug-in asks it to re-read them, and that request can overtake the values
        // on their way to the plug-in's controller: the host's copy then stays one program
        // behind. The journal below is refreshed from that copy and its snapshot is applied
        // over this state at the next load, so a stale copy would bring back the previous
        // program. Giving the plug-in its own state back makes the host re-read every value
        // from it. The slot is silent meanwhile, and the controller captures only when it saves
        // with fresh states, at quit.
        instance->setStateInformation (out.getData(), static_cast<int> (out.getSize()));

        const auto current = getJournal();

        if (current == nullptr || current->recordFullStateCaptured (*instance))
            return true;

        // The plug-in's parameter set changed since it was loaded: old values would be applied
        // to the wrong parameters, so the slot starts a fresh journal.
        auto fresh = std::make_shared<PluginParameterJournal> (*instance, current->pluginIdentifier, false, false);

        const juce::ScopedLock sl (journalLock);
        replaced = std::exchange (journal, std::move (fresh));
    }

    if (replaced != nullptr)
        replaced->detach();

    return true;
}

juce::String EngineSlot::getPluginName() const
{
    const juce::ScopedLock sl (journalLock);
    return pluginName;
}

std::shared_ptr<PluginParameterJournal> EngineSlot::getJournal() const
{
    const juce::ScopedLock sl (journalLock);
    return journal;
}

void EngineSlot::updateChannels()
{
    if (instance == nullptr)
    {
        pluginChannels = 2;
        pluginOutputs = 2;
        pluginMainInputs = 2;
        return;
    }

    pluginChannels = channelsNeeded (*instance);
    pluginOutputs = instance->getTotalNumOutputChannels();
    pluginMainInputs = instance->getMainBusNumInputChannels();

    // Callers hold the slot's gate, so the audio thread is not using the buffer while it grows.
    if (pluginChannels > buffer.getNumChannels() && buffer.getNumSamples() > 0)
        buffer.setSize (pluginChannels, buffer.getNumSamples(), false, true, true);
}

//==============================================================================
bool EngineSlot::tryEnter (std::optional<RealtimeGate::TryAccess>& access) noexcept
{
    access.emplace (gate);
    return access->isGranted();
}

void EngineSlot::takeInput (const float* source, int numSamples, float startGain, float endGain) noexcept
{
    bufferSilent = false;
    buffer.copyFromWithRamp (0, 0, source, numSamples, startGain, endGain);
    buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
}

void EngineSlot::takeInput (const float* source, int numSamples) noexcept
{
    bufferSilent = false;
    buffer.copyFrom (0, 0, source, numSamples);
    buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
}

void EngineSlot::silence (int numSamples) noexcept
{
    buffer.clear (0, 0, numSamples);
    buffer.clear (1, 0, numSamples);
    bufferSilent = true;
}

bool EngineSlot::prepareBlock (int numSamples) noexcept
{
    queue.publishProgramSent();

    if (instance == nullptr || pluginChannels > buffer.getNumChannels())
    {
        silence (numSamples);
        return false;
    }

    // Only the main input bus hears the guitar: with a mono main input the second channel
    // belongs to an output or to a side chain the plug-in would not give up.
    const int fed = pluginMainInputs == 1 ? 1 : 2;

    for (int ch = fed; ch < pluginChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    pluginView.setDataToReferTo (buffer.getArrayOfWritePointers(), pluginChannels, numSamples);
    return true;
}

void EngineSlot::widenMonoOutput (int numSamples) noexcept
{
    if (pluginOutputs == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
}

void EngineSlot::run (int numSamples)
{
    if (! prepareBlock (numSamples))
        return;

    instance->processBlock (pluginView, queue.getBlockMidi());
    widenMonoOutput (numSamples);
}

void EngineSlot::begin (int numSamples) noexcept
{
    if (! prepareBlock (numSamples))
        return;

    deferred->beginBlock (pluginView, queue.getBlockMidi());
    begun = true;
}

void EngineSlot::finish (int numSamples) noexcept
{
    if (! begun)
        return;

    begun = false;
    deferred->finishBlock (pluginView);
    widenMonoOutput (numSamples);
}

void EngineSlot::applyPresetGain (float newGain, bool heard, int numSamples) noexcept
{
    if (heard)
    {
        if (! brennic::nearlyEqual (newGain, presetGain.getTargetValue()))
            presetGain.setTargetValue (newGain);
    }
    else
    {
        presetGain.setCurrentAndTargetValue (newGain);
    }

    if (bufferSilent)
    {
        presetGain.skip (numSamples);
    }
    else if (presetGain.isSmoothing() || presetGain.getTargetValue() != 1.0f)
    {
        juce::AudioBuffer<float> stereoView (buffer.getArrayOfWritePointers(), 2, numSamples);
        presetGain.applyGain (stereoView, numSamples);
    }
}
