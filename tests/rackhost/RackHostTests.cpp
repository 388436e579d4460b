#include "rackhost/RackHostProcess.h"
#include "support/TestPlugins.h"
#include "support/TestSupport.h"
#include "RackHostSession.h"

#include <gtest/gtest.h>

#include <chrono>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace brennic::test;

namespace
{
    // Generous: these tests check what happens, not how fast; a loaded test machine must not
    // turn a block into "late".
    constexpr std::int64_t generousDeadlineNs = 2'000'000'000;
    constexpr std::int64_t shortDeadlineNs = 50'000'000;

    /** A block of a fixed test signal: an impulse at the start, then a quiet noise, so the
        delay's echoes and its direct path both show. */
    void fillTestBlock (juce::AudioBuffer<float>& buffer, int blockIndex, juce::Random& random)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 0.1f * (random.nextFloat() - 0.5f));

        if (blockIndex == 0)
        {
            buffer.setSample (0, 0, 1.0f);
            buffer.setSample (1, 0, 1.0f);
        }
    }

    juce::MidiBuffer programChangeAt (int program, int position)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (1, program), position);
        return midi;
    }

    std::set<int> descriptorsOf (pid_t pid)
    {
        std::set<int> found;

        for (const auto& entry : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
            found.insert (entry.getFileName().getIntValue());

        return found;
    }
}

// The rack process must sound exactly like the plug-in in Brennic's own process: the same
// blocks through both, with a program change in the MIDI of one block, at several rates and
// block sizes, through both slots.
TEST (RackHost, BlocksMatchThePluginInProcess)
{
    struct Case { double rate; int block; int slot; };
    const Case cases[] = { { 44100.0, 64, 0 }, { 48000.0, 256, 1 }, { 96000.0, 128, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.block) + " frames, slot " + juce::String (c.slot));

        RackHostProcess rack;
        ASSERT_TRUE (startRack (rack, "BrennicFixtureDelay", c.rate, c.block));

        juce::String error;
        auto inProcess = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), c.rate, c.block, &error);
        ASSERT_NE (inProcess, nullptr) << error;

        juce::AudioBuffer<float> local (2, c.block), remote (2, c.block);
        juce::Random localNoise (7), remoteNoise (7);
        const int blocks = static_cast<int> (0.4 * c.rate) / c.block;
        const int programBlock = blocks / 2;
        double largestDifference = 0.0;

        for (int b = 0; b < blocks; ++b)
        {
            fillTestBlock (local, b, localNoise);
            fillTestBlock (remote, b, remoteNoise);

            // Program 9 (gain -8 dB, delay 130 ms) in the middle of a block.
            const auto midi = b == programBlock ? programChangeAt (8, c.block / 2) : juce::MidiBuffer();
            auto localMidi = midi;
            inProcess->processBlock (local, localMidi);

            ASSERT_EQ (rack.getChannel().process (c.slot, remote, midi, generousDeadlineNs), RackChannel::Outcome::done) << "block " << b;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    largestDifference = juce::jmax (largestDifference, (double) std::abs (local.getSample (ch, i) - remote.getSample (ch, i)));
        }

        EXPECT_LE (largestDifference, 1e-6);

        // The program change arrived through the MIDI area and took effect in that slot only:
        // its delay (130 ms against 50) makes the tail the plug-in reports longer.
        const double tail = rack.getControl().call (rackRequest ("tail", { { "slot", c.slot } }), controlTimeoutMs)["seconds"];
        const double otherTail = rack.getControl().call (rackRequest ("tail", { { "slot", 1 - c.slot } }), controlTimeoutMs)["seconds"];
        EXPECT_NEAR (tail, inProcess->getTailLengthSeconds(), 1e-3);
        EXPECT_GT (tail, otherTail * 2.0);

        const auto group = rack.getProcessId();
        rack.quit (controlTimeoutMs);
        EXPECT_EQ (rack.getEnding().kind, RackHostProcess::Ending::Kind::exited);
        EXPECT_EQ (rack.getEnding().exitStatus, 0);
        EXPECT_TRUE (processGroupIsGone (group));
    }
}

// State, parameters, programs, latency and tail through the control line, each slot its own.
TEST (RackHost, ControlRequestsReachEachSlot)
{
    RackHostProcess rack;
    ASSERT_TRUE (startRack (rack, "BrennicFixtureDelay", 48000.0, 256));
    auto& control = rack.getControl();

    // Slot A: feedback (index 2) to 0.25 and program 4; its state carried over to slot B.
    EXPECT_TRUE ((bool) control.call (rackRequest ("setParameter", { { "slot", 0 }, { "index", 2 }, { "value", 0.25 } }), controlTimeoutMs)["ok"]);
    EXPECT_TRUE ((bool) control.call (rackRequest ("setProgram", { { "slot", 0 }, { "program", 3 } }), controlTimeoutMs)["ok"]);
    EXPECT_NEAR ((double) control.call (rackRequest ("getParameter", { { "slot", 0 }, { "index", 2 } }), controlTimeoutMs)["value"], 0.25, 1e-6);
    EXPECT_NEAR ((double) control.call (rackRequest ("getParameter", { { "slot", 1 }, { "index", 2 } }), controlTimeoutMs)["value"], 0.5 / 0.95, 1e-6);

    // A hosted VST3's parameters reach its state after its next block.
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    ASSERT_EQ (rack.getChannel().process (0, buffer, {}, generousDeadlineNs), RackChannel::Outcome::done);

    const auto state = control.call (rackRequest ("getState", { { "slot", 0 } }), controlTimeoutMs)["state"].toString();
    ASSERT_TRUE (state.isNotEmpty());
    EXPECT_TRUE ((bool) control.call (rackRequest ("setState", { { "slot", 1 }, { "state", state } }), controlTimeoutMs)["ok"]);
    EXPECT_EQ ((int) control.call (rackRequest ("getProgram", { { "slot", 1 } }), controlTimeoutMs)["program"], 3);
    EXPECT_NEAR ((double) control.call (rackRequest ("getParameter", { { "slot", 1 }, { "index", 2 } }), controlTimeoutMs)["value"], 0.25, 1e-6);

    // What a stand-in needs to present the plug-in: its four parameters (and the program and
    // bypass parameters JUCE's VST3 host adds) with the ids and names the same plug-in has in
    // Brennic's process, their values, and its 16 programs.
    const auto description = control.call (rackRequest ("describe", { { "slot", 1 } }), controlTimeoutMs);
    ASSERT_TRUE ((bool) description["ok"]);
    ASSERT_EQ (description["parameters"].size(), 6);
    auto inProcess = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), 48000.0, 256);
    ASSERT_NE (inProcess, nullptr);

    for (int i = 0; i < 6; ++i)
    {
        auto* local = dynamic_cast<juce::HostedAudioProcessorParameter*> (inProcess->getParameters()[i]);
        ASSERT_NE (local, nullptr);
        EXPECT_EQ (description["parameters"][i]["id"].toString(), local->getParameterID()) << "parameter " << i;
        EXPECT_EQ (description["parameters"][i]["name"].toString(), local->getName (1024)) << "parameter " << i;
    }

    EXPECT_EQ (description["parameters"][2]["name"].toString(), "Feedback");
    EXPECT_NEAR ((double) description["parameters"][2]["value"], 0.25, 1e-6);
    EXPECT_NEAR ((double) description["parameters"][2]["default"], 0.5 / 0.95, 1e-6);
    ASSERT_EQ (description["programs"].size(), 16);
    EXPECT_EQ (description["programs"][3].toString(), "Program 4");
    EXPECT_EQ ((int) description["outputs"], 2);
    EXPECT_TRUE ((bool) description["acceptsMidi"]);

    EXPECT_EQ ((int) control.call (rackRequest ("latency", { { "slot", 0 } }), controlTimeoutMs)["samples"], 0);
    EXPECT_GT ((double) control.call (rackRequest ("tail", { { "slot", 0 } }), controlTimeoutMs)["seconds"], 0.0);
    EXPECT_TRUE ((bool) control.call (rackRequest ("reset", { { "slot", 1 } }), controlTimeoutMs)["ok"]);

    // Refusals come back as answers, and the process goes on serving.
    struct Refusal { const char* what; juce::var request; };
    const Refusal refusals[] = {
        { "unknown operation", rackRequest ("fly", { { "slot", 0 } }) },
        { "slot out of range", rackRequest ("getProgram", { { "slot", 2 } }) },
        { "parameter out of range", rackRequest ("setParameter", { { "slot", 0 }, { "index", 99 }, { "value", 0.5 } }) },
        { "program out of range", rackRequest ("setProgram", { { "slot", 0 }, { "program", 16 } }) },
        { "state not base64", rackRequest ("setState", { { "slot", 0 }, { "state", "***" } }) },
        { "a second plug-in", rackRequest ("load", { { "path", fixtureBundle ("BrennicFixturePass").getFullPathName() } }) },
    };

    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE (refusal.what);
        const auto answer = control.call (refusal.request, controlTimeoutMs);
        EXPECT_TRUE (answer.hasProperty ("ok"));
        EXPECT_FALSE ((bool) answer["ok"]);
        EXPECT_TRUE (answer["error"].toString().isNotEmpty());
    }

    EXPECT_EQ (rack.getChannel().process (1, buffer, {}, generousDeadlineNs), RackChannel::Outcome::done);
}

// What a plug-in reports to its host (parameters it moved, a new program) reaches Brennic as
// events, with the values the same plug-in reports in Brennic's own process. The trigger is a
// restored state (program 4 with feedback 0.25), which the plug-in answers by reporting every
// parameter it sets.
TEST (RackHost, PluginReportsArriveAsTheyDoInProcess)
{
    struct Reports : juce::AudioProcessorListener
    {
        std::map<int, float> parameters;
        bool programChanged = false;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { parameters[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override { programChanged |= details.programChanged; }
    };

    RackHostProcess rack;
    ASSERT_TRUE (startRack (rack, "BrennicFixtureDelay", 48000.0, 256));
    auto& control = rack.getControl();
    ASSERT_TRUE ((bool) control.call (rackRequest ("setProgram", { { "slot", 0 }, { "program", 3 } }), controlTimeoutMs)["ok"]);
    ASSERT_TRUE ((bool) control.call (rackRequest ("setParameter", { { "slot", 0 }, { "index", 2 }, { "value", 0.25 } }), controlTimeoutMs)["ok"]);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    ASSERT_EQ (rack.getChannel().process (0, buffer, {}, generousDeadlineNs), RackChannel::Outcome::done);
    const auto state = control.call (rackRequest ("getState", { { "slot", 0 } }), controlTimeoutMs)["state"].toString();
    juce::MemoryBlock stateBlock;
    ASSERT_TRUE (stateBlock.fromBase64Encoding (state));

    Reports local, remote;
    auto inProcess = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), 48000.0, 256);
    ASSERT_NE (inProcess, nullptr);
    pumpMessagesFor (50);
    inProcess->addListener (&local);
    inProcess->setStateInformation (stateBlock.getData(), (int) stateBlock.getSize());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return local.parameters.count (2) == 1; }, controlTimeoutMs))
        << "the fixture reports the parameters its state sets";
    pumpMessagesFor (100);
    inProcess->removeListener (&local);

    control.dispatchEvents();
    control.onEvent = [&] (const juce::var& event)
    {
        if ((int) event["slot"] != 1)
            return;

        if (event["event"].toString() == "parameter")
            remote.parameters[(int) event["index"]] = (float) (double) event["value"];
        else if (event["event"].toString() == "changed")
            remote.programChanged |= (bool) event["program"];
    };

    ASSERT_TRUE ((bool) control.call (rackRequest ("setState", { { "slot", 1 }, { "state", state } }), controlTimeoutMs)["ok"]);

    const auto sameAsInProcess = [&]
    {
        for (const auto& [index, value] : local.parameters)
            if (remote.parameters.count (index) == 0 || std::abs (remote.parameters[index] - value) > 1e-6f)
                return false;

        return remote.programChanged == local.programChanged;
    };

    EXPECT_TRUE (waitUntil ([&] { control.dispatchEvents (5); return sameAsInProcess(); }, controlTimeoutMs));

    for (const auto& [index, value] : local.parameters)
        EXPECT_NEAR (remote.parameters[index], value, 1e-6) << "parameter " << index;

    EXPECT_NEAR (remote.parameters[2], 0.25f, 1e-6);
    EXPECT_EQ (remote.programChanged, local.programChanged);
}

// A ping is answered by the message thread with a pong event carrying its number, in the order
// the requests came: a request called right after a ping gets its own answer, never the pong,
// and the pong still reaches the events. It is answered before a plug-in is loaded too.
TEST (RackHost, PingIsAnsweredByAnEventNeverTakenForAnAnswer)
{
    RackHostProcess rack;
    juce::String error;
    ASSERT_TRUE (rack.start (rackHostExecutable(), error)) << error;
    auto& control = rack.getControl();
    std::vector<int> pongs;
    control.onEvent = [&] (const juce::var& event)
    {
        if (event["event"].toString() == "pong")
        {
            EXPECT_FALSE (event.hasProperty ("id"));
            pongs.push_back ((int) event["ping"]);
        }
    };

    ASSERT_TRUE (control.send (rackRequest ("ping", { { "ping", 1 } }), controlTimeoutMs));
    EXPECT_TRUE (waitUntil ([&] { control.dispatchEvents (5); return pongs.size() == 1; }, controlTimeoutMs)) << "no plug-in loaded yet";

    const auto loaded = control.call (rackRequest ("load", { { "path", fixtureBundle ("BrennicFixtureDelay").getFullPathName() },
                                                             { "sampleRate", 48000.0 }, { "blockSize", 256 } }),
                                      controlTimeoutMs);
    ASSERT_TRUE ((bool) loaded["ok"]) << juce::JSON::toString (loaded, true);

    for (int ping = 2; ping <= 4; ++ping)
    {
        ASSERT_TRUE (control.send (rackRequest ("ping", { { "ping", ping } }), controlTimeoutMs));
        const auto set = control.call (rackRequest ("setProgram", { { "slot", 0 }, { "program", ping } }), controlTimeoutMs);
        EXPECT_TRUE ((bool) set["ok"]) << juce::JSON::toString (set, true);
        const auto got = control.call (rackRequest ("getProgram", { { "slot", 0 } }), controlTimeoutMs);
        EXPECT_EQ ((int) got.getProperty ("program", -1), ping) << juce::JSON::toString (got, true);
    }

    EXPECT_EQ (pongs, (std::vector<int> { 1, 2, 3, 4 }));
}

// The rack process gets the region and its control line and nothing else of Brennic's.
TEST (RackHost, InheritsOnlyItsTwoDescriptors)
{
    // A descriptor without close-on-exec, as a careless library would leave one.
    const ScopedTempFolder folder ("rack-descriptors");
    const auto marker = folder.getFolder().getChildFile ("host-only-file");
    ASSERT_TRUE (marker.create());
    const int leaked = ::open (marker.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (leaked, 0);

    RackHostProcess rack;
    juce::String error;
    ASSERT_TRUE (rack.start (rackHostExecutable(), error)) << error;

    // Once it answers, it has run its own start-up (JUCE opens descriptors of its own).
    ASSERT_FALSE ((bool) rack.getControl().call (rackRequest ("getProgram", { { "slot", 0 } }), controlTimeoutMs)["ok"]);

    const auto base = "/proc/" + juce::String (rack.getProcessId()) + "/fd/";
    EXPECT_EQ (juce::File (base + "3").getLinkedTarget().getFileName().startsWith ("memfd:brennic-rack"), true)
        << juce::File (base + "3").getLinkedTarget().getFullPathName();
    EXPECT_TRUE (juce::File (base + "4").getLinkedTarget().getFileName().startsWith ("socket:"));

    const auto found = descriptorsOf (rack.getProcessId());
    EXPECT_GE (found.size(), 5u);

    for (const auto fd : found)
    {
        const auto target = juce::File (base + juce::String (fd)).getLinkedTarget().getFullPathName();
        EXPECT_NE (target, marker.getFullPathName()) << "descriptor " << fd << " of the host reached the rack process";
        EXPECT_FALSE (target.contains ("memfd:brennic-rack") && fd != 3) << "another region reached the rack process";
    }

    ::close (leaked);
    rack.quit (controlTimeoutMs);
    EXPECT_EQ (rack.getEnding().kind, RackHostProcess::Ending::Kind::exited);
}

// A plug-in that crashes on a program change: the block is late, the host tells SIGSEGV, and
// the rack's group is gone once reaped.
TEST (RackHost, CrashingPluginEndsOnlyItsProcessAndIsReportedAsSigsegv)
{
    RackHostProcess rack;
    ASSERT_TRUE (startRack (rack, "BrennicFixtureCrash", 48000.0, 256));
    const auto group = rack.getProcessId();

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    ASSERT_EQ (rack.getChannel().process (0, buffer, {}, generousDeadlineNs), RackChannel::Outcome::done);

    // Program 13 (MIDI byte 12) writes through a null pointer in its processing. The wait for
    // that block ends when the process does, not at its deadline: on stage the deadline is a
    // share of the callback the other racks and the backing track need.
    const auto crashDeadlineNs = std::int64_t { 20 } * 1000 * 1000 * 1000;
    const auto waitStarted = std::chrono::steady_clock::now();
    EXPECT_EQ (rack.getChannel().process (0, buffer, programChangeAt (12, 0), crashDeadlineNs), RackChannel::Outcome::late);
    EXPECT_LT (std::chrono::steady_clock::now() - waitStarted, std::chrono::nanoseconds (crashDeadlineNs / 2));
    ASSERT_TRUE (rack.waitForExit (controlTimeoutMs));

    EXPECT_EQ (rack.getEnding().kind, RackHostProcess::Ending::Kind::signalled);
    EXPECT_EQ (rack.getEnding().signal, SIGSEGV) << rack.getEnding().describe();
    EXPECT_TRUE (processGroupIsGone (group));

    // The dead process's slot stays late, without waiting, and the control line says it is gone.
    EXPECT_EQ (rack.getChannel().process (0, buffer, {}, generousDeadlineNs), RackChannel::Outcome::late);
    EXPECT_TRUE (rack.getControl().call (rackRequest ("getProgram", { { "slot", 0 } }), controlTimeoutMs).isVoid());

    // Started again on the same object, with the program it crashed on set as a restored
    // program is: a fresh region and line, and the rack plays.
    ASSERT_TRUE (startRack (rack, "BrennicFixtureCrash", 48000.0, 256));
    EXPECT_NE (rack.getProcessId(), group);
    EXPECT_TRUE ((bool) rack.getControl().call (rackRequest ("setProgram", { { "slot", 0 }, { "program", 12 } }), controlTimeoutMs)["ok"]);
    EXPECT_EQ (rack.getChannel().process (0, buffer, {}, generousDeadlineNs), RackChannel::Outcome::done);
    EXPECT_EQ (rack.getEnding().kind, RackHostProcess::Ending::Kind::running);
}

// A plug-in that hangs: the block is late by its deadline, later blocks are late at once (the
// hung block still owns the slot's areas), the other slot plays on, and the process is ended
// and reaped on request.
TEST (RackHost, HangingPluginIsLateAndEndedOnRequest)
{
    RackHostProcess rack;
    ASSERT_TRUE (startRack (rack, "BrennicFixtureHang", 48000.0, 256));
    const auto group = rack.getProcessId();

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    ASSERT_EQ (rack.getChannel().process (1, buffer, {}, generousDeadlineNs), RackChannel::Outcome::done);

    // Program 14 (MIDI byte 13) spins for ever. The input is left where the caller had it.
    buffer.setSample (0, 0, 0.5f);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (rack.getChannel().process (1, buffer, programChangeAt (13, 0), shortDeadlineNs), RackChannel::Outcome::late);
    const auto waitedMs = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_GE (waitedMs, 50.0 - 1.0);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.5f);

    EXPECT_TRUE (rack.getChannel().isOutstanding (1));
    EXPECT_EQ (rack.getChannel().post (1, buffer, {}), RackChannel::Outcome::late);

    // Slot A has its own hand-off and thread: it still answers.
    EXPECT_EQ (rack.getChannel().process (0, buffer, {}, generousDeadlineNs), RackChannel::Outcome::done);

    EXPECT_TRUE (rack.isRunning());
    rack.kill();
    EXPECT_EQ (rack.getEnding().kind, RackHostProcess::Ending::Kind::killed);
    EXPECT_EQ (rack.getEnding().signal, SIGKILL);
    EXPECT_TRUE (processGroupIsGone (group));
}

// A block answered after its deadline is not taken for the next block's answer: the host
// refuses new blocks until the late answer is in, and then the next block is served fresh.
// The rack process is stopped (SIGSTOP) so that the block is late for certain.
TEST (RackHost, LateAnswerIsNeverTakenForTheNextBlock)
{
    constexpr int block = 128;
    RackHostProcess rack;
    ASSERT_TRUE (startRack (rack, "BrennicFixtureDelay", 48000.0, block));
    auto inProcess = loadVst3 (fixtureBundle ("BrennicFixtureDelay"), 48000.0, block);
    ASSERT_NE (inProcess, nullptr);

    juce::AudioBuffer<float> local (2, block), remote (2, block);
    juce::Random localNoise (3), remoteNoise (3);
    juce::MidiBuffer none;

    fillTestBlock (remote, 0, remoteNoise);
    ASSERT_EQ (::kill (rack.getProcessId(), SIGSTOP), 0);

    // The stop takes effect asynchronously; WUNTRACED reports it once every thread is stopped
    // (and leaves the exit to RackHostProcess).
    int status = 0;
    ASSERT_EQ (::waitpid (rack.getProcessId(), &status, WUNTRACED), rack.getProcessId());
    ASSERT_TRUE (WIFSTOPPED (status));
    EXPECT_EQ (rack.getChannel().process (0, remote, {}, shortDeadlineNs), RackChannel::Outcome::late);
    EXPECT_EQ (rack.getChannel().process (0, remote, {}, shortDeadlineNs), RackChannel::Outcome::late);
    ASSERT_EQ (::kill (rack.getProcessId(), SIGCONT), 0);

    // The late block was processed all the same (the plug-in's delay line holds it): so does
    // the in-process copy's.
    fillTestBlock (local, 0, localNoise);
    inProcess->processBlock (local, none);

    ASSERT_TRUE (waitUntil ([&] { return ! rack.getChannel().isOutstanding (0); }, controlTimeoutMs));

    for (int b = 1; b < 40; ++b)
    {
        fillTestBlock (local, b, localNoise);
        fillTestBlock (remote, b, remoteNoise);
        inProcess->processBlock (local, none);
        ASSERT_EQ (rack.getChannel().process (0, remote, {}, generousDeadlineNs), RackChannel::Outcome::done);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_NEAR (local.getSample (ch, i), remote.getSample (ch, i), 1e-6) << "block " << b;
    }
}

// A rack process whose control line closes (Brennic let go of it) ends by itself; a refused
// block never reaches it.
TEST (RackHost, EndsWhenItsControlLineCloses)
{
    pid_t group = -1;

    {
        auto rack = std::make_unique<RackHostProcess>();
        ASSERT_TRUE (startRack (*rack, "BrennicFixturePass", 48000.0, 64));
        group = rack->getProcessId();

        juce::AudioBuffer<float> tooWide (RackChannel::maxChannels + 1, 64), tooLong (2, RackChannel::maxFrames + 1);
        EXPECT_EQ (rack->getChannel().process (0, tooWide, {}, generousDeadlineNs), RackChannel::Outcome::refused);
        EXPECT_EQ (rack->getChannel().process (0, tooLong, {}, generousDeadlineNs), RackChannel::Outcome::refused);

        rack->getControl().close();
        EXPECT_TRUE (rack->waitForExit (controlTimeoutMs));
        EXPECT_EQ (rack->getEnding().kind, RackHostProcess::Ending::Kind::exited);
        EXPECT_EQ (rack->getEnding().exitStatus, 0);
    }

    EXPECT_TRUE (processGroupIsGone (group));
}
