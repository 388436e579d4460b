#include "e2e/AudioChannelWriter.h"
#include "e2e/JackTestClient.h"
#include "e2e/SignalAnalysis.h"
#include "e2e/StageSignal.h"
#include "engine/AudioBridgeReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <functional>

using namespace brennic::test;

namespace
{
    constexpr double halfPi = 1.5707963267948966;

    /** What a delay slot makes of the guitar: the signal at a gain plus one echo. */
    std::vector<float> slotOutput (const std::vector<float>& x, double gain, std::int64_t delay)
    {
        std::vector<float> y (x.size());

        for (size_t n = 0; n < x.size(); ++n)
            y[n] = (float) (gain * (x[n] + (n >= (size_t) delay ? 0.5 * x[n - (size_t) delay] : 0.0)));

        return y;
    }
}

// The jump measure must pass every fade the program makes (equal-power crossfades of 60 ms and
// of a bank's 6 ms, the channel's 64-frame fade-in) and catch what a listener hears as a click:
// a hard cut between the slots, or a lost cycle of audio.
TEST (StageRehearsalTools, JumpMeasurePassesFadesAndCatchesCuts)
{
    const auto x = StageSignal::guitarSignal (96000);
    const auto a = slotOutput (x, 1.0, StageSignal::frames (50));
    const auto b = slotOutput (x, 0.56, StageSignal::frames (100));
    const auto limit = StageSignal::jumpLimit();
    const std::int64_t at = 40000;

    // passes: the jump measure hears nothing; lost: where a run of silence as long as a cycle
    // (or longer) says the server lost one, which tells a lost cycle from a cut.
    struct Case { const char* what; std::function<float (std::int64_t)> sample; bool passes; std::vector<std::int64_t> lost; };

    auto crossfade = [&] (std::int64_t length)
    {
        return [&, length] (std::int64_t n)
        {
            const auto p = std::clamp ((double) (n - at) / (double) length, 0.0, 1.0);
            return (float) (std::cos (p * halfPi) * a[(size_t) n] + std::sin (p * halfPi) * b[(size_t) n]);
        };
    };

    const Case cases[] = {
        { "60 ms equal-power crossfade", crossfade (StageSignal::frames (60)), true, {} },
        { "6 ms equal-power crossfade", crossfade (StageSignal::frames (6)), true, {} },
        { "backing track faded in over 64 frames",
          [&] (std::int64_t n) { return a[(size_t) n] + (float) std::clamp ((double) (n - at) / 64.0, 0.0, 1.0) * StageSignal::backingLeft ((std::uint64_t) n); },
          true, {} },
        { "hard cut between the slots", [&] (std::int64_t n) { return n < at ? a[(size_t) n] : b[(size_t) n]; }, false, {} },
        { "one lost cycle of 256 frames", [&] (std::int64_t n) { return n >= at && n < at + 256 ? 0.0f : a[(size_t) n]; }, false, { at } },
        { "three lost cycles of 256 frames", [&] (std::int64_t n) { return n >= at && n < at + 768 ? 0.0f : a[(size_t) n]; }, false, { at } },
        { "a quarter of a cycle lost", [&] (std::int64_t n) { return n >= at && n < at + 64 ? 0.0f : a[(size_t) n]; }, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<float> y (x.size());

        for (size_t n = 0; n < y.size(); ++n)
            y[n] = c.sample ((std::int64_t) n);

        const auto jump = SignalAnalysis::largestJump (y, 0, (std::int64_t) y.size());
        EXPECT_EQ (jump.size <= limit, c.passes) << "largest jump " << jump.size << " at " << jump.position << ", limit " << limit;
        EXPECT_EQ (SignalAnalysis::silentRuns (y, 0, (std::int64_t) y.size(), 128), c.lost);
    }
}

// Echoes are found where they are and measured at their level, next to the sine and the backing
// tone; the tones are measured at their level next to the bursts.
TEST (StageRehearsalTools, EchoesAndTonesAreMeasuredAtTheirLevel)
{
    const auto x = StageSignal::guitarSignal (96000);
    const auto delay = StageSignal::frames (70);
    const std::int64_t latency = 517;
    std::vector<float> y (x.size(), 0.0f);

    // Direct sound and an echo train halving each time, late by latency, over a backing tone.
    for (size_t n = 0; n < y.size(); ++n)
    {
        double v = StageSignal::backingLeft (n);

        for (int k = 0; k <= 6; ++k)
        {
            const auto source = (std::int64_t) n - latency - k * delay;

            if (source >= 0)
                v += (k == 0 ? 0.8 : 0.8 * 0.5 * std::pow (0.5, k - 1)) * x[(size_t) source];
        }

        y[n] = (float) v;
    }

    const auto shape = StageSignal::burstShape();
    const auto burst = StageSignal::burstStart (1);
    EXPECT_EQ (SignalAnalysis::bestOffset (y, burst, shape, 2048), latency);

    for (int k = 0; k <= 6; ++k)
    {
        SCOPED_TRACE ("echo " + std::to_string (k));
        const auto expected = (k == 0 ? 0.8 : 0.8 * 0.5 * std::pow (0.5, k - 1));
        EXPECT_NEAR (SignalAnalysis::shapeLevel (y, burst + latency + k * delay, shape), expected, 0.002);
    }

    // Between two echoes there is nothing like a burst.
    EXPECT_NEAR (SignalAnalysis::shapeLevel (y, burst + latency + delay / 2, shape), 0.0, 0.002);

    EXPECT_NEAR (SignalAnalysis::toneAmplitude (y, 48000, 96000, StageSignal::backingFrequency, StageSignal::sampleRate),
                 StageSignal::backingLeftAmplitude, 0.002);
    EXPECT_NEAR (SignalAnalysis::toneAmplitude (y, 48000, 96000, 440.0, StageSignal::sampleRate), 0.0, 0.002);
}

// The writer lays the channel out as Brennic's own reader expects it: the reader accepts the
// file, plays the frames written in order with its fade-in, follows the flags, and its read
// position comes back to the writer.
TEST (StageRehearsalTools, ChannelWriterFeedsBrennicsReader)
{
    juce::TemporaryFile temp (".vnab");
    AudioChannelWriter writer;
    writer.setFrames ([] (std::uint64_t k) { return std::pair<float, float> { StageSignal::backingLeft (k), StageSignal::backingRight (k) }; });
    juce::String error;
    ASSERT_TRUE (writer.create (temp.getFile(), {}, AudioChannelWriter::flagActive, error)) << error;

    auto reader = AudioBridgeReader::open (temp.getFile(), error);
    ASSERT_NE (reader, nullptr) << error;
    EXPECT_TRUE (reader->matchesSampleRate (48000.0));

    const int block = 256;
    juce::AudioBuffer<float> buffer (2, block);

    // Active but not playing: the reader follows the writer and plays nothing.
    EXPECT_EQ (writer.feed (1024), 1024u);
    buffer.clear();
    reader->mixInto (buffer, 0, block);
    EXPECT_EQ (buffer.getMagnitude (0, block), 0.0f);
    EXPECT_EQ (writer.readPosition(), 1024u);

    // Playing: the frames written since come out in order, after the 64-frame fade-in.
    writer.setFlags (AudioChannelWriter::flagPlaying);
    writer.feed (4096);
    const auto first = writer.readPosition();
    std::vector<float> left, right;

    for (int i = 0; i < 8; ++i)
    {
        buffer.clear();
        reader->mixInto (buffer, 0, block);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
        writer.feed (4096);
    }

    for (size_t i = 64; i < left.size(); ++i)
    {
        ASSERT_FLOAT_EQ (left[i], StageSignal::backingLeft (first + i)) << i;
        ASSERT_FLOAT_EQ (right[i], StageSignal::backingRight (first + i)) << i;
    }

    EXPECT_EQ (writer.readPosition(), first + 8 * block);
    EXPECT_EQ (writer.framesConsumed(), 8u * block);
    EXPECT_EQ (writer.underruns(), 0u);
    EXPECT_EQ (reader->readStatus().playing, true);

    // A fade-out asked for reaches silence within its length and stays silent.
    const auto fadeStart = writer.fadeOut (480);
    EXPECT_EQ (fadeStart, writer.writePosition());
    writer.feed (4096);
    std::vector<float> tail;

    while (writer.readPosition() < fadeStart + 2000)
    {
        buffer.clear();
        reader->mixInto (buffer, 0, block);
        tail.insert (tail.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        writer.feed (4096);
    }

    const auto tailStart = (std::int64_t) tail.size() - (std::int64_t) (writer.readPosition() - fadeStart);
    EXPECT_LE (SignalAnalysis::largestJump (tail, 0, (std::int64_t) tail.size()).size, StageSignal::jumpLimit());

    for (auto i = std::max<std::int64_t> (tailStart + 480, 0); i < (std::int64_t) tail.size(); ++i)
        ASSERT_EQ (tail[(size_t) i], 0.0f) << i;
}

// Two JACK clients of the test on a JACK server of their own hear each other: what one plays,
// the other records whole, at one fixed offset.
TEST (StageRehearsalTools, JackClientPlaysAndRecordsOnOneTimeLine)
{
    JackDummyServer server ("brennic-e2e-tools-" + std::to_string (::getpid()));
    server.setSynchronous (true);   // as in the rehearsal: a busy machine must not cost frames
    ASSERT_TRUE (server.start());

    const auto signal = StageSignal::guitarSignal (48000);
    JackTestClient player, listener;
    std::string error;
    ASSERT_TRUE (player.open (server.getServerName(), "stage-player", signal, 48000, error)) << error;
    ASSERT_TRUE (listener.open (server.getServerName(), "stage-listener", {}, 48000, error)) << error;
    EXPECT_EQ (player.getSampleRate(), 48000.0);

    ASSERT_TRUE (listener.activate());
    ASSERT_TRUE (player.activate());

    // The listener's ports are "other" ports for the player, and the other way round.
    const auto listenerInputs = player.portsOfOtherClients (false);
    ASSERT_EQ (listenerInputs, (std::vector<std::string> { "stage-listener:in_1", "stage-listener:in_2" }));
    ASSERT_TRUE (player.connectTo ({ listenerInputs.front() }, {}, error)) << error;

    ASSERT_TRUE (waitUntil ([&] { return listener.framesDone() >= 48000 && player.framesDone() >= 48000; }, 20000));
    player.close();
    listener.close();

    // The connection was made while both ran, so the recording starts with silence, then holds
    // the signal from some frame on, one fixed offset later than it was played.
    const auto heard = listener.recording (0);
    std::int64_t first = 0;

    while (first < (std::int64_t) heard.size() && heard[(size_t) first] == 0.0f)
        ++first;

    ASSERT_LT (first, (std::int64_t) heard.size() - 30000) << "the listener heard nothing";
    const auto found = first + 1024 + SignalAnalysis::bestOffset (heard, first + 1024, StageSignal::burstShape(), StageSignal::burstPeriod);
    const auto offset = found - StageSignal::lastBurstAtOrBefore (found);
    EXPECT_EQ (offset % player.getBufferSize(), 0) << "played and recorded in whole cycles";

    for (auto n = first + 1024; n < (std::int64_t) heard.size(); ++n)
        ASSERT_EQ (heard[(size_t) n], signal[(size_t) (n - offset)]) << n << " (" << listener.xrunCount() << " xruns reported)";
}
