#include "rackhost/RackConnection.h"
#include "rackhost/RackProxyInstance.h"
#include "support/TestPlugins.h"
#include "support/TestSupport.h"
#include "RackConnectionSession.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <map>
#include <thread>

using namespace brennic::test;

namespace
{
    // Comparisons sample by sample must not turn into misses on a busy machine: the deadline
    // is many block periods there.
    constexpr double generousShare = 400.0;

    // The tests of a crash and a hang count on the misses those cause, not on a loaded machine
    // making a block late: a deadline of a few block periods (the failing block waits it once;
    // the blocks after it are refused at once while it is outstanding).
    constexpr double failureShare = 40.0;

    juce::MidiBuffer programChangeAt (int programByte, int position)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (1, programByte), position);
        return midi;
    }

    struct Reports : juce::AudioProcessorListener
    {
        std::map<int, float> parameters;
        int programChanges = 0;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { parameters[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override { programChanges += details.programChanged ? 1 : 0; }
    };

    /** Plays blocks of a sine through a proxy and keeps the left channel of what came out. */
    struct Recording
    {
        juce::AudioBuffer<float> buffer;
        SineSource sine;
        std::vector<float> left;

        Recording (int blockSize, double sampleRate) : buffer (2, blockSize)
        {
            sine.sampleRate = sampleRate;
        }

        /** Returns the largest magnitude of the block's output. */
        float play (juce::AudioPluginInstance& proxy, juce::MidiBuffer midi = {})
        {
            sine.fill (buffer);
            proxy.processBlock (buffer, midi);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
            return buffer.getMagnitude (0, buffer.getNumSamples());
        }
    };
}

// A slot's proxy sounds exactly like the plug-in in Brennic's own process: the same blocks,
// with a program change in one block's MIDI, at several rates and block sizes, in both slots.
TEST (RackConnection, ProxyPlaysLikeThePluginInProcess)
{
    struct Case { double rate; int block; int slot; };
    const Case cases[] = { { 44100.0, 64, 0 }, { 48000.0, 256, 1 }, { 96000.0, 128, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.block) + " frames, slot " + juce::String (c.slot));

        RackConnection::Options options;
        options.answerDeadlineShare = generousShare;
        juce::String error;
        auto connection = connectRack ("BrennicFixtureDelay", c.rate, c.block, options, error);
        ASSERT_NE (connection, nullptr) << error;
        auto proxy = preparedProxy (*connection, c.slot, c.rate, c.block);
        ASSERT_NE (proxy, nullptr);

        auto inProcess = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), c.rate, c.block, &error);
        ASSERT_NE (inProcess, nullptr) << error;

        juce::AudioBuffer<float> local (2, c.block), remote (2, c.block);
        juce::Random localNoise (11), remoteNoise (11);
        const int blocks = (int) (0.4 * c.rate) / c.block;
        double largestDifference = 0.0;

        for (int b = 0; b < blocks; ++b)
        {
            // An impulse, then a quiet noise: the echoes and the direct path both show.
            const auto fill = [&] (juce::AudioBuffer<float>& buffer, juce::Random& noise)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < c.block; ++i)
                        buffer.setSample (ch, i, b == 0 && i == 0 ? 1.0f : 0.1f * (noise.nextFloat() - 0.5f));
            };

            fill (local, localNoise);
            fill (remote, remoteNoise);

            // Program 9 (gain -8 dB, delay 130 ms) in the middle of a block.
            auto localMidi = b == blocks / 2 ? programChangeAt (8, c.block / 2) : juce::MidiBuffer();
            auto remoteMidi = localMidi;
            inProcess->processBlock (local, localMidi);
            proxy->processBlock (remote, remoteMidi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    largestDifference = juce::jmax (largestDifference, (double) std::abs (local.getSample (ch, i) - remote.getSample (ch, i)));
        }

        EXPECT_LE (largestDifference, 1e-6);
        EXPECT_EQ (connection->getMissedBlocks(), 0u);

        // The longer delay of the new program shows in the tail the proxy reports, once poll()
        // has handed on the plug-in's report of the program.
        EXPECT_TRUE (waitUntil ([&]
        {
            EXPECT_EQ (connection->poll(), RackConnection::Failure::none);
            return std::abs (proxy->getTailLengthSeconds() - inProcess->getTailLengthSeconds()) < 1e-3;
        }, controlTimeoutMs)) << proxy->getTailLengthSeconds() << " against " << inProcess->getTailLengthSeconds();

        const auto group = connection->getProcessId();
        proxy.reset();
        connection.reset();
        EXPECT_TRUE (processGroupIsGone (group));
    }
}

// Parameters, state, programs and the description go through the proxy as they go to the
// plug-in in Brennic's process: the same ids (so a parameter journal's snapshot fits either),
// values set here reach the process, values the plug-in moves there reach the listeners here
// through poll(), and a state carries from one slot to the other.
TEST (RackConnection, ParametersStateAndProgramsGoThroughTheProxy)
{
    RackConnection::Options options;
    options.answerDeadlineShare = generousShare;
    juce::String error;
    auto connection = connectRack ("BrennicFixtureDelay", 48000.0, 256, options, error);
    ASSERT_NE (connection, nullptr) << error;
    auto slotA = preparedProxy (*connection, 0, 48000.0, 256);
    auto slotB = preparedProxy (*connection, 1, 48000.0, 256);
    ASSERT_NE (slotA, nullptr);
    ASSERT_NE (slotB, nullptr);
    EXPECT_EQ (connection->createSlotInstance (0), nullptr) << "one proxy per slot";
    EXPECT_EQ (connection->getSlotInstance (1), slotB.get());

    auto inProcess = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), 48000.0, 256);
    ASSERT_NE (inProcess, nullptr);

    // What Brennic identifies the plug-in by, and what it asks of it.
    juce::PluginDescription local, remote;
    inProcess->fillInPluginDescription (local);
    slotA->fillInPluginDescription (remote);
    EXPECT_EQ (remote.createIdentifierString(), local.createIdentifierString());
    EXPECT_EQ (slotA->getName(), inProcess->getName());
    EXPECT_EQ (slotA->acceptsMidi(), inProcess->acceptsMidi());
    EXPECT_EQ (slotA->getLatencySamples(), inProcess->getLatencySamples());
    EXPECT_EQ (slotA->getTotalNumInputChannels(), 2);
    EXPECT_EQ (slotA->getTotalNumOutputChannels(), 2);
    ASSERT_EQ (slotA->getNumPrograms(), inProcess->getNumPrograms());
    EXPECT_EQ (slotA->getProgramName (3), inProcess->getProgramName (3));

    ASSERT_EQ (slotA->getParameters().size(), inProcess->getParameters().size());

    for (int i = 0; i < inProcess->getParameters().size(); ++i)
    {
        auto* mine = dynamic_cast<juce::HostedAudioProcessorParameter*> (slotA->getParameters()[i]);
        auto* theirs = dynamic_cast<juce::HostedAudioProcessorParameter*> (inProcess->getParameters()[i]);
        ASSERT_NE (mine, nullptr);
        ASSERT_NE (theirs, nullptr);
        EXPECT_EQ (mine->getParameterID(), theirs->getParameterID()) << "parameter " << i;
        EXPECT_EQ (mine->getName (1024), theirs->getName (1024)) << "parameter " << i;
        EXPECT_NEAR (mine->getValue(), theirs->getValue(), 1e-6) << "parameter " << i;
        EXPECT_NEAR (mine->getDefaultValue(), theirs->getDefaultValue(), 1e-6) << "parameter " << i;
    }

    // Slot A: feedback (index 2) set here, mix (index 3) set from another thread (it waits for
    // the next poll), program 4. Its state then carries all three to slot B.
    Reports heardA;
    slotA->addListener (&heardA);
    slotA->getParameters()[2]->setValueNotifyingHost (0.25f);
    EXPECT_NEAR (heardA.parameters[2], 0.25f, 1e-6);
    std::thread ([&] { slotA->getParameters()[3]->setValue (0.75f); }).join();
    EXPECT_NEAR (slotA->getParameters()[3]->getValue(), 0.75f, 1e-6);
    EXPECT_EQ (connection->poll(), RackConnection::Failure::none);
    slotA->setCurrentProgram (3);
    EXPECT_EQ (slotA->getCurrentProgram(), 3);
    inProcess->getParameters()[2]->setValueNotifyingHost (0.25f);
    inProcess->setCurrentProgram (3);
    EXPECT_NEAR (slotA->getTailLengthSeconds(), inProcess->getTailLengthSeconds(), 1e-3);
    slotA->removeListener (&heardA);

    // A hosted VST3's parameter values reach its state after its next block.
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer none;
    slotA->processBlock (buffer, none);

    juce::MemoryBlock state;
    slotA->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // Slot B takes the state. Its values are read at once (the engine compares a parameter
    // snapshot with them right after a state); what the plug-in reports while it loads the
    // state (every parameter it sets) reaches the listeners here only through poll().
    Reports heardB;
    slotB->addListener (&heardB);
    slotB->setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_NEAR (slotB->getParameters()[2]->getValue(), 0.25f, 1e-6);
    EXPECT_NEAR (slotB->getParameters()[3]->getValue(), 0.75f, 1e-6);
    EXPECT_EQ (slotB->getCurrentProgram(), 3);
    EXPECT_TRUE (heardB.parameters.empty());

    EXPECT_TRUE (waitUntil ([&]
    {
        EXPECT_EQ (connection->poll(), RackConnection::Failure::none);
        return heardB.parameters.count (2) == 1 && heardB.parameters.count (3) == 1;
    }, controlTimeoutMs));

    EXPECT_NEAR (heardB.parameters[2], 0.25f, 1e-6);
    EXPECT_NEAR (heardB.parameters[3], 0.75f, 1e-6);

    // The same state in Brennic's process gives the same values.
    inProcess->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (inProcess->getParameters()[3]->getValue(), 0.75f, 1e-6);

    // A program change in slot B's MIDI: the plug-in reports it from its processing; the
    // listeners here hear it through poll(), and the tail follows the new program as it does
    // for the plug-in in Brennic's process (processed off the message thread, as on stage).
    const auto programChangesBefore = heardB.programChanges;
    auto midiB = programChangeAt (8, 0);
    auto midiLocal = programChangeAt (8, 0);
    slotB->processBlock (buffer, midiB);
    std::thread ([&] { inProcess->processBlock (buffer, midiLocal); }).join();

    EXPECT_TRUE (waitUntil ([&]
    {
        EXPECT_EQ (connection->poll(), RackConnection::Failure::none);
        return heardB.programChanges > programChangesBefore
               && std::abs (slotB->getTailLengthSeconds() - inProcess->getTailLengthSeconds()) < 1e-3;
    }, controlTimeoutMs)) << slotB->getTailLengthSeconds() << " against " << inProcess->getTailLengthSeconds();

    slotB->removeListener (&heardB);

    EXPECT_EQ (connection->getHealth(), RackConnection::Health::playing);
    EXPECT_EQ (connection->getMissedBlocks(), 0u);
}

// Starting fails cleanly, with the reason for the status line, and leaves no process behind.
TEST (RackConnection, StartFailsCleanly)
{
    struct Case { const char* what; juce::File executable; juce::String bundle; };
    const Case cases[] = {
        { "no rack host", juce::File ("/nonexistent/BrennicRackHost"), fixtureBundle ("BrennicFixtureDelay").getFullPathName() },
        { "no plug-in in the bundle", rackHostExecutable(), fixtureFolder().getChildFile ("nonexistent.vst3").getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RackConnection::Options options;
        options.executable = c.executable;
        auto connection = RackConnection::create (options);
        juce::PluginDescription description;
        description.fileOrIdentifier = c.bundle;
        description.pluginFormatName = "VST3";
        juce::String error;

        EXPECT_FALSE (connection->start (description, 48000.0, 256, error));
        EXPECT_TRUE (error.isNotEmpty());
        EXPECT_EQ (connection->getProcessId(), -1);
        EXPECT_EQ (connection->createSlotInstance (0), nullptr);
        EXPECT_EQ (connection->poll(), RackConnection::Failure::none);
    }
}

// A plug-in that crashes on a program change in its MIDI: from that block on the slot plays
// silence, faded from the last sample played so nothing steps; poll() reports the crash with
// its signal; restart() brings the plug-in back in a new process with the state it had and the
// program it crashed on, the slot plays again, and no process is left behind.
TEST (RackConnection, CrashIsSilencedReportedAndRestartedWithItsProgram)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    RackConnection::Options options;
    options.answerDeadlineShare = failureShare;
    juce::String error;
    auto connection = connectRack ("BrennicFixtureCrash", rate, block, options, error);
    ASSERT_NE (connection, nullptr) << error;
    auto proxy = preparedProxy (*connection, 0, rate, block);
    ASSERT_NE (proxy, nullptr);
    const auto firstGroup = connection->getProcessId();

    // A state worth restoring: feedback 0.25, reached the plug-in's state through a block.
    proxy->getParameters()[2]->setValueNotifyingHost (0.25f);
    Recording recording (block, rate);

    for (int b = 0; b < 40; ++b)
        recording.play (*proxy);

    juce::MemoryBlock state;
    proxy->getStateInformation (state);
    const auto missedBefore = connection->getMissedBlocks();
    const auto goodEnd = recording.left.size();
    const auto ownStep = largestStep (recording.left, goodEnd / 2, goodEnd);
    ASSERT_GT (ownStep, 0.0f);

    // Program 13 (MIDI byte 12) writes through a null pointer in the processing.
    recording.play (*proxy, programChangeAt (12, 0));
    const auto crashBlock = recording.left.size() / block - 1;

    RackConnection::Failure failure = RackConnection::Failure::none;
    ASSERT_TRUE (waitUntil ([&]
    {
        recording.play (*proxy);
        failure = connection->poll();
        return failure != RackConnection::Failure::none;
    }, controlTimeoutMs, 1));

    EXPECT_EQ (failure, RackConnection::Failure::crashed);
    EXPECT_EQ (connection->getHealth(), RackConnection::Health::failed);
    EXPECT_EQ (connection->getLastEnding().kind, RackHostProcess::Ending::Kind::signalled);
    EXPECT_EQ (connection->getLastEnding().signal, SIGSEGV);
    EXPECT_TRUE (processGroupIsGone (firstGroup));
    EXPECT_EQ (connection->poll(), RackConnection::Failure::none) << "a failure is reported once";

    // While it is down the proxy asks nothing of the process and answers from what it knows.
    for (int b = 0; b < 5; ++b)
        recording.play (*proxy);

    juce::MemoryBlock stateWhileDown;
    proxy->getStateInformation (stateWhileDown);
    EXPECT_EQ (stateWhileDown, state);
    EXPECT_NEAR (proxy->getParameters()[2]->getValue(), 0.25f, 1e-6);

    // A value set meanwhile is kept for the new process.
    proxy->getParameters()[3]->setValueNotifyingHost (0.8f);

    const auto missedBlocks = recording.left.size() / block - crashBlock;
    EXPECT_EQ (connection->getMissedBlocks() - missedBefore, (std::uint64_t) missedBlocks);
    EXPECT_EQ (missedBefore, 0u);

    // The crashed block falls from the last sample to nothing; every block after it is silence.
    const auto silenceFrom = (crashBlock + 1) * block;
    EXPECT_FLOAT_EQ (recording.left[silenceFrom - 1], 0.0f);

    for (auto i = silenceFrom; i < recording.left.size(); ++i)
        ASSERT_EQ (recording.left[i], 0.0f) << "sample " << i;

    // Back with the state and the program it crashed on (which, set as a program rather than
    // played in the MIDI, does not crash it).
    ASSERT_TRUE (connection->restart ({ RackConnection::SlotRestore { state, 12 }, RackConnection::SlotRestore {} }, error)) << error;
    EXPECT_EQ (connection->getHealth(), RackConnection::Health::playing);
    EXPECT_NE (connection->getProcessId(), firstGroup);
    EXPECT_EQ (proxy->getCurrentProgram(), 12);
    EXPECT_NEAR (proxy->getParameters()[2]->getValue(), 0.25f, 1e-6);

    const auto restartedFrom = recording.left.size();
    float loudest = 0.0f;

    for (int b = 0; b < 40; ++b)
        loudest = juce::jmax (loudest, recording.play (*proxy));

    EXPECT_EQ (connection->poll(), RackConnection::Failure::none);
    EXPECT_GT (loudest, 0.05f) << "it plays again";

    // The value set while it was down reached the new process with the first poll, on top of
    // the restored state (a hosted VST3 takes it into its state with its next block).
    EXPECT_NEAR (proxy->getParameters()[3]->getValue(), 0.8f, 1e-6);
    recording.play (*proxy);
    juce::MemoryBlock restartedState;
    proxy->getStateInformation (restartedState);
    auto inProcess = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), rate, block);
    ASSERT_NE (inProcess, nullptr);
    inProcess->setStateInformation (restartedState.getData(), (int) restartedState.getSize());
    EXPECT_NEAR (inProcess->getParameters()[3]->getValue(), 0.8f, 1e-6);
    EXPECT_NEAR (inProcess->getParameters()[2]->getValue(), 0.25f, 1e-6);
    EXPECT_GT (largestStep (recording.left, restartedFrom), 0.0f);

    // Across the fall to silence and the return (two blocks: the fade and its neighbour) no
    // step is larger than the signal's own; the fades add at most one fade step of the level.
    // (Later, the restarted delay's first echo begins where the sine stood at the restart:
    // that step is the plug-in's own answer to a sine that started abruptly.)
    EXPECT_LE (largestStep (recording.left, goodEnd / 2, restartedFrom + 2 * block), ownStep * 1.1f);

    const auto secondGroup = connection->getProcessId();
    proxy.reset();
    connection.reset();
    EXPECT_TRUE (processGroupIsGone (secondGroup));
}

// A plug-in that hangs in one slot: that slot's blocks are silence from then on while the
// other slot, on a thread of its own in the process, keeps answering. After the hang limit
// (on an injected clock) poll() reports it hung and kills the process; restart() brings both
// slots back, the hung one with its program.
TEST (RackConnection, HangIsFoundAfterTheLimitWhileTheOtherSlotPlays)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr int hangLimitMs = 300;
    ManualClock clock;
    RackConnection::Options options;
    options.nowMs = clock.function();
    options.hangLimitMs = hangLimitMs;
    options.answerDeadlineShare = failureShare;
    juce::String error;
    auto connection = connectRack ("BrennicFixtureHang", rate, block, options, error);
    ASSERT_NE (connection, nullptr) << error;
    auto slotA = preparedProxy (*connection, 0, rate, block);
    auto slotB = preparedProxy (*connection, 1, rate, block);
    ASSERT_NE (slotA, nullptr);
    ASSERT_NE (slotB, nullptr);
    const auto group = connection->getProcessId();

    Recording playedA (block, rate), playedB (block, rate);

    for (int b = 0; b < 10; ++b)
    {
        playedA.play (*slotA);
        playedB.play (*slotB);
    }

    // Program 14 (MIDI byte 13) spins for ever in slot B's processing.
    playedB.play (*slotB, programChangeAt (13, 0));
    EXPECT_EQ (connection->poll(), RackConnection::Failure::none);

    const auto missedAtHang = connection->getMissedBlocks();
    float loudestA = 0.0f, loudestB = 0.0f;

    for (int b = 0; b < 20; ++b)
    {
        loudestA = juce::jmax (loudestA, playedA.play (*slotA));
        loudestB = juce::jmax (loudestB, playedB.play (*slotB));
    }

    EXPECT_GT (loudestA, 0.05f) << "slot A plays on";
    EXPECT_EQ (loudestB, 0.0f) << "slot B is silent";
    EXPECT_GE (connection->getMissedBlocks() - missedAtHang, 20u);

    clock.now = hangLimitMs - 1;
    EXPECT_EQ (connection->poll(), RackConnection::Failure::none) << "not before the limit";
    clock.now = hangLimitMs;
    EXPECT_EQ (connection->poll(), RackConnection::Failure::hung);
    EXPECT_EQ (connection->getLastEnding().kind, RackHostProcess::Ending::Kind::killed);
    EXPECT_TRUE (processGroupIsGone (group));

    ASSERT_TRUE (connection->restart ({ RackConnection::SlotRestore {}, RackConnection::SlotRestore { {}, 13 } }, error)) << error;
    EXPECT_EQ (slotB->getCurrentProgram(), 13);

    const auto missedAfterRestart = connection->getMissedBlocks();
    loudestA = loudestB = 0.0f;

    for (int b = 0; b < 20; ++b)
    {
        loudestA = juce::jmax (loudestA, playedA.play (*slotA));
        loudestB = juce::jmax (loudestB, playedB.play (*slotB));
    }

    EXPECT_GT (loudestA, 0.05f);
    EXPECT_GT (loudestB, 0.05f) << "slot B plays again";
    EXPECT_EQ (connection->getMissedBlocks(), missedAfterRestart);

    // A process still running when the connection goes is ended with it.
    const auto restartedGroup = connection->getProcessId();
    slotA.reset();
    slotB.reset();
    connection.reset();
    EXPECT_TRUE (processGroupIsGone (restartedGroup));
}

// A process that stops answering its control line (stopped here with SIGSTOP, as a plug-in
// stuck in its message thread would be): the request gives up at the control timeout, the state
// getter answers with the last state it knows, no request waits again, and poll() takes the
// process for hung and kills it; restart() brings it back with that state.
TEST (RackConnection, ControlRequestThatTimesOutIsAHang)
{
    RackConnection::Options options;
    options.controlTimeoutMs = 1500;   // short, but room for loading the plug-in on a busy machine
    options.answerDeadlineShare = generousShare;
    juce::String error;
    auto connection = connectRack ("BrennicFixtureDelay", 48000.0, 256, options, error);
    ASSERT_NE (connection, nullptr) << error;
    auto proxy = preparedProxy (*connection, 0, 48000.0, 256);
    ASSERT_NE (proxy, nullptr);

    proxy->setCurrentProgram (5);
    juce::MemoryBlock known;
    proxy->getStateInformation (known);
    ASSERT_GT (known.getSize(), 0u);

    const auto group = connection->getProcessId();
    ASSERT_EQ (::kill (group, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ (::waitpid (group, &status, WUNTRACED), group);
    ASSERT_TRUE (WIFSTOPPED (status));

    juce::MemoryBlock answered;
    proxy->getStateInformation (answered);
    EXPECT_EQ (answered, known) << "the last known state, after the request gave up";
    proxy->setCurrentProgram (7);
    EXPECT_EQ (proxy->getCurrentProgram(), 7) << "kept here for the restart; the process is not asked";

    EXPECT_EQ (connection->poll(), RackConnection::Failure::hung);
    EXPECT_EQ (connection->getLastEnding().kind, RackHostProcess::Ending::Kind::killed);
    EXPECT_TRUE (processGroupIsGone (group));

    ASSERT_TRUE (connection->restart ({ RackConnection::SlotRestore { known, 7 }, RackConnection::SlotRestore {} }, error)) << error;
    EXPECT_EQ (proxy->getCurrentProgram(), 7);

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    juce::MidiBuffer none;
    proxy->processBlock (buffer, none);
    EXPECT_NEAR (buffer.getSample (0, 0), juce::Decibels::decibelsToGain (-7.0f), 1e-4) << "program 8: -7 dB";
    EXPECT_EQ (connection->poll(), RackConnection::Failure::none);
}
