#pragma once

#include "base/DeferredBlockProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <semaphore.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace brennic::test
{
    /** What several ThreadedPlugins report together: the order in which the engine began and
        finished their blocks, and how many of their threads worked at the same moment. */
    struct DeferredBlockLog
    {
        struct Event
        {
            int plugin = 0;
            bool finished = false;   // false: begun
        };

        explicit DeferredBlockLog (int capacity = 1 << 16) : events ((size_t) capacity) {}

        /** The thread that begins and finishes blocks (no allocation: the room is reserved).
            Events past the capacity are counted but not kept. */
        void record (int plugin, bool finished) noexcept
        {
            const auto index = count.fetch_add (1);

            if (index < (int) events.size())
                events[(size_t) index] = { plugin, finished };
        }

        /** Read while no block runs. */
        std::vector<Event> recorded() const
        {
            return { events.begin(), events.begin() + juce::jmin (count.load(), (int) events.size()) };
        }

        void clear() noexcept   { count.store (0); }

        std::vector<Event> events;
        std::atomic<int> count { 0 };
        std::atomic<int> working { 0 }, mostWorking { 0 };
    };

    /** A plug-in whose processing happens on a thread of its own, the way a plug-in in a rack
        process works in another process: beginBlock copies the block in and wakes the thread,
        finishBlock waits for it (up to a deadline) and copies its output back. It wraps any
        in-process plug-in, whose main buses it takes as its own, so the same plug-in can be
        heard run in place and run this way.

        A block the thread has not finished by the deadline is silence and counted; the next
        block begun while the thread is still busy is silence as well. The inner plug-in is not
        given the engine's play head: the position belongs to the audio thread, and this thread
        would read it after the block was collected when it runs late. */
    class ThreadedPlugin : public juce::AudioPluginInstance,
                           public DeferredBlockProcessor
    {
    public:
        struct Options
        {
            int id = 0;                              // the plug-in's number in the log
            std::shared_ptr<DeferredBlockLog> log;   // none: nothing is recorded
            int deadlineMs = 2000;                   // generous: a loaded machine must not miss
        };

        ThreadedPlugin (std::unique_ptr<juce::AudioPluginInstance> innerPlugin, Options options);
        ~ThreadedPlugin() override;

        /** Any thread: blocks that were silence because the thread was late. */
        int getMissedBlocks() const noexcept   { return missed.load(); }

        // DeferredBlockProcessor (the audio thread)
        void beginBlock (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept override;
        void finishBlock (juce::AudioBuffer<float>& buffer) noexcept override;

        // juce::AudioPluginInstance
        const juce::String getName() const override   { return inner->getName(); }
        void fillInPluginDescription (juce::PluginDescription& description) const override;
        void prepareToPlay (double rate, int samples) override;
        void releaseResources() override;
        void reset() override;
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
        using juce::AudioPluginInstance::processBlock;
        bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
        double getTailLengthSeconds() const override  { return inner->getTailLengthSeconds(); }
        bool acceptsMidi() const override             { return inner->acceptsMidi(); }
        bool producesMidi() const override            { return inner->producesMidi(); }
        juce::AudioProcessorEditor* createEditor() override   { return nullptr; }
        bool hasEditor() const override               { return false; }
        int getNumPrograms() override                 { return inner->getNumPrograms(); }
        int getCurrentProgram() override              { return inner->getCurrentProgram(); }
        void setCurrentProgram (int index) override   { inner->setCurrentProgram (index); }
        const juce::String getProgramName (int index) override   { return inner->getProgramName (index); }
        void changeProgramName (int index, const juce::String& name) override   { inner->changeProgramName (index, name); }
        void getStateInformation (juce::MemoryBlock& block) override   { inner->getStateInformation (block); }
        void setStateInformation (const void* data, int size) override { inner->setStateInformation (data, size); }

    private:
        static BusesProperties busesOf (juce::AudioPluginInstance& plugin);
        void work();
        /** Message thread: until the thread has finished whatever it was given. */
        void waitUntilIdle() const;

        std::unique_ptr<juce::AudioPluginInstance> inner;
        Options options;
        const juce::AudioChannelSet inputSet, outputSet;

        // Handed between the audio thread and the worker by the counters and semaphores.
        juce::AudioBuffer<float> workBuffer, workView;
        juce::MidiBuffer workMidi;
        std::atomic<std::uint64_t> requested { 0 }, completed { 0 };
        sem_t requestSignal, doneSignal;
        std::atomic<bool> stopping { false };

        // Audio thread.
        bool skipped = false;
        std::atomic<int> missed { 0 };

        std::thread worker;
    };
}
