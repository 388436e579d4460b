// brennic_rack_isolation_benchmark [vst3-folder]
//
// What hosting each rack's plug-in in a rack process of its own (BrennicRackHost, through
// RackConnection) costs the whole engine, and what it buys, measured in one run:
//
// - Per-callback cost of KestrinAudioProcessor::processBlock with one rack (ZamTube; ZamDelay)
//   and with three racks (ZamTube, ZamDelay, ZamTube), every rack playing, at 64 and 256 frames:
//   the racks in this process against the same racks isolated. The two engines take turns in
//   every period (their order alternating), paced at the device's rate so the rack processes
//   sleep between blocks as they would behind a real device; median, p99.9 and the largest
//   time, and the ratios isolated / in-process. Blocks an isolated rack did not answer in time
//   are silence and cheap, so they are counted and shown beside the figures.
// - The time from a crash (SIGSEGV sent to ZamDelay's rack process) to sound again, with the
//   audio running on a thread of its own and the host's side done as the host does it: poll
//   the connection on its 100 ms tick, restart the rack with the state last captured.
// - The rack processes' resident memory (VmRSS and Pss, with ZamTube or ZamDelay loaded twice).
//
// The plug-ins come from Debian's zam-plugins (/usr/lib/vst3 unless a folder is given). Run on
// demand, in a Release build; never part of the test suite.

#include "engine/KestrinAudioProcessor.h"
#include "rackhost/RackConnection.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr double sampleRate = 48000.0;
    /** The host polls its rack connections on its one timer, every 100 ms. */
    constexpr int hostTickMs = 100;
    /** Periods measured per block size: the same wall-clock time for both sizes. */
    constexpr double measuredSeconds = 8.0;
    constexpr int warmUpBlocks = 200;
    constexpr int crashTrials = 5;
    /** A block whose peak is above this carries the tone (the test signal peaks at 0.3). */
    constexpr float soundThreshold = 0.01f;

    double millisecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    juce::File rackHostExecutable()
    {
        return juce::File (BRENNIC_RACK_HOST);
    }

    bool describe (const juce::File& bundle, juce::PluginDescription& description)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());

        if (found.isEmpty())
            return false;

        description = *found[0];
        return true;
    }

    /** An engine whose racks hold the given plug-ins, every rack playing (slot A of each). */
    struct RackedEngine
    {
        KestrinAudioProcessor engine;
        std::vector<std::shared_ptr<RackConnection>> connections;

        bool load (const std::vector<juce::PluginDescription>& plugins, bool isolated, int block, juce::String& error)
        {
            engine.prepareToPlay (sampleRate, block);
            engine.setMuteInactiveRacks (false);

            for (int rack = 0; rack < (int) plugins.size(); ++rack)
            {
                const auto& description = plugins[(size_t) rack];
                std::shared_ptr<RackConnection> connection;

                if (isolated)
                {
                    RackConnection::Options options;
                    options.executable = rackHostExecutable();
                    connection = RackConnection::create (options);

                    if (! connection->start (description, sampleRate, block, error))
                        return false;

                    connections.push_back (connection);
                }

                for (int slot = 0; slot < 2; ++slot)
                {
                    std::unique_ptr<juce::AudioPluginInstance> instance;

                    if (connection != nullptr)
                    {
                        instance = connection->createSlotInstance (slot);
                    }
                    else
                    {
                        juce::VST3PluginFormat format;
                        instance = format.createInstanceFromDescription (description, sampleRate, block, error);
                    }

                    if (instance == nullptr)
                    {
                        error = "no instance of " + description.name + ": " + error;
                        return false;
                    }

                    if (! engine.setPlugin (rack, slot, std::move (instance), nullptr, {}, description.fileOrIdentifier,
                                            nullptr, &error))
                        return false;
                }
            }

            return true;
        }

        /** Message thread: what the host's tick does with its connections. */
        bool pollFailed()
        {
            bool failed = false;

            for (auto& connection : connections)
                failed = connection->poll() != RackConnection::Failure::none || failed;

            return failed;
        }

        std::uint64_t missedBlocks() const
        {
            std::uint64_t missed = 0;

            for (const auto& connection : connections)
                missed += connection->getMissedBlocks();

            return missed;
        }
    };

    /** A guitar-like test signal: a decaying pluck every half second over a quiet tone. */
    class TestSignal
    {
    public:
        void fill (juce::AudioBuffer<float>& buffer)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
            {
                const auto t = (double) (position % (juce::int64) (sampleRate / 2)) / sampleRate;
                const auto x = (float) (0.3 * std::exp (-6.0 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * 196.0 * (double) position / sampleRate)
                                        + 0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * 82.4 * (double) position / sampleRate));

                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.setSample (ch, i, x);
            }
        }

    private:
        juce::int64 position = 0;
    };

    struct Figures
    {
        double median = 0, p999 = 0, largest = 0;
        int overPeriod = 0;
    };

    Figures summarise (std::vector<double> micros, double periodMicros)
    {
        std::sort (micros.begin(), micros.end());
        const auto at = [&] (double fraction) { return micros[std::min (micros.size() - 1, (size_t) (fraction * (double) micros.size()))]; };
        const auto over = (int) std::count_if (micros.begin(), micros.end(), [&] (double m) { return m > periodMicros; });
        return { at (0.5), at (0.999), micros.back(), over };
    }

    /** Sleeps until the next period; a thread that fell behind starts again from now instead of
        catching up with a burst. */
    class Pacer
    {
    public:
        explicit Pacer (double periodSeconds)
            : period (std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (periodSeconds))) {}

        void wait()
        {
            next += period;
            const auto now = Clock::now();

            if (next < now - period)
                next = now;
            else
                std::this_thread::sleep_until (next);
        }

    private:
        Clock::duration period;
        Clock::time_point next = Clock::now();
    };

    struct Comparison
    {
        Figures inProcess, isolated;
        std::uint64_t missed = 0;
        bool failed = false;
    };

    Comparison compare (const std::vector<juce::PluginDescription>& plugins, int block, juce::String& error)
    {
        Comparison result;
        RackedEngine local, isolated;

        if (! local.load (plugins, false, block, error) || ! isolated.load (plugins, true, block, error))
        {
            result.failed = true;
            return result;
        }

        juce::AudioBuffer<float> input (2, block), localBuffer (2, block), isolatedBuffer (2, block);
        juce::MidiBuffer midi;
        TestSignal signal;
        const auto period = block / sampleRate;
        const auto blocks = (int) (measuredSeconds / period);
        std::vector<double> localTimes, isolatedTimes;
        localTimes.reserve ((size_t) blocks);
        isolatedTimes.reserve ((size_t) blocks);
        Pacer pacer (period);
        auto lastTick = Clock::now();
        const auto missedBefore = isolated.missedBlocks();

        const auto timeOne = [&] (RackedEngine& racked, juce::AudioBuffer<float>& buffer, std::vector<double>* times)
        {
            buffer.makeCopyOf (input, true);
            const auto start = Clock::now();
            racked.engine.processBlock (buffer, midi);
            const auto micros = std::chrono::duration<double, std::micro> (Clock::now() - start).count();

            if (times != nullptr)
                times->push_back (micros);
        };

        for (int b = -warmUpBlocks; b < blocks; ++b)
        {
            pacer.wait();
            signal.fill (input);
            const bool measured = b >= 0;

            if ((b & 1) == 0)
            {
                timeOne (local, localBuffer, measured ? &localTimes : nullptr);
                timeOne (isolated, isolatedBuffer, measured ? &isolatedTimes : nullptr);
            }
            else
            {
                timeOne (isolated, isolatedBuffer, measured ? &isolatedTimes : nullptr);
                timeOne (local, localBuffer, measured ? &localTimes : nullptr);
            }

            if (millisecondsSince (lastTick) >= hostTickMs)
            {
                lastTick = Clock::now();

                if (isolated.pollFailed())
                {
                    error = "a rack process failed during the measurement";
                    result.failed = true;
                    return result;
                }
            }
        }

        result.inProcess = summarise (localTimes, period * 1e6);
        result.isolated = summarise (isolatedTimes, period * 1e6);
        result.missed = isolated.missedBlocks() - missedBefore;
        return result;
    }

    juce::String statusField (int pid, const juce::String& file, const juce::String& field)
    {
        const auto text = juce::File ("/proc/" + juce::String (pid) + "/" + file).loadFileAsString();
        return text.fromFirstOccurrenceOf (field + ":", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    }

    //==============================================================================
    /** The audio thread of the crash trials: plays the engine at the device's pace and notes
        when each block was heard to carry sound. */
    class PacedAudio
    {
    public:
        PacedAudio (KestrinAudioProcessor& engineToPlay, int blockSize)
            : engine (engineToPlay), block (blockSize)
        {
            thread = std::thread ([this] { run(); });
        }

        ~PacedAudio()
        {
            stop.store (true);
            thread.join();
        }

        /** Milliseconds since start of the last block with sound and of the last silent one. */
        double lastSoundMs() const    { return lastSound.load(); }
        double lastSilenceMs() const  { return lastSilence.load(); }
        double nowMs() const          { return millisecondsSince (start); }

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            Pacer pacer (block / sampleRate);

            while (! stop.load())
            {
                pacer.wait();

                for (int i = 0; i < block; ++i, ++position)
                {
                    // A steady tone: the delay's output carries it whenever the rack plays.
                    const auto x = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) position / sampleRate);
                    buffer.setSample (0, i, x);
                    buffer.setSample (1, i, x);
                }

                engine.processBlock (buffer, midi);
                (buffer.getMagnitude (0, block) > soundThreshold ? lastSound : lastSilence).store (nowMs());
            }
        }

        KestrinAudioProcessor& engine;
        const int block;
        const Clock::time_point start = Clock::now();
        juce::int64 position = 0;
        std::atomic<double> lastSound { -1.0 }, lastSilence { -1.0 };
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    /** Waits (bounded, polling) until condition holds; false at the limit. */
    template <typename Condition>
    bool waitFor (Condition&& condition, int limitMs)
    {
        const auto start = Clock::now();

        while (! condition())
        {
            if (millisecondsSince (start) > limitMs)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    /** Crash trials on ZamDelay in rack 1: kill -SEGV its process, then do what the host's tick
        does until the rack sounds again. Prints each trial; false when one never came back. */
    bool measureCrashRecovery (const juce::PluginDescription& delay, int block)
    {
        RackedEngine racked;
        juce::String error;

        if (! racked.load ({ delay }, true, block, error))
        {
            std::printf ("crash recovery: could not load %s isolated: %s\n", delay.name.toRawUTF8(), error.toRawUTF8());
            return false;
        }

        auto& connection = *racked.connections.front();
        PacedAudio audio (racked.engine, block);
        std::vector<double> recoveries;
        bool allRecovered = true;

        for (int trial = 1; trial <= crashTrials; ++trial)
        {
            // A second of sound first, and the state the checkpoint would hold.
            const auto settled = audio.nowMs();

            if (! waitFor ([&] { return audio.lastSoundMs() > settled + 1000.0 && audio.lastSilenceMs() < settled; }, 10000))
            {
                std::printf ("  trial %d: the rack did not play steadily before the crash\n", trial);
                return false;
            }

            std::array<RackConnection::SlotRestore, 2> restore;

            for (int slot = 0; slot < 2; ++slot)
            {
                racked.engine.capturePluginState (0, slot, restore[(size_t) slot].state);
                restore[(size_t) slot].program = racked.engine.programOf (0, slot) - 1;
            }

            const auto pid = connection.getProcessId();
            const auto killedAt = audio.nowMs();
            ::kill (pid, SIGSEGV);

            double detectedAt = -1.0, restartedAt = -1.0;
            auto lastTick = Clock::now();

            const bool back = waitFor ([&]
            {
                if (detectedAt < 0.0 && millisecondsSince (lastTick) >= hostTickMs)
                {
                    lastTick = Clock::now();

                    if (connection.poll() != RackConnection::Failure::none)
                    {
                        detectedAt = audio.nowMs();
                        juce::String reason;

                        if (! connection.restart (restore, reason))
                            std::printf ("  trial %d: restart failed: %s\n", trial, reason.toRawUTF8());

                        restartedAt = audio.nowMs();
                    }
                }

                return restartedAt > 0.0 && audio.lastSilenceMs() > killedAt && audio.lastSoundMs() > restartedAt;
            }, 10000);

            if (! back)
            {
                std::printf ("  trial %d: no sound within 10 s of the crash (%s)\n", trial,
                             connection.getLastEnding().describe().toRawUTF8());
                allRecovered = false;
                continue;
            }

            // The first block with sound after the restart: lastSound moves on every block, so
            // look for it right after the restart returned.
            const auto soundAgain = audio.lastSoundMs();
            recoveries.push_back (soundAgain - killedAt);
            std::printf ("  trial %d: pid %d killed; seen by the tick after %6.1f ms, restarted after %6.1f ms, "
                         "sound again after %6.1f ms (%s)\n",
                         trial, pid, detectedAt - killedAt, restartedAt - killedAt, soundAgain - killedAt,
                         connection.getLastEnding().describe().toRawUTF8());
        }

        if (! recoveries.empty())
        {
            std::sort (recoveries.begin(), recoveries.end());
            std::printf ("  crash to sound again: median %.1f ms, worst %.1f ms (goal under 1000 ms)\n",
                         recoveries[recoveries.size() / 2], recoveries.back());
            allRecovered = allRecovered && recoveries.back() < 1000.0;
        }

        return allRecovered;
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File folder (argc > 1 ? juce::String (argv[1]) : juce::String ("/usr/lib/vst3"));
    juce::PluginDescription tube, delay;

    if (! describe (folder.getChildFile ("ZamTube.vst3"), tube) || ! describe (folder.getChildFile ("ZamDelay.vst3"), delay))
    {
        std::fprintf (stderr, "ZamTube.vst3 and ZamDelay.vst3 not found in %s (Debian's zam-plugins)\n",
                      folder.getFullPathName().toRawUTF8());
        return 1;
    }

    if (! rackHostExecutable().existsAsFile())
    {
        std::fprintf (stderr, "the rack host %s is not built\n", rackHostExecutable().getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("Brennic rack isolation benchmark: whole engine, every rack playing, %.0f Hz, %.0f s per case, "
                 "the two engines taking turns in every period; %u cores; times in microseconds per callback\n\n",
                 sampleRate, measuredSeconds, std::thread::hardware_concurrency());
    std::printf ("%-34s %6s | %9s %9s %9s | %9s %9s %9s | %7s %7s | %s\n", "racks", "frames",
                 "in median", "in p99.9", "in max", "iso median", "iso p99.9", "iso max", "x med", "x p99.9", "isolated blocks missed");

    struct Case { const char* name; std::vector<juce::PluginDescription> plugins; };
    const std::vector<Case> cases { { "1 rack: ZamTube", { tube } },
                                    { "1 rack: ZamDelay", { delay } },
                                    { "3 racks: ZamTube ZamDelay ZamTube", { tube, delay, tube } } };
    bool withinGoals = true;

    for (const auto& c : cases)
    {
        for (const int block : { 64, 256 })
        {
            juce::String error;
            const auto r = compare (c.plugins, block, error);

            if (r.failed)
            {
                std::printf ("%-34s %6d | failed: %s\n", c.name, block, error.toRawUTF8());
                withinGoals = false;
                continue;
            }

            const auto medianRatio = r.isolated.median / r.inProcess.median;
            const auto tailRatio = r.isolated.p999 / r.inProcess.p999;
            std::printf ("%-34s %6d | %9.1f %9.1f %9.1f | %9.1f %9.1f %9.1f | %7.2f %7.2f | %llu\n", c.name, block,
                         r.inProcess.median, r.inProcess.p999, r.inProcess.largest,
                         r.isolated.median, r.isolated.p999, r.isolated.largest, medianRatio, tailRatio,
                         (unsigned long long) r.missed);

            // One rack: at most 1.10x at 256 frames and 1.25x at 64; three: isolated faster.
            const auto goal = c.plugins.size() == 1 ? (block == 256 ? 1.10 : 1.25) : 1.0;
            withinGoals = withinGoals && medianRatio <= goal;
        }
    }

    std::printf ("\ngoals (median): one rack at most 1.10x at 256 frames and 1.25x at 64; three racks isolated faster than in process\n\n");

    // Memory of a rack process holding each plug-in twice (slots A and B).
    for (const auto& description : { tube, delay })
    {
        RackedEngine racked;
        juce::String error;

        if (! racked.load ({ description }, true, 256, error))
        {
            std::printf ("memory: %s did not load isolated: %s\n", description.name.toRawUTF8(), error.toRawUTF8());
            withinGoals = false;
            continue;
        }

        const auto pid = racked.connections.front()->getProcessId();
        std::printf ("rack process with %-9s x2: VmRSS %s, Pss %s\n", description.name.toRawUTF8(),
                     statusField (pid, "status", "VmRSS").toRawUTF8(), statusField (pid, "smaps_rollup", "Pss").toRawUTF8());
    }

    std::printf ("\ncrash recovery: %s isolated in rack 1, 256 frames, a steady tone, the host's %d ms tick\n",
                 delay.name.toRawUTF8(), hostTickMs);
    withinGoals = measureCrashRecovery (delay, 256) && withinGoals;

    std::printf ("\n%s\n", withinGoals ? "within goals" : "OUTSIDE GOALS");
    return withinGoals ? 0 : 2;
}
