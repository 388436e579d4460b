// brennic_engine_benchmark [fixture-folder]
//
// What the engine itself costs per audio block, next to the alternative it replaces: the same
// routing (three racks of two slots, each slot with its crossfade gain, the two summed per rack,
// each rack with its output gain, the racks summed) built from JUCE's AudioProcessorGraph. Six
// instances of the BrennicFixturePass VST3 plug-in are loaded into each, and six more are called
// bare, so the plug-ins' own cost can be taken out:
//
//   engine overhead = engine time - bare plug-in time
//   graph overhead  = graph time  - bare plug-in time
//
// The engine runs with every slot audible (muting off, each rack halfway through its A/B
// crossfade) so it calls all six plug-ins, as the graph does. The stage case (one rack, one
// slot playing) is shown as well. The variants take turns in many short rounds and each is
// credited with its fastest round: on a shared machine the slower rounds measure the other
// programs, not this one.

#include "engine/KestrinAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
    std::unique_ptr<juce::AudioPluginInstance> loadPass (const juce::File& bundle)
    {
        juce::VST3PluginFormat format;
        juce::KnownPluginList list;
        juce::OwnedArray<juce::PluginDescription> found;
        list.scanAndAddFile (bundle.getFullPathName(), true, found, format);
        juce::String error;
        return found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    }

    /** A gain stage for the graph, as cheap as it can be. */
    class GainProcessor : public juce::AudioProcessor
    {
    public:
        explicit GainProcessor (float gainToApply)
            : juce::AudioProcessor (BusesProperties()
                                        .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                        .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
              gain (gainToApply) {}

        const juce::String getName() const override { return "Gain"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (gain); }
        using juce::AudioProcessor::processBlock;
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

    private:
        float gain;
    };

    void prepareInstance (juce::AudioProcessor& p, double rate, int block)
    {
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        p.setBusesLayout (stereo);
        p.setRateAndBufferSizeDetails (rate, block);
        p.prepareToPlay (rate, block);
    }

    std::unique_ptr<juce::AudioProcessorGraph> buildGraph (const juce::File& bundle, double rate, int block)
    {
        using Graph = juce::AudioProcessorGraph;
        auto graph = std::make_unique<Graph>();
        graph->setPlayConfigDetails (2, 2, rate, block);

        const auto input = graph->addNode (std::make_unique<Graph::AudioGraphIOProcessor> (Graph::AudioGraphIOProcessor::audioInputNode));
        const auto output = graph->addNode (std::make_unique<Graph::AudioGraphIOProcessor> (Graph::AudioGraphIOProcessor::audioOutputNode));

        const auto connect = [&] (Graph::NodeID from, Graph::NodeID to)
        {
            for (int ch = 0; ch < 2; ++ch)
                graph->addConnection ({ { from, ch }, { to, ch } });
        };

        for (int rack = 0; rack < 3; ++rack)
        {
            auto rackGain = graph->addNode (std::make_unique<GainProcessor> (0.9f));

            for (int slot = 0; slot < 2; ++slot)
            {
                auto plugin = loadPass (bundle);

                if (plugin == nullptr)
                    return nullptr;

                prepareInstance (*plugin, rate, block);
                const auto pluginNode = graph->addNode (std::move (plugin));
                const auto slotGain = graph->addNode (std::make_unique<GainProcessor> (0.7071f));
                connect (input->nodeID, pluginNode->nodeID);
                connect (pluginNode->nodeID, slotGain->nodeID);
                connect (slotGain->nodeID, rackGain->nodeID);
            }

            connect (rackGain->nodeID, output->nodeID);
        }

        graph->prepareToPlay (rate, block);
        return graph;
    }

    double fastest (const std::vector<double>& values)
    {
        return *std::min_element (values.begin(), values.end());
    }

    /** Seconds per block of run, measured over `blocks` blocks. */
    double timePerBlock (const std::function<void()>& run, int blocks)
    {
        const auto start = std::chrono::steady_clock::now();

        for (int i = 0; i < blocks; ++i)
            run();

        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / blocks;
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File fixtures (argc > 1 ? juce::String (argv[1]) : juce::String (BRENNIC_FIXTURE_DIR));
    const auto bundle = fixtures.getChildFile ("BrennicFixturePass.vst3");

    if (! bundle.exists())
    {
        std::fprintf (stderr, "BrennicFixturePass.vst3 not found in %s (build the fixtures first)\n", fixtures.getFullPathName().toRawUTF8());
        return 1;
    }

    constexpr double rate = 48000.0;
    std::printf ("Brennic engine benchmark: 6 x BrennicFixturePass, %.0f Hz, fastest of 300 alternating rounds\n\n", rate);
    bool withinGoals = true;

    for (const int block : { 64, 256 })
    {
        // The engine with all six slots audible: muting off, every rack halfway through A/B.
        KestrinAudioProcessor engine;
        engine.prepareToPlay (rate, block);

        for (int i = 0; i < 6; ++i)
            engine.setPlugin (i / 2, i % 2, loadPass (bundle), nullptr, {}, bundle.getFullPathName(), nullptr);

        engine.setMuteInactiveRacks (false);

        for (int r = 0; r < 3; ++r)
            engine.setCrossfadePosition (r, 0.5f, 1);

        // The stage case: default settings, rack 0 slot A playing, the rest idle.
        KestrinAudioProcessor stage;
        stage.prepareToPlay (rate, block);

        for (int i = 0; i < 6; ++i)
            stage.setPlugin (i / 2, i % 2, loadPass (bundle), nullptr, {}, bundle.getFullPathName(), nullptr);

        auto graph = buildGraph (bundle, rate, block);

        std::vector<std::unique_ptr<juce::AudioPluginInstance>> bare;

        for (int i = 0; i < 6; ++i)
        {
            bare.push_back (loadPass (bundle));
            prepareInstance (*bare.back(), rate, block);
        }

        if (graph == nullptr || bare.back() == nullptr)
        {
            std::fprintf (stderr, "could not load the plug-ins\n");
            return 1;
        }

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        float phase = 0.0f;

        const auto fill = [&]
        {
            for (int i = 0; i < block; ++i)
            {
                const auto x = 0.25f * std::sin (phase);
                phase += 0.0575f;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
        };

        const std::function<void()> runBare = [&]
        {
            fill();

            // In place, without copying the input for each: whatever the engine spends on
            // routing counts as its overhead.
            for (auto& p : bare)
                p->processBlock (buffer, midi);
        };
        const std::function<void()> runEngine = [&] { fill(); engine.processBlock (buffer, midi); };
        const std::function<void()> runStage = [&] { fill(); stage.processBlock (buffer, midi); };
        const std::function<void()> runGraph = [&] { fill(); graph->processBlock (buffer, midi); };
        const std::function<void()> runFill = [&] { fill(); };

        const int blocksPerRound = block == 64 ? 400 : 100;
        std::vector<double> tBare, tEngine, tStage, tGraph, tFill;

        for (auto* f : { &runBare, &runEngine, &runStage, &runGraph })
            timePerBlock (*f, blocksPerRound);   // warm-up

        for (int round = 0; round < 300; ++round)
        {
            tFill.push_back (timePerBlock (runFill, blocksPerRound));
            tBare.push_back (timePerBlock (runBare, blocksPerRound));
            tEngine.push_back (timePerBlock (runEngine, blocksPerRound));
            tGraph.push_back (timePerBlock (runGraph, blocksPerRound));
            tStage.push_back (timePerBlock (runStage, blocksPerRound));
        }

        const auto fillTime = fastest (tFill);
        const auto bareTime = fastest (tBare) - fillTime;
        const auto engineTime = fastest (tEngine) - fillTime;
        const auto graphTime = fastest (tGraph) - fillTime;
        const auto stageTime = fastest (tStage) - fillTime;
        const auto engineOverhead = engineTime - bareTime;
        const auto graphOverhead = graphTime - bareTime;
        const auto period = block / rate;
        const auto ratio = engineOverhead / graphOverhead;
        const auto share = engineOverhead / period;

        std::printf ("%d-sample block (period %.3f ms)\n", block, period * 1000.0);
        std::printf ("  bare plug-in calls        %8.2f us\n", bareTime * 1e6);
        std::printf ("  engine, all slots audible %8.2f us   overhead %7.2f us\n", engineTime * 1e6, engineOverhead * 1e6);
        std::printf ("  AudioProcessorGraph       %8.2f us   overhead %7.2f us\n", graphTime * 1e6, graphOverhead * 1e6);
        std::printf ("  engine, stage case        %8.2f us   (one slot playing, idle plug-ins not called)\n", stageTime * 1e6);
        std::printf ("  engine overhead / graph overhead  %.2f   (goal at most 0.5)\n", ratio);
        std::printf ("  engine overhead / block period    %.3f %% (goal under 1 %%)\n\n", share * 100.0);

        withinGoals = withinGoals && ratio <= 0.5 && share < 0.01;
    }

    std::printf ("%s\n", withinGoals ? "within goals" : "OUTSIDE GOALS");
    return withinGoals ? 0 : 2;
}
