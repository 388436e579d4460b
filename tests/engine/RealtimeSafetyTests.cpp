// The audio thread under load: processBlock runs in a loop on its own thread while the message
// thread exchanges, captures and edits plug-ins (some of which work on a thread of their own, as
// a plug-in in a rack process does, and are handed their blocks first and collected after) and
// connects the audio channel, and other
// threads queue presets and controllers, switch slots and change settings and the tempo (every
// plug-in asks the engine's play head for the position on each block). The audio thread
// must never allocate, free, lock or wait (RealtimeProbe counts it), and the same test under
// ThreadSanitizer (scripts/tsan-engine.sh) must find no data race.

#include "EngineDriver.h"
#include "RealtimeProbe.h"
#include "ThreadedPlugin.h"
#include "engine/AudioBridgeReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <thread>

using namespace brennic::test;

namespace
{
    /** Writes a playing version 2 audio channel file, as the companion application would. */
    juce::File writeChannelFile (const juce::File& file, juce::uint32 capacity)
    {
        juce::MemoryBlock bytes (128 + (size_t) capacity * 8, true);
        auto* data = static_cast<juce::uint8*> (bytes.getData());
        std::memcpy (data, "VNAB", 4);
        const juce::uint32 words[] { 2, 128, 48000, 2, capacity, 0, AudioBridgeReader::flagActive | AudioBridgeReader::flagPlaying };

        // Little-endian fields, written byte by byte.
        const auto put = [data] (size_t offset, juce::uint64 value, size_t count)
        {
            for (size_t b = 0; b < count; ++b)
                data[offset + b] = (juce::uint8) ((value >> (8 * b)) & 0xff);
        };

        for (size_t i = 0; i < 7; ++i)
            put (4 + i * 4, words[i], 4);

        put (32, capacity / 2, 8);   // write position: half a ring of frames is there

        // Now and then a frame that is not a number, so the reader's gap path runs too.
        for (juce::uint32 k = 0; k < capacity; ++k)
        {
            const float sample = k % 97 == 50 ? std::numeric_limits<float>::quiet_NaN() : 0.1f;
            const float frame[2] { sample, -sample };
            std::memcpy (data + 128 + (size_t) k * 8, frame, 8);
        }

        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    /** A real plug-in behind a fence: what it (and JUCE's hosting layer inside it) does on the
        audio thread is counted apart from the engine's own behaviour. */
    class FencedPlugin : public juce::AudioPluginInstance
    {
    public:
        explicit FencedPlugin (std::unique_ptr<juce::AudioPluginInstance> plugin)
            : juce::AudioPluginInstance (BusesProperties()
                                             .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
              inner (std::move (plugin)) {}

        const juce::String getName() const override { return inner->getName(); }
        void fillInPluginDescription (juce::PluginDescription& d) const override { inner->fillInPluginDescription (d); }

        void prepareToPlay (double rate, int samples) override
        {
            inner->enableAllBuses();
            inner->setRateAndBufferSizeDetails (rate, samples);
            inner->prepareToPlay (rate, samples);
        }

        void releaseResources() override { inner->releaseResources(); }
        void setPlayHead (juce::AudioPlayHead* head) override { juce::AudioPluginInstance::setPlayHead (head); inner->setPlayHead (head); }

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            const realtime_probe::ForeignCode fence;
            inner->processBlock (buffer, midi);
        }

        using juce::AudioPluginInstance::processBlock;
        double getTailLengthSeconds() const override { return inner->getTailLengthSeconds(); }
        bool acceptsMidi() const override { return inner->acceptsMidi(); }
        bool producesMidi() const override { return inner->producesMidi(); }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return inner->getNumPrograms(); }
        int getCurrentProgram() override { return inner->getCurrentProgram(); }
        void setCurrentProgram (int index) override { inner->setCurrentProgram (index); }
        const juce::String getProgramName (int index) override { return inner->getProgramName (index); }
        void changeProgramName (int index, const juce::String& name) override { inner->changeProgramName (index, name); }
        void getStateInformation (juce::MemoryBlock& block) override { inner->getStateInformation (block); }
        void setStateInformation (const void* data, int size) override { inner->setStateInformation (data, size); }

    private:
        std::unique_ptr<juce::AudioPluginInstance> inner;
    };

    std::unique_ptr<juce::AudioPluginInstance> fencedPass (const juce::File& bundle)
    {
        juce::String error;
        auto plugin = loadVst3Plugin (bundle, error);
        return plugin != nullptr ? std::make_unique<FencedPlugin> (std::move (plugin)) : nullptr;
    }

    /** A plug-in working on a thread of its own: what it does on the audio thread to hand its
        block over and to wait for it (up to its deadline) is its own, counted apart like any
        plug-in's. */
    class FencedThreadedPlugin : public ThreadedPlugin
    {
    public:
        using ThreadedPlugin::ThreadedPlugin;

        void beginBlock (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept override
        {
            const realtime_probe::ForeignCode fence;
            ThreadedPlugin::beginBlock (buffer, midi);
        }

        void finishBlock (juce::AudioBuffer<float>& buffer) noexcept override
        {
            const realtime_probe::ForeignCode fence;
            ThreadedPlugin::finishBlock (buffer);
        }
    };

    std::unique_ptr<juce::AudioPluginInstance> quietProbe (int echoSamples, int channels = 2);

    /** Counts the blocks the engine handed to threaded plug-ins (the events themselves are not
        kept). */
    const auto deferredBlocks = std::make_shared<DeferredBlockLog> (1);

    std::unique_ptr<juce::AudioPluginInstance> threadedQuietProbe (int echoSamples, int channels = 2)
    {
        return std::make_unique<FencedThreadedPlugin> (quietProbe (echoSamples, channels), ThreadedPlugin::Options { 0, deferredBlocks });
    }

    std::unique_ptr<juce::AudioPluginInstance> quietProbe (int echoSamples, int channels)
    {
        ProbePlugin::Options options;
        options.channels = channels;
        options.echoDelaySamples = echoSamples;
        options.echoFeedback = 0.6f;
        options.parameterNames = { "Gain", "Mix" };
        options.parameterIds = { "gain", "" };
        auto probe = std::make_unique<ProbePlugin> (options);
        probe->getObservations()->logging = false;   // logging allocates; a real plug-in would not
        return probe;
    }
}

TEST (RealtimeSafety, ProcessBlockNeverAllocatesLocksOrWaitsWhileEveryOtherThreadHammersTheEngine)
{
    realtime_probe::initialise();

    KestrinAudioProcessor engine;
    constexpr int blockSize = 256;
    engine.prepareToPlay (48000.0, blockSize);

    juce::String error;
    const auto passBundle = fixtureBundle ("BrennicFixturePass");

    for (int i = 0; i < 6; ++i)
    {
        if (i % 2 == 0)
        {
            auto pass = fencedPass (passBundle);
            ASSERT_NE (pass, nullptr);
            engine.setPlugin (i / 2, i % 2, std::move (pass), nullptr, {}, passBundle.getFullPathName(), nullptr);
        }
        else
        {
            engine.setPlugin (i / 2, i % 2, threadedQuietProbe (100 + i), nullptr, {}, "probe", nullptr);
        }
    }

    deferredBlocks->clear();
    const juce::TemporaryFile channel;
    writeChannelFile (channel.getFile(), 1 << 16);

    // The tuner listens throughout; the message thread below is its reader.
    engine.getTunerTap().setListening (true);
    std::vector<float> tunerInput ((size_t) TunerTap::capacity);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, hammered { 0 };
    std::atomic<float> peak { 0.0f };

    // The audio thread: armed only around processBlock, like a device callback.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize * 2);
        juce::MidiBuffer midi;
        midi.ensureSize (64);
        float phase = 0.0f;
        long done = 0;

        while (! stop.load())
        {
            // Host blocks of varying length, some longer than the prepared size.
            const int n = (int) (done % 3 == 2 ? blockSize * 2 : blockSize - (done % 7) * 16);

            for (int i = 0; i < n; ++i)
            {
                const auto x = 0.3f * std::sin (phase);
                phase += 0.05f;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }

            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);

            realtime_probe::arm (true);
            engine.processBlock (view, midi);
            realtime_probe::arm (false);

            peak.store (juce::jmax (peak.load(), view.getMagnitude (0, 0, n)));
            blocks.fetch_add (1);
            ++done;
        }
    });

    // Settings, switches and queues from two other threads (the MIDI input, the bridge).
    std::vector<std::thread> others;

    for (int t = 0; t < 2; ++t)
        others.emplace_back ([&, t]
        {
            std::mt19937 random ((unsigned) t + 1);
            auto pick = [&] (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); };

            while (! stop.load())
            {
                const int rack = pick (3), slot = pick (2);

                switch (pick (11))
                {
                    // Rare enough that sound comes out between them.
                    case 8: if (pick (2000) == 0) engine.panic(); break;
                    case 9: engine.setRacksMuted (pick (3) == 0); break;
                    case 0: engine.queuePreset (rack, slot, 1 + pick (128), { { pick (128), pick (128) } }, pick (2) == 0); break;
                    case 1: engine.queueControlChange (rack, slot, pick (128), pick (128)); break;
                    case 2: engine.switchToSlot (rack, slot, pick (30)); break;
                    case 3: engine.setPreserveTails (pick (4) != 0); break;
                    case 4: engine.setMuteInactiveRacks (pick (4) != 0); break;
                    case 5: engine.setGuitarGainDb ((float) (pick (20) - 15)); break;
                    case 6: engine.setPresetGain (rack, 1 + pick (128), 0.5f + 0.1f * (float) pick (5)); break;
                    case 7: engine.setTempo (20.0 + pick (281)); break;
                    default: engine.setInputMode (pick (3)); engine.setMaximumTailSeconds (0.1 * pick (30)); break;
                }

                hammered.fetch_add (1);
                std::this_thread::yield();
            }
        });

    // The message thread: exchanges, captures, edits, the audio channel; until the run has done
    // what it claims (many blocks, many concurrent changes, sound came out), however long that
    // takes on a busy machine, within a generous cap.
    std::mt19937 random (42);
    int exchanges = 0, captures = 0, connects = 0;

    // About four seconds' work on an idle machine.
    constexpr long minimumBlocks = 10000, minimumChanges = 100000;
    constexpr int minimumExchanges = 400, minimumCaptures = 160, minimumConnects = 160;

    const auto enough = [&]
    {
        return blocks.load() > minimumBlocks && hammered.load() > minimumChanges && exchanges > minimumExchanges
            && captures > minimumCaptures && connects > minimumConnects && peak.load() > 0.01f;
    };

    const auto cap = juce::Time::getMillisecondCounterHiRes() + 120000.0;

    while (! enough() && juce::Time::getMillisecondCounterHiRes() < cap)
    {
        const int rack = (int) (random() % 3), slot = (int) (random() % 2);
        juce::MemoryBlock state;

        switch (random() % 6)
        {
            case 0:
            {
                // Now and then one wider than the slot buffers start: they grow while audio runs.
                // Every other one works on a thread of its own.
                const auto echo = 50 + (int) (random() % 200);
                const auto channels = random() % 3 == 0 ? 9 + (int) (random() % 23) : 2;
                engine.setPlugin (rack, slot, random() % 2 == 0 ? threadedQuietProbe (echo, channels) : quietProbe (echo, channels),
                                  nullptr, {}, "probe", nullptr);
                ++exchanges;
                break;
            }
            case 1:
            {
                auto pass = fencedPass (passBundle);
                engine.setPlugin (rack, slot, std::move (pass), nullptr, {}, passBundle.getFullPathName(), &state);
                ++exchanges;
                break;
            }
            case 2:
                engine.capturePluginState (rack, slot, state);
                ++captures;
                break;
            case 3:
                engine.withPluginInstance (rack, slot, [] (juce::AudioPluginInstance& instance)
                {
                    if (auto* parameter = instance.getParameters()[0])
                        parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 0.7f : 0.3f);
                });
                break;
            case 4:
                if (random() % 4 == 0)
                    engine.removePluginAndCaptureState (rack, slot, state);
                break;
            default:
                if (random() % 2 == 0)
                    EXPECT_TRUE (engine.connectAudioBridge (channel.getFile(), error)) << error;
                else
                    engine.disconnectAudioBridge();
                EXPECT_EQ (engine.checkAudioBridge(), juce::String());
                ++connects;
                break;
        }

        // A panic's reset of the plug-ins, forced now and then as for a device that stopped.
        engine.finishPanic (random() % 8 == 0);
        engine.getLoadMeter().takeReading();
        engine.getTunerTap().read (tunerInput.data(), (int) tunerInput.size());
        pumpMessagesFor (1);
    }

    stop.store (true);
    audio.join();

    for (auto& t : others)
        t.join();

    // The run did what it claims before the cap: many blocks, many concurrent changes, sound came out.
    EXPECT_GT (blocks.load(), minimumBlocks);
    EXPECT_GT (hammered.load(), minimumChanges);
    EXPECT_GT (exchanges, minimumExchanges);
    EXPECT_GT (captures, minimumCaptures);
    EXPECT_GT (connects, minimumConnects);
    EXPECT_GT (peak.load(), 0.01f);
    EXPECT_GT (deferredBlocks->count.load(), minimumBlocks / 10) << "blocks begun and finished on a plug-in's own thread";

    if (! realtime_probe::available())
    {
        std::cout << "(under ThreadSanitizer: the allocation and lock counters are not built in)\n";
        return;
    }

    const auto& c = realtime_probe::counts();
    const auto& f = realtime_probe::foreignCounts();
    std::cout << "audio blocks " << blocks.load() << ", concurrent changes " << hammered.load()
              << ", exchanges " << exchanges << ", captures " << captures << ", channel connects " << connects
              << ", blocks handed to a plug-in's own thread and collected " << deferredBlocks->count.load() / 2 << "\n"
              << "inside the hosted VST3 plug-ins (not the engine's code): allocations " << f.allocations.load()
              << ", frees " << f.frees.load() << ", locks " << f.locks.load() << ", waits " << f.waits.load() << "\n";
    EXPECT_EQ (c.allocations.load(), 0) << "allocations on the audio thread";
    EXPECT_EQ (c.frees.load(), 0) << "frees on the audio thread";
    EXPECT_EQ (c.locks.load(), 0) << "blocking locks on the audio thread";
    EXPECT_EQ (c.waits.load(), 0) << "waits on the audio thread";
}

TEST (RealtimeSafety, TheProbeCountsWhatItShould)
{
    if (! realtime_probe::available())
        GTEST_SKIP() << "not built under ThreadSanitizer";

    realtime_probe::initialise();
    realtime_probe::setTracing (false);
    const auto before = realtime_probe::counts().total();
    std::mutex mutex;

    realtime_probe::arm (true);
    auto* p = new int (3);
    delete p;
    mutex.lock();
    mutex.unlock();
    std::this_thread::yield();
    realtime_probe::arm (false);

    EXPECT_EQ (realtime_probe::counts().total() - before, 4);

    // Other threads and disarmed code are not counted.
    auto disarmed = std::make_unique<int> (4);
    std::thread ([] { std::vector<int> v (10); }).join();
    EXPECT_EQ (realtime_probe::counts().total() - before, 4);
    realtime_probe::setTracing (true);
}
