#include "e2e/JackTestClient.h"
#include "e2e/SignalAnalysis.h"
#include "e2e/StageBridgeClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <cmath>
#include <complex>
#include <iostream>
#include <optional>

using namespace brennic::test;

// A plug-in that fails mid-song, with the real program: Brennic in a window of its own on a JACK
// server of its own, Debian's ZamDelay in rack 1 playing the test's tone, and a fixture made to
// fail on one program change in rack 2. Each rack's plug-in runs in a rack process of its own
// (plug-in isolation, on by default and not named in the settings file, as in a file written
// before it existed). The program change reaches rack 2 over the control bridge, as Velunor sends
// it; the crash or hang ends only rack 2's process. Rack 1's sound is recorded throughout and
// must go on without a gap or a click; rack 2 must come back by itself with the program it was
// given and be heard playing it. A plug-in that keeps failing leaves its rack down while rack 1
// plays on.

namespace
{
    const juce::String windowTitle ("Velunor: Brennic");
    constexpr int sampleRate = 48000;
    constexpr int period = 256;
    constexpr std::int64_t oneSecond = sampleRate;
    constexpr std::int64_t recordFrames = oneSecond * 120;
    constexpr double toneHz = 750.0;   // about four cycles a block, so a block's level is well defined
    constexpr float toneAmplitude = 0.25f;
    constexpr double pi = 3.14159265358979323846;

    // The fixture programs on which the crash and the hang bundles fail.
    constexpr int crashingProgram = 13;
    constexpr int hangingProgram = 14;

    std::vector<float> tone (std::int64_t frames)
    {
        std::vector<float> samples ((size_t) frames);

        for (std::int64_t k = 0; k < frames; ++k)
            samples[(size_t) k] = toneAmplitude * (float) std::sin (2.0 * pi * toneHz * (double) k / sampleRate);

        return samples;
    }

    /** The fixture's gain for a steady sine at program p: -(p-1) dB, a delay of 50 + 10 (p-1)
        ms with feedback 0.5 mixed in at 0.5. */
    double fixtureSineGain (int program, double frequency)
    {
        const auto gain = std::pow (10.0, -(program - 1) / 20.0);
        const auto delayFrames = std::round ((50.0 + 10.0 * (program - 1)) * sampleRate / 1000.0);
        const auto z = std::polar (1.0, -2.0 * pi * frequency * delayFrames / sampleRate);
        return gain * std::abs (1.0 + 0.5 * z / (1.0 - 0.5 * z));
    }

    juce::var array (std::initializer_list<juce::var> items)
    {
        juce::Array<juce::var> a;

        for (const auto& item : items)
            a.add (item);

        return a;
    }

    juce::String describe (const juce::var& reply)   { return juce::JSON::toString (reply, true); }

    /** A temporary HOME for the real Brennic; kept, with its log shown, when the test fails. */
    struct AppHome
    {
        AppHome()
        {
            folder = testFolder().getNonexistentChildFile ("rack-isolation", {}, false);
            folder.createDirectory();
        }

        ~AppHome()
        {
            if (::testing::Test::HasFailure())
            {
                std::cerr << "---- brennic.log:\n" << log().getLastCharacters (8000) << "\n";
                std::cerr << "---- Brennic's home is kept in " << folder.getFullPathName() << "\n";
                return;
            }

            folder.deleteRecursively();
        }

        juce::File dataFolder() const     { return folder.getChildFile (".config/Velunor/Brennic"); }
        juce::File settingsFile() const   { return dataFolder().getChildFile ("settings.json"); }
        juce::String log() const          { return dataFolder().getChildFile ("brennic.log").loadFileAsString(); }

        /** Lines of the log that contain text. */
        int countInLog (const juce::String& text) const
        {
            juce::StringArray lines;
            lines.addLines (log());
            int count = 0;

            for (const auto& line : lines)
                count += line.contains (text) ? 1 : 0;

            return count;
        }

        juce::File folder;
    };

    /** Rack 1 ZamDelay, rack 2 the failing fixture, both loaded on the JACK device; only the
        active rack sounds, so the recording is rack 1's until rack 2 is activated. */
    juce::String settingsWith (const juce::String& failingBundle)
    {
        const juce::String audioState ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                       "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"\r\n"
                                       "             audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>\r\n");

        auto rack = [] (int number, const juce::String& plugin)
        {
            return jsonObject ({ { "targetId", "rack-" + juce::String (number) }, { "pluginIdentifier", plugin },
                                 { "midiIdentifier", "" }, { "pluginStateA", "" }, { "pluginStateB", "" },
                                 { "pluginParametersA", juce::var() }, { "pluginParametersB", juce::var() },
                                 { "loaded", plugin.isNotEmpty() } });
        };

        const auto zamDelay = systemVst3Folder().getChildFile ("ZamDelay.vst3").getFullPathName();
        const auto failing = fixtureBundle (failingBundle).getFullPathName();

        return juce::JSON::toString (jsonObject ({
            { "guitarGainDb", 0.0 },
            { "inputMode", 0 },
            { "muteInactiveRacks", true },
            { "preserveTails", true },
            { "crossfadeMs", 60.0 },
            { "pluginFolders", array ({ fixtureFolder().getFullPathName() }) },
            { "audioState", audioState },
            { "rackCount", 2 },
            { "racks", array ({ rack (1, zamDelay), rack (2, failing), rack (3, {}) }) } }));
    }

    class RackIsolationRehearsal : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (display.isAvailable());
            jack.setSynchronous (true);   // a busy machine delays the show rather than dropping audio
            ASSERT_TRUE (jack.start()) << "the JACK dummy server did not start";
            ASSERT_TRUE (systemVst3Folder().getChildFile ("ZamDelay.vst3").isDirectory()) << "Debian's zam-plugins are missing";
            ASSERT_TRUE (home.dataFolder().createDirectory());
        }

        void TearDown() override
        {
            guitar.close();
            bridge.close();

            if (started)
            {
                waitUntil ([&] { display.requestClose (window); return app.waitForExit (1000).has_value(); }, 30000, 1);
                app.sendSignal (SIGKILL);
            }
        }

        /** Starts Brennic with the failing fixture in rack 2, waits for both racks on the JACK
            device, plugs the test's guitar in and lets rack 1's delay settle. */
        void startShow (const juce::String& failingBundle, const juce::String& failingName)
        {
            ASSERT_TRUE (fixtureBundle (failingBundle).isDirectory()) << failingBundle;
            ASSERT_TRUE (home.settingsFile().replaceWithText (settingsWith (failingBundle)));

            auto environment = jack.environment();
            environment["HOME"] = home.folder.getFullPathName().toStdString();
            environment["DISPLAY"] = display.getName();
            environment["JACK_NO_START_SERVER"] = "1";
            started = app.start ({ appExecutable().getFullPathName().toStdString() }, environment,
                                 home.folder.getChildFile ("brennic-output.txt"));
            ASSERT_TRUE (started);

            std::vector<unsigned long> windows;
            ASSERT_TRUE (waitUntil ([&] { windows = display.findWindows (windowTitle, app.getPid()); return windows.size() == 1; }, 60000, 50))
                << "the main window did not appear";
            window = windows.front();
            ASSERT_TRUE (bridge.connect (30000)) << bridge.lastError();

            juce::var status;
            const auto ready = waitUntil ([&]
            {
                status = bridge.call ("status");
                return status["audioReady"].equals (true) && status["targets"].size() == 2
                    && status["targets"][0]["ready"].equals (true) && status["targets"][1]["ready"].equals (true);
            }, 240000, 250);
            ASSERT_TRUE (ready) << describe (status);
            ASSERT_EQ (status["targets"][0]["name"].toString(), "ZamDelay");
            ASSERT_EQ (status["targets"][1]["name"].toString(), failingName);
            ASSERT_TRUE (status["targets"][0]["active"].equals (true)) << describe (status);

            // Both racks play through rack processes, not inside Brennic.
            ASSERT_EQ (countRackProcesses(), 2) << "expected one BrennicRackHost per rack";

            std::string error;
            ASSERT_TRUE (guitar.open (jack.getServerName(), "isolation-guitar", tone (recordFrames), recordFrames, error)) << error;
            ASSERT_TRUE (guitar.activate());
            const auto inputs = guitar.portsOfOtherClients (false);
            const auto outputs = guitar.portsOfOtherClients (true);
            ASSERT_EQ (inputs.size(), 2u);
            ASSERT_EQ (outputs.size(), 2u);
            ASSERT_TRUE (guitar.connectTo (inputs, outputs, error)) << error;

            // ZamDelay's echoes of the tone settle into a steady tone: the level and smoothness
            // every later moment of rack 1 is held to.
            ASSERT_TRUE (playUntil (guitar.framesDone() + 3 * oneSecond));
            referenceStart = guitar.framesDone() - oneSecond;
            referenceEnd = guitar.framesDone();
        }

        bool playUntil (std::int64_t frame)
        {
            return waitUntil ([&] { return guitar.framesDone() >= frame; }, 30000 + (int) ((frame - guitar.framesDone()) / 48));
        }

        /** The BrennicRackHost children of the running Brennic. */
        int countRackProcesses() const
        {
            int count = 0;

            for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
            {
                const auto stat = entry.getChildFile ("stat").loadFileAsString();
                const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
                juce::StringArray fields;
                fields.addTokens (afterName, " ", "");

                if (stat.contains ("(BrennicRackHost)") && fields.size() > 1 && fields[1].getIntValue() == app.getPid())
                    ++count;
            }

            return count;
        }

        /** Sends a program change to rack 2's silent slot, as Velunor prepares a preset; the
            generation it was given. */
        juce::int64 prepareRack2 (int program)
        {
            const auto reply = bridge.call ("prepare", { { "targetId", "rack-2" }, { "program", program }, { "ccs", array ({}) } }, 20000);
            EXPECT_TRUE (reply["ok"].equals (true)) << "prepare " << program << ": " << describe (reply) << bridge.lastError();
            return (juce::int64) reply["generation"];
        }

        /** Waits until the log says rack 2 was restarted `count` times in all and the bridge
            reports it ready again. */
        bool waitForRack2Back (int count, juce::var& status)
        {
            return waitUntil ([&]
            {
                status = bridge.call ("status");
                return home.countInLog ("Rack 2: plug-in") > 0 && home.countInLog ("restarted in") >= count
                    && status["targets"][1]["ready"].equals (true);
            }, 20000, 50);
        }

        /** Rack 1's recording from `from` to `to` keeps the settled tone's level in every window
            of a period and has no jump larger than the tone's own.

            A cycle the JACK server itself reports lost (an xrun, which every client hears of)
            is a gap in every recording, whoever was late; on a loaded machine with a server
            that cannot run in real time it comes without any plug-in failing. Windows within a
            few periods of one are left out and named, as the PipeWire rehearsal does; at most
            two per failure are forgiven, so a rack that stalls the whole callback again and
            again still fails. That the audio thread does not wait for a dead rack process is proven
            without a server (the rack host and real-time tests). */
        void expectRack1Unbroken (std::int64_t from, std::int64_t to, int failures = 1)
        {
            const auto heard = guitar.recording (0);
            ASSERT_LE (to, (std::int64_t) heard.size());
            const auto level = SignalAnalysis::toneAmplitude (heard, referenceStart, referenceEnd, toneHz, sampleRate);
            const auto ownJump = SignalAnalysis::largestJump (heard, referenceStart, referenceEnd).size;
            ASSERT_GT (level, 0.02) << "rack 1 does not sound before the failure";

            std::vector<std::int64_t> lostCycles;

            for (const auto frame : guitar.xrunPositions())
                if (frame + 4 * period >= from && frame - 4 * period <= to)
                    lostCycles.push_back (frame);

            ASSERT_LE (lostCycles.size(), (size_t) (2 * failures)) << "the server lost " << lostCycles.size() << " cycles while rack 2 failed";

            const auto nearALostCycle = [&] (std::int64_t begin, std::int64_t end)
            {
                for (const auto frame : lostCycles)
                    if (end + 4 * period >= frame && begin - 4 * period <= frame)
                        return true;

                return false;
            };

            for (auto start = from; start + period <= to; start += period / 4)
            {
                if (nearALostCycle (start, start + period))
                    continue;

                const auto windowLevel = SignalAnalysis::toneAmplitude (heard, start, start + period, toneHz, sampleRate);
                ASSERT_GT (windowLevel, 0.7 * level) << "rack 1 has a gap at frame " << start << " ("
                                                     << (double) (start - from) / sampleRate << " s after the failure began; "
                                                     << lostCycles.size() << " cycles the server lost nearby)";
            }

            // The jumps, between the lost cycles.
            auto begin = from;

            for (auto frame : lostCycles)
            {
                const auto end = juce::jlimit (begin, to, frame - 4 * period);
                const auto jump = SignalAnalysis::largestJump (heard, begin, end);
                EXPECT_LE (jump.size, 1.5 * ownJump + 1.0e-4) << "rack 1 clicks at frame " << jump.position;
                begin = juce::jlimit (begin, to, frame + 4 * period);
            }

            const auto jump = SignalAnalysis::largestJump (heard, begin, to);
            EXPECT_LE (jump.size, 1.5 * ownJump + 1.0e-4) << "rack 1 clicks at frame " << jump.position
                                                           << " (" << guitar.xrunCount() << " late cycles reported)";

            if (! lostCycles.empty())
                std::cout << "[ rack isolation ] " << lostCycles.size() << " cycles the server lost were left out, at frame "
                          << lostCycles.front() << "\n";
        }

        /** Switches to rack 2's slot that took the failing program (the generation the failing
            prepare was given) and checks that it is heard playing that program. */
        void expectRack2PlaysProgram (juce::int64 generation, int program)
        {
            const auto reply = bridge.call ("activate", { { "targetId", "rack-2" }, { "generation", generation } });
            ASSERT_TRUE (reply["ok"].equals (true) && reply["activated"].equals (true)) << describe (reply);
            EXPECT_EQ (reply["activeSlot"].toString(), "B");
            EXPECT_EQ ((int) reply["programB"], program);

            // The rack switch, then the fixture's echoes settle.
            const auto switched = guitar.framesDone();
            ASSERT_TRUE (playUntil (switched + 2 * oneSecond));
            const auto heard = guitar.recording (0);
            const auto level = SignalAnalysis::toneAmplitude (heard, switched + oneSecond + oneSecond / 2, switched + 2 * oneSecond,
                                                              toneHz, sampleRate);
            const auto expected = toneAmplitude * fixtureSineGain (program, toneHz);
            EXPECT_NEAR (level, expected, 0.1 * expected) << "rack 2 does not play program " << program << " after its restart";
        }

        XDisplay display { XDisplay::Kind::privateServer };
        JackDummyServer jack { "brennic-isolation-" + std::to_string (::getpid()), sampleRate, period };
        AppHome home;
        Process app;
        bool started = false;
        unsigned long window = 0;
        StageBridgeClient bridge;
        JackTestClient guitar;
        std::int64_t referenceStart = 0, referenceEnd = 0;
    };
}

TEST_F (RackIsolationRehearsal, ACrashingPluginIsAHiccupOfItsOwnRack)
{
    startShow ("BrennicFixtureCrash", "Brennic Fixture Effect");

    if (HasFatalFailure())
        return;

    const auto failureStart = guitar.framesDone();
    const auto generation = prepareRack2 (crashingProgram);

    juce::var status;
    ASSERT_TRUE (waitForRack2Back (1, status)) << describe (status) << "\n" << home.log();
    EXPECT_EQ (home.countInLog ("Rack 2: plug-in \"Brennic Fixture Effect\" crashed"), 1) << home.log();
    EXPECT_TRUE (app.isRunning());
    EXPECT_EQ (countRackProcesses(), 2);

    // Rack 1 through the crash and the restart, and a second after.
    ASSERT_TRUE (playUntil (guitar.framesDone() + oneSecond));
    expectRack1Unbroken (failureStart, guitar.framesDone());

    if (HasFatalFailure())
        return;

    expectRack2PlaysProgram (generation, crashingProgram);
}

TEST_F (RackIsolationRehearsal, AHangingPluginIsEndedAndItsRackComesBack)
{
    startShow ("BrennicFixtureHang", "Brennic Fixture Effect");

    if (HasFatalFailure())
        return;

    const auto failureStart = guitar.framesDone();
    const auto generation = prepareRack2 (hangingProgram);

    juce::var status;
    ASSERT_TRUE (waitForRack2Back (1, status)) << describe (status) << "\n" << home.log();
    EXPECT_EQ (home.countInLog ("Rack 2: plug-in \"Brennic Fixture Effect\" hung"), 1) << home.log();
    EXPECT_EQ (countRackProcesses(), 2);

    ASSERT_TRUE (playUntil (guitar.framesDone() + oneSecond));
    expectRack1Unbroken (failureStart, guitar.framesDone());

    if (HasFatalFailure())
        return;

    expectRack2PlaysProgram (generation, hangingProgram);
}

TEST_F (RackIsolationRehearsal, APluginThatCrashesThreeTimesInAMinuteStaysDown)
{
    startShow ("BrennicFixtureCrash", "Brennic Fixture Effect");

    if (HasFatalFailure())
        return;

    const auto failureStart = guitar.framesDone();

    // Two crashes are restarted; between them the slot takes another program first, so each
    // crash is a fresh program change.
    for (int crash = 1; crash <= 2; ++crash)
    {
        prepareRack2 (crashingProgram);
        juce::var status;
        ASSERT_TRUE (waitForRack2Back (crash, status)) << "crash " << crash << ": " << describe (status) << "\n" << home.log();
        prepareRack2 (1);
    }

    // The third within the minute: the rack stays down, not ready, with no process of its own.
    prepareRack2 (crashingProgram);
    juce::var status;
    ASSERT_TRUE (waitUntil ([&] { return home.countInLog ("stays down") == 1; }, 20000, 50)) << home.log();
    ASSERT_TRUE (playUntil (guitar.framesDone() + oneSecond));
    status = bridge.call ("status");
    EXPECT_TRUE (status["targets"][1]["ready"].equals (false)) << describe (status);
    EXPECT_TRUE (status["targets"][0]["ready"].equals (true)) << describe (status);
    EXPECT_EQ (home.countInLog ("restarted in"), 2) << home.log();
    EXPECT_EQ (countRackProcesses(), 1);
    EXPECT_TRUE (app.isRunning());

    // Rack 1 played on through all of it.
    expectRack1Unbroken (failureStart, guitar.framesDone(), 3);
}
