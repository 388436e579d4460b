// What a performer hears while opening and closing a plug-in's editor mid-song: the host with
// Debian's ZamDelay in rack 1 on a JACK server of its own, played and heard by a JACK client of
// the test. An editor can take tens of milliseconds to create and map; none of that may reach
// the sound.

#include "HostTestBench.h"

#include "e2e/JackTestClient.h"
#include "e2e/SignalAnalysis.h"

#include <cmath>
#include <cstdlib>

using namespace brennic::test;

namespace
{
    constexpr int sampleRate = 48000;
    constexpr int period = 256;
    constexpr double toneHz = 750.0;   // about four cycles a block, so a block's level is well defined
    constexpr float toneAmplitude = 0.25f;

    std::vector<float> tone (std::int64_t frames)
    {
        std::vector<float> samples ((size_t) frames);

        for (std::int64_t k = 0; k < frames; ++k)
            samples[(size_t) k] = toneAmplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * (double) k / sampleRate);

        return samples;
    }
}

class HostEditorSound : public HostTestBench
{
protected:
    /** Rack 1 holds ZamDelay and sounds; the test's guitar plays a steady tone into the host and
        records what comes out. */
    void startPlaying()
    {
        jack.setSynchronous (true);
        ASSERT_TRUE (jack.start()) << "no private JACK dummy server";

        const auto zamBundle = systemVst3Folder().getChildFile ("ZamDelay.vst3");
        ASSERT_TRUE (zamBundle.isDirectory()) << "Debian's zam-plugins are not installed";
        const auto zam = describeVst3 (zamBundle);
        ASSERT_FALSE (zam.isEmpty());
        writePluginCache ({ fixtureDescription ("BrennicFixtureDelay"), *zam[0] });

        makeHost();
        ASSERT_TRUE (waitForStartup());

        const auto xml = juce::parseXML (jackDeviceSetup());
        const auto error = audio().getDeviceManager().initialise (2, 2, xml.get(), false);
        ASSERT_TRUE (error.isEmpty()) << error;
        ASSERT_TRUE (host->isAudioDeviceOpen());

        const auto& known = host->knownPlugins();
        int zamId = 0;

        for (int k = 0; k < known.size(); ++k)
            if (known.getReference (k).name == "ZamDelay")
                zamId = k + 1;

        ASSERT_GT (zamId, 0);
        rackStrip (0).pluginSelector.setSelectedId (zamId, juce::sendNotificationSync);
        ASSERT_TRUE (waitForRackLoaded (0));
        ASSERT_EQ (engine().getActiveRack(), 0);

        std::string failure;
        ASSERT_TRUE (guitar.open (jack.getServerName(), "editor-guitar", tone (recordFrames), recordFrames, failure)) << failure;
        ASSERT_TRUE (guitar.activate());
        const auto inputs = guitar.portsOfOtherClients (false);
        const auto outputs = guitar.portsOfOtherClients (true);
        ASSERT_EQ (inputs.size(), 2u);
        ASSERT_EQ (outputs.size(), 2u);
        ASSERT_TRUE (guitar.connectTo (inputs, outputs, failure)) << failure;
    }

    /** Runs the message loop until the guitar has played up to frame. */
    bool playUntil (std::int64_t frame)
    {
        return pumpMessagesUntil ([&] { return guitar.framesDone() >= frame; }, 30000 + (int) ((frame - guitar.framesDone()) / 48));
    }

    static constexpr std::int64_t recordFrames = (std::int64_t) sampleRate * 60;

    JackDummyServer jack { "brennic-editor-sound", sampleRate, period };
    ScopedJackServerName serverName { "brennic-editor-sound" };
    JackTestClient guitar;

    void TearDown() override
    {
        guitar.close();

        if (host != nullptr)
            audio().getDeviceManager().closeAudioDevice();

        HostTestBench::TearDown();
    }
};

TEST_F (HostEditorSound, OpeningAndClosingTheSoundingSlotsEditorNeverInterruptsIt)
{
    startPlaying();

    if (HasFatalFailure())
        return;

    // The delay's echoes of the tone settle into a steady tone of their own; that is the level
    // and the smoothness every later moment is held to.
    const auto settled = guitar.framesDone() + 3 * sampleRate;
    ASSERT_TRUE (playUntil (settled));
    const auto reference = guitar.framesDone() - sampleRate;

    const auto firstAction = guitar.framesDone();

    for (int round = 0; round < 5; ++round)
    {
        // A new editor, or the hidden one shown again: each opening is a click on "Открыть".
        host->openPluginEditor (0, 0);
        auto* window = editorWindows().getWindow (0, 0);
        ASSERT_NE (window, nullptr) << "round " << round;
        ASSERT_TRUE (pumpMessagesUntil ([&] { return window->isVisible() && window->isOnDesktop(); }, 5000));
        ASSERT_TRUE (playUntil (guitar.framesDone() + sampleRate / 5));

        // The window's close button hides it (the editor lives on, shown again next round);
        // the owner destroys it, as it does before a reload.
        if (round % 2 == 1)
            window->closeButtonPressed();
        else
            host->closeEditorWindow (0);

        ASSERT_TRUE (playUntil (guitar.framesDone() + sampleRate / 5));
    }

    const auto lastAction = guitar.framesDone();
    ASSERT_TRUE (playUntil (lastAction + sampleRate / 2));
    EXPECT_EQ (editorWindows().getWindow (0, 0), nullptr);

    const auto heard = guitar.recording (0);
    const auto level = SignalAnalysis::toneAmplitude (heard, reference, firstAction, toneHz, sampleRate);
    const auto ownJump = SignalAnalysis::largestJump (heard, reference, firstAction).size;
    ASSERT_GT (level, 0.02) << "the slot does not sound before its editor is opened";

    // Every window of one period, a period in a quarter-period steps, keeps the tone's level:
    // a slot the audio thread skipped would leave at least one window silent.
    for (auto start = firstAction; start + period <= (std::int64_t) heard.size(); start += period / 4)
    {
        const auto blockLevel = SignalAnalysis::toneAmplitude (heard, start, start + period, toneHz, sampleRate);
        ASSERT_GT (blockLevel, 0.7 * level) << "a gap at frame " << start << " (" << (double) (start - firstAction) / sampleRate
                                            << " s after the first opening)";
    }

    const auto jump = SignalAnalysis::largestJump (heard, firstAction, (std::int64_t) heard.size());
    EXPECT_LE (jump.size, 1.5 * ownJump + 1.0e-4) << "a click at frame " << jump.position
                                                   << " (" << guitar.xrunCount() << " late cycles reported)";
}
