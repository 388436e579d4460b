#include "support/TestPlugins.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>

using namespace brennic::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    /** Runs an impulse (1.0 at sample 0) through the plug-in for seconds of audio, with midi
        delivered in the first block; returns the left channel. */
    std::vector<float> impulseResponse (juce::AudioPluginInstance& plugin, double seconds, const juce::MidiBuffer& firstBlockMidi = {})
    {
        std::vector<float> out;
        const auto total = static_cast<int> (seconds * rate);
        juce::AudioBuffer<float> buffer (2, block);

        for (int done = 0; done < total; done += block)
        {
            buffer.clear();

            if (done == 0)
            {
                buffer.setSample (0, 0, 1.0f);
                buffer.setSample (1, 0, 1.0f);
            }

            juce::MidiBuffer midi;
            if (done == 0)
                midi = firstBlockMidi;

            plugin.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }

        return out;
    }

    juce::MidiBuffer messageAtStart (const juce::MidiMessage& m)
    {
        juce::MidiBuffer midi;
        midi.addEvent (m, 0);
        return midi;
    }
}

TEST (FixturePlugins, EveryBundleLoadsInJucesVst3Host)
{
    // The three effect bundles share one binary, so the VST3 factory names them alike.
    struct Case { const char* bundle; bool instrument; const char* name; };
    const Case cases[] = {
        { "BrennicFixtureDelay",     false, "Brennic Fixture Effect" },
        { "BrennicFixtureSlowDelay", false, "Brennic Fixture Effect" },
        { "BrennicFixturePass",      false, "Brennic Fixture Effect" },
        { "BrennicFixtureCrash",     false, "Brennic Fixture Effect" },
        { "BrennicFixtureHang",      false, "Brennic Fixture Effect" },
        { "BrennicFixtureSynth",     true,  "Brennic Fixture Synth" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        const auto descriptions = describeVst3 (fixtureBundle (c.bundle));
        ASSERT_EQ (descriptions.size(), 1);
        EXPECT_EQ (descriptions[0]->isInstrument, c.instrument);
        EXPECT_EQ (descriptions[0]->name, c.name);

        juce::String error;
        auto plugin = loadVst3 (fixtureBundle (c.bundle), rate, block, &error);
        ASSERT_NE (plugin, nullptr) << error;
    }
}

TEST (FixturePlugins, ProgramChangeInProcessBlockSelectsGainAndDelay)
{
    auto plugin = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), rate, block);
    ASSERT_NE (plugin, nullptr);

    // Program 5 (MIDI byte 4): gain -4 dB, delay 90 ms; the first echo is mix (0.5) of the impulse.
    const auto response = impulseResponse (*plugin, 0.5, messageAtStart (juce::MidiMessage::programChange (1, 4)));
    const auto gain = juce::Decibels::decibelsToGain (-4.0f);
    const auto delaySamples = static_cast<size_t> (0.090 * rate);

    EXPECT_NEAR (response[0], gain, 1.0e-4f);
    EXPECT_NEAR (response[delaySamples], gain * 0.5f, 1.0e-4f);
    EXPECT_NEAR (response[delaySamples - 1], 0.0f, 1.0e-6f);

    // The host sees the parameters the program moved (gain is parameter 0, range -24..12 dB)
    // once the plug-in's output parameter changes have crossed (its next block) and JUCE's
    // host has dispatched them on the message thread.
    impulseResponse (*plugin, 0.01);
    const auto expected = (-4.0f + 24.0f) / 36.0f;
    EXPECT_TRUE (pumpMessagesUntil ([&] { return std::abs (plugin->getParameters()[0]->getValue() - expected) < 1.0e-3f; }, 2000))
        << plugin->getParameters()[0]->getValue();
}

TEST (FixturePlugins, SlowVariantAppliesItsProgram150msLater)
{
    auto plugin = loadVst3 (fixtureBundle ("BrennicFixtureSlowDelay"), rate, block);
    ASSERT_NE (plugin, nullptr);

    impulseResponse (*plugin, 0.1, messageAtStart (juce::MidiMessage::programChange (1, 7)));
    EXPECT_NEAR (impulseResponse (*plugin, 0.01)[0], 1.0f, 1.0e-4f) << "program applied too early";

    impulseResponse (*plugin, 0.05);
    EXPECT_NEAR (impulseResponse (*plugin, 0.01)[0], juce::Decibels::decibelsToGain (-7.0f), 1.0e-4f);
}

TEST (FixturePlugins, TailFallsBelowMinus70dBAfterElevenEchoes)
{
    auto plugin = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), rate, block);
    ASSERT_NE (plugin, nullptr);

    const auto response = impulseResponse (*plugin, 1.0);
    const auto echo = [&] (int k) { return std::abs (response[static_cast<size_t> (k * 0.050 * rate)]); };

    EXPECT_GT (juce::Decibels::gainToDecibels (echo (11)), -70.0f);
    EXPECT_LT (juce::Decibels::gainToDecibels (echo (12)), -70.0f);
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 12 * 0.050, 1.0e-3);
}

TEST (FixturePlugins, StateRoundTripsIntoAFreshInstance)
{
    auto original = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), rate, block);
    auto copy = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), rate, block);
    ASSERT_NE (original, nullptr);
    ASSERT_NE (copy, nullptr);

    // A program through MIDI, and feedback (parameter 2) moved the way a host or an editor does.
    original->getParameters()[2]->setValueNotifyingHost (0.3f);
    impulseResponse (*original, 0.05, messageAtStart (juce::MidiMessage::programChange (3, 9)));

    juce::MemoryBlock state;
    original->getStateInformation (state);
    copy->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    juce::MemoryBlock restored;
    copy->getStateInformation (restored);
    EXPECT_EQ (state, restored);
    EXPECT_NEAR (copy->getParameters()[2]->getValue(), 0.3f, 1.0e-4f);

    original->reset();
    original->prepareToPlay (rate, block);
    copy->prepareToPlay (rate, block);
    const auto a = impulseResponse (*original, 0.6);
    const auto b = impulseResponse (*copy, 0.6);

    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR (a[i], b[i], 1.0e-6f) << "sample " << i;
}

// The failing fixtures fail only where they say: a normal block and the other programs play as
// the delay, their own program crashes with SIGSEGV (not a trap or an abort) or never returns.
// Each runs in a death-test child, so a failure never takes this program with it.
TEST (FixturePlugins, CrashAndHangFailOnTheirOwnProgramOnly)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    constexpr int hungExitCode = 42;

    const auto runProgram = [] (const char* bundle, int program)
    {
        auto plugin = loadVst3 (fixtureBundle (bundle), rate, block);

        if (plugin == nullptr)
            ::_exit (2);

        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        midi.addEvent (juce::MidiMessage::programChange (1, program), 0);

        // On a thread, so a block that never returns is told from one that does.
        static std::atomic<bool> returned { false };
        std::thread ([&] { plugin->processBlock (buffer, midi); returned = true; }).detach();

        if (! waitUntil ([] { return returned.load(); }, 2000))
            ::_exit (hungExitCode);

        ::_exit (0);
    };

    EXPECT_EXIT (runProgram ("BrennicFixtureCrash", 12), testing::KilledBySignal (SIGSEGV), "");
    EXPECT_EXIT (runProgram ("BrennicFixtureHang", 13), testing::ExitedWithCode (hungExitCode), "");
    EXPECT_EXIT (runProgram ("BrennicFixtureCrash", 13), testing::ExitedWithCode (0), "");
    EXPECT_EXIT (runProgram ("BrennicFixtureHang", 12), testing::ExitedWithCode (0), "");
}
