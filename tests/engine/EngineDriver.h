#pragma once

#include "engine/KestrinAudioProcessor.h"
#include "ProbePlugin.h"

#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace brennic::test
{
    /** Plays the role of the audio device: feeds the engine blocks of a chosen size (fixed or
        random) with a generated input and keeps what comes out. */
    class EngineDriver
    {
    public:
        using Signal = std::function<float (juce::int64 sample)>;

        EngineDriver (KestrinAudioProcessor& engineToDrive, double sampleRate, int blockSize,
                      unsigned randomSeed = 0)
            : engine (engineToDrive), rate (sampleRate), maxBlock (blockSize), random (randomSeed), randomBlocks (randomSeed != 0)
        {
            engine.prepareToPlay (rate, maxBlock);
            buffer.setSize (2, maxBlock);
        }

        /** Processes about numSamples samples (whole blocks); returns how many were processed. */
        int run (int numSamples)
        {
            int done = 0;

            while (done < numSamples)
                done += runBlock();

            return done;
        }

        /** Processes one block; its length is the fixed block size or a random one up to it. */
        int runBlock()
        {
            const int n = randomBlocks ? std::uniform_int_distribution<int> (1, maxBlock) (random) : maxBlock;
            return runBlockOf (n);
        }

        int runBlockOf (int n)
        {
            if (buffer.getNumSamples() < n)
                buffer.setSize (2, n);

            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);

            for (int i = 0; i < n; ++i)
            {
                view.setSample (0, i, left != nullptr ? left (position + i) : 0.0f);
                view.setSample (1, i, right != nullptr ? right (position + i) : 0.0f);
            }

            juce::MidiBuffer midi;
            engine.processBlock (view, midi);

            for (int i = 0; i < n; ++i)
            {
                outLeft.push_back (view.getSample (0, i));
                outRight.push_back (view.getSample (1, i));
            }

            blockEnds.push_back (position + n);
            position += n;
            return n;
        }

        /** Runs blocks until condition holds or limitSamples pass; true if it held. */
        bool runUntil (const std::function<bool()>& condition, int limitSamples)
        {
            const auto end = position + limitSamples;

            while (position < end)
            {
                if (condition())
                    return true;

                runBlock();
            }

            return condition();
        }

        KestrinAudioProcessor& engine;
        const double rate;
        const int maxBlock;
        std::mt19937 random;
        const bool randomBlocks;
        Signal left, right;
        juce::int64 position = 0;
        std::vector<float> outLeft, outRight;
        std::vector<juce::int64> blockEnds;   // sample position at the end of every block

    private:
        juce::AudioBuffer<float> buffer;
    };

    /** A probe loaded into a slot; returns what it will see. */
    inline std::shared_ptr<ProbeObservations> loadProbe (KestrinAudioProcessor& engine, int rack, int slot,
                                                          ProbePlugin::Options options = {})
    {
        auto probe = std::make_unique<ProbePlugin> (std::move (options));
        auto seen = probe->getObservations();
        engine.setPlugin (rack, slot, std::move (probe), nullptr, {}, "probe", nullptr);
        return seen;
    }

    inline int samplesFor (double rate, double milliseconds)
    {
        return juce::jmax (1, (int) std::nearbyint (rate * milliseconds / 1000.0));
    }
}
