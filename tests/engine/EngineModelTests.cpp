// The engine as the controller sees it: identity, loading, exchanging, naming and capturing
// plug-ins, and where instances are prepared, released and destroyed.

#include "EngineDriver.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace brennic::test;

namespace
{
    // The placeholder name that getPluginName gives for an empty or out-of-range slot. It is also
    // given when slot A's stored name is empty.
    const juce::String notLoaded = juce::String::fromUTF8 (u8"Не загружен");

    // Builds a layout with one input bus and one output bus, so that each
    // checkBusesLayoutSupported call below changes only the channel sets.
    juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }
}

TEST (EngineModel, IdentityAsAnAudioProcessor)
{
    KestrinAudioProcessor engine;
    EXPECT_EQ (engine.getName(), "Brennic audio engine");
    EXPECT_EQ (engine.getBus (true, 0)->getName(), "Guitar input");
    EXPECT_EQ (engine.getBus (false, 0)->getName(), "Main output");
    EXPECT_EQ (engine.getTotalNumInputChannels(), 2);
    EXPECT_EQ (engine.getTotalNumOutputChannels(), 2);

    using S = juce::AudioChannelSet;
    // The input may be mono or stereo, but the output must be stereo. A three-channel input or a
    // mono output is refused.
    EXPECT_TRUE (engine.checkBusesLayoutSupported (layoutOf (S::mono(), S::stereo())));
    EXPECT_TRUE (engine.checkBusesLayoutSupported (layoutOf (S::stereo(), S::stereo())));
    EXPECT_FALSE (engine.checkBusesLayoutSupported (layoutOf (S::createLCR(), S::stereo())));
    EXPECT_FALSE (engine.checkBusesLayoutSupported (layoutOf (S::stereo(), S::mono())));

    EXPECT_TRUE (engine.acceptsMidi());
    EXPECT_FALSE (engine.producesMidi());
    EXPECT_FALSE (engine.isMidiEffect());
    EXPECT_FALSE (engine.hasEditor());
    EXPECT_EQ (engine.getNumPrograms(), 1);

    // The tail starts at 3 s and follows setMaximumTailSeconds. With tails no longer preserved,
    // the engine reports zero whatever maximum was set.
    EXPECT_EQ (engine.getTailLengthSeconds(), 3.0);
    engine.setMaximumTailSeconds (5.5);
    EXPECT_EQ (engine.getTailLengthSeconds(), 5.5);
    engine.setPreserveTails (false);
    EXPECT_EQ (engine.getTailLengthSeconds(), 0.0);
}

// Three racks of two slots are valid. setPlugin with a pair outside them still takes ownership and
// destroys the instance it was handed, so a caller must not touch the instance afterwards.
TEST (EngineModel, AnInvalidPairChangesNothingAndDestroysTheGivenInstance)
{
    KestrinAudioProcessor engine;
    auto kept = loadProbe (engine, 0, 0);

    // Rack 3 and slot 2 are each one past the last valid index (the loop below covers racks 0–2
    // and slots 0–1), and the negatives fall below the first.
    for (const auto& [rack, slot] : std::vector<std::pair<int, int>> { { 3, 0 }, { 0, 2 }, { -1, 0 }, { 0, -1 } })
    {
        auto probe = std::make_unique<ProbePlugin> (ProbePlugin::Options {});
        auto seen = probe->getObservations();
        engine.setPlugin (rack, slot, std::move (probe), nullptr, {}, "x", nullptr);
        EXPECT_TRUE (seen->destroyed.load());

        juce::MemoryBlock state;
        EXPECT_FALSE (engine.capturePluginState (rack, slot, state));
        EXPECT_FALSE (engine.removePluginAndCaptureState (rack, slot, state));
        EXPECT_EQ (engine.getParameterJournal (rack, slot), nullptr);
    }

    // i covers all six valid pairs as rack i/2 and slot i%2, e.g. i = 5 is rack 2, slot 1. Only
    // (0, 0) is loaded, with serial 1. The others still have serial 0, so the refused calls never
    // bumped a serial.
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (engine.isSlotLoaded (i / 2, i % 2), i == 0);
        EXPECT_EQ (engine.instanceSerialOf (i / 2, i % 2), i == 0 ? 1u : 0u);
    }

    // The instance already in (0, 0) survives every refused call.
    EXPECT_FALSE (kept->destroyed.load());
}

TEST (EngineModel, APlugInLoadedWhileStoppedIsPreparedOnceWhenTheDeviceStarts)
{
    KestrinAudioProcessor engine;
    auto seen = loadProbe (engine, 1, 1);
    // Loading while stopped does not prepare the plug-in; prepareToPlay later prepares it once
    // with the device's rate and block size.
    EXPECT_EQ (seen->prepareCalls.load(), 0);
    EXPECT_TRUE (engine.isSlotLoaded (1, 1));

    engine.prepareToPlay (96000.0, 128);
    EXPECT_EQ (seen->prepareCalls.load(), 1);
    EXPECT_EQ (seen->preparedRate.load(), 96000.0);
    EXPECT_EQ (seen->preparedBlockSize.load(), 128);

    // Loaded while running: prepared before it is published.
    auto second = loadProbe (engine, 2, 0);
    // Once the device runs, a newly loaded instance is already prepared at the running rate when
    // loadProbe returns.
    EXPECT_EQ (second->prepareCalls.load(), 1);
    EXPECT_EQ (second->preparedRate.load(), 96000.0);

    // Release reaches every loaded instance once. A second releaseResources without a prepare in
    // between does not release again.
    engine.releaseResources();
    EXPECT_EQ (seen->releaseCalls.load(), 1);
    EXPECT_EQ (second->releaseCalls.load(), 1);
    engine.releaseResources();
    EXPECT_EQ (seen->releaseCalls.load(), 1);
}

TEST (EngineModel, ReplacedInstancesAreReleasedAndDestroyedOnTheCallingThreadNotTheAudioThread)
{
    KestrinAudioProcessor engine;
    EngineDriver driver (engine, 48000.0, 64);
    auto old = loadProbe (engine, 0, 0);
    // A constant input of 1.0 makes the output show directly whether the slot passes audio.
    driver.left = driver.right = [] (juce::int64) { return 1.0f; };

    std::atomic<bool> stop { false };
    std::thread audio ([&] { while (! stop.load()) driver.runBlock(); });
    // Waiting for more than ten processed blocks makes sure the exchange below happens while the
    // audio thread is really running.
    ASSERT_TRUE (waitUntil ([&] { return old->processCalls.load() > 10; }, 5000));

    // Each exchange in a slot raises its serial by one: the replacement gives serial + 1 and the
    // removal serial + 2.
    const auto serial = engine.instanceSerialOf (0, 0);
    auto replacement = loadProbe (engine, 0, 0);
    EXPECT_TRUE (old->destroyed.load());
    // Both ids are compared with the test's own thread. Release and destruction of the old
    // instance happen inside the setPlugin call on the caller's thread, while the audio thread
    // keeps looping.
    EXPECT_EQ (old->destroyedOn, std::this_thread::get_id());
    EXPECT_EQ (old->releasedOn, std::this_thread::get_id());
    EXPECT_EQ (engine.instanceSerialOf (0, 0), serial + 1);
    ASSERT_TRUE (waitUntil ([&] { return replacement->processCalls.load() > 10; }, 5000));

    juce::MemoryBlock state;
    EXPECT_TRUE (engine.removePluginAndCaptureState (0, 0, state));
    // The state is captured before removal and equals what the probe writes for itself.
    EXPECT_EQ (state.toString(), "probe:Probe");
    EXPECT_TRUE (replacement->destroyed.load());
    EXPECT_EQ (replacement->destroyedOn, std::this_thread::get_id());
    EXPECT_FALSE (engine.isSlotLoaded (0, 0));
    EXPECT_EQ (engine.instanceSerialOf (0, 0), serial + 2);

    stop.store (true);
    audio.join();

    // An empty slot is silent.
    driver.runBlock();
    EXPECT_EQ (driver.outLeft.back(), 0.0f);
    // Removing from an already empty slot reports failure.
    EXPECT_FALSE (engine.removePluginAndCaptureState (0, 0, state));
}

TEST (EngineModel, SetPluginRestoresTheStateBlobAndCanHandBackTheFreshState)
{
    KestrinAudioProcessor engine;
    auto probe = std::make_unique<ProbePlugin> (ProbePlugin::Options {});
    auto seen = probe->getObservations();
    juce::MemoryBlock blob ("saved-state", 11), captured;
    // The blob is restored into the new instance, and captured then receives the instance's own
    // state after that restore.
    engine.setPlugin (0, 0, std::move (probe), &blob, {}, "probe", &captured);
    EXPECT_EQ (seen->restoredStates, std::vector<juce::String> { "saved-state" });
    EXPECT_EQ (captured.toString(), "probe:Probe");

    // An empty blob is not restored.
    auto other = std::make_unique<ProbePlugin> (ProbePlugin::Options {});
    auto otherSeen = other->getObservations();
    juce::MemoryBlock empty;
    // A non-null blob of size zero is skipped rather than restored.
    engine.setPlugin (0, 1, std::move (other), &empty, {}, "probe", nullptr);
    EXPECT_TRUE (otherSeen->restoredStates.empty());

    // Emptying a slot with setPlugin.
    engine.setPlugin (0, 1, nullptr, nullptr, {}, {}, nullptr);
    EXPECT_FALSE (engine.isSlotLoaded (0, 1));
    EXPECT_TRUE (otherSeen->destroyed.load());
    EXPECT_EQ (engine.getParameterJournal (0, 1), nullptr);
}

TEST (EngineModel, PlugInNameComesFromSlotAOfTheRack)
{
    KestrinAudioProcessor engine;
    EXPECT_EQ (engine.getPluginName (0, 0), notLoaded);
    EXPECT_EQ (engine.getPluginName (3, 0), notLoaded);
    EXPECT_EQ (engine.getPluginName (-1, 0), notLoaded);

    ProbePlugin::Options options;
    options.name = "Reverb";
    loadProbe (engine, 1, 0, options);
    options.name = "Other";
    loadProbe (engine, 1, 1, options);
    EXPECT_EQ (engine.getPluginName (1, 0), "Reverb");
    // Both slots of a rack report slot A's name, so slot B's "Other" is never shown.
    EXPECT_EQ (engine.getPluginName (1, 1), "Reverb");

    // An empty name in slot A gives the placeholder for the whole rack, even though both slots are
    // loaded.
    options.name = "";
    loadProbe (engine, 1, 0, options);
    EXPECT_EQ (engine.getPluginName (1, 1), notLoaded);
}

TEST (EngineModel, WithPluginInstanceKeepsTheSlotPlayingAndHoldsOffAnExchange)
{
    KestrinAudioProcessor engine;
    EngineDriver driver (engine, 48000.0, 64);
    auto seen = loadProbe (engine, 0, 0);
    driver.left = driver.right = [] (juce::int64) { return 1.0f; };
    // Twenty blocks of 64 let the probe pass the constant input through, so the output settles at
    // 1.
    driver.run (64 * 20);
    ASSERT_NEAR (driver.outLeft.back(), 1.0f, 1.0e-6f);

    std::atomic<bool> exchangeStarted { false };
    std::thread exchange;
    bool called = false;

    engine.withPluginInstance (0, 0, [&] (juce::AudioPluginInstance& instance)
    {
        called = true;
        EXPECT_EQ (instance.getName(), "Probe");

        // An editor is created in here, which may take long: the slot must go on sounding.
        const auto calls = seen->processCalls.load();
        // Blocks still run while the function holds the instance: four blocks give exactly four
        // more process calls.
        driver.run (64 * 4);
        EXPECT_EQ (seen->processCalls.load(), calls + 4);
        EXPECT_NEAR (driver.outLeft.back(), 1.0f, 1.0e-6f);

        // ...while the instance it was handed stays in the slot until the function returns.
        exchange = std::thread ([&]
        {
            exchangeStarted.store (true);
            engine.setPlugin (0, 0, nullptr, nullptr, {}, {}, nullptr);
        });
        ASSERT_TRUE (waitUntil ([&] { return exchangeStarted.load(); }, 5000));
        // For 100 ms the slot stays loaded, so the setPlugin call on the other thread is held off
        // while the function runs.
        EXPECT_FALSE (waitUntil ([&] { return ! engine.isSlotLoaded (0, 0); }, 100));
        EXPECT_FALSE (seen->destroyed.load());
    });
    EXPECT_TRUE (called);
    // The exchange can finish only after withPluginInstance has returned.
    exchange.join();
    EXPECT_FALSE (engine.isSlotLoaded (0, 0));

    called = false;
    // The now-empty (0, 0), the never-loaded (0, 1) and the out-of-range rack 5 all skip the
    // function.
    engine.withPluginInstance (0, 0, [&] (juce::AudioPluginInstance&) { called = true; });
    engine.withPluginInstance (0, 1, [&] (juce::AudioPluginInstance&) { called = true; });
    engine.withPluginInstance (5, 0, [&] (juce::AudioPluginInstance&) { called = true; });
    EXPECT_FALSE (called);
}

TEST (EngineModel, CaptureFailsForAnEmptySlotOrAnEmptyState)
{
    KestrinAudioProcessor engine;
    juce::MemoryBlock state;
    EXPECT_FALSE (engine.capturePluginState (0, 0, state));

    ProbePlugin::Options options;
    options.emptyState = true;
    loadProbe (engine, 0, 0, options);
    // A plug-in whose state is empty counts as a failed capture.
    EXPECT_FALSE (engine.capturePluginState (0, 0, state));
    EXPECT_FALSE (engine.removePluginAndCaptureState (0, 0, state));
    // Although the capture failed, removePluginAndCaptureState still emptied the slot.
    EXPECT_FALSE (engine.isSlotLoaded (0, 0));
}

TEST (EngineModel, ARealPlugInThatKeepsItsOwnLayoutStillWorks)
{
    // Debian's ZamDelay: a third-party VST3 loaded, prepared and run through the engine.
    const auto bundle = systemVst3Folder().getChildFile ("ZamDelay.vst3");

    // Everything below needs the bundle on disk.
    BRENNIC_REQUIRE_PART (bundle.exists(), "Debian's zam-plugins (ZamDelay.vst3)");

    juce::String error;
    auto plugin = loadVst3Plugin (bundle, error);
    ASSERT_NE (plugin, nullptr) << error;

    // ZamDelay refuses the stereo buses the engine asks for; what it can take is its own.
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_FALSE (plugin->checkBusesLayoutSupported (stereo)) << "ZamDelay took stereo: this test needs a plug-in that refuses it";
    // After all buses are enabled, the plug-in's own layout is recorded; the engine must load the
    // plug-in with that layout rather than the stereo one it was refused.
    plugin->enableAllBuses();
    const auto ownLayout = plugin->getBusesLayout();

    KestrinAudioProcessor engine;
    EngineDriver driver (engine, 48000.0, 256);
    engine.setPlugin (0, 0, std::move (plugin), nullptr, {}, bundle.getFullPathName(), nullptr);
    EXPECT_TRUE (engine.isSlotLoaded (0, 0));
    EXPECT_NE (engine.getPluginName (0, 0), notLoaded);

    juce::AudioProcessor::BusesLayout loadedLayout;
    engine.withPluginInstance (0, 0, [&] (juce::AudioPluginInstance& p) { loadedLayout = p.getBusesLayout(); });
    EXPECT_TRUE (loadedLayout == ownLayout) << "loaded with " << loadedLayout.getMainInputChannels() << " in, "
                                            << loadedLayout.getMainOutputChannels() << " out";

    // Input is a 480-sample burst at 0.5 (10 ms at 48 kHz) followed by silence, played for one
    // second. A peak above 0.01 shows that the plug-in produced output through the engine.
    driver.left = driver.right = [] (juce::int64 i) { return i < 480 ? 0.5f : 0.0f; };
    driver.run (48000);

    float peak = 0.0f;

    for (auto v : driver.outLeft)
        peak = std::max (peak, std::abs (v));

    EXPECT_GT (peak, 0.01f);
}

TEST (EngineModel, ASwitchFadesOverTheRequestedTimeRoundedToTheNearestSample)
{
    KestrinAudioProcessor engine;
    EngineDriver driver (engine, 48000.0, 256);

    struct Case { double ms; int samples; };

    for (const auto& c : { Case { 50.0, 2400 },     // 50 ms at 48 kHz
                           Case { 10.01, 480 },     // 480.48
                           Case { 10.02, 481 },     // 480.96
                           Case { 0.001, 1 } })     // never below one sample
    {
        // Milliseconds become samples at 48 kHz, rounded to nearest with a floor of one. For
        // example, 10.01 ms gives 480.48 samples, rounded to 480, and 0.001 ms gives 0.048, raised
        // to 1.
        engine.switchToSlot (0, 1, c.ms);
        EXPECT_EQ (engine.crossfadeSamplesOf (0), c.samples) << c.ms << " ms";
        // The rack fade length reported by the engine matches the crossfade length just set on
        // rack 0.
        EXPECT_EQ (engine.getRackFadeSamples(), c.samples) << c.ms << " ms";
    }
}
