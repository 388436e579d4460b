#include "engine/AudioBridgeReader.h"
#include "engine/KestrinAudioProcessor.h"
#include "engine/SharedMappingGuard.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    const juce::String notFound = juce::String::fromUTF8 (u8"Аудиоканал Velunor не найден");
    const juce::String cannotOpen = juce::String::fromUTF8 (u8"Не удалось открыть аудиоканал Velunor");
    const juce::String unsupported = juce::String::fromUTF8 (u8"Версия аудиоканала Velunor не поддерживается");

    constexpr juce::uint32 active = 1, playing = 2, ignored = 4, ranDry = 8;

    /** The header fields a writer puts into a new channel file. */
    struct HeaderFields
    {
        const char* magic = "VNAB";
        juce::uint32 version = 1;
        juce::uint32 headerSize = 128;
        juce::uint32 sampleRate = 48000;
        juce::uint32 channels = 2;
        juce::uint32 capacity = 1024;
    };

    /** Builds the bytes of a channel file: the header, then capacity frames of silence, then
        extraBytes more (negative: that many fewer). */
    juce::MemoryBlock channelFileBytes (const HeaderFields& fields, juce::int64 extraBytes = 0)
    {
        const auto size = (juce::int64) 128 + (juce::int64) fields.capacity * 8 + extraBytes;
        juce::MemoryBlock bytes ((size_t) juce::jmax ((juce::int64) 128, size), true);
        auto* data = static_cast<char*> (bytes.getData());
        std::memcpy (data, fields.magic, 4);
        const juce::uint32 words[] { fields.version, fields.headerSize, fields.sampleRate, fields.channels, fields.capacity };

        for (size_t i = 0; i < 5; ++i)
            for (size_t b = 0; b < 4; ++b)
                data[4 + i * 4 + b] = (char) ((words[i] >> (8 * b)) & 0xff);   // little-endian

        bytes.setSize ((size_t) juce::jmax ((juce::int64) 0, size), true);
        return bytes;
    }

    /** Plays Velunor's part: creates the channel file and writes into it through its own shared
        mapping, exactly as the companion application would from its own process. */
    class ChannelWriter
    {
    public:
        ChannelWriter (const juce::File& channelFile, const HeaderFields& fields)
            : file (channelFile), capacity (fields.capacity)
        {
            if (! file.replaceWithData (channelFileBytes (fields).getData(), 128 + (size_t) fields.capacity * 8))
                ADD_FAILURE() << "cannot write " << file.getFullPathName();

            mapping = std::make_unique<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readWrite, false);
            bytes = static_cast<juce::uint8*> (mapping->getData());
        }

        juce::File getFile() const { return file; }

        /** Stores frames k = write position ... + count - 1 into the ring, then advances the write
            position, in that order, as the reader expects. */
        void write (int count, const std::function<std::pair<float, float> (juce::uint64)>& frameAt)
        {
            const auto start = get64 (32);

            for (int i = 0; i < count; ++i)
            {
                const auto k = start + (juce::uint64) i;
                const auto frame = frameAt (k);
                auto* slot = reinterpret_cast<float*> (bytes + 128 + (k % capacity) * 8);
                slot[0] = frame.first;
                slot[1] = frame.second;
            }

            set64 (32, start + (juce::uint64) count);
        }

        void writeConstant (int count, float left = 0.5f, float right = -0.25f)
        {
            write (count, [=] (juce::uint64) { return std::make_pair (left, right); });
        }

        juce::uint32 get32 (size_t offset) const { return __atomic_load_n (reinterpret_cast<const juce::uint32*> (bytes + offset), __ATOMIC_SEQ_CST); }
        juce::uint64 get64 (size_t offset) const { return __atomic_load_n (reinterpret_cast<const juce::uint64*> (bytes + offset), __ATOMIC_SEQ_CST); }
        void set32 (size_t offset, juce::uint32 value) { __atomic_store_n (reinterpret_cast<juce::uint32*> (bytes + offset), value, __ATOMIC_SEQ_CST); }
        void set64 (size_t offset, juce::uint64 value) { __atomic_store_n (reinterpret_cast<juce::uint64*> (bytes + offset), value, __ATOMIC_SEQ_CST); }

        juce::uint32 flags() const { return get32 (28); }
        void setFlags (juce::uint32 value) { set32 (28, value); }
        juce::uint64 writePosition() const { return get64 (32); }
        juce::uint64 readPosition() const { return get64 (40); }
        juce::uint64 underruns() const { return get64 (56); }
        juce::uint64 framesConsumed() const { return get64 (72); }

    private:
        juce::File file;
        juce::uint32 capacity;
        std::unique_ptr<juce::MemoryMappedFile> mapping;
        juce::uint8* bytes = nullptr;
    };

    /** A stereo test tone as a stream of frames: left sine, right half-level cosine. */
    std::function<std::pair<float, float> (juce::uint64)> toneAt (double sampleRate, double hz = 997.0)
    {
        return [sampleRate, hz] (juce::uint64 k)
        {
            const auto phase = 2.0 * juce::MathConstants<double>::pi * hz * (double) k / sampleRate;
            return std::make_pair ((float) std::sin (phase), (float) (0.5 * std::cos (phase)));
        };
    }

    /** The largest difference between out[0..n) and stream frames first.., with the opening
        64-frame fade-in that every new reader applies. */
    float worstDeviation (const juce::AudioBuffer<float>& out, int startSample, int n, juce::uint64 first,
                          const std::function<std::pair<float, float> (juce::uint64)>& frameAt)
    {
        float worst = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            const auto k = first + (juce::uint64) i;
            const float fade = k < 64 ? (float) k / 64.0f : 1.0f;
            const auto expected = frameAt (k);
            worst = juce::jmax (worst,
                                std::abs (out.getSample (0, startSample + i) - fade * expected.first),
                                std::abs (out.getSample (1, startSample + i) - fade * expected.second));
        }

        return worst;
    }

    class AudioBridgeReaderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            folder = brennic::test::testFolder().getNonexistentChildFile ("bridge-test", "", false);
            ASSERT_TRUE (folder.createDirectory().wasOk());
        }

        void TearDown() override { folder.deleteRecursively(); }

        juce::File channelFile() const { return folder.getChildFile ("audio-channel.vnab"); }

        std::unique_ptr<AudioBridgeReader> open (const juce::File& file)
        {
            juce::String error;
            auto reader = AudioBridgeReader::open (file, error);
            EXPECT_NE (reader, nullptr) << error;
            return reader;
        }

        /** One audio segment of n frames mixed into a cleared stereo buffer. */
        static juce::AudioBuffer<float> mix (AudioBridgeReader& reader, int n, int channels = 2)
        {
            juce::AudioBuffer<float> buffer (channels, n);
            buffer.clear();
            reader.mixInto (buffer, 0, n);
            return buffer;
        }

        /** A reader that has played through its first fade-in, so later blocks start at gain 1. */
        std::unique_ptr<AudioBridgeReader> playingReader (ChannelWriter& writer)
        {
            auto reader = open (writer.getFile());
            writer.setFlags (active | playing);
            writer.writeConstant (AudioBridgeReader::fadeFrames);
            mix (*reader, AudioBridgeReader::fadeFrames);
            return reader;
        }

        juce::File folder;
    };

    //==============================================================================================
    TEST_F (AudioBridgeReaderTest, TheAudioThreadTakesNoPageFaultInAFreshlyConnectedChannel)
    {
        // A page of the mapping first touched by the audio thread is a page fault in the middle
        // of a block: the channel is read round once, block by block, right after connecting.
        HeaderFields fields;
        fields.capacity = 48000;
        constexpr int block = 256;
        juce::AudioBuffer<float> buffer (2, block);

        // The reader's code and this thread's stack are touched once, on another channel, first:
        // what is counted below is the fresh channel's own pages.
        {
            ChannelWriter earlier (folder.getChildFile ("earlier.vnab"), fields);
            earlier.setFlags (active | playing);
            auto warm = open (earlier.getFile());
            ASSERT_NE (warm, nullptr);
            earlier.writeConstant (block);
            warm->mixInto (buffer, 0, block);
        }

        ChannelWriter writer (channelFile(), fields);
        writer.setFlags (active | playing);
        auto reader = open (writer.getFile());
        ASSERT_NE (reader, nullptr);

        long faults = 0;

        for (int n = 0; n < (int) fields.capacity / block - 1; ++n)
        {
            writer.writeConstant (block);
            buffer.clear();
            rusage before {}, after {};
            getrusage (RUSAGE_THREAD, &before);
            reader->mixInto (buffer, 0, block);
            getrusage (RUSAGE_THREAD, &after);
            faults += (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
        }

        EXPECT_EQ (faults, 0);
        EXPECT_FLOAT_EQ (buffer.getSample (0, block - 1), 0.5f);
        EXPECT_EQ (writer.readPosition(), writer.writePosition());
    }

    TEST_F (AudioBridgeReaderTest, RefusesWhatItCannotReadWithTheMatchingMessage)
    {
        struct Case
        {
            const char* name;
            std::function<juce::File (const juce::File&)> make;   // given a free path, returns the path to open
            juce::String expected;
        };

        const auto bytesFile = [] (juce::MemoryBlock bytes)
        {
            return [bytes] (const juce::File& path)
            {
                // replaceWithData deletes the file when given no bytes
                EXPECT_TRUE (bytes.isEmpty() ? path.create().wasOk() : path.replaceWithData (bytes.getData(), bytes.getSize()));
                return path;
            };
        };

        const auto withFields = [&] (std::function<void (HeaderFields&)> change, juce::int64 extraBytes = 0)
        {
            HeaderFields fields;
            change (fields);
            return bytesFile (channelFileBytes (fields, extraBytes));
        };

        const std::vector<Case> cases {
            { "empty path", [] (const juce::File&) { return juce::File(); }, notFound },
            { "missing file", [] (const juce::File& path) { return path; }, notFound },
            { "folder", [] (const juce::File& path) { path.createDirectory(); return path; }, notFound },
            { "empty file", bytesFile (juce::MemoryBlock()), cannotOpen },
            { "127 bytes", bytesFile (juce::MemoryBlock (channelFileBytes ({}).getData(), 127)), cannotOpen },
            { "magic", withFields ([] (HeaderFields& f) { f.magic = "VNAC"; }), unsupported },
            { "version 0", withFields ([] (HeaderFields& f) { f.version = 0; }), unsupported },
            { "version 3", withFields ([] (HeaderFields& f) { f.version = 3; }), unsupported },
            { "header size 64", withFields ([] (HeaderFields& f) { f.headerSize = 64; }), unsupported },
            { "1 channel", withFields ([] (HeaderFields& f) { f.channels = 1; }), unsupported },
            { "capacity 0", withFields ([] (HeaderFields& f) { f.capacity = 0; }), unsupported },
            { "one byte short", withFields ([] (HeaderFields&) {}, -1), unsupported },
            // capacity × 8 would wrap in 32 bits to a size this small file has
            { "capacity 2^29", withFields ([] (HeaderFields& f) { f.capacity = 1u << 29; }, -((juce::int64) (1u << 29) * 8) + 64), unsupported },
            { "capacity 2^32 - 1", withFields ([] (HeaderFields& f) { f.capacity = 0xffffffffu; }, -(juce::int64) 0xffffffffu * 8 + 4096), unsupported },
        };

        int index = 0;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto file = c.make (folder.getChildFile ("case-" + juce::String (index++)));
            const bool existed = file.exists();
            juce::MemoryBlock before;
            file.loadFileAsData (before);

            juce::String error;
            EXPECT_EQ (AudioBridgeReader::open (file, error), nullptr);
            EXPECT_EQ (error, c.expected);

            // The file is the writer's: a missing one is never created.
            EXPECT_EQ (file.exists(), existed);

            // A refused file is left exactly as it was.
            juce::MemoryBlock after;
            file.loadFileAsData (after);
            EXPECT_EQ (before, after);
        }
    }

    TEST_F (AudioBridgeReaderTest, AcceptsAFileOfExactlyHeaderPlusRingOrLonger)
    {
        struct Case { juce::uint32 version, capacity; juce::int64 extraBytes; };

        for (const auto& c : { Case { 1, 1024, 0 }, Case { 2, 1, 0 }, Case { 2, 300, 4096 } })
        {
            SCOPED_TRACE ("version " + std::to_string (c.version) + ", capacity " + std::to_string (c.capacity));
            HeaderFields fields;
            fields.version = c.version;
            fields.capacity = c.capacity;
            const auto bytes = channelFileBytes (fields, c.extraBytes);
            ASSERT_TRUE (channelFile().replaceWithData (bytes.getData(), bytes.getSize()));

            juce::String error;
            auto reader = AudioBridgeReader::open (channelFile(), error);
            ASSERT_NE (reader, nullptr) << error;
            EXPECT_EQ (reader->getVersion(), c.version);
            EXPECT_EQ (reader->getCapacity(), c.capacity);
        }
    }

    /** Resident memory of this process in bytes, as the kernel counts it now. */
    juce::int64 residentBytes()
    {
        long pages = 0, resident = 0;

        if (auto* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
                resident = 0;

            std::fclose (statm);
        }

        return (juce::int64) resident * (juce::int64) sysconf (_SC_PAGESIZE);
    }

    /** Keeps the lines written to juce::Logger while it lives. */
    struct RecordingLogger final : juce::Logger
    {
        RecordingLogger()  { juce::Logger::setCurrentLogger (this); }
        ~RecordingLogger() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override { const juce::ScopedLock hold (lock); lines.add (message); }

        juce::CriticalSection lock;
        juce::StringArray lines;
    };

    // The whole ring is read in and locked at connection, so the capacity a header claims is
    // memory this process will hold: on a sparse file of that length, a claim beyond the
    // maximum is refused before a page is touched, and the log says why.
    TEST_F (AudioBridgeReaderTest, RingLargerThanTheMaximumIsRefusedWithoutTouchingIt)
    {
        struct Case { const char* name; juce::uint32 capacity; bool accepted; };

        const Case cases[] {
            { "2^28 frames (2 GiB)", 1u << 28, false },
            { "2^32 - 1 frames (32 GiB)", 0xffffffffu, false },
            { "one frame above the maximum", AudioBridgeReader::maximumCapacity + 1, false },
            { "the maximum", AudioBridgeReader::maximumCapacity, true },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            HeaderFields fields;
            fields.capacity = c.capacity;
            const auto header = channelFileBytes (fields, -(juce::int64) c.capacity * 8);
            ASSERT_TRUE (channelFile().replaceWithData (header.getData(), 128));

            // Sparse: the file is as long as its header says, and holds nothing but the header.
            const int descriptor = ::open (channelFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE (descriptor, 0);
            ASSERT_EQ (ftruncate (descriptor, (off_t) (128 + (juce::uint64) c.capacity * 8)), 0);
            ::close (descriptor);

            RecordingLogger log;
            const auto before = residentBytes();
            juce::String error;
            auto reader = AudioBridgeReader::open (channelFile(), error);
            const auto grown = residentBytes() - before;

            if (c.accepted)
            {
                ASSERT_NE (reader, nullptr) << error;
                EXPECT_EQ (reader->getCapacity(), AudioBridgeReader::maximumCapacity);
                EXPECT_TRUE (log.lines.isEmpty());
                EXPECT_GE (grown, (juce::int64) AudioBridgeReader::maximumCapacity * 8 / 2);   // the ring is read in
                continue;
            }

            EXPECT_EQ (reader, nullptr);
            EXPECT_EQ (error, unsupported);
            EXPECT_LT (grown, (juce::int64) 16 << 20);
            ASSERT_EQ (log.lines.size(), 1);
            EXPECT_TRUE (log.lines[0].contains (juce::String (c.capacity))) << log.lines[0];
            EXPECT_TRUE (log.lines[0].contains (juce::String (AudioBridgeReader::maximumCapacity))) << log.lines[0];
            EXPECT_TRUE (log.lines[0].contains (channelFile().getFullPathName())) << log.lines[0];
        }
    }

    TEST_F (AudioBridgeReaderTest, ReadPositionAndCountersReachTheFileItself)
    {
        // A private mapping would keep the reader's writes to itself; the writer must see them
        // even through an ordinary read of the file.
        ChannelWriter writer (channelFile(), {});
        auto reader = open (channelFile());
        writer.setFlags (active | playing);
        writer.writeConstant (100);
        mix (*reader, 256);

        juce::MemoryBlock onDisk;
        ASSERT_TRUE (channelFile().loadFileAsData (onDisk));
        const auto* data = static_cast<const char*> (onDisk.getData());
        EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (data + 40), 100u);   // read position
        EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (data + 56), 1u);     // underruns
        EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (data + 72), 100u);   // frames consumed
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (data + 28), active | ranDry);
    }

    //==============================================================================================
    TEST_F (AudioBridgeReaderTest, UnderrunFadesOutTheLast64FramesAndCountsOnce)
    {
        struct Case { juce::uint32 version; juce::uint64 advance; juce::uint32 flagsAfter; };

        for (const auto& c : { Case { 1, 100, active | ranDry }, Case { 2, 256, active | playing } })
        {
            SCOPED_TRACE ("version " + std::to_string (c.version));
            HeaderFields fields;
            fields.version = c.version;
            ChannelWriter writer (channelFile(), fields);
            auto reader = playingReader (writer);
            const auto readBefore = writer.readPosition();
            const auto consumedBefore = writer.framesConsumed();

            writer.writeConstant (100, 0.5f, -0.25f);
            const auto out = mix (*reader, 256);

            for (int i = 0; i < 256; ++i)
            {
                const float gain = i < 36 ? 1.0f : i < 100 ? (float) (100 - i) / 64.0f : 0.0f;
                ASSERT_NEAR (out.getSample (0, i), 0.5f * gain, 1e-6f) << "frame " << i;
                ASSERT_NEAR (out.getSample (1, i), -0.25f * gain, 1e-6f) << "frame " << i;
            }

            EXPECT_FLOAT_EQ (out.getSample (0, 99), 0.5f / 64.0f);
            EXPECT_EQ (writer.readPosition() - readBefore, c.advance);
            EXPECT_EQ (writer.framesConsumed() - consumedBefore, c.advance);
            EXPECT_EQ (writer.underruns(), 1u);
            EXPECT_EQ (writer.flags(), c.flagsAfter);
        }
    }

    TEST_F (AudioBridgeReaderTest, ShortGapFadesOutEveryFrameItHas)
    {
        ChannelWriter writer (channelFile(), {});
        auto reader = playingReader (writer);
        writer.writeConstant (10);
        const auto out = mix (*reader, 64);

        for (int i = 0; i < 10; ++i)
            EXPECT_NEAR (out.getSample (0, i), 0.5f * (float) (10 - i) / 10.0f, 1e-6f) << "frame " << i;

        EXPECT_EQ (out.getMagnitude (0, 10, 54), 0.0f);
    }

    TEST_F (AudioBridgeReaderTest, FadesInAtConnectionAndAfterEveryUnderrun)
    {
        const auto expectFadeIn = [] (const juce::AudioBuffer<float>& out)
        {
            EXPECT_EQ (out.getSample (0, 0), 0.0f);
            EXPECT_FLOAT_EQ (out.getSample (0, 1), 0.5f / 64.0f);
            EXPECT_FLOAT_EQ (out.getSample (0, 63), 0.5f * 63.0f / 64.0f);
            EXPECT_FLOAT_EQ (out.getSample (0, 64), 0.5f);
            EXPECT_FLOAT_EQ (out.getSample (0, 127), 0.5f);
        };

        for (const juce::uint32 version : { 1u, 2u })
        {
            SCOPED_TRACE ("version " + std::to_string (version));
            HeaderFields fields;
            fields.version = version;
            ChannelWriter writer (channelFile(), fields);
            auto reader = open (channelFile());
            writer.setFlags (active | playing);

            writer.writeConstant (128);
            expectFadeIn (mix (*reader, 128));

            mix (*reader, 128);   // nothing written: underrun
            ASSERT_EQ (writer.underruns(), 1u);

            // Version 1 stopped itself and the writer starts it again once it has frames; version 2
            // kept its clock running, so the writer first catches up with the 128 frames it missed.
            writer.writeConstant (version == 2 ? 256 : 128);
            writer.setFlags (active | playing);
            expectFadeIn (mix (*reader, 128));
            EXPECT_EQ (writer.underruns(), 1u);
        }
    }

    //==============================================================================================
    TEST_F (AudioBridgeReaderTest, WhileNotPlayingTheReaderFollowsTheWriterInSilence)
    {
        ChannelWriter writer (channelFile(), {});
        auto reader = open (channelFile());
        writer.setFlags (active);

        for (const int written : { 300, 0, 2000, 17 })
        {
            writer.writeConstant (written);
            const auto out = mix (*reader, 256);
            EXPECT_EQ (writer.readPosition(), writer.writePosition());
            EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
        }

        EXPECT_EQ (writer.underruns(), 0u);
        EXPECT_EQ (writer.flags(), active);

        // Playing starts with the frames written from now on, faded in.
        writer.setFlags (active | playing);
        writer.writeConstant (256);
        const auto out = mix (*reader, 256);
        EXPECT_EQ (out.getSample (0, 0), 0.0f);
        EXPECT_FLOAT_EQ (out.getSample (0, 100), 0.5f);
        EXPECT_EQ (writer.readPosition(), writer.writePosition());
    }

    TEST_F (AudioBridgeReaderTest, InactiveOrIgnoredChannelIsLeftAlone)
    {
        for (const juce::uint32 flags : { 0u, playing, active | ignored, active | playing | ignored })
        {
            SCOPED_TRACE ("flags " + std::to_string (flags));
            ChannelWriter writer (channelFile(), {});
            auto reader = open (channelFile());
            writer.setFlags (flags);
            writer.writeConstant (500);

            juce::AudioBuffer<float> buffer (2, 256);
            buffer.clear();
            std::fill (buffer.getWritePointer (0), buffer.getWritePointer (0) + 256, 0.125f);
            reader->mixInto (buffer, 0, 256);

            EXPECT_EQ (buffer.findMinMax (0, 0, 256), juce::Range<float> (0.125f, 0.125f));
            EXPECT_EQ (buffer.getMagnitude (1, 0, 256), 0.0f);
            EXPECT_EQ (writer.readPosition(), 0u);
            EXPECT_EQ (writer.framesConsumed(), 0u);
            EXPECT_EQ (writer.underruns(), 0u);
            EXPECT_EQ (writer.flags(), flags);
        }
    }

    TEST_F (AudioBridgeReaderTest, WriterMoreThanARingAheadMakesTheReaderJumpToIt)
    {
        struct Case { juce::uint32 version; juce::uint64 readAfterJump; juce::uint32 flagsAfter; };

        for (const auto& c : { Case { 1, 0, active | ranDry }, Case { 2, 128, active | playing } })
        {
            SCOPED_TRACE ("version " + std::to_string (c.version));
            HeaderFields fields;
            fields.version = c.version;
            fields.capacity = 512;
            ChannelWriter writer (channelFile(), fields);
            auto reader = playingReader (writer);

            writer.writeConstant (513);
            const auto out = mix (*reader, 128);

            EXPECT_EQ (out.getMagnitude (0, 128), 0.0f);
            EXPECT_EQ (writer.readPosition(), writer.writePosition() + c.readAfterJump);
            EXPECT_EQ (writer.underruns(), 1u);
            EXPECT_EQ (writer.flags(), c.flagsAfter);
        }
    }

    TEST_F (AudioBridgeReaderTest, ExactlyOneRingAheadIsStillPlayed)
    {
        HeaderFields fields;
        fields.capacity = 512;
        ChannelWriter writer (channelFile(), fields);
        auto reader = playingReader (writer);
        // Frame k holds k / 1024 (exact in a float, and inside full scale, where samples are kept).
        writer.write (512, [] (juce::uint64 k) { return std::make_pair ((float) k / 1024.0f, 0.0f); });

        const auto out = mix (*reader, 128);
        EXPECT_EQ (out.getSample (0, 0), 64.0f / 1024.0f);    // frame 64 is the first unread one
        EXPECT_EQ (out.getSample (0, 127), 191.0f / 1024.0f);
        EXPECT_EQ (writer.underruns(), 0u);
    }

    //==============================================================================================
    TEST_F (AudioBridgeReaderTest, HostileHeaderNeverTakesTheReaderOutsideItsRing)
    {
        // 128 + 496 × 8 = 4096: the ring ends exactly at the end of the mapped page, so any read
        // past it faults. Ring slot j holds (j + 1) / 512, so every mixed value tells where it came
        // from (exact in a float, and inside full scale, where samples are kept).
        constexpr juce::uint32 ringCapacity = 496;
        HeaderFields fields;
        fields.version = 2;
        fields.capacity = ringCapacity;
        ChannelWriter writer (channelFile(), fields);
        auto reader = open (channelFile());
        writer.write ((int) ringCapacity, [] (juce::uint64 k) { return std::make_pair ((float) (k + 1) / 512.0f, -(float) (k + 1) / 512.0f); });

        // The geometry fields changed after connection are not read again.
        writer.set32 (4, 7);                // version
        writer.set32 (8, 16);               // header size
        writer.set32 (16, 1);               // channels
        writer.set32 (20, 0xffffffffu);     // capacity
        writer.setFlags (active | playing);

        constexpr auto top = std::numeric_limits<juce::uint64>::max();

        struct Case { const char* name; juce::uint64 write, read; juce::uint64 readAfter; int frames; };
        const Case cases[] {
            { "near the top of the counter", top, top - 300, top - 300 + 256, 256 },
            { "read position ahead of write", 10, 5000, 5000 + 256, 0 },
            { "write position absurdly ahead", top / 2, 0, top / 2 + 256, 0 },
            { "both at the top", top, top, top + 256, 0 },   // wraps to 255, as an unsigned counter does
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            writer.set64 (32, c.write);
            writer.set64 (40, c.read);
            const auto out = mix (*reader, 256);

            for (int i = 0; i < 256; ++i)
            {
                const auto sample = out.getSample (0, i);
                const auto slot = (c.read + (juce::uint64) i) % ringCapacity;

                if (i >= c.frames)
                {
                    ASSERT_EQ (sample, 0.0f) << "frame " << i;
                }
                else if (i >= 64)   // past the fade-in
                {
                    ASSERT_EQ (sample, (float) (slot + 1) / 512.0f) << "frame " << i;
                }

                ASSERT_EQ (out.getSample (1, i), -sample);
            }

            EXPECT_EQ (writer.readPosition(), c.readAfter);
        }
    }

    TEST_F (AudioBridgeReaderTest, HostBufferShapesAreRespected)
    {
        ChannelWriter writer (channelFile(), {});
        auto reader = playingReader (writer);

        // A mono host buffer gets the left channel only.
        writer.writeConstant (64);
        const auto mono = mix (*reader, 64, 1);
        EXPECT_EQ (mono.findMinMax (0, 0, 64), juce::Range<float> (0.5f, 0.5f));

        // A segment in the middle of a block touches only its own samples.
        writer.writeConstant (64);
        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        reader->mixInto (block, 100, 64);
        EXPECT_EQ (block.getMagnitude (0, 0, 100), 0.0f);
        EXPECT_EQ (block.findMinMax (0, 100, 64), juce::Range<float> (0.5f, 0.5f));
        EXPECT_EQ (block.findMinMax (1, 100, 64), juce::Range<float> (-0.25f, -0.25f));
        EXPECT_EQ (block.getMagnitude (0, 164, 92), 0.0f);

        // A range reaching past the buffer is cut to it.
        writer.writeConstant (64);
        juce::AudioBuffer<float> small (2, 32);
        small.clear();
        reader->mixInto (small, 16, 64);
        EXPECT_EQ (small.findMinMax (0, 16, 16), juce::Range<float> (0.5f, 0.5f));
        EXPECT_EQ (writer.underruns(), 0u);
    }

    //==============================================================================================
    TEST_F (AudioBridgeReaderTest, StatusReportsFlagsFillAndUnderruns)
    {
        HeaderFields fields;
        fields.capacity = 1000;
        ChannelWriter writer (channelFile(), fields);
        auto reader = open (channelFile());

        struct Case { juce::uint32 flags; juce::uint64 write, read, underruns; bool active, playing; double fill; };
        const Case cases[] {
            { 0, 0, 0, 0, false, false, 0.0 },
            { active, 250, 0, 3, true, false, 0.25 },
            { active | playing, 1250, 500, 7, true, true, 0.75 },
            { playing, 5000, 0, 0, false, true, 1.0 },    // more than a ring ahead: full
            { active | playing, 10, 500, 1, true, true, 0.0 },   // reader ahead of the writer
        };

        for (const auto& c : cases)
        {
            writer.setFlags (c.flags);
            writer.set64 (32, c.write);
            writer.set64 (40, c.read);
            writer.set64 (56, c.underruns);
            const auto status = reader->readStatus();
            EXPECT_EQ (status.active, c.active);
            EXPECT_EQ (status.playing, c.playing);
            EXPECT_DOUBLE_EQ (status.fill, c.fill);
            EXPECT_EQ (status.underruns, c.underruns);
        }
    }

    TEST_F (AudioBridgeReaderTest, SampleRateMatchesTheDeviceRateRoundedToAnInteger)
    {
        HeaderFields fields;
        fields.sampleRate = 44100;
        ChannelWriter writer (channelFile(), fields);
        auto reader = open (channelFile());

        EXPECT_EQ (reader->getHeaderSampleRate(), 44100u);
        EXPECT_TRUE (reader->matchesSampleRate (44100.0));
        EXPECT_TRUE (reader->matchesSampleRate (44100.4));
        EXPECT_TRUE (reader->matchesSampleRate (44099.5));
        EXPECT_FALSE (reader->matchesSampleRate (44100.6));
        EXPECT_FALSE (reader->matchesSampleRate (48000.0));
        EXPECT_FALSE (reader->matchesSampleRate (std::nan ("")));
        EXPECT_FALSE (reader->matchesSampleRate (-44100.0));

        // The writer may change its rate later; the engine's next check sees the new one.
        writer.set32 (12, 48000);
        EXPECT_TRUE (reader->matchesSampleRate (48000.0));
        EXPECT_FALSE (reader->matchesSampleRate (44100.0));
    }

    //==============================================================================================
    TEST_F (AudioBridgeReaderTest, StreamPlaysUnchangedAtEveryRateAndBlockSize)
    {
        // The writer keeps a little ahead of the reader, as Velunor does; the ring of 1999 frames is
        // no multiple of any block size, so reads cross its end at every offset. What comes out
        // must be the written stream itself, frame for frame, after the opening fade-in.
        constexpr int seconds = 1;

        for (const juce::uint32 version : { 1u, 2u })
        {
            for (const double rate : { 44100.0, 48000.0, 96000.0 })
            {
                for (const int blockSize : { 64, 256, 512, 0 })   // 0: random sizes 1 to 1024
                {
                    SCOPED_TRACE ("version " + std::to_string (version) + ", " + std::to_string ((int) rate)
                                  + " Hz, block " + (blockSize == 0 ? std::string ("random") : std::to_string (blockSize)));
                    HeaderFields fields;
                    fields.version = version;
                    fields.sampleRate = (juce::uint32) rate;
                    fields.capacity = 1999;
                    ChannelWriter writer (channelFile(), fields);
                    auto reader = open (channelFile());
                    ASSERT_TRUE (reader->matchesSampleRate (rate));

                    const auto frameAt = toneAt (rate);
                    writer.setFlags (active | playing);
                    writer.write (200, frameAt);

                    juce::Random random (blockSize + (int) rate + (int) version);
                    const auto total = (juce::int64) rate * seconds;
                    juce::int64 played = 0;
                    float worst = 0.0f;

                    while (played < total)
                    {
                        const int n = (int) juce::jmin ((juce::int64) (blockSize > 0 ? blockSize : 1 + random.nextInt (1024)),
                                                        total - played);

                        // Top the ring up to n frames ahead of the reader.
                        const auto unread = (juce::int64) (writer.writePosition() - writer.readPosition());
                        if (unread < n)
                            writer.write ((int) (n - unread) + random.nextInt (100), frameAt);

                        const auto out = mix (*reader, n);
                        worst = juce::jmax (worst, worstDeviation (out, 0, n, (juce::uint64) played, frameAt));
                        played += n;
                    }

                    EXPECT_LT (worst, 1e-6f);
                    EXPECT_EQ (writer.underruns(), 0u);
                    EXPECT_EQ (writer.readPosition(), (juce::uint64) total);
                    EXPECT_EQ (writer.framesConsumed(), (juce::uint64) total);
                    EXPECT_EQ (writer.flags(), active | playing);
                }
            }
        }
    }

    //==============================================================================================
    TEST_F (AudioBridgeReaderTest, NonFiniteFrameIsAGapAndSamplesAreBounded)
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        struct Case { const char* name; float left, right; };

        for (const auto& c : { Case { "NaN left", nan, 0.5f }, Case { "infinite right", 0.5f, inf },
                               Case { "both minus infinity", -inf, -inf } })
        {
            for (const juce::uint32 version : { 1u, 2u })
            {
                SCOPED_TRACE (std::string (c.name) + ", version " + std::to_string (version));
                HeaderFields fields;
                fields.version = version;
                ChannelWriter writer (channelFile(), fields);
                auto reader = playingReader (writer);
                const auto first = writer.writePosition();

                // 100 good frames, the bad one, then more good ones: the segment ends at the bad
                // frame exactly as it would at an underrun, but nothing counts as one.
                writer.write (256, [&] (juce::uint64 k)
                {
                    return k - first == 100 ? std::make_pair (c.left, c.right) : std::make_pair (0.5f, -0.25f);
                });

                const auto out = mix (*reader, 256);

                for (int i = 0; i < 256; ++i)
                {
                    const float gain = i < 36 ? 1.0f : i < 100 ? (float) (100 - i) / 64.0f : 0.0f;
                    ASSERT_NEAR (out.getSample (0, i), 0.5f * gain, 1e-6f) << "frame " << i;
                    ASSERT_NEAR (out.getSample (1, i), -0.25f * gain, 1e-6f) << "frame " << i;
                }

                EXPECT_EQ (writer.underruns(), 0u);
                EXPECT_EQ (writer.flags(), active | playing);
                EXPECT_EQ (writer.readPosition(), first + 256);

                // The stream goes on, fading in again.
                writer.writeConstant (128);
                const auto next = mix (*reader, 128);
                EXPECT_EQ (next.getSample (0, 0), 0.0f);
                EXPECT_NEAR (next.getSample (0, 32), 0.25f, 1e-6f);
                EXPECT_FLOAT_EQ (next.getSample (0, 100), 0.5f);
            }
        }

        // Finite but absurd values reach the output no louder than full scale.
        ChannelWriter writer (channelFile(), {});
        auto reader = playingReader (writer);
        writer.writeConstant (64, 1.0e30f, -7.0f);
        const auto out = mix (*reader, 64);
        EXPECT_EQ (out.getSample (0, 10), AudioBridgeReader::maximumSample);
        EXPECT_EQ (out.getSample (1, 10), -AudioBridgeReader::maximumSample);
    }

    TEST_F (AudioBridgeReaderTest, FileTruncatedUnderTheReaderTurnsIntoSilenceNotACrash)
    {
        ChannelWriter writer (channelFile(), {});
        auto reader = playingReader (writer);
        writer.writeConstant (256);
        ASSERT_EQ (reader->checkConnection(), AudioBridgeReader::Loss::none);

        // From here on the writer's own mapping of the file is unusable too; it is not touched.
        ASSERT_EQ (::truncate (channelFile().getFullPathName().toRawUTF8(), 0), 0);

        const auto out = mix (*reader, 256);   // the access that raises SIGBUS
        EXPECT_TRUE (reader->isBroken());
        EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
        EXPECT_FALSE (reader->readStatus().active);
        EXPECT_EQ (reader->checkConnection(), AudioBridgeReader::Loss::truncated);
    }

    // The handler answers for the registered mappings only: any other bus error still ends the
    // process as it always did, so real faults are not swallowed.
    TEST (SharedMappingGuardDeathTest, OnlyRegisteredMappingsSurviveATruncatedFile)
    {
        GTEST_FLAG_SET (death_test_style, "threadsafe");

        const auto touchAfterTruncation = [] (bool registered)
        {
            char path[] = "/tmp/brennic-guard-XXXXXX";
            const int fd = mkstemp (path);
            unlink (path);

            if (fd < 0 || ftruncate (fd, 8192) != 0)
                _exit (2);

            auto* guarded = static_cast<volatile char*> (mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            auto* other = static_cast<volatile char*> (mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 4096));
            const int index = SharedMappingGuard::registerMapping (const_cast<char*> (guarded), 4096);

            if (index < 0 || ftruncate (fd, 0) != 0)
                _exit (2);

            guarded[1] = 7;   // zero pages now, and the write goes into them

            if (! SharedMappingGuard::isBroken (index) || guarded[0] != 0)
                _exit (3);

            if (! registered)
                (void) other[0];   // not ours: the default action

            _exit (0);
        };

        EXPECT_EXIT (touchAfterTruncation (true), testing::ExitedWithCode (0), "");
        EXPECT_EXIT (touchAfterTruncation (false), testing::KilledBySignal (SIGBUS), "");
    }

    //==============================================================================================
    // The reader inside the engine: connected and dropped by it, mixed after its guitar gain.

    class AudioBridgeEngineTest : public AudioBridgeReaderTest
    {
    protected:
        /** True while the engine holds a reader. */
        bool engineHasReader()
        {
            bool present = false;
            engine.withAudioBridgeReader ([&] (const AudioBridgeReader* reader) { present = reader != nullptr; });
            return present;
        }

        juce::uint32 engineReaderCapacity()
        {
            juce::uint32 capacity = 0;
            engine.withAudioBridgeReader ([&] (const AudioBridgeReader* reader) { capacity = reader != nullptr ? reader->getCapacity() : 0; });
            return capacity;
        }

        /** One host block of the given length, input carrying a loud guitar signal. */
        juce::AudioBuffer<float> process (int n)
        {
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
            engine.withAudioBridgeReader ([&] (const AudioBridgeReader* reader) { broken = reader != nullptr && reader->isBroken(); });
            return broken;
        }

        /** Polls condition until it holds or 10 s pass. */
        static bool waitFor (const std::function<bool()>& condition)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

            while (! condition())
            {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;

                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            return true;
        }

        KestrinAudioProcessor engine;
    };

    TEST_F (AudioBridgeEngineTest, ConnectRefusalKeepsTheCurrentReader)
    {
        HeaderFields fields;
        fields.capacity = 777;
        ChannelWriter writer (channelFile(), fields);

        juce::String error;
        ASSERT_TRUE (engine.connectAudioBridge (channelFile(), error)) << error;
        ASSERT_EQ (engineReaderCapacity(), 777u);

        HeaderFields badVersion;
        badVersion.version = 3;
        const auto badBytes = channelFileBytes (badVersion);
        const auto badFile = folder.getChildFile ("bad.vnab");
        ASSERT_TRUE (badFile.replaceWithData (badBytes.getData(), badBytes.getSize()));
        const auto shortFile = folder.getChildFile ("short.vnab");
        ASSERT_TRUE (shortFile.replaceWithText ("VNAB"));

        struct Case { juce::File file; juce::String expected; };

        for (const auto& c : { Case { folder.getChildFile ("missing.vnab"), notFound },
                               Case { shortFile, cannotOpen },
                               Case { badFile, unsupported } })
        {
            SCOPED_TRACE (c.file.getFileName());
            error.clear();
            EXPECT_FALSE (engine.connectAudioBridge (c.file, error));
            EXPECT_EQ (error, c.expected);
            EXPECT_EQ (engineReaderCapacity(), 777u);
        }

        // A good file replaces the current reader.
        HeaderFields other;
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
        engine.prepareToPlay (48000.4, 256);   // rounds to the header's rate
        EXPECT_TRUE (engineHasReader());

        engine.prepareToPlay (44100.0, 256);
        EXPECT_FALSE (engineHasReader());

        // Dropped silently and for good: going back to 48 kHz does not bring it back, and the
        // channel is no longer read.
        engine.prepareToPlay (48000.0, 256);
        EXPECT_FALSE (engineHasReader());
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
                fields.capacity = 3001;
                ChannelWriter writer (channelFile(), fields);
                juce::String error;
                ASSERT_TRUE (engine.connectAudioBridge (channelFile(), error)) << error;
                engine.prepareToPlay (rate, blockSize > 0 ? blockSize : 512);
                ASSERT_TRUE (engineHasReader());

                const auto frameAt = toneAt (rate, 1234.5);
                writer.setFlags (active | playing);
                writer.write (300, frameAt);

                juce::Random random ((int) rate + blockSize);
                const auto total = (juce::int64) rate * seconds;
                juce::int64 played = 0;
                float worst = 0.0f;

                while (played < total)
                {
                    const int n = (int) juce::jmin ((juce::int64) (blockSize > 0 ? blockSize : 1 + random.nextInt (1500)),
                                                    total - played);
                    const auto unread = (juce::int64) (writer.writePosition() - writer.readPosition());
                    if (unread < n)
                        writer.write ((int) (n - unread) + random.nextInt (100), frameAt);

                    const auto out = process (n);
                    worst = juce::jmax (worst, worstDeviation (out, 0, n, (juce::uint64) played, frameAt));
                    played += n;
                }

                EXPECT_LT (worst, 1e-6f);
                EXPECT_EQ (writer.underruns(), 0u);
                EXPECT_EQ (writer.readPosition(), (juce::uint64) total);
                engine.releaseResources();
                engine.disconnectAudioBridge();
            }
        }
    }

    TEST_F (AudioBridgeEngineTest, WriterTruncatingOrReplacingTheFileWhilePlayingDisconnectsWithAMessage)
    {
        const auto truncated = juce::String::fromUTF8 (u8"Аудиоканал Velunor отключён: файл канала укорочен");
        const auto replaced = juce::String::fromUTF8 (u8"Аудиоканал Velunor отключён: файл канала заменён или удалён");
        constexpr juce::uint32 capacity = 4096;

        const auto truncateTo = [] (off_t size)
        {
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

        const std::vector<Case> cases {
            { "truncated to nothing", truncateTo (0), true, false, truncated },
            { "cut to half its ring", truncateTo (128 + capacity * 8 / 2), true, true, truncated },
            { "replaced by another file", [this] (const juce::File& file)
              {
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
            writer.writeConstant ((int) capacity);

            // The device's thread: blocks back to back, as fast as it can, through all of it.
            std::atomic<bool> stop { false }, allFinite { true };
            std::atomic<int> blocks { 0 };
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
            EXPECT_EQ (engine.checkAudioBridge(), juce::String());

            const auto before = blocks.load();
            EXPECT_TRUE (waitFor ([&] { return blocks.load() > before + 10; }));
            stop.store (true);
            audio.join();
            EXPECT_TRUE (allFinite.load());
            engine.releaseResources();
        }
    }
}
