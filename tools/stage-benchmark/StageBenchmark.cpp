// brennic_stage_benchmark [seconds-per-action [action,action...]]
//
// What a performer's mid-song actions cost the sound. The whole host (MainComponent: its engine,
// audio player and device manager) runs on a JACK dummy server of its own, once at 64 and once at
// 256 frames a period, with Debian's ZamDelay sounding in rack 1, ZamComp coming and going in
// rack 2 and the fixture delay in rack 3. Every audio callback is timed, and the audio thread
// reports what it did inside the callback that it should not: page faults (getrusage of the
// thread, minor and major), blocking lock calls and lock waits (this program's pthread functions
// are replaced by counting ones, see AudioThreadProbe).
//
// One action at a time runs for the given seconds (default 8) while the rest stays as on stage:
//   idle          nothing but the message loop
//   rack load     rack 2 loaded and unloaded again and again (message thread)
//   editors       the editors of rack 1's slots (the sounding one among them) opened and closed
//   bridge        a companion client preparing presets and activating them, over TCP
//   rescan        a full plug-in scan of the machine's and the fixtures' VST3 folders
//   checkpoint    the 2 s settings checkpoint writing large plug-in states, triggered by knob turns
//   channel       the companion's audio channel connected and disconnected over the bridge
//
// Naming actions (by the first word of their name: idle, rack, editors, bridge, rescan,
// checkpoint, channel) runs only those, idle always first.
//
// For each action the callback times (median, p99, p99.9, maximum) are printed next to idle,
// with the callbacks over half the period and those that faulted, locked or waited. The goal:
// p99.9 within 1.5x of idle and, at 256 frames, no callback over half the period.
//
// Run it where the bridge port is free (unshare -n gives it a loopback of its own) and with an
// X display for the editors, e.g.:
//   DISPLAY=:99 unshare -n sh -c 'ip link set lo up; build/release/tools/stage-benchmark/brennic_stage_benchmark'

#include "AudioThreadProbe.h"
#include "e2e/AudioChannelWriter.h"
#include "e2e/StageBridgeClient.h"
#include "host/HostParts.h"
#include "host/MainComponent.h"
#include "host/SettingsLocation.h"
#include "scanning/PluginCache.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace juce
{
    // JUCE's own one-message pump on Linux (what runDispatchLoop calls); declared here because
    // JUCE only exposes it through modal loops, which Brennic does not enable.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    constexpr int sampleRate = 48000;

    //==============================================================================
    /** One audio callback as the audio thread saw it. */
    struct Callback
    {
        int action = 0;
        float microseconds = 0.0f;
        int minorFaults = 0, majorFaults = 0, locks = 0, waits = 0, allocations = 0;
    };

    /** Sits between the device and the host's audio player and measures every callback. */
    class TimedCallback : public juce::AudioIODeviceCallback
    {
    public:
        explicit TimedCallback (juce::AudioIODeviceCallback& playerToTime) : player (playerToTime)
        {
            // Touched now, so storing a record never faults.
            records.assign (4'000'000, Callback {});
        }

        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                               int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext& context) override
        {
            if (! armed)
            {
                audio_thread_probe::arm();
                armed = true;
            }

            rusage before {}, after {};
            getrusage (RUSAGE_THREAD, &before);
            const auto countsBefore = audio_thread_probe::counts();
            const auto start = std::chrono::steady_clock::now();

            player.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);

            const auto end = std::chrono::steady_clock::now();
            const auto countsAfter = audio_thread_probe::counts();
            getrusage (RUSAGE_THREAD, &after);

            const auto index = count.load (std::memory_order_relaxed);

            if (index < records.size())
            {
                auto& r = records[index];
                r.action = action.load (std::memory_order_relaxed);
                r.microseconds = std::chrono::duration<float, std::micro> (end - start).count();
                r.minorFaults = (int) (after.ru_minflt - before.ru_minflt);
                r.majorFaults = (int) (after.ru_majflt - before.ru_majflt);
                r.locks = (int) (countsAfter.locks - countsBefore.locks);
                r.waits = (int) (countsAfter.waits - countsBefore.waits);
                r.allocations = (int) (countsAfter.allocations - countsBefore.allocations);
                count.store (index + 1, std::memory_order_release);
            }
        }

        void audioDeviceAboutToStart (juce::AudioIODevice* device) override { player.audioDeviceAboutToStart (device); }
        void audioDeviceStopped() override                                  { player.audioDeviceStopped(); }
        void audioDeviceError (const juce::String& message) override        { player.audioDeviceError (message); }

        std::vector<Callback> taken() const
        {
            return { records.begin(), records.begin() + (std::ptrdiff_t) count.load (std::memory_order_acquire) };
        }

        std::atomic<int> action { -1 };   // -1: not measured (settling)

    private:
        juce::AudioIODeviceCallback& player;
        std::vector<Callback> records;
        std::atomic<size_t> count { 0 };
        bool armed = false;
    };

    //==============================================================================
    /** jackd with the dummy driver under a name of its own, stopped with SIGTERM. */
    class PrivateJackServer
    {
    public:
        PrivateJackServer (std::string serverName, int period) : name (std::move (serverName))
        {
            const auto periodText = std::to_string (period);
            const auto rateText = std::to_string (sampleRate);
            std::vector<std::string> args { "jackd", "-n", name, "-d", "dummy", "-r", rateText, "-p", periodText };
            std::vector<char*> argv;

            for (auto& a : args)
                argv.push_back (a.data());

            argv.push_back (nullptr);

            // Its chatter would be mixed into the table.
            posix_spawn_file_actions_t files;
            posix_spawn_file_actions_init (&files);
            posix_spawn_file_actions_addopen (&files, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&files, 2, "/dev/null", O_WRONLY, 0);

            if (posix_spawnp (&pid, "jackd", &files, nullptr, argv.data(), environ) != 0)
                pid = -1;

            posix_spawn_file_actions_destroy (&files);
        }

        ~PrivateJackServer()
        {
            if (pid > 0)
            {
                kill (pid, SIGTERM);
                int status = 0;
                waitpid (pid, &status, 0);
            }
        }

        bool waitUntilAnswering() const
        {
            for (int attempt = 0; attempt < 100 && pid > 0; ++attempt)
            {
                juce::ChildProcess lsp;

                if (lsp.start (juce::StringArray { "jack_lsp", "-s", name.c_str() }) && lsp.waitForProcessToFinish (5000)
                    && lsp.getExitCode() == 0)
                    return true;

                juce::Thread::sleep (100);
            }

            return false;
        }

        const std::string name;

    private:
        pid_t pid = -1;
    };

    //==============================================================================
    void pumpMessagesFor (double milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

        while (juce::Time::getMillisecondCounterHiRes() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    bool pumpMessagesUntil (const std::function<bool()>& condition, double timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    juce::Array<juce::PluginDescription> describe (const juce::StringArray& bundles)
    {
        juce::VST3PluginFormat format;
        juce::Array<juce::PluginDescription> all;

        for (const auto& bundle : bundles)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, bundle);

            for (auto* d : found)
                all.add (*d);
        }

        return all;
    }

    int knownId (MainComponent& host, const juce::String& name)
    {
        const auto& known = host.knownPlugins();

        for (int k = 0; k < known.size(); ++k)
            if (known.getReference (k).name == name)
                return k + 1;

        return 0;
    }

    /** Chooses a plug-in in a rack's selector, as the performer's click in the list does. */
    void choosePlugin (MainComponent& host, int rack, int itemId)
    {
        const auto name = MainWindowView::stripWidgetName (rack, "pluginSelector");

        for (auto* child : HostParts (host).view().getChildren())
            if (auto* selector = dynamic_cast<SearchablePluginSelector*> (child); selector != nullptr && child->getName() == name)
                selector->setSelectedId (itemId, juce::sendNotificationSync);
    }

    bool rackReady (MainComponent& host, int rack)
    {
        const HostParts parts (host);
        return parts.engine().bothSlotsLoaded (rack) && ! parts.racks().isLoading (rack) && parts.racks().isLoaded (rack);
    }

    //==============================================================================
    struct Summary
    {
        size_t callbacks = 0;
        double median = 0, p99 = 0, p999 = 0, maximum = 0;
        int overHalf = 0, faulted = 0, majorFaulted = 0, locked = 0, waited = 0, allocated = 0;
    };

    Summary summarise (const std::vector<Callback>& all, int action, double halfPeriodUs)
    {
        std::vector<float> times;
        Summary s;

        for (const auto& c : all)
        {
            if (c.action != action)
                continue;

            times.push_back (c.microseconds);
            s.overHalf += c.microseconds > halfPeriodUs ? 1 : 0;
            s.faulted += c.minorFaults + c.majorFaults > 0 ? 1 : 0;
            s.majorFaulted += c.majorFaults > 0 ? 1 : 0;
            s.locked += c.locks > 0 ? 1 : 0;
            s.waited += c.waits > 0 ? 1 : 0;
            s.allocated += c.allocations > 0 ? 1 : 0;
        }

        if (times.empty())
            return s;

        std::sort (times.begin(), times.end());
        auto at = [&] (double q) { return (double) times[std::min (times.size() - 1, (size_t) (q * (double) times.size()))]; };
        s.callbacks = times.size();
        s.median = at (0.5);
        s.p99 = at (0.99);
        s.p999 = at (0.999);
        s.maximum = times.back();
        return s;
    }

    //==============================================================================
    /** The companion application: one connection, one request at a time, on a thread of its own. */
    class Companion
    {
    public:
        bool connect() { return client.connect (10000); }

        void start (std::function<void (StageBridgeClient&)> step)
        {
            stop();
            running = true;
            worker = std::thread ([this, step = std::move (step)]
            {
                while (running.load())
                    step (client);
            });
        }

        void stop()
        {
            running = false;

            if (worker.joinable())
                worker.join();
        }

        ~Companion() { stop(); }

        std::atomic<int> failures { 0 }, requests { 0 };

    private:
        StageBridgeClient client;
        std::thread worker;
        std::atomic<bool> running { false };
    };

    //==============================================================================
    struct Run
    {
        std::vector<juce::String> actions;
        std::vector<Summary> summaries;
        std::vector<juce::String> notes;
        int period = 0;
        bool ok = false;
    };

    Run runAtPeriod (int period, double secondsPerAction, const juce::StringArray& chosen, const juce::File& home)
    {
        Run run;
        run.period = period;
        const auto halfPeriodUs = 1.0e6 * period / sampleRate / 2.0;

        PrivateJackServer jack ("brennic-stage-benchmark-" + std::to_string (period), period);

        if (! jack.waitUntilAnswering())
        {
            run.notes.push_back ("the JACK dummy server did not start");
            return run;
        }

        setenv ("JACK_DEFAULT_SERVER", jack.name.c_str(), 1);

        // A fresh home for each run: settings, plug-in cache, the channel file.
        home.deleteRecursively();
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        const auto settingsFile = SettingsLocation::getSettingsFile();
        settingsFile.getParentDirectory().createDirectory();

        const juce::File fixtures (BRENNIC_FIXTURE_DIR);
        const juce::File system ("/usr/lib/vst3");
        PluginCache::write (PluginCache::getCacheFile (settingsFile),
                            describe ({ system.getChildFile ("ZamDelay.vst3").getFullPathName(),
                                        system.getChildFile ("ZamComp.vst3").getFullPathName(),
                                        fixtures.getChildFile ("BrennicFixtureDelay.vst3").getFullPathName() }));

        MainComponent::Options options;
        options.scanner.locateScanner = [] { return juce::File (BRENNIC_SCANNER_EXECUTABLE); };
        // The racks play in their processes (isolation is on unless the settings turn it off).
        options.rackHost.executable = juce::File (BRENNIC_RACK_HOST_EXECUTABLE);
        options.scanner.defaultSearchPath = juce::FileSearchPath (system.getFullPathName() + ";" + fixtures.getFullPathName());
        options.listMidiInputs = [] { return juce::Array<juce::MidiDeviceInfo>(); };

        auto host = std::make_unique<MainComponent> (options);
        const HostParts parts (*host);

        if (! pumpMessagesUntil ([&] { return parts.startup().isDeferredStartupDone() && host->pluginListReady(); }, 20000))
        {
            run.notes.push_back ("the host did not start");
            return run;
        }

        TimedCallback timed (parts.audio().getDeviceCallback());
        parts.audio().getDeviceManager().removeAudioCallback (&parts.audio().getDeviceCallback());
        parts.audio().getDeviceManager().addAudioCallback (&timed);

        const auto setup = juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\""
                                           " audioDeviceRate=\"" + juce::String (sampleRate) + "\" audioDeviceBufferSize=\"" + juce::String (period) + "\"/>");

        if (const auto error = parts.audio().getDeviceManager().initialise (2, 2, setup.get(), false); error.isNotEmpty() || ! host->isAudioDeviceOpen())
        {
            run.notes.push_back ("the JACK device did not open: " + error);
            parts.audio().getDeviceManager().removeAudioCallback (&timed);
            return run;
        }

        // Three racks: ZamDelay sounding in rack 1, the fixture delay in rack 3; rack 2 comes and goes.
        host->addRack();
        host->addRack();
        const std::pair<int, const char*> racks[] { { 0, "ZamDelay" }, { 2, "Brennic Fixture Effect" } };

        for (const auto& [rack, name] : racks)
        {
            choosePlugin (*host, rack, knownId (*host, name));

            if (! pumpMessagesUntil ([&, r = rack] { return rackReady (*host, r); }, 30000))
                run.notes.push_back (juce::String ("rack ") + juce::String (rack + 1) + " did not load " + name);
        }

        choosePlugin (*host, 1, knownId (*host, "ZamComp"));
        pumpMessagesUntil ([&] { return rackReady (*host, 1); }, 30000);
        parts.engine().switchToRack (0);

        // Large states, as a heavy plug-in's: the checkpoint writes (and verifies, and backs up) them.
        juce::MemoryBlock big (4 * 1024 * 1024);
        juce::Random random (period);

        for (size_t i = 0; i < big.getSize(); ++i)
            big[i] = (char) random.nextInt (256);

        for (int slot = 0; slot < 2; ++slot)
            parts.racks().setSlotState (brennic::slotIndex (2, slot), big.toBase64Encoding());

        Companion companion;
        const bool bridgeUp = parts.bridgeServer() != nullptr && parts.bridgeServer()->listening.load() && companion.connect();

        if (! bridgeUp)
            run.notes.push_back ("the bridge port was taken: the bridge and channel actions measure nothing of theirs");

        AudioChannelWriter channel;
        juce::String channelError;
        const auto channelFile = home.getChildFile ("velunor-channel.vnab");
        channel.setFrames ([] (std::uint64_t k) { const auto x = 0.1f * std::sin ((float) k * 0.05f); return std::pair<float, float> { x, x }; });

        if (channel.create (channelFile, {}, AudioChannelWriter::flagActive | AudioChannelWriter::flagPlaying, channelError))
            channel.startFeeding ((std::uint64_t) sampleRate / 5);
        else
            run.notes.push_back ("no audio channel file: " + channelError);

        pumpMessagesFor (1000);   // the device and the plug-ins settle

        //==============================================================================
        struct Action
        {
            juce::String name;
            std::function<void()> begin;    // message thread, once
            std::function<void()> step;     // message thread, again and again
            std::function<void()> end;      // message thread, once
        };

        int editorRound = 0, knob = 0;
        std::vector<Action> actions;

        actions.push_back ({ "idle", {}, [] { pumpMessagesFor (50); }, {} });

        actions.push_back ({ "rack load/unload", {}, [&]
        {
            if (! parts.racks().isLoading (1))
                host->loadOrUnloadRack (1);

            pumpMessagesFor (100);
        }, [&]
        {
            pumpMessagesUntil ([&] { return ! parts.racks().isLoading (1); }, 30000);

            if (! rackReady (*host, 1))
                host->loadOrUnloadRack (1);

            pumpMessagesUntil ([&] { return ! parts.racks().isLoading (1); }, 30000);
        } });

        actions.push_back ({ "editors", {}, [&]
        {
            const int slot = editorRound++ % 2;
            host->openPluginEditor (0, slot);
            pumpMessagesFor (150);
            host->closeEditorWindow (brennic::slotIndex (0, slot));
            pumpMessagesFor (50);
        }, {} });

        actions.push_back ({ "bridge prepare/activate", [&]
        {
            companion.start ([&companion, program = 1] (StageBridgeClient& client) mutable
            {
                program = program % 8 + 1;
                auto reply = client.call ("prepare", { { "targetId", "rack-1" }, { "program", program }, { "ccs", juce::Array<juce::var>() } }, 15000);
                companion.requests++;

                if (! reply["ok"].equals (true))
                {
                    companion.failures++;
                    juce::Thread::sleep (50);
                    return;
                }

                reply = client.call ("activate", { { "targetId", "rack-1" }, { "generation", reply["generation"] } });
                companion.requests++;
                companion.failures += reply["ok"].equals (true) ? 0 : 1;
                juce::Thread::sleep (100);
            });
        }, [] { pumpMessagesFor (50); }, [&] { companion.stop(); } });

        actions.push_back ({ "rescan", {}, [&]
        {
            if (! host->scanInProgress())
                parts.scanner().scanForPlugins (false);

            pumpMessagesFor (50);
        }, [&] { pumpMessagesUntil ([&] { return ! host->scanInProgress(); }, 120000); } });

        actions.push_back ({ "checkpoint (8 MB states)", {}, [&]
        {
            // A knob turned on the fixture in rack 3 every half second: the 2 s checkpoint then
            // has a revision to write, with the large states.
            parts.engine().withPluginInstance (2, 0, [&] (juce::AudioPluginInstance& instance)
            {
                if (auto* parameter = instance.getParameters()[0])
                    parameter->setValueNotifyingHost ((float) (++knob % 10) / 10.0f);
            });
            pumpMessagesFor (500);
        }, {} });

        actions.push_back ({ "channel connect", [&]
        {
            companion.start ([&companion, path = channelFile.getFullPathName(), connect = true] (StageBridgeClient& client) mutable
            {
                const auto reply = connect ? client.call ("startAudioBridge", { { "path", path } }) : client.call ("stopAudioBridge");
                companion.requests++;
                companion.failures += reply["ok"].equals (true) || ! connect ? 0 : 1;
                connect = ! connect;
                juce::Thread::sleep (150);
            });
        }, [] { pumpMessagesFor (50); }, [&] { companion.stop(); } });

        actions.erase (std::remove_if (actions.begin() + 1, actions.end(), [&] (const Action& action)
                       {
                           return ! chosen.isEmpty() && ! chosen.contains (action.name.upToFirstOccurrenceOf (" ", false, false));
                       }),
                       actions.end());

        for (size_t a = 0; a < actions.size(); ++a)
        {
            auto& action = actions[a];
            const auto settingsWritesBefore = parts.settings().getWriteCount();
            companion.requests = 0;
            companion.failures = 0;

            if (action.begin)
                action.begin();

            timed.action.store ((int) a);
            const auto end = juce::Time::getMillisecondCounterHiRes() + secondsPerAction * 1000.0;

            while (juce::Time::getMillisecondCounterHiRes() < end)
                action.step();

            timed.action.store (-1);

            if (action.end)
                action.end();

            if (action.name.startsWith ("checkpoint"))
                run.notes.push_back ("checkpoint: " + juce::String (parts.settings().getWriteCount() - settingsWritesBefore) + " settings writes");

            if (action.name.startsWith ("bridge") || action.name.startsWith ("channel"))
                run.notes.push_back (action.name + ": " + juce::String (companion.requests.load()) + " requests, "
                                     + juce::String (companion.failures.load()) + " failed");

            run.actions.push_back (action.name);
            pumpMessagesFor (300);
        }

        channel.stopFeeding();
        parts.audio().getDeviceManager().closeAudioDevice();
        parts.audio().getDeviceManager().removeAudioCallback (&timed);
        parts.audio().getDeviceManager().addAudioCallback (&parts.audio().getDeviceCallback());

        const auto all = timed.taken();

        for (size_t a = 0; a < run.actions.size(); ++a)
            run.summaries.push_back (summarise (all, (int) a, halfPeriodUs));

        host.reset();
        unsetenv ("JACK_DEFAULT_SERVER");
        run.ok = true;
        return run;
    }

    void print (const Run& run)
    {
        const auto periodUs = 1.0e6 * run.period / sampleRate;
        std::printf ("\n%d frames (period %.0f us, half %.0f us)\n", run.period, periodUs, periodUs / 2.0);

        for (const auto& note : run.notes)
            std::printf ("  note: %s\n", note.toRawUTF8());

        if (! run.ok || run.summaries.empty())
            return;

        std::printf ("| action | callbacks | median us | p99 us | p99.9 us | max us | p99.9 / idle | > half period | faulted (major) | locked | waited | allocated |\n");
        std::printf ("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        const auto& idle = run.summaries[0];

        for (size_t a = 0; a < run.summaries.size(); ++a)
        {
            const auto& s = run.summaries[a];
            const auto ratio = idle.p999 > 0 ? s.p999 / idle.p999 : 0.0;
            const bool ratioMiss = a > 0 && ratio > 1.5;
            const bool halfMiss = run.period >= 256 && s.overHalf > 0;
            std::printf ("| %s | %zu | %.1f | %.1f | %.1f | %.1f | %.2f%s | %d%s | %d (%d) | %d | %d | %d |\n",
                         run.actions[a].toRawUTF8(), s.callbacks, s.median, s.p99, s.p999, s.maximum,
                         ratio, ratioMiss ? " MISS" : "", s.overHalf, halfMiss ? " MISS" : "",
                         s.faulted, s.majorFaulted, s.locked, s.waited, s.allocated);
        }
    }
}

int main (int argc, char** argv)
{
    audio_thread_probe::initialise();
    const double seconds = argc > 1 ? juce::jmax (1.0, juce::String (argv[1]).getDoubleValue()) : 8.0;
    const auto chosen = argc > 2 ? juce::StringArray::fromTokens (argv[2], ",", "") : juce::StringArray();

    // HOME moves to a scratch folder for the runs; JUCE's temporary folder must not follow it.
    const auto home = juce::File::createTempFile ("brennic-stage-benchmark");
    std::vector<Run> runs;

    {
        const juce::ScopedJuceInitialiser_GUI gui;

        for (const int period : { 64, 256 })
            runs.push_back (runAtPeriod (period, seconds, chosen, home));
    }

    home.deleteRecursively();
    std::printf ("Brennic stage benchmark: %.0f s per action, callback times of the whole host (engine, player, plug-ins)\n", seconds);

    for (const auto& run : runs)
        print (run);

    return 0;
}
