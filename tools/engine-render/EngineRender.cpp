// brennic_engine_render
//
// Plays one fixed script of performer actions through the engine and prints an md5 of every
// output sample and one of the state the engine published after every block, for each of
// several rates and block configurations, then one md5 over all of them. Two builds of the
// engine that print the same figures produced the same sound bit for bit.
//
// The slots hold small in-process echo plug-ins whose sound depends on the program and the
// controllers they were sent (so preset delivery and its timing are heard), and the audio
// channel of the backing track plays a tone from a channel file written before it connects.
// The script covers presets with and without settling, A/B and rack switches, tails on and off,
// muting of inactive racks, the three input modes, the guitar gain down to -120 dB, panic, the
// tuner's mute, a tempo change, preset gains, a plug-in exchange and a removal, and a plug-in
// that produces NaN. Block configurations: fixed sizes, random sizes, and calls longer than the
// prepared block.

#include "engine/KestrinAudioProcessor.h"
#include "engine/AudioBridgeReader.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{
    /** An echo whose level follows the last program (and controller 7) it was sent, and which
        writes NaN for one block after program 99: everything the engine sends it is heard. */
    class ScriptedEcho : public juce::AudioPluginInstance
    {
    public:
        // The delay length becomes the echo line's length in samples and must be above zero, since
        // the read position wraps modulo it; echoFor always passes at least 97.
        ScriptedEcho (int delaySamples, float feedbackAmount)
            : juce::AudioPluginInstance (BusesProperties()
                                             .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                             .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
              delay (delaySamples), feedback (feedbackAmount) {}

        const juce::String getName() const override { return "Scripted echo"; }
        void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }
        // The rate and block size are ignored: the line is always two channels by the delay
        // length, cleared and read from index 0, so every prepare starts from silence.
        void prepareToPlay (double, int) override
        {
            echo.setSize (2, delay);
            echo.clear();
            position = 0;
        }
        void releaseResources() override {}
        // Only the echo memory is cleared; the program and level survive, so a reset does not undo
        // what presets and controllers set.
        void reset() override
        {
            echo.clear();
            position = 0;
        }
        // All MIDI in the buffer is read before any audio, so a message anywhere in the block
        // changes the whole block. The poison flag is local, so the NaN appears only in the block
        // that carried the triggering program change.
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            bool poison = false;

            for (const auto metadata : midi)
            {
                const auto message = metadata.getMessage();

                if (message.isProgramChange())
                {
                    program = message.getProgramChangeNumber();
                    poison = program == 98;
                }
                else if (message.isController() && message.getControllerNumber() == 7)
                {
                    // Controller values 0 to 127 map to 0 to 1; for example, 64 gives 0.504 and
                    // 100 gives 0.787.
                    level = (float) message.getControllerValue() / 127.0f;
                }
            }

            // The play head's tempo changes the colour a little, so a tempo change is heard.
            double tempo = 120.0;

            if (auto* head = getPlayHead())
                if (auto now = head->getPosition())
                    if (auto bpm = now->getBpm())
                        tempo = *bpm;

            // Worked example: level 1, program 0 and tempo 120 give 0.5. Program 12 gives 0.5 +
            // 12/256 = 0.547, and tempo 147 multiplies that by 1.225.
            const float gain = level * (0.5f + (float) program / 256.0f) * (float) (tempo / 120.0);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    auto* data = buffer.getWritePointer (ch);
                    auto* line = echo.getWritePointer (ch);
                    // Each output is the scaled input plus what the line held one delay earlier,
                    // and the line keeps output times feedback, so an echo repeats every delay
                    // samples and shrinks by the feedback each time.
                    const float out = data[i] * gain + line[position];
                    line[position] = out * feedback;
                    // The line has already stored the finite value, so the echo memory never holds
                    // the NaN and the next blocks sound normally.
                    data[i] = poison && i == 0 ? std::numeric_limits<float>::quiet_NaN() : out;
                }

                // The position moves once per frame, after both channels, so left and right share
                // one index into the line.
                position = (position + 1) % delay;
            }
        }
        using juce::AudioPluginInstance::processBlock;
        // Only a stereo main input with a stereo main output is accepted.
        bool isBusesLayoutSupported (const BusesLayout& layouts) const override
        {
            return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
                   && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
        }
        // A fixed one-second tail is reported whatever the delay and feedback are.
        double getTailLengthSeconds() const override { return 1.0; }
        bool acceptsMidi() const override { return true; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 128; }
        int getCurrentProgram() override { return program; }
        void setCurrentProgram (int p) override { program = p; }
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        // The state is just the four bytes of the level. Program and echo memory are not saved,
        // and a state of any other size is ignored when set.
        void getStateInformation (juce::MemoryBlock& out) override { out.replaceAll (&level, sizeof (level)); }
        void setStateInformation (const void* data, int size) override
        {
            if (size == (int) sizeof (level))
                std::memcpy (&level, data, sizeof (level));
        }

    private:
        int delay;
        float feedback;
        juce::AudioBuffer<float> echo;
        int position = 0;
        int program = 0;
        float level = 1.0f;
    };

    std::unique_ptr<juce::AudioPluginInstance> echoFor (int slotIndex)
    {
        // Each slot gets a distinct echo: slot 0 has 97 samples and 0.45 feedback, and slot 7 has
        // 524 samples and 0.94, which is still below 1.
        return std::make_unique<ScriptedEcho> (97 + 61 * slotIndex, 0.45f + 0.07f * (float) slotIndex);
    }

    /** A channel file as the companion writes it, with frames of a tone already waiting. */
    juce::File writeChannelFile (double rate)
    {
        // A capacity of 2^18 = 262144 frames of two floats makes the block 128 + 262144 * 8 =
        // 2097280 bytes, zero-filled by the true flag.
        constexpr juce::uint32 capacity = 1 << 18;
        // The current time in milliseconds goes into the name, so a run does not reuse a file from
        // an earlier run.
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("brennic-engine-render-" + juce::String (juce::Time::currentTimeMillis()) + ".vnab");
        juce::MemoryBlock bytes (128 + (size_t) capacity * 8, true);
        auto* data = static_cast<char*> (bytes.getData());
        std::memcpy (data, "VNAB", 4);
        const juce::uint32 words[] { 1, 128, (juce::uint32) rate, 2, capacity, 3 /* active | playing */ };

        // The first five words go at offsets 4 to 20 and the sixth at 28, so bytes 24 to 27 keep
        // the zero fill. All are written in the machine's byte order.
        for (size_t i = 0; i < 5; ++i)
            std::memcpy (data + 4 + i * 4, &words[i], 4);

        std::memcpy (data + 28, &words[5], 4);
        // The 64-bit count at offset 32 claims capacity minus one frames, and exactly that many
        // are filled below.
        const juce::uint64 written = capacity - 1;
        std::memcpy (data + 32, &written, 8);

        auto* frames = reinterpret_cast<float*> (data + 128);

        // Frames are interleaved left then right: a 0.25 sine on the left and a 0.125 cosine on
        // the right.
        for (juce::uint64 k = 0; k < written; ++k)
        {
            frames[k * 2] = 0.25f * (float) std::sin (0.031 * (double) k);
            frames[k * 2 + 1] = 0.125f * (float) std::cos (0.017 * (double) k);
        }

        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    /** MD5 (RFC 1321), fed in pieces: JUCE keeps its own in a module the engine does not link. */
    class Md5
    {
    public:
        // Bytes collect in a 64-byte block; each full block is compressed at once. Length counts
        // every byte passed in, including padding that finish adds.
        void add (const void* data, size_t size)
        {
            const auto* bytes = static_cast<const std::uint8_t*> (data);
            length += size;

            for (size_t i = 0; i < size; ++i)
            {
                block[used++] = bytes[i];

                if (used == 64)
                {
                    transform();
                    used = 0;
                }
            }
        }

        // One call per message, because it pads and changes the state. 0x80 and then zeros bring
        // the block to 56 bytes, and the 8-byte bit length fills it to 64. For three bytes that is
        // 3 + 1 + 52 zeros + 8 = 64, which is one final transform. If 0x80 lands past byte 56, the
        // zeros run through one extra block.
        juce::String finish()
        {
            // The length is read before padding, because the add calls below increase it.
            const std::uint64_t bits = length * 8;
            const std::uint8_t one = 0x80, zero = 0;
            add (&one, 1);

            while (used != 56)
                add (&zero, 1);

            for (int i = 0; i < 8; ++i)
            {
                const auto byte = (std::uint8_t) (bits >> (8 * i));
                add (&byte, 1);
            }

            juce::String hex;

            // Each state word is output low byte first, as two hex digits per byte, which gives 32
            // characters.
            for (auto word : state)
                for (int i = 0; i < 4; ++i)
                    hex << juce::String::toHexString ((int) ((word >> (8 * i)) & 0xff)).paddedLeft ('0', 2);

            return hex;
        }

    private:
        // One 64-byte block is read as sixteen little-endian words and mixed through 64 steps in
        // four groups of sixteen. Each group has its own bit function and its own order of word
        // indices, and the result is added into the running state.
        void transform()
        {
            static constexpr std::uint32_t k[64] {
                0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
                0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
                0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
                0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
                0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
                0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
                0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
                0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391 };
            static constexpr int r[64] { 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                         5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
                                         4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                         6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21 };
            std::uint32_t m[16];

            for (int i = 0; i < 16; ++i)
                m[i] = (std::uint32_t) block[i * 4] | ((std::uint32_t) block[i * 4 + 1] << 8)
                       | ((std::uint32_t) block[i * 4 + 2] << 16) | ((std::uint32_t) block[i * 4 + 3] << 24);

            auto a = state[0], b = state[1], c = state[2], d = state[3];

            for (int i = 0; i < 64; ++i)
            {
                std::uint32_t f;
                int g;

                if (i < 16)      { f = (b & c) | (~b & d); g = i; }
                else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
                else if (i < 48) { f = b ^ c ^ d;          g = (3 * i + 5) % 16; }
                else             { f = c ^ (b | ~d);       g = (7 * i) % 16; }

                // A rotate left by r[i]; the amounts lie between 4 and 23, so neither shift is
                // ever by 32.
                const auto sum = a + f + k[i] + m[g];
                a = d;
                d = c;
                c = b;
                b = b + ((sum << r[i]) | (sum >> (32 - r[i])));
            }

            state[0] += a; state[1] += b; state[2] += c; state[3] += d;
        }

        // These are the chaining values every digest starts from; nothing resets them, so one Md5
        // object serves one message.
        std::uint32_t state[4] { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
        std::uint8_t block[64] {};
        // This counts the bytes waiting in the block, from 0 to 63 between calls.
        size_t used = 0;
        std::uint64_t length = 0;
    };

    // preparedBlock is what prepareToPlay is told. The calls may be larger, so the engine also
    // runs with blocks it was not prepared for.
    struct Configuration
    {
        const char* name;
        double rate;
        int preparedBlock;
        int smallestCall, largestCall;   // equal: fixed calls of that size
    };

    /** Everything the engine publishes, in one byte string per block. */
    void appendPublishedState (KestrinAudioProcessor& engine, juce::MemoryOutputStream& out)
    {
        // Fields are written in a fixed order and with fixed types. Changing either changes every
        // state digest, so two builds compare only while this function is the same.
        out.writeInt (engine.getActiveRack());

        for (int r = 0; r < brennic::numRacks; ++r)
        {
            for (int s = 0; s < brennic::slotsPerRack; ++s)
            {
                out.writeBool (engine.isSlotLoaded (r, s));
                out.writeInt64 ((juce::int64) engine.appliedGenerationOf (r, s));
                out.writeInt (engine.programOf (r, s));
                out.writeBool (engine.isTailing (r, s));
                out.writeInt64 ((juce::int64) engine.instanceSerialOf (r, s));
            }
        }

        for (int r = 0; r < brennic::numRacks; ++r)
            out.writeFloat (engine.outputLevelOf (r));

        out.writeInt64 ((juce::int64) engine.getNonFiniteOutputSamples());
        out.writeBool (engine.areRacksMuted());
        out.writeDouble (engine.getTempo());
    }

    struct Result
    {
        juce::String output, state;
        float peak = 0.0f;            // shown so a silent run is seen for what it is
        juce::uint64 nonFinite = 0;
    };

    // at truncates milliseconds to a sample position. At 44.1 kHz, 450 ms is sample 19845. Events
    // run only at call boundaries, so with 64-sample calls that one fires at 19904, the first
    // boundary not before it.
    Result render (const Configuration& configuration)
    {
        const double rate = configuration.rate;
        const auto at = [rate] (double milliseconds) { return (juce::int64) (rate * milliseconds / 1000.0); };

        // A fresh engine for each configuration, so no configuration inherits state from another.
        KestrinAudioProcessor engine;

        // Racks 0 and 1 are loaded before the device starts, rack 2 after.
        for (int i = 0; i < 4; ++i)
            engine.setPlugin (i / 2, i % 2, echoFor (i), nullptr, {}, "echo", nullptr);

        // Preparation happens between the two loading loops. Slot i goes to rack i / 2, slot i %
        // 2; for example, i = 5 is rack 2, slot 1.
        engine.prepareToPlay (rate, configuration.preparedBlock);

        for (int i = 4; i < brennic::numSlots; ++i)
            engine.setPlugin (i / 2, i % 2, echoFor (i), nullptr, {}, "echo", nullptr);

        // The file is written before the 2800 ms event connects to it, so tone frames are already
        // waiting.
        const auto channelFile = writeChannelFile (rate);
        // Set by the panic event and cleared once finishPanic reports true.
        bool panicking = false;

        struct Event { double milliseconds; std::function<void()> action; };
        const std::vector<Event> script
        {
            { 0, [&] { engine.setPresetGain (0, 5, 0.5f); engine.setPresetGain (1, 10, 1.7f); } },
            { 100, [&] { engine.queuePreset (0, 1, 5, { { 7, 100 } }, true); } },
            { 450, [&] { engine.switchToSlot (0, 1, 20.0); } },
            { 600, [&] { engine.queuePreset (0, 0, 12, {}, false); engine.queueControlChange (0, 1, 7, 64); } },
            { 700, [&] { engine.switchToSlot (0, 0, 0.0); } },
            { 800, [&] { engine.queuePreset (1, 0, 10, { { 7, 90 }, { 11, 3 } }, false); engine.switchToSlot (1, 0, 30.0); } },
            { 1100, [&] { engine.switchToSlot (2, 0, 15.0); } },
            { 1150, [&] { engine.switchToRack (0); } },
            { 1300, [&] { engine.setMuteInactiveRacks (false); } },
            { 1500, [&] { engine.switchToSlot (2, 1, 40.0); engine.queuePreset (2, 0, 3, {}, true); } },
            { 1700, [&] { engine.setMuteInactiveRacks (true); } },
            { 1800, [&] { engine.setPreserveTails (false); } },
            { 1900, [&] { engine.switchToSlot (1, 1, 25.0); } },
            { 2000, [&] { engine.switchToSlot (1, 0, 10.0); engine.switchToSlot (0, 1, 5.0); } },
            { 2100, [&] { engine.setPreserveTails (true); } },
            { 2200, [&] { engine.setInputMode (1); } },
            { 2350, [&] { engine.setInputMode (2); } },
            { 2500, [&] { engine.setInputMode (0); engine.setGuitarGainDb (-6.0f); } },
            { 2600, [&] { engine.setGuitarGainDb (-120.0f); } },
            { 2700, [&] { engine.setGuitarGainDb (3.0f); engine.setMaximumTailSeconds (0.3); } },
            { 2800, [&] { juce::String error; engine.connectAudioBridge (channelFile, error); } },
            { 2900, [&] { engine.panic(); panicking = true; } },
            { 3100, [&] { engine.setRacksMuted (true); } },
            { 3250, [&] { engine.setRacksMuted (false); engine.setTempo (147.0); } },
            { 3300, [&] { engine.queuePreset (0, 0, 99, {}, false); engine.switchToSlot (0, 0, 8.0); } },
            { 3400, [&] { engine.queuePreset (0, 0, 7, {}, false); } },
            { 3500, [&] { engine.setPlugin (1, 1, echoFor (7), nullptr, {}, "echo", nullptr); engine.switchToSlot (1, 1, 12.0); } },
            { 3600, [&] { juce::MemoryBlock state; engine.removePluginAndCaptureState (2, 0, state); } },
            { 3700, [&] { engine.disconnectAudioBridge(); engine.setMaximumTailSeconds (3.0); } },
            { 3800, [&] { engine.switchToSlot (2, 1, 20.0); } },
        };
        // 4200 ms is 201600 samples at 48 kHz. The last call may run past it, because calls are
        // not shortened.
        const juce::int64 length = at (4200);

        // A fixed seed, so the random call sizes are the same on every run.
        std::mt19937 random (12345);
        Md5 outputSum, stateSum;
        // Sized for the largest call. Each view refers to its first n samples without copying.
        juce::AudioBuffer<float> buffer (2, configuration.largestCall);
        size_t nextEvent = 0;
        float peak = 0.0f;
        juce::int64 position = 0;

        while (position < length)
        {
            // Every event due by this position runs, in script order, before the block. Two events
            // can fall before one long call.
            while (nextEvent < script.size() && at (script[nextEvent].milliseconds) <= position)
                script[nextEvent++].action();

            if (panicking && engine.finishPanic (false))
                panicking = false;

            // Equal bounds mean fixed calls; otherwise the size is drawn from both bounds
            // inclusive.
            const int n = configuration.smallestCall == configuration.largestCall
                              ? configuration.largestCall
                              : std::uniform_int_distribution<int> (configuration.smallestCall, configuration.largestCall) (random);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);

            for (int i = 0; i < n; ++i)
            {
                // The input depends only on the absolute sample position, so every call pattern at
                // one rate feeds the same signal. The left pluck restarts every 9000 samples,
                // where fmod returns to zero and exp gives 1 again.
                const auto k = (double) (position + i);
                view.setSample (0, i, 0.6f * (float) std::sin (k * 0.0213) * (float) std::exp (-std::fmod (k, 9000.0) / 3000.0));
                view.setSample (1, i, 0.3f * (float) std::sin (k * 0.0071 + 1.0));
            }

            // No MIDI goes in from outside; everything the plug-ins receive comes from the engine.
            juce::MidiBuffer midi;
            engine.processBlock (view, midi);

            juce::MemoryOutputStream block;

            // The peak is taken on the processed output, over both channels and the whole run.
            peak = juce::jmax (peak, view.getMagnitude (0, n));

            // Raw float bytes, channel 0 then channel 1, so the digest catches any bit difference,
            // including NaN.
            for (int ch = 0; ch < 2; ++ch)
                block.write (view.getReadPointer (ch), (size_t) n * sizeof (float));

            // State is recorded after every call. The number of records depends on the call
            // pattern, so state digests differ between configurations.
            juce::MemoryOutputStream state;
            appendPublishedState (engine, state);

            outputSum.add (block.getData(), block.getDataSize());
            stateSum.add (state.getData(), state.getDataSize());
            position += n;
        }

        // Read before releaseResources, which could change what the engine reports.
        const auto nonFinite = (juce::uint64) engine.getNonFiniteOutputSamples();
        engine.releaseResources();
        channelFile.deleteFile();
        // Temporary objects, so each finish runs once on its own digest.
        return { outputSum.finish(), stateSum.finish(), peak, nonFinite };
    }
}

int main()
{
    // Held for the whole of main, so JUCE is set up before any engine or plug-in exists.
    const juce::ScopedJuceInitialiser_GUI juce;

    {
        // A self-check against the known digest of a three-byte message. A mismatch stops the
        // program with code 1 before any rendering.
        Md5 check;
        check.add ("abc", 3);

        if (check.finish() != "900150983cd24fb0d6963f7d28e17f72")
        {
            std::printf ("the md5 is wrong on this machine\n");
            return 1;
        }
    }

    // The last two configurations send calls larger than the prepared block: up to 1000 for 256,
    // and always 1024 for 100.
    const Configuration configurations[]
    {
        { "44.1 kHz, 64-sample calls", 44100.0, 64, 64, 64 },
        { "48 kHz, 256-sample calls", 48000.0, 256, 256, 256 },
        { "48 kHz, random calls of 1-128", 48000.0, 128, 1, 128 },
        { "96 kHz, random calls of 1-1000 for a 256 block", 96000.0, 256, 1, 1000 },
        { "44.1 kHz, 1024-sample calls for a 100 block", 44100.0, 100, 1024, 1024 },
    };

    // The summary digest covers each run's two digests as hex text, in configuration order, so one
    // line compares whole runs.
    Md5 all;

    for (const auto& configuration : configurations)
    {
        const auto result = render (configuration);
        std::printf ("%-48s output %s  state %s  (peak %.3f, %llu non-finite)\n", configuration.name,
                     result.output.toRawUTF8(), result.state.toRawUTF8(), (double) result.peak,
                     (unsigned long long) result.nonFinite);
        // The 32 hex characters are added, not the 16 raw digest bytes.
        all.add (result.output.toRawUTF8(), (size_t) result.output.length());
        all.add (result.state.toRawUTF8(), (size_t) result.state.length());
    }

    // Printed after every configuration has run, since any one of them changes it.
    std::printf ("all: %s\n", all.finish().toRawUTF8());
    return 0;
}
