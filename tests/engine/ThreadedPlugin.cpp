/*
 * Runs a wrapped plug-in on a worker thread of its own. beginBlock copies the block's audio and
 * MIDI into a work buffer and posts a request; the worker processes that buffer in place;
 * finishBlock waits up to a deadline for the answer and copies it back. The requested and
 * completed counters decide whether the worker is busy, and the two semaphores only wake the other
 * side. A block that comes while the worker is busy, or is too large for the prepared buffer, is
 * skipped, and a skipped or late block comes out as silence.
 */
#include "ThreadedPlugin.h"

#include <cerrno>
#include <ctime>

namespace brennic::test
{
    namespace
    {
        // Reserved in the constructor and in prepareToPlay, so copying a block's MIDI on the audio
        // thread has this much room without growing the buffer.
        constexpr int midiRoomBytes = 4096;

        // Gives an absolute CLOCK_REALTIME time for sem_timedwait, carrying nanoseconds into
        // seconds: tv_nsec 900000000 plus 200 ms gives one more second and 100000000 ns.
        timespec deadlineAfter (int milliseconds) noexcept
        {
            timespec when {};
            clock_gettime (CLOCK_REALTIME, &when);
            const auto nanoseconds = (long long) when.tv_nsec + (long long) milliseconds * 1000000LL;
            when.tv_sec += (time_t) (nanoseconds / 1000000000LL);
            when.tv_nsec = (long) (nanoseconds % 1000000000LL);
            return when;
        }
    }

    // The wrapper mirrors the inner plug-in's main input and output layouts, and
    // isBusesLayoutSupported accepts only these.
    juce::AudioProcessor::BusesProperties ThreadedPlugin::busesOf (juce::AudioPluginInstance& plugin)
    {
        return BusesProperties()
            .withInput ("Input", plugin.getChannelLayoutOfBus (true, 0), true)
            .withOutput ("Output", plugin.getChannelLayoutOfBus (false, 0), true);
    }

    ThreadedPlugin::ThreadedPlugin (std::unique_ptr<juce::AudioPluginInstance> innerPlugin, Options pluginOptions)
        : juce::AudioPluginInstance (busesOf (*innerPlugin)),
          inner (std::move (innerPlugin)),
          options (std::move (pluginOptions)),
          inputSet (inner->getChannelLayoutOfBus (true, 0)),
          outputSet (inner->getChannelLayoutOfBus (false, 0))
    {
        // Both semaphores start at zero, so the worker blocks until the first request.
        sem_init (&requestSignal, 0, 0);
        sem_init (&doneSignal, 0, 0);
        workMidi.ensureSize (midiRoomBytes);
        worker = std::thread ([this] { work(); });
    }

    ThreadedPlugin::~ThreadedPlugin()
    {
        // Set before the post, so the worker returns on waking instead of processing again. If it
        // is mid-block, it finishes that block first.
        stopping.store (true);
        sem_post (&requestSignal);
        worker.join();
        sem_destroy (&requestSignal);
        sem_destroy (&doneSignal);
    }

    void ThreadedPlugin::fillInPluginDescription (juce::PluginDescription& description) const
    {
        inner->fillInPluginDescription (description);
    }

    bool ThreadedPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
    {
        return layouts.getMainInputChannelSet() == inputSet && layouts.getMainOutputChannelSet() == outputSet;
    }

    void ThreadedPlugin::waitUntilIdle() const
    {
        // Spins with yields until the worker has answered every request, so the inner plug-in is
        // never prepared, released or reset under it.
        while (completed.load (std::memory_order_acquire) != requested.load())
            std::this_thread::yield();
    }

    void ThreadedPlugin::prepareToPlay (double rate, int samples)
    {
        waitUntilIdle();
        inner->setRateAndBufferSizeDetails (rate, samples);
        inner->prepareToPlay (rate, samples);
        // The buffer has at least two channels and one sample. beginBlock skips any block with
        // more channels or samples than this.
        workBuffer.setSize (juce::jmax (2, inner->getTotalNumInputChannels(), inner->getTotalNumOutputChannels()),
                            juce::jmax (1, samples));
        workMidi.ensureSize (midiRoomBytes);
    }

    void ThreadedPlugin::releaseResources()
    {
        waitUntilIdle();
        inner->releaseResources();
    }

    void ThreadedPlugin::reset()
    {
        waitUntilIdle();
        inner->reset();
    }

    void ThreadedPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        beginBlock (buffer, midi);
        finishBlock (buffer);
    }

    void ThreadedPlugin::beginBlock (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
    {
        if (options.log != nullptr)
            options.log->record (options.id, false);

        const int channels = buffer.getNumChannels(), numSamples = buffer.getNumSamples();

        // Still busy with a block that came too late, or a block it has no room for.
        skipped = completed.load (std::memory_order_acquire) != requested.load()
                  || channels > workBuffer.getNumChannels() || numSamples > workBuffer.getNumSamples();

        // A skipped block posts nothing, so finishBlock must not wait for it.
        if (skipped)
            return;

        workView.setDataToReferTo (workBuffer.getArrayOfWritePointers(), channels, numSamples);

        for (int ch = 0; ch < channels; ++ch)
            workView.copyFrom (ch, 0, buffer, ch, 0, numSamples);

        workMidi.clear();
        workMidi.addEvents (midi, 0, -1, 0);
        // The release increment publishes the copied audio and MIDI to the worker, which reads
        // requested with acquire.
        requested.fetch_add (1, std::memory_order_release);
        sem_post (&requestSignal);
    }

    void ThreadedPlugin::finishBlock (juce::AudioBuffer<float>& buffer) noexcept
    {
        if (options.log != nullptr)
            options.log->record (options.id, true);

        // Resetting here makes each skip flag last for only one begin and finish pair.
        bool inTime = ! skipped;
        skipped = false;

        if (inTime)
        {
            const auto deadline = deadlineAfter (options.deadlineMs);

            // A late answer to an earlier block may have left a signal behind: the counters
            // decide, the semaphore only wakes.
            while (completed.load (std::memory_order_acquire) != requested.load())
            {
                // Any failure other than a timeout, such as an interrupt, loops back to the
                // counter check.
                if (sem_timedwait (&doneSignal, &deadline) != 0 && errno == ETIMEDOUT)
                {
                    inTime = false;
                    break;
                }
            }
        }

        if (! inTime)
        {
            // Both a skipped block and one answered too late are counted as missed and come out
            // silent.
            missed.fetch_add (1);
            buffer.clear();
            return;
        }

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, workView, ch, 0, buffer.getNumSamples());
    }

    void ThreadedPlugin::work()
    {
        for (;;)
        {
            sem_wait (&requestSignal);

            if (stopping.load())
                return;

            const auto block = requested.load (std::memory_order_acquire);

            if (options.log != nullptr)
            {
                auto& log = *options.log;
                // Tracks the most workers busy at once across plug-ins sharing the log. The
                // compare-exchange loop rereads mostWorking whenever another thread changed it.
                const auto now = log.working.fetch_add (1) + 1;
                auto most = log.mostWorking.load();

                while (now > most && ! log.mostWorking.compare_exchange_weak (most, now))
                {
                }
            }

            // Processes in place: finishBlock copies the result back out of workView.
            inner->processBlock (workView, workMidi);

            if (options.log != nullptr)
                options.log->working.fetch_sub (1);

            // Only after this store does finishBlock see this block as done.
            completed.store (block, std::memory_order_release);
            sem_post (&doneSignal);
        }
    }
}
