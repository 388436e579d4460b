#pragma once

// What the backing-track tests share: a channel file as the companion writes it, from its own
// mapping, and a fixture with a fresh folder for it.

#include "engine/AudioBridgeReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace brennic::test
{
    inline const juce::String notFound = juce::String::fromUTF8 (u8"Аудиоканал Velunor не найден");
    inline const juce::String cannotOpen = juce::String::fromUTF8 (u8"Не удалось открыть аудиоканал Velunor");
    inline const juce::String unsupported = juce::String::fromUTF8 (u8"Версия аудиоканала Velunor не поддерживается");

    inline constexpr juce::uint32 active = 1, playing = 2, ignored = 4, ranDry = 8;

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
    inline juce::MemoryBlock channelFileBytes (const HeaderFields& fields, juce::int64 extraBytes = 0)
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
    inline std::function<std::pair<float, float> (juce::uint64)> toneAt (double sampleRate, double hz = 997.0)
    {
        return [sampleRate, hz] (juce::uint64 k)
        {
            const auto phase = 2.0 * juce::MathConstants<double>::pi * hz * (double) k / sampleRate;
            return std::make_pair ((float) std::sin (phase), (float) (0.5 * std::cos (phase)));
        };
    }

    /** The largest difference between out[0..n) and stream frames first.., with the opening
        64-frame fade-in that every new reader applies. */
    inline float worstDeviation (const juce::AudioBuffer<float>& out, int startSample, int n, juce::uint64 first,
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
}
