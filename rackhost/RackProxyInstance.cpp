#include "rackhost/RackProxyInstance.h"
#include "rackhost/RackConnection.h"
#include "rackhost/RackEditorView.h"
#include "rackhost/RackProxyParameter.h"

#include <cstring>

namespace
{
    // Long enough that a fade from a full-scale sample moves less per sample than a low note
    // does, short enough to be heard as a drop-out rather than a swell.
    constexpr double fadeMilliseconds = 5.0;

    juce::AudioChannelSet channelSetOf (int channels)
    {
        if (channels == 1)
            return juce::AudioChannelSet::mono();

        const auto canonical = juce::AudioChannelSet::canonicalChannelSet (channels);
        return canonical.size() == channels ? canonical : juce::AudioChannelSet::discreteChannels (channels);
    }

    juce::var request (const juce::String& op, int slot)
    {
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        object->setProperty ("op", op);
        object->setProperty ("slot", slot);
        return juce::var (object.get());
    }

    juce::var request (const juce::String& op, int slot, std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        auto result = request (op, slot);

        for (const auto& field : fields)
            result.getDynamicObject()->setProperty (field.first, field.second);

        return result;
    }

    bool succeeded (const juce::var& answer)
    {
        return answer.isObject() && (bool) answer["ok"];
    }
}

juce::AudioProcessor::BusesProperties RackProxyInstance::busesOf (const juce::var& description)
{
    BusesProperties buses;
    const int inputs = description["inputs"];
    const int outputs = description["outputs"];

    if (inputs > 0)
        buses = buses.withInput ("Input", channelSetOf (inputs), true);

    if (outputs > 0)
        buses = buses.withOutput ("Output", channelSetOf (outputs), true);

    return buses;
}

RackProxyInstance::RackProxyInstance (std::shared_ptr<RackConnection> owner, int slotIndex, const juce::var& description,
                                      const juce::PluginDescription& plugin, double rate, int block)
    : juce::AudioPluginInstance (busesOf (description)),
      connection (std::move (owner)),
      slot (slotIndex),
      pluginDescription (plugin)
{
    name = description["name"].toString();
    midiInput = description.hasProperty ("acceptsMidi") ? (bool) description["acceptsMidi"] : true;
    editorInProcess = (bool) description["hasEditor"];

    if (const auto* programs = description["programs"].getArray())
        for (const auto& program : *programs)
            programNames.add (program.toString());

    if (const auto* parameters = description["parameters"].getArray())
        for (const auto& parameter : *parameters)
            addHostedParameter (std::make_unique<RackProxyParameter> (*this, parameter));

    refreshFrom (description);
    preparedRate = rate;
    preparedBlockSize = block;
    setRateAndBufferSizeDetails (rate, block);
    computeDeadline (rate);
}

RackProxyInstance::~RackProxyInstance()
{
    connection->forgetSlotInstance (slot, this);
}

//==============================================================================
void RackProxyInstance::computeDeadline (double rate)
{
    if (rate <= 0.0)
        return;

    deadlinePerFrameNs.store ((std::int64_t) (connection->getAnswerDeadlineShare() * 1.0e9 / rate));
    fadeStep.store ((float) (1.0 / juce::jmax (1.0, rate * fadeMilliseconds / 1000.0)));
}

RackChannel::Transport RackProxyInstance::transportOfBlock() const noexcept
{
    // The host's play head (the engine's tempo), asked once per block as an in-process plug-in
    // would ask it; the rack process's plug-in is handed the same answer.
    RackChannel::Transport transport;
    auto* head = getPlayHead();

    if (head == nullptr)
        return transport;

    const auto position = head->getPosition();

    if (! position.hasValue())
        return transport;

    transport.hasPosition = true;
    transport.isPlaying = position->getIsPlaying();
    transport.bpm = position->getBpm().orFallback (120.0);
    transport.ppqPosition = position->getPpqPosition().orFallback (0.0);
    transport.timeInSamples = position->getTimeInSamples().orFallback (0);

    if (const auto signature = position->getTimeSignature())
    {
        transport.numerator = signature->numerator;
        transport.denominator = signature->denominator;
    }

    return transport;
}

void RackProxyInstance::beginBlock (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    entered = false;
    posted = false;

    // The gate first, then the health: a restart closes the gate before it touches the region
    // and opens it only once the process plays, so a block that got in sees a settled region.
    if (! connection->getGate().tryEnter())
        return;

    entered = true;

    if (! connection->mayPost())
    {
        connection->getGate().leave();
        entered = false;
        return;
    }
    posted = connection->getChannel().post (slot, buffer, midi, transportOfBlock()) == RackChannel::Outcome::done;

    if (! posted)
    {
        connection->getGate().leave();
        entered = false;
    }
}

void RackProxyInstance::finishBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    bool answered = false;
    const auto numChannels = buffer.getNumChannels();
    const auto numFrames = buffer.getNumSamples();

    if (posted)
    {
        auto& channel = connection->getChannel();
        const auto deadline = deadlinePerFrameNs.load (std::memory_order_relaxed) * numFrames;

        if (channel.waitForAnswerSincePost (slot, deadline) == RackChannel::Outcome::done)
        {
            // Copied while the gate is held: a restart may replace the region the moment it opens.
            for (int c = 0; c < numChannels; ++c)
                std::memcpy (buffer.getWritePointer (c), channel.channel (slot, c), sizeof (float) * (size_t) numFrames);

            answered = true;
        }
    }

    if (entered)
        connection->getGate().leave();

    entered = false;
    posted = false;

    if (answered)
    {
        fadeIn (buffer);
    }
    else
    {
        fadeToSilence (buffer);
        connection->countMissedBlock();
    }

    rememberLastOutput (buffer);
}

void RackProxyInstance::fadeIn (juce::AudioBuffer<float>& buffer) noexcept
{
    missing = false;

    if (inputGain >= 1.0f && heldGain <= 0.0f)
        return;

    // The process's output rises from nothing while what was held at the miss finishes falling,
    // so a miss shorter than the fade joins up with the output without a step.
    const auto step = fadeStep.load (std::memory_order_relaxed);
    const auto numFrames = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto startInput = inputGain, startHeld = heldGain;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        const auto held = c < RackChannel::maxChannels ? heldLevel[(size_t) c] : 0.0f;
        auto in = startInput, out = startHeld;

        for (int i = 0; i < numFrames; ++i)
        {
            in = juce::jmin (1.0f, in + step);
            out = juce::jmax (0.0f, out - step);
            samples[i] = samples[i] * in + held * out;
        }

        inputGain = in;
        heldGain = out;
    }
}

void RackProxyInstance::fadeToSilence (juce::AudioBuffer<float>& buffer) noexcept
{
    // The first missed block holds the last sample played and lets it fall to nothing; the
    // process's output comes back faded in (fadeIn).
    if (! missing)
    {
        heldLevel = lastOutput;
        heldGain = 1.0f;
        missing = true;
    }

    inputGain = 0.0f;
    const auto step = fadeStep.load (std::memory_order_relaxed);
    const auto numFrames = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto start = heldGain;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        const auto held = c < RackChannel::maxChannels ? heldLevel[(size_t) c] : 0.0f;
        auto gain = start;

        for (int i = 0; i < numFrames; ++i)
        {
            gain = juce::jmax (0.0f, gain - step);
            samples[i] = held * gain;
        }

        heldGain = gain;
    }
}

void RackProxyInstance::rememberLastOutput (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numFrames = buffer.getNumSamples();

    if (numFrames == 0)
        return;

    for (int c = 0; c < RackChannel::maxChannels; ++c)
        lastOutput[(size_t) c] = c < buffer.getNumChannels() ? buffer.getSample (c, numFrames - 1) : 0.0f;
}

void RackProxyInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    beginBlock (buffer, midi);
    finishBlock (buffer);
}

//==============================================================================
void RackProxyInstance::fillInPluginDescription (juce::PluginDescription& description) const
{
    description = pluginDescription;
}

const juce::String RackProxyInstance::getName() const
{
    return name.isNotEmpty() ? name : pluginDescription.name;
}

void RackProxyInstance::prepareToPlay (double rate, int block)
{
    preparedRate = rate;
    preparedBlockSize = block;
    computeDeadline (rate);

    if (! connection->mayCall())
        return;

    if (! succeeded (connection->call (request ("prepare", slot, { { "sampleRate", rate }, { "blockSize", block } }))))
        return;

    connection->warmUp (slot, block, getTotalNumInputChannels(), getTotalNumOutputChannels());
    askAfterChange();
}

void RackProxyInstance::reset()
{
    if (connection->mayCall())
        connection->call (request ("reset", slot));
}

double RackProxyInstance::getTailLengthSeconds() const
{
    return tailSeconds.load();
}

bool RackProxyInstance::hasSupportedShape (const BusesLayout& layout) const
{
    // The process lays out the plug-in's main buses only; the proxy has no others.
    if (layout.inputBuses.size() != getBusCount (true) || layout.outputBuses.size() != getBusCount (false))
        return false;

    for (const auto& buses : { layout.inputBuses, layout.outputBuses })
        for (const auto& set : buses)
            if (set.isDisabled() || set.size() > RackChannel::maxChannels)
                return false;

    return true;
}

bool RackProxyInstance::isBusesLayoutSupported (const BusesLayout& layout) const
{
    return hasSupportedShape (layout);
}

bool RackProxyInstance::canApplyBusesLayout (const BusesLayout& layout) const
{
    // The plug-in in the process decides; JUCE applies the layout here only when it agreed.
    if (! hasSupportedShape (layout) || ! connection->mayCall())
        return false;

    const auto inputs = layout.inputBuses.isEmpty() ? 0 : layout.inputBuses.getReference (0).size();
    const auto outputs = layout.outputBuses.isEmpty() ? 0 : layout.outputBuses.getReference (0).size();
    return succeeded (connection->call (request ("setBusLayout", slot, { { "inputs", inputs }, { "outputs", outputs } })));
}

//==============================================================================
int RackProxyInstance::getNumPrograms()
{
    return programNames.size();
}

int RackProxyInstance::getCurrentProgram()
{
    if (connection->mayCall())
    {
        const auto answer = connection->call (request ("getProgram", slot));

        if (succeeded (answer))
            currentProgram.store ((int) answer["program"]);
    }

    return currentProgram.load();
}

void RackProxyInstance::setCurrentProgram (int program)
{
    if (! juce::isPositiveAndBelow (program, programNames.size()))
        return;

    currentProgram.store (program);

    if (connection->mayCall() && succeeded (connection->call (request ("setProgram", slot, { { "program", program } }))))
        askAfterChange();
}

const juce::String RackProxyInstance::getProgramName (int program)
{
    return programNames[program];
}

void RackProxyInstance::getStateInformation (juce::MemoryBlock& destination)
{
    // A process that cannot answer gives the state it last gave (or was given), never a wait.
    if (connection->mayCall())
    {
        const auto answer = connection->call (request ("getState", slot));
        juce::MemoryBlock state;

        if (succeeded (answer) && state.fromBase64Encoding (answer["state"].toString()))
            lastState = std::move (state);
    }

    destination = lastState;
}

void RackProxyInstance::setStateInformation (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;

    lastState.replaceAll (data, (size_t) size);

    if (connection->mayCall()
        && succeeded (connection->call (request ("setState", slot, { { "state", lastState.toBase64Encoding() } }))))
        askAfterChange();
}

//==============================================================================
void RackProxyInstance::askAfterChange()
{
    // A state or a program moves parameters, the program, the tail and the latency in the
    // process: the cached values follow before anyone reads them here (the engine compares a
    // parameter snapshot with them right after loading a state).
    const auto description = connection->call (request ("describe", slot));

    if (succeeded (description))
    {
        refreshFrom (description);
        connection->settleQueuedParameters (slot);
    }
}

void RackProxyInstance::refreshFrom (const juce::var& description)
{
    if (const auto* values = description["parameters"].getArray())
    {
        const auto& parameters = getParameters();

        for (int i = 0; i < juce::jmin (values->size(), parameters.size()); ++i)
            // A value set here that the process has not had yet is newer than what it reports.
            if (auto* parameter = dynamic_cast<RackProxyParameter*> (parameters[i]); parameter != nullptr && ! parameter->isUnsent())
                parameter->refresh ((float) (double) values->getReference (i)["value"]);
    }

    if (description.hasProperty ("currentProgram"))
        currentProgram.store ((int) description["currentProgram"]);

    if (description.hasProperty ("tail"))
        tailSeconds.store ((double) description["tail"]);

    if (description.hasProperty ("latency"))
        setLatencySamples ((int) description["latency"]);
}

float RackProxyInstance::getCachedValue (int index) const noexcept
{
    if (auto* parameter = getParameters()[index])
        return parameter->getValue();

    return 0.0f;
}

void RackProxyInstance::sendParameter (int index, float value)
{
    connection->settleQueuedParameters (slot, index);

    if (connection->mayCall())
        connection->sendWithoutAnswer (request ("setParameter", slot, { { "index", index }, { "value", (double) value } }));
    else if (auto* parameter = dynamic_cast<RackProxyParameter*> (getParameters()[index]))
        parameter->markUnsent();
}

void RackProxyInstance::flushUnsentParameters()
{
    if (! connection->mayCall())
        return;

    for (auto* parameter : getParameters())
        if (auto* proxy = dynamic_cast<RackProxyParameter*> (parameter); proxy != nullptr && proxy->takeUnsent())
            sendParameter (proxy->getParameterIndex(), proxy->getValue());
}

juce::AudioProcessorEditor* RackProxyInstance::createEditor()
{
    // Posted, never waited for: an editor that hangs the rack process must not hang Brennic's
    // window. What comes of a request comes back as an event (handleEvent).
    return new RackEditorView (*this, slot, [this] (const juce::var& editorRequest)
    {
        if (! connection->mayCall())
            return false;

        connection->sendWithoutAnswer (editorRequest);
        return connection->mayCall();
    });
}

void RackProxyInstance::rackStopped()
{
    if (auto* view = dynamic_cast<RackEditorView*> (getActiveEditor()))
        view->rackStopped();
}

void RackProxyInstance::handleEvent (const juce::var& event)
{
    const auto kind = event["event"].toString();

    if (kind.startsWith ("editor"))
    {
        if (auto* view = dynamic_cast<RackEditorView*> (getActiveEditor()))
            view->handleEditorEvent (event);

        return;
    }

    if (kind == "parameter")
    {
        if (auto* parameter = dynamic_cast<RackProxyParameter*> (getParameters()[(int) event["index"]]))
            parameter->movedInProcess ((float) (double) event["value"]);

        return;
    }

    if (kind != "changed")
        return;

    if (event.hasProperty ("currentProgram"))
        currentProgram.store ((int) event["currentProgram"]);

    if ((bool) event["latency"])
        setLatencySamples ((int) event["latencySamples"]);

    // A new program usually brings a new tail (a longer delay); the engine reads the tail when
    // a slot stops sounding, so it is taken now rather than then. It comes with the event: asked
    // for here, it kept Brennic's message thread waiting up to the control line's time limit
    // whenever the rack process's message thread was busy (a plug-in making its editor).
    if ((bool) event["program"] && event.hasProperty ("tailSeconds"))
        tailSeconds.store ((double) event["tailSeconds"]);

    updateHostDisplay (ChangeDetails().withProgramChanged ((bool) event["program"])
                                      .withNonParameterStateChanged ((bool) event["state"])
                                      .withParameterInfoChanged ((bool) event["parameterInfo"]));
}
