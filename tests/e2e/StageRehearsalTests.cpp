#include "e2e/AudioChannelWriter.h"
#include "e2e/JackTestClient.h"
#include "e2e/SignalAnalysis.h"
#include "e2e/StageBridgeClient.h"
#include "e2e/StageSignal.h"
#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

using namespace brennic::test;

// A stage rehearsal with the real program: Brennic starts in a window of its own on a JACK
// server of its own, finds its plug-ins, reopens the saved device and loads two racks (the
// fixture delay and Debian's ZamDelay). The test plays a guitar into it through a JACK client,
// listens to what comes out, and drives it over the control bridge the way Velunor does through
// a song: presets prepared and activated, a bank loaded and played, the next song's bank staged,
// adopted and activated, a backing track played through the audio channel. Then the window is
// closed, the program restarted, and what it restores is checked over the bridge and in the
// settings file. The second test listens to what a restart restores.

namespace
{
    const juce::String windowTitle ("Velunor: Brennic");
    constexpr double guitarGainDb = -6.0;
    constexpr double crossfadeMs = 60.0;
    constexpr double bankCrossfadeMs = 6.0;
    constexpr double pi = 3.14159265358979323846;
    constexpr std::int64_t recordFrames = 48000 * 90;   // the rehearsal plays about 15 s
    constexpr std::int64_t oneSecond = 48000;

    double gainOfDb (double db)   { return std::pow (10.0, db / 20.0); }
    const double guitarGain = gainOfDb (guitarGainDb);

    /** A program of the fixture delay (16 programs): program p plays at -(p-1) dB with a delay of
        50 + 10 (p-1) ms, feedback 0.5 and mix 0.5. */
    struct FixtureProgram
    {
        int program = 1;

        double gain() const                { return gainOfDb (-(program - 1)); }
        std::int64_t delayFrames() const   { return StageSignal::frames (50.0 + 10.0 * (program - 1)); }

        /** Level of echo k (from 1) of a burst at the slot's output, relative to the burst. */
        double echoLevel (int k) const     { return gain() * 0.5 * std::pow (0.5, k - 1); }

        /** The slot's gain for a steady sine: direct sound plus the whole echo train. */
        double sineGain (double frequency) const
        {
            const auto z = std::polar (1.0, -2.0 * pi * frequency * (double) delayFrames() / StageSignal::sampleRate);
            return gain() * std::abs (1.0 + 0.5 * z / (1.0 - 0.5 * z));
        }
    };

    /** One switch the rehearsal made, on the test's time line. */
    struct Switch
    {
        std::string what;
        std::int64_t burst = 0;      // the burst played just before the command
        std::int64_t sent = 0;       // frames played when the command went out
        std::int64_t answered = 0;   // frames played when its reply came back
        double fadeMs = 0.0;
        std::optional<FixtureProgram> ringing;   // the fixture slot switched away from
    };

    /** A temporary HOME for the real Brennic; its settings, cache and log land inside. */
    struct AppHome
    {
        AppHome()
        {
            folder = brennic::test::testFolder().getNonexistentChildFile ("rehearsal", {}, false);
            folder.createDirectory();
        }

        ~AppHome()
        {
            if (::testing::Test::HasFailure())
            {
                for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.txt"))
                    std::cerr << "---- " << f.getFileName() << ":\n" << f.loadFileAsString().getLastCharacters (6000) << "\n";

                std::cerr << "---- brennic.log:\n" << dataFolder().getChildFile ("brennic.log").loadFileAsString().getLastCharacters (6000) << "\n";
                std::cerr << "---- Brennic's home (settings, plug-in cache, log) is kept in " << folder.getFullPathName() << "\n";
                return;
            }

            folder.deleteRecursively();
        }

        juce::File dataFolder() const     { return folder.getChildFile (".config/Velunor/Brennic"); }
        juce::File settingsFile() const   { return dataFolder().getChildFile ("settings.json"); }

        juce::File folder;
    };

    juce::var array (std::initializer_list<juce::var> items)
    {
        juce::Array<juce::var> a;

        for (const auto& item : items)
            a.add (item);

        return a;
    }

    juce::String fixtureDelay()   { return fixtureBundle ("BrennicFixtureDelay").getFullPathName(); }
    juce::String zamDelay()       { return systemVst3Folder().getChildFile ("ZamDelay.vst3").getFullPathName(); }

    /** The settings a performer left behind: the JACK device, two racks, the guitar 6 dB down. */
    juce::String firstSettings()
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

        const auto document = jsonObject ({
            { "guitarGainDb", guitarGainDb },
            { "presetGains", array ({}) },
            { "inputMode", 0 },
            { "muteInactiveRacks", true },
            { "preserveTails", true },
            { "maximumTailSeconds", 3.0 },
            { "crossfadeMs", crossfadeMs },
            { "bankCrossfadeMs", bankCrossfadeMs },
            { "interfaceScale", 1.0 },
            { "pluginFolders", array ({ fixtureFolder().getFullPathName() }) },
            { "diagnosticsExpanded", false },
            { "audioState", audioState },
            { "rackCount", 2 },
            { "racks", array ({ rack (1, fixtureDelay()), rack (2, zamDelay()), rack (3, {}) }) } });

        return juce::JSON::toString (document);
    }

    juce::String describe (const juce::var& reply)
    {
        return juce::JSON::toString (reply, true);
    }

    /** The process listening on the TCP port on this machine, from /proc; -1 when none is
        found. The bridge port is fixed, so the rehearsal makes sure it talks to the Brennic it
        started and not to some other program that holds the port. */
    int pidListeningOn (int port)
    {
        juce::StringArray inodes;

        for (const auto* table : { "/proc/net/tcp", "/proc/net/tcp6" })
        {
            juce::StringArray lines;
            lines.addLines (juce::File (table).loadFileAsString());

            for (const auto& line : lines)
            {
                juce::StringArray fields;
                fields.addTokens (line.trim(), " ", "");
                fields.removeEmptyStrings();

                // sl local_address rem_address st ... uid timeout inode
                if (fields.size() > 9 && fields[3] == "0A"
                    && fields[1].fromLastOccurrenceOf (":", false, false).getHexValue32() == port)
                    inodes.add ("socket:[" + fields[9] + "]");
            }
        }

        std::error_code ignored;

        for (const auto& process : std::filesystem::directory_iterator ("/proc", ignored))
        {
            const auto name = process.path().filename().string();

            if (name.find_first_not_of ("0123456789") != std::string::npos)
                continue;

            for (const auto& fd : std::filesystem::directory_iterator (process.path() / "fd", ignored))
                if (inodes.contains (juce::String (std::filesystem::read_symlink (fd.path(), ignored).string())))
                    return std::stoi (name);
        }

        return -1;
    }

    /** One run of Brennic: the process, its window and a bridge connection to it. */
    class BrennicRun
    {
    public:
        BrennicRun (const AppHome& h, const XDisplay& d, const JackDummyServer& jack, const char* outputName)
            : home (h), display (d)
        {
            auto environment = jack.environment();
            environment["HOME"] = home.folder.getFullPathName().toStdString();
            environment["DISPLAY"] = display.getName();
            environment["JACK_NO_START_SERVER"] = "1";
            started = app.start ({ appExecutable().getFullPathName().toStdString() }, environment,
                                 home.folder.getChildFile (outputName));
        }

        /** The main window is up and the bridge answers. */
        bool open()
        {
            if (! started)
            {
                failure = "Brennic did not start";
                return false;
            }

            std::vector<unsigned long> windows;

            if (! waitUntil ([&] { windows = display.findWindows (windowTitle, app.getPid()); return windows.size() == 1; }, 60000, 50))
            {
                failure = "the main window did not appear";
                return false;
            }

            window = windows.front();

            int holder = -1;

            if (! waitUntil ([&] { return (holder = pidListeningOn (StageBridgeClient::bridgePort)) == app.getPid(); }, 30000, 50))
            {
                failure = "Brennic does not listen on the bridge port " + juce::String (StageBridgeClient::bridgePort) + ": "
                        + (holder > 0 ? "process " + juce::String (holder) + " holds it"
                                      : juce::String ("nobody does (another program may have held it when Brennic started)"));
                return false;
            }

            if (! bridge.connect (30000))
            {
                failure = bridge.lastError();
                return false;
            }

            return true;
        }

        /** Status until the racks are loaded on an open device, or the time is up. */
        juce::var waitUntilReady (int racks, int timeoutMs)
        {
            juce::var status;
            waitUntil ([&]
            {
                status = bridge.call ("status");
                const auto* targets = status["targets"].getArray();

                if (! status["audioReady"].equals (true) || targets == nullptr || targets->size() != racks)
                    return false;

                for (const auto& t : *targets)
                    if (! t["pluginsReady"].equals (true))
                        return false;

                return true;
            }, timeoutMs, 250);
            return status;
        }

        /** Presses the close button (repeatedly: under a bare Xvfb a request in the window's first
            moments may be dropped) and returns the exit code. */
        std::optional<int> quit()
        {
            bridge.close();
            std::optional<int> code;
            waitUntil ([&] { display.requestClose (window); return (code = app.waitForExit (1000)).has_value(); }, 60000, 1);
            return code;
        }

        const AppHome& home;
        const XDisplay& display;
        Process app;
        bool started = false;
        unsigned long window = 0;
        StageBridgeClient bridge;
        juce::String failure;
    };

    /** The test's guitar and ears, connected to Brennic's ports. */
    bool plugIn (JackTestClient& guitar, const JackDummyServer& jack, const char* name, std::string& error)
    {
        if (! guitar.open (jack.getServerName(), name, StageSignal::guitarSignal (recordFrames), recordFrames, error) || ! guitar.activate())
            return false;

        const auto inputs = guitar.portsOfOtherClients (false);
        const auto outputs = guitar.portsOfOtherClients (true);

        if (inputs.size() != 2 || outputs.size() != 2)
        {
            error = "Brennic has " + std::to_string (inputs.size()) + " input and " + std::to_string (outputs.size())
                  + " output ports on the JACK server, not 2 and 2";
            return false;
        }

        return guitar.connectTo (inputs, outputs, error);
    }

    bool waitForFrames (const JackTestClient& guitar, std::int64_t frame)
    {
        return waitUntil ([&] { return guitar.framesDone() >= frame; }, (int) (30000 + (frame - guitar.framesDone()) / 48));
    }

    /** Brennic's round trip: where the burst played at burst comes back in the recording. */
    std::int64_t roundTrip (const std::vector<float>& heard, std::int64_t burst)
    {
        return SignalAnalysis::bestOffset (heard, burst, StageSignal::burstShape(), 4096);
    }

    /** Sends a command just after the next burst has been played, so the switched-away slot has
        that burst's echoes to ring out with. */
    template <typename Send>
    Switch switchAfterNextBurst (const JackTestClient& guitar, const std::string& what, double fadeMs,
                                 std::optional<FixtureProgram> ringing, juce::var& reply, Send&& send)
    {
        Switch s;
        s.what = what;
        s.fadeMs = fadeMs;
        s.ringing = ringing;
        s.burst = StageSignal::lastBurstAtOrBefore (guitar.framesDone()) + StageSignal::burstPeriod;
        waitForFrames (guitar, s.burst + StageSignal::frames (25));
        s.sent = guitar.framesDone();
        reply = send();
        s.answered = guitar.framesDone();
        return s;
    }

    /** Writes frames [start, start + length) of the recording as a stereo WAV file. */
    void writeRecording (const juce::File& file, const std::vector<float>& left, const std::vector<float>& right,
                         std::int64_t start, std::int64_t length, int bitsPerSample)
    {
        start = juce::jlimit<std::int64_t> (0, (std::int64_t) left.size(), start);
        length = juce::jmin (length, (std::int64_t) left.size() - start);
        juce::AudioBuffer<float> buffer (2, (int) length);
        buffer.copyFrom (0, 0, left.data() + start, (int) length);
        buffer.copyFrom (1, 0, right.data() + start, (int) length);

        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, bitsPerSample, {}, 0));

        if (writer != nullptr)
            stream.release();   // the writer owns it now

        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    /** The program (1 to 16) a saved state of the fixture delay holds, or 0 when the text is not
        such a state. JUCE's VST3 host keeps the plug-in's own state as base64 text inside an XML
        document; the fixture's own state is XML with a "program" index. */
    int fixtureProgramInState (const juce::String& stateText)
    {
        juce::MemoryBlock outer;

        if (! outer.fromBase64Encoding (stateText))
            return 0;

        const auto host = juce::AudioProcessor::getXmlFromBinary (outer.getData(), (int) outer.getSize());
        const auto* component = host != nullptr ? host->getChildByName ("IComponent") : nullptr;
        juce::MemoryBlock inner;

        if (component == nullptr || ! inner.fromBase64Encoding (component->getAllSubText().trim()))
            return 0;

        const auto plugin = juce::AudioProcessor::getXmlFromBinary (inner.getData(), (int) inner.getSize());
        return plugin != nullptr && plugin->hasTagName ("BrennicFixtureEffect") ? plugin->getIntAttribute ("program", -1) + 1 : 0;
    }

    std::string xrunReport (const JackTestClient& client)
    {
        std::string text = std::to_string (client.xrunCount()) + " xruns";

        for (const auto frame : client.xrunPositions())
            text += (frame == client.xrunPositions().front() ? " at frames " : ", ") + std::to_string (frame);

        return text;
    }

    /** What every rehearsal needs: a display, a JACK server and a HOME of its own, with the
        settings a performer left behind. */
    class StageRehearsal : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (display.isAvailable());
            jack.setSynchronous (true);   // a busy machine delays the show rather than dropping audio
            ASSERT_TRUE (jack.start()) << "the JACK dummy server did not start";
            ASSERT_TRUE (fixtureBundle ("BrennicFixtureDelay").isDirectory());
            ASSERT_TRUE (juce::File (zamDelay()).isDirectory()) << "Debian's zam-plugins are missing";
            ASSERT_TRUE (home.dataFolder().createDirectory());
            ASSERT_TRUE (home.settingsFile().replaceWithText (firstSettings()));
        }

        XDisplay display { XDisplay::Kind::privateServer };
        JackDummyServer jack { "brennic-rehearsal-" + std::to_string (::getpid()), 48000, 256 };
        AppHome home;
    };
}

TEST_F (StageRehearsal, PlaysASongThroughTheBridgeAndComesBackAfterARestart)
{
    //==============================================================================
    // Doors open: Brennic scans, reopens the JACK device and loads both racks.
    BrennicRun firstRun (home, display, jack, "brennic-output.txt");
    ASSERT_TRUE (firstRun.open()) << firstRun.failure;
    auto& bridge = firstRun.bridge;

    auto status = firstRun.waitUntilReady (2, 240000);
    ASSERT_TRUE (status["audioReady"].equals (true) && status["targets"].size() == 2) << describe (status);
    EXPECT_EQ ((double) status["sampleRate"], 48000.0);
    EXPECT_EQ ((int) status["blockSize"], 256);
    EXPECT_EQ (status["targets"][0]["name"].toString(), "Brennic Fixture Effect");
    EXPECT_EQ (status["targets"][1]["name"].toString(), "ZamDelay");
    EXPECT_TRUE (status["targets"][0]["active"].equals (true)) << describe (status);
    EXPECT_EQ (status["activeSlot"].toString(), "A");
    const auto firstInstance = status["instanceId"].toString();

    //==============================================================================
    // The guitar is plugged in.
    JackTestClient guitar;
    std::string error;
    ASSERT_TRUE (plugIn (guitar, jack, "stage-guitar", error)) << error;
    const auto pluggedIn = guitar.framesDone();
    ASSERT_TRUE (waitForFrames (guitar, pluggedIn + 2 * oneSecond));

    const auto soundcheckBurst = StageSignal::lastBurstAtOrBefore (guitar.framesDone() - StageSignal::burstPeriod / 2) - StageSignal::burstPeriod;
    const auto latency = roundTrip (guitar.recording (0), soundcheckBurst);
    {
        // Rack 1, slot A, program 1 at 0 dB, through the guitar gain.
        const auto heard = guitar.recording (0);
        EXPECT_NEAR (SignalAnalysis::shapeLevel (heard, soundcheckBurst + latency, StageSignal::burstShape()), guitarGain, 0.02 * guitarGain)
            << "the guitar does not come back through rack 1 at the saved guitar gain (round trip " << latency << " frames)";
    }

    //==============================================================================
    // The backing track starts: Velunor's channel file, fed in real time.
    AudioChannelWriter channel;
    channel.setFrames ([] (std::uint64_t k) { return std::pair<float, float> { StageSignal::backingLeft (k), StageSignal::backingRight (k) }; });
    const auto channelFile = home.folder.getChildFile ("velunor-channel.vnab");
    {
        juce::String channelError;
        ASSERT_TRUE (channel.create (channelFile, {}, AudioChannelWriter::flagActive, channelError)) << channelError;
    }
    channel.startFeeding ((std::uint64_t) StageSignal::frames (500));   // room for the server catching up after a late cycle

    auto reply = bridge.call ("startAudioBridge", { { "path", channelFile.getFullPathName() } });
    ASSERT_TRUE (reply["ok"].equals (true)) << describe (reply) << bridge.lastError();
    EXPECT_TRUE (reply["audioBridgeActive"].equals (true)) << describe (reply);
    EXPECT_TRUE (reply["audioBridgePlaying"].equals (false)) << describe (reply);
    channel.setFlags (AudioChannelWriter::flagPlaying);
    ASSERT_TRUE (waitForFrames (guitar, guitar.framesDone() + oneSecond / 2));
    reply = bridge.call ("status");
    EXPECT_TRUE (reply["audioBridgePlaying"].equals (true)) << describe (reply);
    EXPECT_GT ((double) reply["audioBridgeFill"], 0.0) << describe (reply);

    std::vector<Switch> switches;

    //==============================================================================
    // A preset prepared on rack 1's silent slot B, activated on cue; then back to A.
    auto prepare = [&] (const char* target, int program)
    {
        auto r = bridge.call ("prepare", { { "targetId", target }, { "program", program }, { "ccs", array ({}) } }, 15000);
        EXPECT_TRUE (r["ok"].equals (true) && r["prepared"].equals (true)) << "prepare " << target << " " << program << ": " << describe (r) << bridge.lastError();
        return (juce::int64) r["generation"];
    };

    auto activate = [&] (const char* target, juce::int64 generation)
    {
        return [&bridge, target, generation] { return bridge.call ("activate", { { "targetId", target }, { "generation", generation } }); };
    };

    auto generation = prepare ("rack-1", 6);
    switches.push_back (switchAfterNextBurst (guitar, "rack 1: A (program 1) to B (program 6)", crossfadeMs, FixtureProgram { 1 },
                                              reply, activate ("rack-1", generation)));
    EXPECT_TRUE (reply["ok"].equals (true) && reply["activated"].equals (true)) << describe (reply);
    EXPECT_EQ (reply["activeSlot"].toString(), "B");
    EXPECT_EQ ((int) reply["programB"], 6);
    ASSERT_TRUE (waitForFrames (guitar, switches.back().answered + oneSecond + oneSecond / 5));

    generation = prepare ("rack-1", 1);
    switches.push_back (switchAfterNextBurst (guitar, "rack 1: B (program 6) back to A (program 1)", crossfadeMs, FixtureProgram { 6 },
                                              reply, activate ("rack-1", generation)));
    EXPECT_TRUE (reply["ok"].equals (true) && reply["activated"].equals (true)) << describe (reply);
    EXPECT_EQ (reply["activeSlot"].toString(), "A");
    ASSERT_TRUE (waitForFrames (guitar, switches.back().answered + oneSecond));

    // Rack 2 takes over: its slot B prepared and activated; rack 1 rings out as a rack.
    generation = prepare ("rack-2", 1);
    switches.push_back (switchAfterNextBurst (guitar, "rack 1 (A, program 1) to rack 2 (B)", crossfadeMs, FixtureProgram { 1 },
                                              reply, activate ("rack-2", generation)));
    EXPECT_TRUE (reply["ok"].equals (true) && reply["activated"].equals (true)) << describe (reply);
    EXPECT_EQ (reply["targetId"].toString(), "rack-2");

    auto waitUntilSilent = [&] (int rack)
    {
        juce::var s;
        const auto silent = waitUntil ([&] { s = bridge.call ("status"); return s["targets"][rack].hasProperty ("outputGain")
                                                                           && (double) s["targets"][rack]["outputGain"] <= 0.00001; }, 15000, 100);
        EXPECT_TRUE (silent) << "rack " << rack + 1 << " never fell silent: " << describe (s);
    };

    waitUntilSilent (0);

    //==============================================================================
    // Between songs: a bank loaded onto rack 1 slot A and rack 2 slot A, then played.
    reply = bridge.call ("loadBank", { { "bankId", "song-1" },
                                       { "slots", array ({ jsonObject ({ { "slot", 0 }, { "program", 3 }, { "targetId", "rack-1" } }),
                                                           jsonObject ({ { "slot", 1 }, { "program", 2 }, { "targetId", "rack-2" } }) }) } },
                         15000);
    ASSERT_TRUE (reply["ok"].equals (true)) << describe (reply) << bridge.lastError();
    reply = bridge.call ("status");
    EXPECT_TRUE (reply["bankReady"].equals (true)) << describe (reply);
    EXPECT_EQ (reply["bankId"].toString(), "song-1");
    EXPECT_EQ ((int) reply["bankSlots"][0]["rack"], 1);
    EXPECT_EQ (reply["bankSlots"][0]["physicalSlot"].toString(), "A");
    EXPECT_EQ ((int) reply["bankSlots"][1]["rack"], 2);
    EXPECT_EQ (reply["bankSlots"][1]["physicalSlot"].toString(), "A");

    auto activateBankSlot = [&bridge] (int slot, std::initializer_list<std::pair<juce::Identifier, juce::var>> more)
    {
        auto request = jsonObject ({ { "command", "activateBankSlot" }, { "slot", slot }, { "ccs", array ({}) } });

        for (const auto& [name, value] : more)
            request.getDynamicObject()->setProperty (name, value);

        return [&bridge, request] { return bridge.request (request); };
    };

    switches.push_back (switchAfterNextBurst (guitar, "bank song-1 slot A: rack 2 to rack 1 (A, program 3)", bankCrossfadeMs, std::nullopt,
                                              reply, activateBankSlot (0, { { "bankId", "song-1" } })));
    EXPECT_TRUE (reply["ok"].equals (true) && reply["activated"].equals (true)) << describe (reply);
    EXPECT_EQ (reply["targetId"].toString(), "rack-1");
    EXPECT_EQ ((int) reply["activeBankSlot"], 0);

    // A steady second on rack 1 with the backing track: both are measured there.
    waitUntilSilent (1);
    const auto steadyStart = guitar.framesDone() + oneSecond / 2;
    ASSERT_TRUE (waitForFrames (guitar, steadyStart + oneSecond));

    switches.push_back (switchAfterNextBurst (guitar, "bank song-1 slot B: rack 1 to rack 2 (A)", bankCrossfadeMs, FixtureProgram { 3 },
                                              reply, activateBankSlot (1, {})));
    EXPECT_TRUE (reply["ok"].equals (true) && reply["activated"].equals (true)) << describe (reply);
    EXPECT_EQ (reply["targetId"].toString(), "rack-2");
    EXPECT_EQ (reply["activeSlot"].toString(), "A");

    //==============================================================================
    // During the song: the next song's bank staged on rack 1's free slot B. It becomes possible
    // once rack 1 has rung out; until then Brennic says to retry.
    const auto stageRequest = jsonObject ({ { "command", "stageBank" }, { "bankId", "song-2" }, { "leaseId", "lease-2" },
                                            { "slots", array ({ jsonObject ({ { "slot", 0 }, { "program", 7 }, { "targetId", "rack-1" } }) }) },
                                            { "protectedTargets", array ({}) }, { "async", true } });
    int retries = 0;
    ASSERT_TRUE (waitUntil ([&]
    {
        reply = bridge.request (stageRequest);

        if (reply["ok"].equals (true) && reply["retryable"].equals (true))
        {
            ++retries;
            return false;
        }

        return true;
    }, 20000, 100)) << "staging stayed retryable: " << describe (reply);
    ASSERT_TRUE (reply["pending"].equals (true) && reply["requestId"].toString().isNotEmpty()) << describe (reply) << bridge.lastError();
    EXPECT_EQ ((int) reply["waitSlots"][0]["rack"], 0);
    EXPECT_EQ ((int) reply["waitSlots"][0]["slot"], 1);

    const auto requestId = reply["requestId"].toString();
    ASSERT_TRUE (waitUntil ([&] { reply = bridge.call ("preparationStatus", { { "requestId", requestId } }); return ! reply["pending"].equals (true); }, 15000, 50))
        << describe (reply);
    ASSERT_TRUE (reply["ok"].equals (true) && reply["stagedBankReady"].equals (true)) << describe (reply);
    EXPECT_EQ (reply["stagedBankId"].toString(), "song-2");

    // The song boundary: the staged bank is adopted (nothing audible) and its preset activated.
    reply = bridge.call ("adoptStagedBank", { { "leaseId", "lease-2" }, { "bankId", "song-2" },
                                              { "stagedBankRevision", reply["stagedBankRevision"] } });
    ASSERT_TRUE (reply["ok"].equals (true)) << describe (reply);
    EXPECT_EQ (reply["bankId"].toString(), "song-2");
    EXPECT_EQ (reply["bankLease"].toString(), "lease-2");
    EXPECT_EQ (reply["stagedBankId"].toString(), "");
    EXPECT_EQ ((int) reply["bankSlots"][0]["rack"], 1);
    EXPECT_EQ (reply["bankSlots"][0]["physicalSlot"].toString(), "B");
    const auto bankRevision = reply["bankRevision"];

    switches.push_back (switchAfterNextBurst (guitar, "bank song-2 slot A: rack 2 to rack 1 (B, program 7)", bankCrossfadeMs, std::nullopt,
                                              reply, activateBankSlot (0, { { "bankId", "song-2" }, { "leaseId", "lease-2" },
                                                                            { "expectedBankRevision", bankRevision } })));
    EXPECT_TRUE (reply["ok"].equals (true) && reply["activated"].equals (true)) << describe (reply);
    EXPECT_EQ (reply["targetId"].toString(), "rack-1");
    EXPECT_EQ (reply["activeSlot"].toString(), "B");
    EXPECT_EQ ((int) reply["programB"], 7);
    ASSERT_TRUE (waitForFrames (guitar, switches.back().answered + oneSecond));

    //==============================================================================
    // The song ends: the backing track fades out, stops, and the channel is closed.
    const auto fadeStart = channel.fadeOut ((std::uint64_t) StageSignal::frames (20));
    ASSERT_TRUE (waitUntil ([&] { return channel.readPosition() >= fadeStart + (std::uint64_t) StageSignal::frames (120); }, 5000));
    channel.clearFlags (AudioChannelWriter::flagPlaying);
    reply = bridge.call ("stopAudioBridge");
    EXPECT_TRUE (reply["ok"].equals (true)) << describe (reply);
    EXPECT_TRUE (reply["audioBridgeActive"].equals (false)) << describe (reply);
    const auto stopped = guitar.framesDone();
    channel.stopFeeding();
    ASSERT_TRUE (waitForFrames (guitar, stopped + oneSecond + oneSecond / 2));

    guitar.close();
    const std::vector<float> heard[2] = { guitar.recording (0), guitar.recording (1) };
    const auto xruns = xrunReport (guitar);
    std::cout << "[ rehearsal ] round trip " << latency << " frames, " << xruns << ", "
              << channel.underruns() << " channel underruns, staging retried " << retries << " times\n";

    //==============================================================================
    // What the audience heard. Every switch is continuous: no jump beyond the signal's own.
    const auto limit = StageSignal::jumpLimit();

    for (const auto& s : switches)
    {
        SCOPED_TRACE (s.what);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto jump = SignalAnalysis::largestJump (heard[ch], s.sent - oneSecond / 10, s.answered + StageSignal::frames (s.fadeMs) + oneSecond / 5);
            std::cout << "[ rehearsal ] " << s.what << ", channel " << ch + 1 << ": largest jump " << jump.size << "\n";
            EXPECT_LE (jump.size, limit) << "a click at frame " << jump.position << " (command sent at " << s.sent
                                         << ", answered at " << s.answered << "; " << xruns << ")";
        }
    }

    // ... and so is everything else the audience heard, from the first second after plugging in.
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto jump = SignalAnalysis::largestJump (heard[ch], pluggedIn + oneSecond, (std::int64_t) heard[ch].size());
        EXPECT_LE (jump.size, limit) << "channel " << ch + 1 << ": a click at frame " << jump.position
                                     << " (" << xruns << ")";
    }

    // The slot (or rack) switched away from rings on: the echoes of the burst before the switch
    // keep coming at that slot's delay and level after the crossfade has ended.
    // How soon Brennic answers depends on how busy the machine is, so a switch answered too late
    // to leave two echoes after its crossfade is reported, not judged; at least one of them must
    // be judged, and every echo that can be measured is.
    const auto shape = StageSignal::burstShape();
    int ringing = 0, judged = 0;

    for (const auto& s : switches)
    {
        if (! s.ringing)
            continue;

        ++ringing;

        SCOPED_TRACE (s.what);
        const auto fadeEnd = s.answered + 3 * 256 + StageSignal::frames (s.fadeMs) + StageSignal::frames (10);
        const auto back = roundTrip (heard[0], s.burst);
        EXPECT_EQ (back, latency) << "the round trip changed (" << xruns << ")";
        int checked = 0;

        // Up to three echoes after the crossfade, loud enough to measure to within ten percent.
        for (int k = 1; checked < 3; ++k)
        {
            const auto at = s.burst + back + k * s.ringing->delayFrames();
            const auto expected = guitarGain * s.ringing->echoLevel (k);

            if (at + (std::int64_t) shape.size() >= s.burst + StageSignal::burstPeriod || expected < 0.0025)
                break;

            if (at < fadeEnd)
                continue;

            const auto level = SignalAnalysis::shapeLevel (heard[0], at, shape);
            std::cout << "[ rehearsal ] " << s.what << ": echo " << k << " at " << (at - s.burst - back) / 48.0
                      << " ms after the burst, level " << level << " (expected " << expected << ")\n";
            EXPECT_NEAR (level, expected, 0.25 * expected) << "echo " << k << " of program " << s.ringing->program;
            ++checked;
        }

        if (checked >= 2)
            ++judged;
        else
            std::cout << "[ rehearsal ] " << s.what << ": answered " << (s.answered - s.sent) / 48 << " ms after the command, "
                      << "too late to hear two echoes of the burst before it; its ring-out is not judged\n";
    }

    EXPECT_GE (judged, 1) << "none of the " << ringing << " switches that ring out was answered in time to hear its tail ("
                          << xruns << ")";

    // The backing track is there at the level written, on its own channels, untouched by the
    // guitar gain, while the guitar is 6 dB down.
    const auto leftBacking = SignalAnalysis::toneAmplitude (heard[0], steadyStart, steadyStart + oneSecond, StageSignal::backingFrequency, 48000.0);
    const auto rightBacking = SignalAnalysis::toneAmplitude (heard[1], steadyStart, steadyStart + oneSecond, StageSignal::backingFrequency, 48000.0);
    const auto guitarLevel = SignalAnalysis::toneAmplitude (heard[0], steadyStart, steadyStart + oneSecond, StageSignal::guitarFrequency, 48000.0);
    const auto expectedGuitar = StageSignal::guitarAmplitude * FixtureProgram { 3 }.sineGain (StageSignal::guitarFrequency) * guitarGain;
    std::cout << "[ rehearsal ] backing " << leftBacking << " / " << rightBacking << ", guitar sine " << guitarLevel
              << " (expected " << expectedGuitar << ")\n";
    EXPECT_NEAR (leftBacking, StageSignal::backingLeftAmplitude, 0.02 * StageSignal::backingLeftAmplitude);
    EXPECT_NEAR (rightBacking, StageSignal::backingRightAmplitude, 0.02 * StageSignal::backingRightAmplitude);
    EXPECT_NEAR (guitarLevel, expectedGuitar, 0.03 * expectedGuitar);

    // ... and gone once it was stopped.
    EXPECT_LT (SignalAnalysis::toneAmplitude (heard[0], stopped + oneSecond / 5, stopped + oneSecond + oneSecond / 5, StageSignal::backingFrequency, 48000.0), 0.002);
    EXPECT_LT (SignalAnalysis::toneAmplitude (heard[1], stopped + oneSecond / 5, stopped + oneSecond + oneSecond / 5, StageSignal::backingFrequency, 48000.0), 0.002);

    if (const char* wav = std::getenv ("BRENNIC_REHEARSAL_WAV"); wav != nullptr && *wav != 0)
        writeRecording (juce::File (juce::String::fromUTF8 (wav)), heard[0], heard[1], switches.front().burst - 2 * StageSignal::burstPeriod, 4 * oneSecond, 16);

    // What went wrong is best heard: the whole recording, in full resolution, for a failed run.
    if (::testing::Test::HasFailure())
    {
        const auto file = brennic::test::inspectionFile ("brennic-stage-rehearsal.wav");
        writeRecording (file, heard[0], heard[1], 0, (std::int64_t) heard[0].size(), 32);
        std::cout << "[ rehearsal ] the recording is in " << file.getFullPathName() << "; commands (sent, answered):";

        for (const auto& s : switches)
            std::cout << "\n  " << s.what << ": burst " << s.burst << ", " << s.sent << ", " << s.answered;

        std::cout << "\n  channel stopped: " << stopped << "\n";
    }

    //==============================================================================
    // Closing the window saves the settings: the device, both racks and every slot's state.
    ASSERT_EQ (firstRun.quit(), std::optional<int> (0));
    home.settingsFile().copyFileTo (home.folder.getChildFile ("settings-after-the-first-run.json"));
    const auto saved = juce::JSON::parse (home.settingsFile());
    ASSERT_TRUE (saved.isObject()) << home.settingsFile().loadFileAsString();
    EXPECT_EQ ((double) saved["guitarGainDb"], guitarGainDb);
    EXPECT_EQ ((int) saved["rackCount"], 2);
    {
        const auto device = juce::parseXML (saved["audioState"].toString());
        ASSERT_NE (device, nullptr) << saved["audioState"].toString();
        EXPECT_EQ (device->getStringAttribute ("deviceType"), "JACK");
        EXPECT_EQ (device->getStringAttribute ("audioOutputDeviceName"), "system");
        EXPECT_EQ (device->getStringAttribute ("audioInputDeviceName"), "system");
        EXPECT_EQ (device->getDoubleAttribute ("audioDeviceRate"), 48000.0);
        // JUCE leaves the buffer size out when it is the device's own (JACK's period).
        EXPECT_EQ (device->getIntAttribute ("audioDeviceBufferSize", 256), 256);
    }

    const juce::String identifiers[] = { fixtureDelay(), zamDelay() };

    for (int r = 0; r < 2; ++r)
    {
        const auto rack = saved["racks"][r];
        EXPECT_EQ (rack["pluginIdentifier"].toString(), identifiers[r]);
        EXPECT_TRUE (rack["loaded"].equals (true));
        EXPECT_TRUE (rack["pluginStateA"].toString().isNotEmpty()) << "rack " << r + 1;
        EXPECT_TRUE (rack["pluginStateB"].toString().isNotEmpty()) << "rack " << r + 1;
    }

    // Rack 1 holds the last presets each slot was given: song-1's program 3 on A, song-2's
    // program 7 on B.
    EXPECT_EQ (fixtureProgramInState (saved["racks"][0]["pluginStateA"].toString()), 3);
    EXPECT_EQ (fixtureProgramInState (saved["racks"][0]["pluginStateB"].toString()), 7);

    //==============================================================================
    // The next evening: Brennic comes back with the same device and racks. (What the racks
    // sound like after a restart is the next test's business.)
    BrennicRun secondRun (home, display, jack, "brennic-restart-output.txt");
    ASSERT_TRUE (secondRun.open()) << "after the restart: " << secondRun.failure;
    status = secondRun.waitUntilReady (2, 120000);
    ASSERT_TRUE (status["audioReady"].equals (true) && status["targets"].size() == 2) << describe (status);
    EXPECT_NE (status["instanceId"].toString(), firstInstance);
    EXPECT_EQ ((double) status["sampleRate"], 48000.0);
    EXPECT_EQ ((int) status["blockSize"], 256);
    EXPECT_EQ (status["targets"][0]["name"].toString(), "Brennic Fixture Effect");
    EXPECT_EQ (status["targets"][1]["name"].toString(), "ZamDelay");
    EXPECT_EQ ((double) status["crossfadeMs"], crossfadeMs);
    EXPECT_EQ ((double) status["bankCrossfadeMs"], bankCrossfadeMs);

    ASSERT_EQ (secondRun.quit(), std::optional<int> (0));
    const auto savedAgain = juce::JSON::parse (home.settingsFile());

    for (int r = 0; r < 2; ++r)
        EXPECT_EQ (savedAgain["racks"][r]["pluginIdentifier"].toString(), identifiers[r]);

    EXPECT_EQ (savedAgain["audioState"].toString(), saved["audioState"].toString());
}

// After a restart each slot must play the preset it was last given. Beside each slot's state
// Brennic saves a parameter snapshot built from JUCE's host-side parameter values, which can lag
// one program change behind for a plug-in whose program change moves its parameters on the audio
// thread (the fixture delay does, as JUCE plug-ins do); the snapshot is applied over the state at
// the next start, so a stale one would bring back the preset before the last.
TEST_F (StageRehearsal, ARestartPlaysThePresetsThatWereSaved)
{
    BrennicRun firstRun (home, display, jack, "brennic-output.txt");
    ASSERT_TRUE (firstRun.open()) << firstRun.failure;
    auto status = firstRun.waitUntilReady (2, 240000);
    ASSERT_TRUE (status["audioReady"].equals (true) && status["targets"].size() == 2) << describe (status);

    // A song's bank puts program 3 on rack 1 slot A and program 7 on slot B.
    auto reply = firstRun.bridge.call ("loadBank", { { "bankId", "song" },
                                                     { "slots", array ({ jsonObject ({ { "slot", 0 }, { "program", 3 }, { "targetId", "rack-1" } }),
                                                                         jsonObject ({ { "slot", 1 }, { "program", 7 }, { "targetId", "rack-1" } }) }) } },
                                       15000);
    ASSERT_TRUE (reply["ok"].equals (true)) << describe (reply) << firstRun.bridge.lastError();
    reply = firstRun.bridge.call ("status");
    EXPECT_EQ ((int) reply["programA"], 3);
    EXPECT_EQ ((int) reply["programB"], 7);
    ASSERT_EQ (firstRun.quit(), std::optional<int> (0));

    const auto saved = juce::JSON::parse (home.settingsFile());
    EXPECT_EQ (fixtureProgramInState (saved["racks"][0]["pluginStateA"].toString()), 3);
    EXPECT_EQ (fixtureProgramInState (saved["racks"][0]["pluginStateB"].toString()), 7);

    // The next start: rack 1 plays slot A, which must sound like program 3 (70 ms of delay at
    // -2 dB), not like program 1 (50 ms at 0 dB).
    BrennicRun secondRun (home, display, jack, "brennic-restart-output.txt");
    ASSERT_TRUE (secondRun.open()) << "after the restart: " << secondRun.failure;
    status = secondRun.waitUntilReady (2, 120000);
    ASSERT_TRUE (status["audioReady"].equals (true)) << describe (status);

    JackTestClient guitar;
    std::string error;
    ASSERT_TRUE (plugIn (guitar, jack, "stage-guitar", error)) << error;
    ASSERT_TRUE (waitForFrames (guitar, guitar.framesDone() + 2 * oneSecond));
    const auto heard = guitar.recording (0);
    const auto burst = StageSignal::lastBurstAtOrBefore (guitar.framesDone() - StageSignal::burstPeriod / 2) - StageSignal::burstPeriod;
    const auto back = roundTrip (heard, burst);
    const auto shape = StageSignal::burstShape();
    const FixtureProgram restored { 3 }, previous { 1 };
    const auto direct = SignalAnalysis::shapeLevel (heard, burst + back, shape);
    const auto echo = SignalAnalysis::shapeLevel (heard, burst + back + restored.delayFrames(), shape);
    const auto previousEcho = SignalAnalysis::shapeLevel (heard, burst + back + previous.delayFrames(), shape);
    EXPECT_NEAR (direct, guitarGain * restored.gain(), 0.05 * guitarGain * restored.gain());
    EXPECT_NEAR (echo, guitarGain * restored.echoLevel (1), 0.15 * guitarGain * restored.echoLevel (1));
    EXPECT_LT (std::abs (previousEcho), 0.1 * guitarGain * previous.echoLevel (1));
    guitar.close();

    // Closing again keeps the presets.
    ASSERT_EQ (secondRun.quit(), std::optional<int> (0));
    const auto savedAgain = juce::JSON::parse (home.settingsFile());
    EXPECT_EQ (fixtureProgramInState (savedAgain["racks"][0]["pluginStateA"].toString()), 3);
    EXPECT_EQ (fixtureProgramInState (savedAgain["racks"][0]["pluginStateB"].toString()), 7);
}

// A companion gone wrong while the song plays: NaN and infinite frames in its channel never
// reach the outputs, and its channel file truncated under Brennic (SIGBUS on the next access to
// the mapping) costs the channel, with a log line, and nothing else.
TEST_F (StageRehearsal, AChannelWriterGoneWrongNeitherReachesTheOutputsNorStopsBrennic)
{
    BrennicRun run (home, display, jack, "brennic-channel-output.txt");
    ASSERT_TRUE (run.open()) << run.failure;
    auto status = run.waitUntilReady (2, 240000);
    ASSERT_TRUE (status["audioReady"].equals (true)) << describe (status);

    JackTestClient guitar;
    std::string error;
    ASSERT_TRUE (plugIn (guitar, jack, "stage-guitar", error)) << error;

    std::atomic<bool> poisoned { false };
    AudioChannelWriter channel;
    channel.setFrames ([&poisoned] (std::uint64_t k)
    {
        if (poisoned.load())
            return k % 2 == 0 ? std::pair<float, float> { std::nanf (""), INFINITY } : std::pair<float, float> { -INFINITY, std::nanf ("") };

        return std::pair<float, float> { StageSignal::backingLeft (k), StageSignal::backingRight (k) };
    });

    const auto channelFile = home.folder.getChildFile ("velunor-channel.vnab");
    {
        juce::String channelError;
        ASSERT_TRUE (channel.create (channelFile, {}, AudioChannelWriter::flagActive | AudioChannelWriter::flagPlaying, channelError))
            << channelError;
    }
    channel.startFeeding ((std::uint64_t) StageSignal::frames (500));

    auto reply = run.bridge.call ("startAudioBridge", { { "path", channelFile.getFullPathName() } });
    ASSERT_TRUE (reply["ok"].equals (true)) << describe (reply) << run.bridge.lastError();
    ASSERT_TRUE (waitForFrames (guitar, guitar.framesDone() + oneSecond / 2));

    // One second of nothing but non-finite frames: the outputs stay finite.
    poisoned.store (true);
    const auto poisonedFrom = guitar.framesDone();
    ASSERT_TRUE (waitForFrames (guitar, poisonedFrom + oneSecond));

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto heard = guitar.recording (ch);
        std::int64_t nonFinite = 0;

        for (auto i = (size_t) poisonedFrom; i < heard.size(); ++i)
            nonFinite += std::isfinite (heard[i]) ? 0 : 1;

        EXPECT_EQ (nonFinite, 0) << "output " << ch;
    }

    // The writer truncates its file. Its own mapping is unusable from here on, so it is left
    // alone.
    channel.stopFeeding();
    ASSERT_EQ (::truncate (channelFile.getFullPathName().toRawUTF8(), 0), 0);

    ASSERT_TRUE (waitUntil ([&]
    {
        reply = run.bridge.call ("status");
        return reply["ok"].equals (true) && reply["audioBridgeActive"].equals (false);
    }, 5000, 50)) << describe (reply) << run.bridge.lastError();

    // Brennic plays on and answers.
    ASSERT_TRUE (waitForFrames (guitar, guitar.framesDone() + oneSecond / 2));
    EXPECT_TRUE (run.bridge.call ("status")["ok"].equals (true));
    guitar.close();
    ASSERT_EQ (run.quit(), std::optional<int> (0));
    EXPECT_TRUE (home.dataFolder().getChildFile ("brennic.log").loadFileAsString().contains ("Audio channel lost: "));
}

//==============================================================================
namespace
{
    /** ZamDelay as a performer sets it for a song: synced to the host's tempo at the note value
        divisorText names (one of the "Divisor" parameter's texts), one echo (no feedback), dry
        and echo at equal level, no low-pass; as the state text the settings file keeps. The
        chosen parameters are printed, so a run shows what it played. */
    juce::String zamDelaySyncedState (const juce::String& divisorText)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, zamDelay());

        if (found.isEmpty())
            return {};

        juce::String error;
        auto plugin = format.createInstanceFromDescription (*found[0], 48000.0, 256, error);

        if (plugin == nullptr)
            return {};

        plugin->prepareToPlay (48000.0, 256);

        const auto setByText = [] (juce::AudioProcessorParameter& parameter, const juce::String& wanted)
        {
            for (int step = 0; step <= 1000; ++step)
            {
                const auto value = (float) step / 1000.0f;

                if (parameter.getText (value, 64).trim() == wanted)
                {
                    parameter.setValueNotifyingHost (value);
                    return true;
                }
            }

            return false;
        };

        bool synced = false, divided = false;

        for (auto* parameter : plugin->getParameters())
        {
            const auto name = parameter->getName (64);

            if (name == "Sync BPM")      { parameter->setValueNotifyingHost (1.0f); synced = true; }
            else if (name == "Divisor")  divided = setByText (*parameter, divisorText);
            else if (name == "Feedback") parameter->setValueNotifyingHost (0.0f);
            else if (name == "Dry/Wet")  parameter->setValueNotifyingHost (0.5f);
            else if (name == "LPF")      parameter->setValueNotifyingHost (1.0f);
            else if (name == "Invert")   parameter->setValueNotifyingHost (0.0f);
        }

        // A changed parameter shows in the state only after a block.
        juce::AudioBuffer<float> buffer (juce::jmax (2, plugin->getTotalNumOutputChannels()), 256);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);

        for (auto* parameter : plugin->getParameters())
            std::cout << "ZamDelay " << parameter->getName (64) << " = " << parameter->getCurrentValueAsText() << "\n";

        if (! synced || ! divided)
            return {};

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        plugin->releaseResources();
        return state.toBase64Encoding();
    }

    /** Where the echo of the burst played at burst comes back, after the burst itself. */
    std::int64_t echoDistance (const std::vector<float>& heard, std::int64_t burst)
    {
        const auto shape = StageSignal::burstShape();
        const auto direct = burst + SignalAnalysis::bestOffset (heard, burst, shape, 4096);
        const auto searchFrom = direct + StageSignal::frames (100);
        const auto echo = searchFrom + SignalAnalysis::bestOffset (heard, searchFrom, shape, StageSignal::frames (450));
        return echo - direct;
    }
}

// A tempo-synced delay follows the host's tempo: ZamDelay in its sync mode at an eighth note, a
// burst every 600 ms into Brennic, and the echo's distance from each burst in the recording is
// the eighth note of the tempo saved last time (150 BPM), then of 120 and 90 BPM set over the
// bridge, to the millisecond.
TEST_F (StageRehearsal, ATempoSyncedDelayFollowsTheTempoSetOverTheBridge)
{
    // ZamDelay's divisor n is the note 1/2^(n-1): 3 a quarter (its default), 4 an eighth.
    const auto state = zamDelaySyncedState ("4");
    ASSERT_TRUE (state.isNotEmpty()) << "ZamDelay has no sync mode with an eighth-note divisor";

    const juce::String audioState ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                   "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"\r\n"
                                   "             audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>\r\n");
    const auto rack = jsonObject ({ { "targetId", "rack-1" }, { "pluginIdentifier", zamDelay() }, { "midiIdentifier", "" },
                                    { "pluginStateA", state }, { "pluginStateB", state },
                                    { "pluginParametersA", juce::var() }, { "pluginParametersB", juce::var() }, { "loaded", true } });
    const auto empty = jsonObject ({ { "targetId", "rack-2" }, { "pluginIdentifier", "" }, { "loaded", false } });
    ASSERT_TRUE (home.settingsFile().replaceWithText (juce::JSON::toString (jsonObject ({
        { "guitarGainDb", 0.0 }, { "audioState", audioState }, { "rackCount", 1 }, { "tempoBpm", 150.0 },
        { "pluginFolders", array ({}) }, { "racks", array ({ rack, empty, empty }) } }))));

    BrennicRun run (home, display, jack, "brennic-tempo-output.txt");
    ASSERT_TRUE (run.open()) << run.failure;
    const auto status = run.waitUntilReady (1, 240000);
    ASSERT_TRUE (status["audioReady"].equals (true)) << describe (status);
    ASSERT_EQ (status["targets"][0]["name"].toString(), "ZamDelay") << describe (status);

    JackTestClient guitar;
    std::string error;
    ASSERT_TRUE (plugIn (guitar, jack, "tempo-guitar", error)) << error;

    // Measured on the bursts of two seconds, a second after the tempo was set (the delay may
    // glide to its new length).
    const auto measure = [&] (double bpm, bool set)
    {
        if (set)
        {
            const auto reply = run.bridge.call ("setTempo", { { "bpm", bpm } });
            EXPECT_TRUE (reply["ok"].equals (true)) << describe (reply) << run.bridge.lastError();
            EXPECT_EQ ((double) reply["tempo"], bpm) << describe (reply);
        }

        const auto from = guitar.framesDone() + oneSecond;
        EXPECT_TRUE (waitForFrames (guitar, from + 3 * oneSecond));
        const auto heard = guitar.recording (0);
        const auto expected = 60.0 / bpm / 2.0 * 48000.0;

        for (auto burst = StageSignal::lastBurstAtOrBefore (from) + StageSignal::burstPeriod;
             burst + StageSignal::burstPeriod < from + 3 * oneSecond; burst += StageSignal::burstPeriod)
        {
            const auto distance = echoDistance (heard, burst);
            std::cout << bpm << " BPM: echo " << distance << " frames after the burst at " << burst
                      << " (an eighth note is " << expected << ")\n";
            EXPECT_NEAR ((double) distance, expected, 48.0) << "burst at " << burst << ", " << bpm << " BPM";
        }
    };

    measure (150.0, false);
    measure (120.0, true);
    measure (90.0, true);

    // The tempo was saved with the settings.
    EXPECT_TRUE (run.quit().has_value());
    EXPECT_EQ ((double) juce::JSON::parse (home.settingsFile())["tempoBpm"], 90.0);
}
