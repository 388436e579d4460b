/*
 * A test plug-in that records everything a host does to it in a ProbeObservations object shared
 * with the test: call counts, threads, the play-head position and, while logging, each block's
 * size, MIDI bytes and channel-0 input. The constructor builds main buses from options.channels
 * and adds one ProbeParameter per configured name. prepareToPlay sizes and clears the echo ring
 * buffer that processBlock later reads and writes. processBlock may spin to fake CPU load, then
 * reads the play head, logs, applies the feedback echo and finally the output gain. State is saved
 * as text and restored states are only logged; loadVst3Plugin instead instantiates a real VST3
 * bundle.
 */
#include "ProbePlugin.h"

namespace brennic::test
{
    namespace
    {
        /** A parameter that may or may not expose an id (an empty id: none). */
        class ProbeParameter : public juce::HostedAudioProcessorParameter
        {
        public:
            ProbeParameter (juce::String parameterName, juce::String parameterId)
                : name (std::move (parameterName)), id (std::move (parameterId)) {}

            juce::String getParameterID() const override { return id; }
            // The value is atomic so the host's message thread and the audio thread can read and
            // write it without a lock.
            float getValue() const override { return value.load(); }
            void setValue (float newValue) override { value.store (newValue); }
            // Matches the value the atomic starts at, so a fresh parameter sits at its default.
            float getDefaultValue() const override { return 0.5f; }
            juce::String getName (int maximumLength) const override { return name.substring (0, maximumLength); }
            juce::String getLabel() const override { return {}; }
            // The text is parsed as a plain float with no range mapping, so "0.25" gives 0.25.
            float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }

        private:
            juce::String name, id;
            std::atomic<float> value { 0.5f };
        };

        // Two channels map to stereo, and any other count maps to that many discrete channels, so
        // 1 gives discreteChannels (1) rather than mono; isBusesLayoutSupported compares against
        // this same function, so only that exact set is accepted.
        juce::AudioChannelSet probeLayout (int channels)
        {
            return channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::discreteChannels (channels);
        }
    }

    // A null observations pointer gets a private object, which the test can still reach through
    // getObservations.
    ProbePlugin::ProbePlugin (Options probeOptions, std::shared_ptr<ProbeObservations> observations)
        : InProcessPlugin (BusesProperties()
                                         .withInput ("Input", probeLayout (probeOptions.channels), true)
                                         .withOutput ("Output", probeLayout (probeOptions.channels), true)),
          options (std::move (probeOptions)),
          seen (observations != nullptr ? std::move (observations) : std::make_shared<ProbeObservations>())
    {
        // Iterates over the names; juce::StringArray's operator[] returns an empty string past its
        // end, so a name with no matching id becomes a parameter without an id.
        for (int i = 0; i < options.parameterNames.size(); ++i)
            addHostedParameter (std::make_unique<ProbeParameter> (options.parameterNames[i], options.parameterIds[i]));
    }

    ProbePlugin::~ProbePlugin()
    {
        // The thread id is written before the atomic flag is set, so a test that sees destroyed ==
        // true also sees destroyedOn.
        seen->destroyedOn = std::this_thread::get_id();
        seen->destroyed.store (true);
    }

    void ProbePlugin::addParameterNamed (const juce::String& name, const juce::String& id)
    {
        addHostedParameter (std::make_unique<ProbeParameter> (name, id));
    }

    void ProbePlugin::fillInPluginDescription (juce::PluginDescription& description) const
    {
        description.name = options.name;
        description.pluginFormatName = "Probe";
        description.fileOrIdentifier = "probe:" + options.name;
        // Always reports two channels, whatever options.channels says.
        description.numInputChannels = 2;
        description.numOutputChannels = 2;
    }

    bool ProbePlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
    {
        return layouts.getMainOutputChannelSet() == probeLayout (options.channels)
               && layouts.getMainInputChannelSet() == probeLayout (options.channels);
    }

    void ProbePlugin::prepareToPlay (double newSampleRate, int newBlockSize)
    {
        seen->prepareCalls.fetch_add (1);
        seen->preparedRate.store (newSampleRate);
        seen->preparedBlockSize.store (newBlockSize);
        // The buffer always has two channels and at least one sample, so a pass-through (delay 0)
        // still gets a valid buffer; clearing it makes each prepare start with a silent tail.
        echo.setSize (2, juce::jmax (1, options.echoDelaySamples));
        echo.clear();
        echoPosition = 0;
    }

    void ProbePlugin::releaseResources()
    {
        // The thread id is written before the counter is bumped, so a test that sees the new count
        // also sees releasedOn.
        seen->releasedOn = std::this_thread::get_id();
        seen->releaseCalls.fetch_add (1);
    }

    void ProbePlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        // fetch_add returns the old value, so block is a zero-based index and start counts the
        // samples before this block; after blocks of 512 and 256, the third call gets block 2 and
        // start 768.
        const auto block = seen->processCalls.fetch_add (1);
        const auto start = seen->samplesProcessed.fetch_add (buffer.getNumSamples());
        const auto numSamples = buffer.getNumSamples();

        // The spin length is busyFraction × block duration; with 0.5, 480 samples and 48 kHz that
        // is 5 ms. The check skips the busy wait before a sample rate is known.
        if (options.busyFraction > 0.0 && getSampleRate() > 0.0)
        {
            // Busy, not asleep: a heavy plug-in computes for its time.
            const auto busySeconds = options.busyFraction * numSamples / getSampleRate();
            const auto until = juce::Time::getHighResolutionTicks() + juce::Time::secondsToHighResolutionTicks (busySeconds);

            while (juce::Time::getHighResolutionTicks() < until)
            {
            }
        }

        // Asked on every block, as a tempo-synced plug-in does (and so under the real-time probe).
        if (auto* head = getPlayHead())
        {
            // Fields the host leaves out fall back to 0 bpm, -1 beats, -1 samples and a numerator
            // of 0.
            if (const auto position = head->getPosition())
            {
                seen->tempoBpm.store (position->getBpm().orFallback (0.0));
                seen->beatPosition.store (position->getPpqPosition().orFallback (-1.0));
                seen->timeInSamples.store (position->getTimeInSamples().orFallback (-1));
                seen->playing.store (position->getIsPlaying());
                seen->timeSignatureNumerator.store (position->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature { 0, 0 }).numerator);
            }
        }

        // Pushing to the vectors may allocate, which is why real-time tests turn logging off.
        if (seen->logging)
        {
            seen->blockSizes.push_back (numSamples);

            // Each event is stamped with its block's index and start, not with its own sample
            // offset inside the block.
            for (const auto metadata : midi)
                seen->midi.push_back ({ block, start, std::vector<juce::uint8> (metadata.data, metadata.data + metadata.numBytes) });

            const auto* in = buffer.getReadPointer (0);
            seen->input.insert (seen->input.end(), in, in + numSamples);
        }

        // Before prepareToPlay, echo holds no samples, so this guard skips the echo rather than
        // indexing an empty buffer.
        if (options.echoDelaySamples > 0 && echo.getNumSamples() >= options.echoDelaySamples)
        {
            // A feedback comb: the delay line stores the output itself, so with a 100-sample delay
            // and feedback 0.5, an impulse comes out as 1, 0.5 at 100 and 0.25 at 200.
            const auto length = options.echoDelaySamples;

            for (int i = 0; i < numSamples; ++i)
            {
                // Only the first two channels are echoed, matching the two-channel delay line.
                for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
                {
                    const auto x = buffer.getSample (ch, i);
                    const auto delayed = echo.getSample (ch, echoPosition);
                    echo.setSample (ch, echoPosition, x + options.echoFeedback * delayed);
                    buffer.setSample (ch, i, x + options.echoFeedback * delayed);
                }

                // The position advances once per sample frame and is shared by both channels.
                echoPosition = (echoPosition + 1) % length;
            }
        }

        // Gain is applied after the echo, so it scales both the dry signal and the tail.
        if (options.outputGain != 1.0f)
            buffer.applyGain (options.outputGain);
    }

    void ProbePlugin::getStateInformation (juce::MemoryBlock& destination)
    {
        // With emptyState set, destination is left as the host passed it.
        if (options.emptyState)
            return;

        // For a plug-in named Probe with parameter values 0.5 and 0.25 the text is
        // "probe:Probe:0.5:0.25".
        juce::String text = "probe:" + options.name;

        for (auto* parameter : getParameters())
            text << ":" << juce::String (parameter->getValue());

        // Appends the UTF-8 bytes without a terminating null.
        destination.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    void ProbePlugin::setStateInformation (const void* data, int size)
    {
        // Only records the text; it does not apply any value back to the parameters.
        seen->restoredStates.push_back (juce::String::fromUTF8 (static_cast<const char*> (data), size));
    }

    std::unique_ptr<juce::AudioPluginInstance> loadVst3Plugin (const juce::File& bundle, juce::String& error)
    {
        juce::VST3PluginFormat format;
        juce::KnownPluginList list;
        juce::OwnedArray<juce::PluginDescription> found;
        // Scans just this one file, and found receives the descriptions it yields.
        list.scanAndAddFile (bundle.getFullPathName(), true, found, format);

        if (found.isEmpty())
        {
            error = "no plug-in found in " + bundle.getFullPathName();
            return {};
        }

        // Only the first description is instantiated, at 48 kHz with 512-sample blocks.
        return format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    }
}
