#pragma once

#include "rackhost/RackConnection.h"
#include "support/TestPlugins.h"
#include "RackHostSession.h"

#include <atomic>
#include <cmath>

namespace brennic::test
{
    /** A clock the test moves by hand, for the hang limit. */
    struct ManualClock
    {
        std::atomic<juce::int64> now { 0 };

        std::function<juce::int64()> function()   { return [this] { return now.load(); }; }
    };

    /** A connection to a real rack process holding a fixture bundle. */
    inline std::shared_ptr<RackConnection> connectRack (const juce::String& bundle, double sampleRate, int blockSize,
                                                        RackConnection::Options options, juce::String& error)
    {
        const auto found = describeVst3 (fixtureBundle (bundle));

        if (found.isEmpty())
        {
            error = "no plug-in in " + bundle;
            return {};
        }

        options.executable = rackHostExecutable();
        auto connection = RackConnection::create (std::move (options));

        if (! connection->start (*found[0], sampleRate, blockSize, error))
            return {};

        return connection;
    }

    /** A slot's proxy laid out and prepared as the engine does it (stereo in and out). */
    inline std::unique_ptr<juce::AudioPluginInstance> preparedProxy (RackConnection& connection, int slot, double sampleRate, int blockSize)
    {
        auto proxy = connection.createSlotInstance (slot);

        if (proxy == nullptr)
            return {};

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        proxy->setBusesLayout (stereo);
        proxy->setRateAndBufferSizeDetails (sampleRate, blockSize);
        proxy->prepareToPlay (sampleRate, blockSize);
        return proxy;
    }

    /** A sine on both channels that goes on from block to block. */
    struct SineSource
    {
        double frequency = 440.0, sampleRate = 48000.0;
        float level = 0.5f;
        double phase = 0.0;

        void fill (juce::AudioBuffer<float>& buffer)
        {
            const auto step = juce::MathConstants<double>::twoPi * frequency / sampleRate;

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto value = level * (float) std::sin (phase);
                phase += step;

                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.setSample (c, i, value);
            }
        }
    };

    /** The largest difference between neighbouring samples of one channel of a recording. */
    inline float largestStep (const std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX)
    {
        float largest = 0.0f;

        for (size_t i = juce::jmax ((size_t) 1, from); i < juce::jmin (to, samples.size()); ++i)
            largest = juce::jmax (largest, std::abs (samples[i] - samples[i - 1]));

        return largest;
    }
}
