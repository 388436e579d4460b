// brennic_rackhost_benchmark [plug-in.vst3]
//
// What a block costs when the plug-in runs in a rack process (BrennicRackHost): the block is
// copied into the shared region, "process" is posted, the rack process runs the plug-in and
// answers, and the output is copied back. The same plug-in is called in this process for
// comparison, and both take turns block by block so the machine's other load falls on both.
// Default plug-in: the fixture delay. Reported per block size: median, p99, p99.9 and the
// largest time, how many blocks took longer than the block's own period, and the rack
// process's resident memory.

#include "rackhost/RackHostProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
    // Used to load both copies of the plug-in and to work out each block's period: 64 frames is 64
    // / 48000 s = 1333.3 us, and 256 frames is 5333.3 us.
    constexpr double sampleRate = 48000.0;
    // Number of blocks timed per path and per block size. With 20000 times, p99.9 is the value at
    // sorted index 19980, so only 19 values lie above it.
    constexpr int blocksPerSize = 20000;
    // How long the rack channel may take over one block. A block that does not finish in time
    // still has its time recorded, and it is also counted as late.
    constexpr std::int64_t deadlineNs = 1'000'000'000;

    // Builds a control request as an object with "op" plus the given fields. The var keeps its own
    // reference to the object, so it outlives the local Ptr.
    juce::var request (const juce::String& op, std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        object->setProperty ("op", op);

        for (const auto& field : fields)
            object->setProperty (field.first, field.second);

        return juce::var (object.get());
    }

    // Loads the first type found in the bundle, or returns nullptr if none is found or creation
    // fails. The first input and output buses are forced to stereo, matching the 2-in, 2-out
    // layout asked of the rack.
    std::unique_ptr<juce::AudioPluginInstance> loadInProcess (const juce::File& bundle, int block)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        juce::String error;
        auto instance = found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], sampleRate, block, error);

        if (instance != nullptr)
        {
            auto layout = instance->getBusesLayout();
            if (layout.inputBuses.size() > 0)  layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
            if (layout.outputBuses.size() > 0) layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
            instance->setBusesLayout (layout);
            instance->prepareToPlay (sampleRate, block);
        }

        return instance;
    }

    struct Figures { double median, p99, p999, largest; int overPeriod; };

    // Takes the times by value, so sorting leaves the caller's vector in order. at() picks index
    // floor(fraction * size), clamped to the last element: with 20000 times, 0.5 gives index 10000
    // and 0.99 gives index 19800.
    Figures summarise (std::vector<double> micros, double periodMicros)
    {
        std::sort (micros.begin(), micros.end());
        const auto at = [&] (double fraction) { return micros[std::min (micros.size() - 1, (size_t) (fraction * (double) micros.size()))]; };
        // Counts only blocks strictly longer than their period.
        const auto over = (int) std::count_if (micros.begin(), micros.end(), [&] (double m) { return m > periodMicros; });
        return { at (0.5), at (0.99), at (0.999), micros.back(), over };
    }

    double nowMicros()
    {
        // Uses a steady clock, so the differences are not disturbed by changes to the wall clock.
        return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The first argument, if given, is the plug-in bundle. Otherwise the fixture delay is used.
    const juce::File bundle (argc > 1 ? juce::String (argv[1])
                                      : juce::String (BRENNIC_FIXTURE_DIR) + "/BrennicFixtureDelay.vst3");

    std::printf ("plug-in %s, %d blocks per size at %.0f Hz; times in microseconds\n",
                 bundle.getFileName().toRawUTF8(), blocksPerSize, sampleRate);
    std::printf ("%6s %-11s %8s %8s %8s %8s %12s\n", "frames", "where", "median", "p99", "p99.9", "max", "over period");

    // Each block size gets a fresh rack process, so the memory reading and the late count belong
    // to that size alone.
    for (const int block : { 64, 256 })
    {
        RackHostProcess rack;
        juce::String error;

        if (! rack.start (juce::File (BRENNIC_RACK_HOST), error))
        {
            std::fprintf (stderr, "the rack host did not start: %s\n", error.toRawUTF8());
            return 1;
        }

        // Waits up to 30 s for the rack to load the plug-in. Only this reply is checked; the
        // setBusLayout reply is not.
        const auto loaded = rack.getControl().call (request ("load", { { "path", bundle.getFullPathName() },
                                                                       { "sampleRate", sampleRate }, { "blockSize", block } }), 30000);
        rack.getControl().call (request ("setBusLayout", { { "slot", 0 }, { "inputs", 2 }, { "outputs", 2 } }), 30000);
        auto local = loadInProcess (bundle, block);

        if (! (bool) loaded["ok"] || local == nullptr)
        {
            std::fprintf (stderr, "the plug-in did not load: %s\n", juce::JSON::toString (loaded, true).toRawUTF8());
            return 1;
        }

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // A fixed seed gives the same noise every run. Samples lie in [-0.05, 0.05).
        juce::Random random (1);
        std::vector<double> remoteTimes, localTimes;
        remoteTimes.reserve (blocksPerSize);
        localTimes.reserve (blocksPerSize);
        int late = 0;

        for (int b = 0; b < blocksPerSize; ++b)
        {
            // The buffer is refilled before each pair of calls. The in-process call then receives
            // whatever the rack call left in it.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, 0.1f * (random.nextFloat() - 0.5f));

            auto started = nowMicros();
            // Any outcome other than done counts as late, and its time is still kept.
            if (rack.getChannel().process (0, buffer, midi, deadlineNs) != RackChannel::Outcome::done)
                ++late;
            remoteTimes.push_back (nowMicros() - started);

            started = nowMicros();
            local->processBlock (buffer, midi);
            localTimes.push_back (nowMicros() - started);
        }

        const auto period = block / sampleRate * 1e6;

        // Prints the in-process times first, then the rack times, for the same block size.
        for (const auto& [where, times] : { std::pair { "in process", &localTimes }, std::pair { "rack host", &remoteTimes } })
        {
            const auto f = summarise (*times, period);
            std::printf ("%6d %-11s %8.1f %8.1f %8.1f %8.1f %12d\n", block, where, f.median, f.p99, f.p999, f.largest, f.overPeriod);
        }

        // The rack process's resident memory with the plug-in loaded twice.
        const auto status = juce::File ("/proc/" + juce::String (rack.getProcessId()) + "/status").loadFileAsString();
        // Keeps the text after "VmRSS:" up to the line's end, for example "20480 kB" including its
        // unit.
        const auto rss = status.fromFirstOccurrenceOf ("VmRSS:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
        std::printf ("%6d rack process: resident %s, slot threads %s\n", block, rss.toRawUTF8(),
                     (bool) loaded["realtime"] ? "SCHED_FIFO" : "not real-time (no permission)");

        if (late > 0)
            std::printf ("%6d %d blocks had no answer within %lld ms\n", block, late, (long long) (deadlineNs / 1000000));

        // Gives the rack process up to 5000 ms to quit before the next block size starts its own.
        rack.quit (5000);
    }

    return 0;
}
