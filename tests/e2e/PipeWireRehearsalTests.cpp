#include "e2e/JackTestClient.h"
#include "e2e/SignalAnalysis.h"
#include "e2e/StageBridgeClient.h"
#include "e2e/StageSignal.h"
#include "support/TestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>

using namespace brennic::test;

// A performer's Linux desktop runs PipeWire, and JACK programs reach it through PipeWire's own
// JACK library (`pw-jack brennic`). This rehearsal starts a PipeWire server of its own (a private
// runtime folder, the dummy driver, no hardware, no session manager), gives it a silent "system"
// device, and runs the real Brennic through `pw-jack` with a chosen quantum: the saved JACK device
// reopens, the rack loads, the test's own JACK client (on PipeWire's library too, see the test's
// LD_LIBRARY_PATH in CMake) plays a guitar into Brennic and records what comes back across an
// A/B preset switch and back.
//
// Playing into Brennic and recording it closes a loop, which PipeWire breaks by reading
// Brennic's outputs of the previous cycle without waiting for Brennic (hence one quantum of round
// trip). Brennic may run up to a cycle late unheard; later than that, PipeWire hands on silence
// for the cycle it lost, and reports it as an xrun to nobody but the late node. On a virtual
// machine whose processors are shared that happens now and then whatever runs in it; the
// recording shows it as a stretch of exact zeros in the middle of a guitar that never rests.

namespace
{
    constexpr int quantum = 512;
    constexpr double guitarGainDb = -6.0;
    constexpr double crossfadeMs = 60.0;
    constexpr std::int64_t oneSecond = 48000;
    constexpr std::int64_t recordFrames = 48000 * 30;
    const juce::String windowTitle ("Velunor: Brennic");
    const juce::String quantumSetting = juce::String (quantum) + "/48000";

    double gainOfDb (double db)   { return std::pow (10.0, db / 20.0); }

    bool runsInCi()
    {
        const char* ci = std::getenv ("CI");
        return ci != nullptr && juce::String (ci).equalsIgnoreCase ("true");
    }

    /** What this rehearsal needs from the machine; empty when everything is there. */
    juce::String missingParts()
    {
        juce::StringArray missing;

        for (const auto* program : { "pipewire", "pw-cli", "pw-jack", "jack_lsp" })
            if (! runAndCapture ({ "sh", "-c", std::string ("command -v ") + program }).has_value())
                missing.add (juce::String (program) + " (not on PATH)");

        if (! juce::File (BRENNIC_PIPEWIRE_JACK_LIBRARIES).getChildFile ("libjack.so.0").existsAsFile())
            missing.add (juce::String (BRENNIC_PIPEWIRE_JACK_LIBRARIES) + "/libjack.so.0 (package pipewire-jack)");

        return missing.joinIntoString (", ");
    }

    /** True when this process runs JACK clients through PipeWire's library rather than a JACK
        server's: the test's own client must meet Brennic on the same PipeWire server. */
    bool usesPipeWireJack()
    {
        return juce::File ("/proc/self/maps").loadFileAsString().contains (juce::String (BRENNIC_PIPEWIRE_JACK_LIBRARIES) + "/libjack.so");
    }

    /** Sets an environment variable of this process while it lives. */
    struct ScopedEnvironment
    {
        ScopedEnvironment (const char* n, const std::string& value) : name (n)
        {
            if (const char* old = std::getenv (name))
                previous = old;

            ::setenv (name, value.c_str(), 1);
        }

        ~ScopedEnvironment()
        {
            if (previous)
                ::setenv (name, previous->c_str(), 1);
            else
                ::unsetenv (name);
        }

        const char* name;
        std::optional<std::string> previous;
    };

    /** A PipeWire server of the test's own in a private runtime folder, driven by its dummy
        driver. Without a session manager nothing links or configures nodes on its own, so the
        "system" device is made here: a sink whose inputs take Brennic's outputs, and a second
        sink, also named "system", that nothing plays into and whose monitor outputs are
        Brennic's (silent) inputs; the test's guitar joins those inputs as on the JACK rehearsal. */
    class PrivatePipeWire
    {
    public:
        PrivatePipeWire()
        {
            runtime = juce::File::createTempFile ("brennic-pipewire");
            runtime.createDirectory();
            ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
        }

        ~PrivatePipeWire()
        {
            if (server.isRunning())
            {
                server.sendSignal (SIGTERM);

                if (! server.waitForExit (5000))
                    server.sendSignal (SIGKILL);
            }

            if (showLog != nullptr && showLog())
                std::cerr << "---- pipewire:\n" << runtime.getChildFile ("pipewire-output.txt").loadFileAsString().getLastCharacters (4000) << "\n";

            runtime.deleteRecursively();
        }

        std::map<std::string, std::string> environment() const
        {
            return { { "XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString() },
                     { "PIPEWIRE_RUNTIME_DIR", runtime.getFullPathName().toStdString() } };
        }

        bool start (juce::String& error)
        {
            if (! server.start ({ "pipewire" }, environment(), runtime.getChildFile ("pipewire-output.txt")))
                return fail (error, "pipewire did not start");

            if (! waitUntil ([&] { return runtime.getChildFile ("pipewire-0").exists() && runAndCapture ({ "pw-cli", "info", "0" }, environment()).has_value(); }, 15000, 50))
                return fail (error, "pipewire did not open its socket in " + runtime.getFullPathName());

            for (const auto& [node, monitor] : { std::pair { "brennic-test-playback", "false" }, std::pair { "brennic-test-capture", "true" } })
            {
                const auto properties = std::string ("{ factory.name=support.null-audio-sink node.name=") + node
                                      + " node.description=system media.class=Audio/Sink object.linger=true"
                                        " audio.channels=2 audio.position=[FL FR]"
                                        " adapter.auto-port-config={ mode=dsp monitor=" + monitor + " position=preserve } }";

                if (! runAndCapture ({ "pw-cli", "create-node", "adapter", properties }, environment()).has_value())
                    return fail (error, juce::String ("pw-cli could not create the node ") + node);
            }

            std::optional<std::string> ports;

            if (! waitUntil ([&] { ports = jackPorts(); return ports && ports->find ("system:monitor_FR") != std::string::npos
                                                                 && ports->find ("system:playback_FR") != std::string::npos; }, 15000, 100))
                return fail (error, "PipeWire's JACK interface does not show the system ports: " + juce::String (ports.value_or ("(jack_lsp failed)")));

            return true;
        }

        /** The ports as a JACK client on this server sees them (jack_lsp through pw-jack). */
        std::optional<std::string> jackPorts() const
        {
            return runAndCapture ({ "pw-jack", "jack_lsp" }, environment());
        }

        juce::File runtime;
        Process server;
        std::function<bool()> showLog;   // asked when the server stops

    private:
        static bool fail (juce::String& error, const juce::String& message)   { error = message; return false; }
    };

    juce::var array (std::initializer_list<juce::var> items)
    {
        juce::Array<juce::var> a;

        for (const auto& item : items)
            a.add (item);

        return a;
    }

    /** The settings a performer left behind on a PipeWire desktop: the JACK device "system" at
        the quantum's size, one rack with the fixture delay, the guitar 6 dB down. */
    juce::String settingsOnPipeWire()
    {
        const juce::String audioState ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                       "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"\r\n"
                                       "             audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"" + juce::String (quantum) + "\"/>\r\n");

        const auto rack = [] (int number, const juce::String& plugin)
        {
            return jsonObject ({ { "targetId", "rack-" + juce::String (number) }, { "pluginIdentifier", plugin },
                                 { "midiIdentifier", "" }, { "pluginStateA", "" }, { "pluginStateB", "" },
                                 { "pluginParametersA", juce::var() }, { "pluginParametersB", juce::var() },
                                 { "loaded", plugin.isNotEmpty() } });
        };

        return juce::JSON::toString (jsonObject ({
            { "guitarGainDb", guitarGainDb },
            { "crossfadeMs", crossfadeMs },
            { "pluginFolders", array ({ fixtureFolder().getFullPathName() }) },
            { "audioState", audioState },
            { "rackCount", 1 },
            { "racks", array ({ rack (1, fixtureBundle ("BrennicFixtureDelay").getFullPathName()), rack (2, {}), rack (3, {}) }) } }));
    }

    std::string describe (const juce::var& value)   { return juce::JSON::toString (value, true).toStdString(); }

    std::string describeFrames (const std::vector<std::int64_t>& frames)
    {
        std::string text;

        for (const auto frame : frames)
            text += (text.empty() ? "frames " : ", ") + std::to_string (frame);

        return text.empty() ? "no frame" : text;
    }

    /** One whole rehearsal: a PipeWire server, Brennic on it, the soundcheck, the switches, the
        quit. Its failures go to the test's reporter; failed() tells whether there were any.
        lostCycles receives where the recording shows cycles that PipeWire lost. */
    void rehearse (std::vector<std::int64_t>& lostCycles, const std::function<bool()>& failed)
    {
        XDisplay display { XDisplay::Kind::privateServer };
        ASSERT_TRUE (display.isAvailable());
        ASSERT_TRUE (fixtureBundle ("BrennicFixtureDelay").isDirectory());

        PrivatePipeWire pipewire;
        pipewire.showLog = failed;
        juce::String error;
        ASSERT_TRUE (pipewire.start (error)) << error;

        const auto home = juce::File::createTempFile ("brennic-pipewire-home");
        ASSERT_TRUE (home.getChildFile (".config/Velunor/Brennic").createDirectory().wasOk());
        const auto settingsFile = home.getChildFile (".config/Velunor/Brennic/settings.json");
        ASSERT_TRUE (settingsFile.replaceWithText (settingsOnPipeWire()));
        const auto output = home.getChildFile ("brennic-output.txt");

        //==============================================================================
        // The performer's command: pw-jack with the quantum asked for in the environment.
        auto environment = pipewire.environment();
        environment["HOME"] = home.getFullPathName().toStdString();
        environment["DISPLAY"] = display.getName();
        environment["PIPEWIRE_QUANTUM"] = quantumSetting.toStdString();
        environment["JACK_NO_START_SERVER"] = "1";

        Process app;
        ASSERT_TRUE (app.start ({ "pw-jack", appExecutable().getFullPathName().toStdString() }, environment, output));

        std::vector<unsigned long> windows;
        ASSERT_TRUE (waitUntil ([&] { windows = display.findWindows (windowTitle, app.getPid()); return windows.size() == 1; }, 60000, 50))
            << "the main window did not appear\n" << output.loadFileAsString();

        StageBridgeClient bridge;
        ASSERT_TRUE (bridge.connect (30000)) << bridge.lastError();

        // The saved device reopens on PipeWire at the quantum asked for, and the rack loads.
        juce::var status;
        const auto ready = waitUntil ([&]
        {
            status = bridge.call ("status");
            return status["audioReady"].equals (true) && status["targets"].size() == 1 && status["targets"][0]["pluginsReady"].equals (true);
        }, 240000, 250);
        ASSERT_TRUE (ready) << describe (status) << "\n" << output.loadFileAsString();
        EXPECT_EQ ((double) status["sampleRate"], 48000.0);
        EXPECT_EQ ((int) status["blockSize"], quantum);
        EXPECT_EQ (status["targets"][0]["name"].toString(), "Brennic Fixture Effect");

        //==============================================================================
        // The guitar: a JACK client of the test, on PipeWire's library, at the same quantum.
        ScopedEnvironment runtimeFolder ("XDG_RUNTIME_DIR", pipewire.environment()["XDG_RUNTIME_DIR"]);
        ScopedEnvironment pipewireRuntime ("PIPEWIRE_RUNTIME_DIR", pipewire.environment()["PIPEWIRE_RUNTIME_DIR"]);
        ScopedEnvironment pipewireQuantum ("PIPEWIRE_QUANTUM", quantumSetting.toStdString());

        JackTestClient guitar;
        std::string clientError;
        ASSERT_TRUE (guitar.open ({}, "pipewire-guitar", StageSignal::guitarSignal (recordFrames), recordFrames, clientError)) << clientError;
        ASSERT_TRUE (guitar.activate());
        EXPECT_EQ (guitar.getSampleRate(), 48000.0);
        EXPECT_EQ (guitar.getBufferSize(), quantum);

        // JUCE gives Brennic a port for every channel of the device: two inputs for the two capture
        // channels, four outputs for the two sinks' playback channels, of which the first two are
        // the ones it plays on (the stereo pair it was set up with).
        const auto brennicInputs = guitar.portsOfOtherClients (false);
        auto brennicOutputs = guitar.portsOfOtherClients (true);
        ASSERT_EQ (brennicInputs.size(), 2u) << pipewire.jackPorts().value_or ("");
        ASSERT_GE (brennicOutputs.size(), 2u) << pipewire.jackPorts().value_or ("");

        // PipeWire shows Brennic's node under the client name JUCE asked for.
        for (const auto& port : brennicInputs)
            EXPECT_EQ (port.rfind ("Brennic:", 0), 0u) << port;
        for (const auto& port : brennicOutputs)
            EXPECT_EQ (port.rfind ("Brennic:", 0), 0u) << port;
        brennicOutputs.resize (2);
        ASSERT_TRUE (guitar.connectTo (brennicInputs, brennicOutputs, clientError)) << clientError;

        const auto waitForFrames = [&] (std::int64_t frame)
        {
            return waitUntil ([&] { return guitar.framesDone() >= frame; }, (int) (30000 + (frame - guitar.framesDone()) / 48));
        };

        const auto pluggedIn = guitar.framesDone();
        ASSERT_TRUE (waitForFrames (pluggedIn + 2 * oneSecond)) << "PipeWire does not run the test's client";

        // Soundcheck: slot A, program 1 at 0 dB, through the guitar gain.
        const auto shape = StageSignal::burstShape();
        const auto guitarGain = gainOfDb (guitarGainDb);
        const auto soundcheck = StageSignal::lastBurstAtOrBefore (guitar.framesDone() - StageSignal::burstPeriod / 2) - StageSignal::burstPeriod;
        const auto latency = SignalAnalysis::bestOffset (guitar.recording (0), soundcheck, shape, 8192);
        EXPECT_NEAR (SignalAnalysis::shapeLevel (guitar.recording (0), soundcheck + latency, shape), guitarGain, 0.02 * guitarGain)
            << "the guitar does not come back through the rack (round trip " << latency << " frames)";

        //==============================================================================
        // A preset prepared on the silent slot B and activated on cue, then back to A.
        struct Switch { const char* what; int program; std::int64_t sent = 0, answered = 0; };
        Switch switches[] = { { "A (program 1) to B (program 6)", 6 }, { "B (program 6) back to A (program 1)", 1 } };

        for (auto& s : switches)
        {
            SCOPED_TRACE (s.what);
            auto reply = bridge.call ("prepare", { { "targetId", "rack-1" }, { "program", s.program }, { "ccs", array ({}) } }, 15000);
            ASSERT_TRUE (reply["ok"].equals (true) && reply["prepared"].equals (true)) << describe (reply) << bridge.lastError();
            const auto generation = (juce::int64) reply["generation"];

            // Just after a burst, so the crossfade happens while its echoes ring.
            ASSERT_TRUE (waitForFrames (StageSignal::lastBurstAtOrBefore (guitar.framesDone()) + StageSignal::burstPeriod + StageSignal::frames (25)));
            s.sent = guitar.framesDone();
            reply = bridge.call ("activate", { { "targetId", "rack-1" }, { "generation", generation } });
            s.answered = guitar.framesDone();
            ASSERT_TRUE (reply["ok"].equals (true) && reply["activated"].equals (true)) << describe (reply);
            ASSERT_TRUE (waitForFrames (s.answered + oneSecond + oneSecond / 5));

            // The next burst comes back at the new program's level: program p plays at -(p-1) dB.
            const auto heard = guitar.recording (0);
            const auto burst = StageSignal::lastBurstAtOrBefore (s.answered + StageSignal::frames (crossfadeMs) + latency) + StageSignal::burstPeriod;
            EXPECT_NEAR (SignalAnalysis::shapeLevel (heard, burst + latency, shape), guitarGain * gainOfDb (-(s.program - 1)),
                         0.05 * guitarGain * gainOfDb (-(s.program - 1)));
        }

        guitar.close();
        const std::vector<float> heard[2] = { guitar.recording (0), guitar.recording (1) };
        const auto xruns = guitar.xrunCount();
        lostCycles = SignalAnalysis::silentRuns (heard[0], pluggedIn + oneSecond, (std::int64_t) heard[0].size(), quantum / 4);

        std::cout << "[ pipewire ] round trip " << latency << " frames, " << xruns << " xruns, cycles lost at "
                  << describeFrames (lostCycles) << ", plugged in at " << pluggedIn << ", switches at";

        for (const auto& s : switches)
            std::cout << " " << s.sent << "-" << s.answered;

        std::cout << "\n";

        // Every switch, and everything else heard from a second after plugging in, is continuous.
        const auto limit = StageSignal::jumpLimit();

        for (int ch = 0; ch < 2; ++ch)
        {
            for (const auto& s : switches)
            {
                const auto jump = SignalAnalysis::largestJump (heard[ch], s.sent - oneSecond / 10, s.answered + StageSignal::frames (crossfadeMs) + oneSecond / 5);
                EXPECT_LE (jump.size, limit) << s.what << ", channel " << ch + 1 << ": a click at frame " << jump.position;
            }

            const auto jump = SignalAnalysis::largestJump (heard[ch], pluggedIn + oneSecond, (std::int64_t) heard[ch].size());
            EXPECT_LE (jump.size, limit) << "channel " << ch + 1 << ": a click at frame " << jump.position << " (" << xruns << " xruns)";
        }

        //==============================================================================
        // Closing the window keeps the device as it was restored.
        bridge.close();
        std::optional<int> code;
        waitUntil ([&] { display.requestClose (windows.front()); return (code = app.waitForExit (1000)).has_value(); }, 60000, 1);
        EXPECT_EQ (code, std::optional<int> (0)) << output.loadFileAsString();

        const auto saved = juce::JSON::parse (settingsFile);
        const auto device = juce::parseXML (saved["audioState"].toString());
        ASSERT_NE (device, nullptr) << saved["audioState"].toString();
        EXPECT_EQ (device->getStringAttribute ("deviceType"), "JACK");
        EXPECT_EQ (device->getStringAttribute ("audioOutputDeviceName"), "system");
        EXPECT_EQ (device->getStringAttribute ("audioInputDeviceName"), "system");
        EXPECT_TRUE (saved["racks"][0]["pluginStateB"].toString().isNotEmpty());

        if (failed())
            std::cerr << "---- Brennic's output:\n" << output.loadFileAsString().getLastCharacters (6000) << "\n"
                      << "---- brennic.log:\n" << home.getChildFile (".config/Velunor/Brennic/brennic.log").loadFileAsString().getLastCharacters (6000) << "\n";
        else
            home.deleteRecursively();
    }
}

TEST (PipeWireRehearsal, BrennicRunsThroughPipeWiresJackInterfaceAndSwitchesCleanly)
{
    if (const auto missing = missingParts(); missing.isNotEmpty())
    {
        // A machine that is meant to prove PipeWire must not pass by skipping.
        if (runsInCi())
            FAIL() << "PipeWire rehearsal: missing " << missing << " (scripts/install-deps.sh installs them)";

        GTEST_SKIP() << "missing " << missing << " (scripts/install-deps.sh installs them)";
    }

    ASSERT_TRUE (usesPipeWireJack()) << "this test must run with LD_LIBRARY_PATH=" << BRENNIC_PIPEWIRE_JACK_LIBRARIES
                                     << " (CTest sets it), so its JACK client talks to PipeWire";

    // A rehearsal that failed where PipeWire lost cycles proves nothing either way (see the top
    // of this file) and is held again. A fault of Brennic's fails every attempt, and one that
    // shows while no cycle was lost fails the first.
    constexpr int attempts = 3;

    for (int attempt = 1; attempt <= attempts; ++attempt)
    {
        ::testing::TestPartResultArray failures;
        std::vector<std::int64_t> lostCycles;

        {
            const ::testing::ScopedFakeTestPartResultReporter intercept (::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
            rehearse (lostCycles, [&failures] { return failures.size() > 0; });
        }

        if (failures.size() > 0 && ! lostCycles.empty() && attempt < attempts)
        {
            std::cout << "[ pipewire ] attempt " << attempt << " does not count: PipeWire lost cycles at "
                      << describeFrames (lostCycles) << ", and it failed with:\n";

            for (int i = 0; i < failures.size(); ++i)
                std::cout << "    " << failures.GetTestPartResult (i).message() << "\n";

            continue;
        }

        for (int i = 0; i < failures.size(); ++i)
        {
            const auto& failure = failures.GetTestPartResult (i);
            ADD_FAILURE_AT (failure.file_name() != nullptr ? failure.file_name() : __FILE__, failure.line_number())
                << failure.message() << "\n(attempt " << attempt << " of " << attempts << "; PipeWire lost cycles at "
                << describeFrames (lostCycles) << ")";
        }

        break;
    }
}
