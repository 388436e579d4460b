// The backing-track reader inside the engine: connected and dropped by it, mixed after its
// guitar gain.

#include "AudioChannelFixture.h"
#include "engine/KestrinAudioProcessor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace brennic::test;

namespace
{
    // Adds a fresh KestrinAudioProcessor to each test on top of the reader fixture's temporary
    // folder and channel writer. It observes the engine's reader only through
    // withAudioBridgeReader, whose callback gets either the reader or null.
    class AudioBridgeEngineTest : public AudioBridgeReaderTest
    {
    protected:
        /** True while the engine holds a reader. */
        bool engineHasReader()
        {
            bool present = false;
            // The lambda captures by reference, so the answer is copied out of the callback before
            // the method returns.
            engine.withAudioBridgeReader ([&] (const AudioBridgeReader* reader) { present = reader != nullptr; });
            return present;
        }

        juce::uint32 engineReaderCapacity()
        {
            // 0 means "no reader". The tests use capacities 777 and 333 as markers for which file
            // the engine is holding, so 0 cannot be mistaken for either.
            juce::uint32 capacity = 0;
            engine.withAudioBridgeReader ([&] (const AudioBridgeReader* reader) { capacity = reader != nullptr ? reader->getCapacity() : 0; });
            return capacity;
        }

        /** One host block of the given length, input carrying a loud guitar signal. */
        juce::AudioBuffer<float> process (int n)
        {
            // Both channels are filled with 0.7 on the input. An expectation on the output
            // therefore also covers what the engine does with this input, not only what the
            // backing track adds.
            juce::AudioBuffer<float> buffer (2, n);

            for (int ch = 0; ch < 2; ++ch)
                std::fill (buffer.getWritePointer (ch), buffer.getWritePointer (ch) + n, 0.7f);

            juce::MidiBuffer midi;
            engine.processBlock (buffer, midi);
            return buffer;
        }

        /** True while the engine holds a reader whose mapping was replaced by zero pages. */
        bool engineReaderBroken()
        {
            bool broken = false;
            // Broken needs both a reader to be present and its mapping to have been replaced. Once
            // the engine has dropped the reader, this reads false.
            engine.withAudioBridgeReader ([&] (const AudioBridgeReader* reader) { broken = reader != nullptr && reader->isBroken(); });
            return broken;
        }

        /** Polls condition until it holds or 10 s pass. */
        static bool waitFor (const std::function<bool()>& condition)
        {
            // The condition is evaluated before the deadline is checked. A condition that already
            // holds returns true at once, and a late success on the last poll still counts.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

            while (! condition())
            {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;

                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            return true;
        }

        // Each test gets its own engine, so readers and preparation never carry over from one test
        // to the next.
        KestrinAudioProcessor engine;
    };

    TEST_F (AudioBridgeEngineTest, ConnectRefusalKeepsTheCurrentReader)
    {
        HeaderFields fields;
        // 777 marks the first reader. Every refused connection below must leave exactly this
        // capacity in place.
        fields.capacity = 777;
        ChannelWriter writer (channelFile(), fields);

        juce::String error;
        ASSERT_TRUE (engine.connectAudioBridge (channelFile(), error)) << error;
        ASSERT_EQ (engineReaderCapacity(), 777u);

        HeaderFields badVersion;
        // Version 3 is past the supported versions, so this file fails after it has been opened,
        // with the unsupported message.
        badVersion.version = 3;
        const auto badBytes = channelFileBytes (badVersion);
        const auto badFile = folder.getChildFile ("bad.vnab");
        ASSERT_TRUE (badFile.replaceWithData (badBytes.getData(), badBytes.getSize()));
        const auto shortFile = folder.getChildFile ("short.vnab");
        // Four bytes are shorter than the 128-byte header. This gives the cannot-open message
        // rather than not-found.
        ASSERT_TRUE (shortFile.replaceWithText ("VNAB"));

        struct Case { juce::File file; juce::String expected; };

        for (const auto& c : { Case { folder.getChildFile ("missing.vnab"), notFound },
                               Case { shortFile, cannotOpen },
                               Case { badFile, unsupported } })
        {
            SCOPED_TRACE (c.file.getFileName());
            // The error is cleared for each case, so the comparison sees only that case's own
            // message.
            error.clear();
            EXPECT_FALSE (engine.connectAudioBridge (c.file, error));
            EXPECT_EQ (error, c.expected);
            EXPECT_EQ (engineReaderCapacity(), 777u);
        }

        // A good file replaces the current reader.
        HeaderFields other;
        // 333 differs from 777, so the capacity proves that the second connection really replaced
        // the first reader.
        other.capacity = 333;
        ChannelWriter otherWriter (folder.getChildFile ("other.vnab"), other);
        ASSERT_TRUE (engine.connectAudioBridge (otherWriter.getFile(), error)) << error;
        EXPECT_EQ (engineReaderCapacity(), 333u);

        engine.disconnectAudioBridge();
        EXPECT_FALSE (engineHasReader());
    }

    TEST_F (AudioBridgeEngineTest, DeviceRateChangeDropsAReaderOfAnotherRate)
    {
        HeaderFields fields;
        fields.sampleRate = 48000;
        ChannelWriter writer (channelFile(), fields);
        juce::String error;
        ASSERT_TRUE (engine.connectAudioBridge (channelFile(), error)) << error;

        engine.prepareToPlay (48000.0, 256);
        EXPECT_TRUE (engineHasReader());
        // 48000.4 still matches the header's rate of 48000, as matchesSampleRate shows in the
        // reader tests. Here the reader is kept.
        engine.prepareToPlay (48000.4, 256);   // rounds to the header's rate
        EXPECT_TRUE (engineHasReader());

        // 44100 does not match the header's rate of 48000, so this prepare drops the reader.
        engine.prepareToPlay (44100.0, 256);
        EXPECT_FALSE (engineHasReader());

        // Dropped silently and for good: going back to 48 kHz does not bring it back, and the
        // channel is no longer read.
        engine.prepareToPlay (48000.0, 256);
        EXPECT_FALSE (engineHasReader());
        // The writer now plays 512 frames. With no reader, the output must stay silent and the
        // read position must never leave 0.
        writer.setFlags (active | playing);
        writer.writeConstant (512);
        const auto out = process (256);
        EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
        EXPECT_EQ (writer.readPosition(), 0u);
        engine.releaseResources();
    }

    TEST_F (AudioBridgeEngineTest, StreamReachesTheOutputUnchangedAtEveryRateAndBlockSize)
    {
        // No plug-in is loaded and the guitar gain is at its floor, so the loud input is silenced;
        // the backing track must still come out sample for sample, whatever the host block length
        // (longer host blocks are split into segments of the prepared size).
        engine.setGuitarGainDb (-100.0f);
        // One second of stream is played for each combination of rate and block size, 12 runs in
        // all.
        constexpr int seconds = 1;

        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            for (const int blockSize : { 64, 256, 512, 0 })   // 0: prepared for 512, host blocks 1 to 1500
            {
                SCOPED_TRACE (std::to_string ((int) rate) + " Hz, block "
                              + (blockSize == 0 ? std::string ("random") : std::to_string (blockSize)));
                HeaderFields fields;
                fields.version = 2;
                fields.sampleRate = (juce::uint32) rate;
                // 3001 is no multiple of 64, 256 or 512. Reads therefore cross the ring's end at
                // shifting offsets.
                fields.capacity = 3001;
                ChannelWriter writer (channelFile(), fields);
                juce::String error;
                ASSERT_TRUE (engine.connectAudioBridge (channelFile(), error)) << error;
                // For random blocks the engine is prepared for 512, so host blocks of up to 1500
                // frames exceed the prepared size.
                engine.prepareToPlay (rate, blockSize > 0 ? blockSize : 512);
                ASSERT_TRUE (engineHasReader());

                const auto frameAt = toneAt (rate, 1234.5);
                writer.setFlags (active | playing);
                // 300 frames are written ahead, so the first block has frames waiting.
                writer.write (300, frameAt);

                // Seeding from the rate and block size makes each random run repeatable.
                juce::Random random ((int) rate + blockSize);
                const auto total = (juce::int64) rate * seconds;
                juce::int64 played = 0;
                float worst = 0.0f;

                while (played < total)
                {
                    // n is cut to what remains, so played ends exactly at total. For example,
                    // 44100 frames in blocks of 512 give 86 full blocks (44032 frames) and a last
                    // block of 68.
                    const int n = (int) juce::jmin ((juce::int64) (blockSize > 0 ? blockSize : 1 + random.nextInt (1500)),
                                                    total - played);
                    // When topping up, the writer adds the shortfall plus fewer than 100 extra
                    // frames. The lead then stays at most 1500 + 99 = 1599, below the 3001-frame
                    // ring, so the reader never runs dry and never falls a ring behind.
                    const auto unread = (juce::int64) (writer.writePosition() - writer.readPosition());
                    if (unread < n)
                        writer.write ((int) (n - unread) + random.nextInt (100), frameAt);

                    const auto out = process (n);
                    // played is also the stream frame index, because every run starts from a new
                    // file at write position 0. That is why worstDeviation applies the opening
                    // fade to the first 64 frames.
                    worst = juce::jmax (worst, worstDeviation (out, 0, n, (juce::uint64) played, frameAt));
                    played += n;
                }

                EXPECT_LT (worst, 1e-6f);
                EXPECT_EQ (writer.underruns(), 0u);
                EXPECT_EQ (writer.readPosition(), (juce::uint64) total);
                // Disconnecting before the next run means the next connection opens the newly
                // written file with a new fade-in.
                engine.releaseResources();
                engine.disconnectAudioBridge();
            }
        }
    }

    TEST_F (AudioBridgeEngineTest, WriterTruncatingOrReplacingTheFileWhilePlayingDisconnectsWithAMessage)
    {
        const auto truncated = juce::String::fromUTF8 (u8"Аудиоканал Velunor отключён: файл канала укорочен");
        const auto replaced = juce::String::fromUTF8 (u8"Аудиоканал Velunor отключён: файл канала заменён или удалён");
        // 4096 frames of 8 bytes give a 32768-byte ring after the 128-byte header.
        constexpr juce::uint32 capacity = 4096;

        const auto truncateTo = [] (off_t size)
        {
            // ASSERT_EQ can only be used inside a function returning void, which this inner lambda
            // does.
            return [size] (const juce::File& file) { ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), size), 0); };
        };

        struct Case
        {
            const char* name;
            std::function<void (const juce::File&)> damage;
            bool faults;        // the audio thread's next access raises SIGBUS
            bool feedHeader;    // the header page survives: the writer keeps the reader going through the ring
            juce::String expected;
        };

        // Cutting to half the ring leaves 128 + 4096 × 8 / 2 = 16512 bytes: the header and slots 0
        // to 2047. Slot 2048 onward then lies past the file's end.
        const std::vector<Case> cases {
            { "truncated to nothing", truncateTo (0), true, false, truncated },
            { "cut to half its ring", truncateTo (128 + capacity * 8 / 2), true, true, truncated },
            { "replaced by another file", [this] (const juce::File& file)
              {
                  // A complete new file is renamed over the path. The path now names a different
                  // file, while the reader's mapping stays on the old one, so no access faults.
                  HeaderFields fields;
                  const auto bytes = channelFileBytes (fields);
                  const auto fresh = folder.getChildFile ("fresh.vnab");
                  ASSERT_TRUE (fresh.replaceWithData (bytes.getData(), bytes.getSize()));
                  ASSERT_EQ (std::rename (fresh.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
              }, false, false, replaced },
            { "removed", [] (const juce::File& file) { ASSERT_TRUE (file.deleteFile()); }, false, false, replaced },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            HeaderFields fields;
            fields.version = 2;
            fields.capacity = capacity;
            ChannelWriter writer (channelFile(), fields);
            juce::String error;
            ASSERT_TRUE (engine.connectAudioBridge (channelFile(), error)) << error;
            engine.prepareToPlay (48000.0, 256);
            writer.setFlags (active | playing);
            // The writer fills exactly one ring ahead, which the reader tests show is still
            // played.
            writer.writeConstant ((int) capacity);

            // The device's thread: blocks back to back, as fast as it can, through all of it.
            std::atomic<bool> stop { false }, allFinite { true };
            std::atomic<int> blocks { 0 };
            // This thread plays blocks while the main thread damages the file and calls
            // checkAudioBridge. The engine is thus exercised from both threads at once.
            std::thread audio ([&]
            {
                juce::AudioBuffer<float> buffer (2, 256);
                juce::MidiBuffer midi;

                while (! stop.load())
                {
                    buffer.clear();
                    engine.processBlock (buffer, midi);

                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < 256; ++i)
                            if (! std::isfinite (buffer.getSample (ch, i)))
                                allFinite.store (false);

                    blocks.fetch_add (1);
                }
            });

            // Waiting for more than 10 blocks makes sure the reader is already playing when the
            // damage happens.
            EXPECT_TRUE (waitFor ([&] { return blocks.load() > 10; }));
            c.damage (channelFile());

            if (c.faults)
            {
                EXPECT_TRUE (waitFor ([&]
                {
                    if (c.feedHeader)
                        writer.set64 (32, writer.readPosition() + capacity / 2);

                    return engineReaderBroken();
                }));
            }

            // The message thread's regular check takes the reader away and says why, once.
            EXPECT_EQ (engine.checkAudioBridge(), c.expected);
            EXPECT_FALSE (engineHasReader());
            // A second check right after returns an empty string, so the loss is reported only
            // once.
            EXPECT_EQ (engine.checkAudioBridge(), juce::String());

            const auto before = blocks.load();
            // Ten more blocks after the reader is gone show that processBlock keeps running
            // without one.
            EXPECT_TRUE (waitFor ([&] { return blocks.load() > before + 10; }));
            stop.store (true);
            // The thread is joined before allFinite is read and before the engine is released,
            // since the thread uses both.
            audio.join();
            EXPECT_TRUE (allFinite.load());
            engine.releaseResources();
        }
    }
}
