// The performer's stage tools in the host: the panic and the tuner from the window and from a
// foot controller, and the rig's health from a real JACK device whose server drops out.

#include "HostTestBench.h"
#include "ProbePlugin.h"
#include "e2e/JackTestClient.h"
#include "host/RigHealth.h"
#include "ui/BrennicSettingsPanel.h"
#include "ui/RealtimeCheckSection.h"
#include "ui/StageControlsSection.h"

#include <jack/jack.h>
#include <atomic>
#include <thread>

using namespace brennic::test;

namespace
{
    const juce::MidiDeviceInfo foot ("Foot", "foot");

    /** A JACK client of the test that, when asked, sleeps through its process callback, and
        counts the dropouts its server announces to it. */
    class StallingClient
    {
    public:
        ~StallingClient()
        {
            if (client != nullptr)
                jack_client_close (client);
        }

        bool open()
        {
            client = jack_client_open ("brennic-test-stall", JackNoStartServer, nullptr);

            if (client == nullptr)
                return false;

            jack_set_process_callback (client, [] (jack_nframes_t, void* self) -> int
            {
                auto& me = *static_cast<StallingClient*> (self);

                if (me.stallsWanted.load() > 0)
                {
                    me.stallsWanted.fetch_sub (1);
                    // Three periods of 256 frames at 48 kHz: the cycle cannot finish in time.
                    std::this_thread::sleep_for (std::chrono::milliseconds (16));
                }

                return 0;
            }, this);

            jack_set_xrun_callback (client, [] (void* self) -> int
            {
                static_cast<StallingClient*> (self)->serverDropouts.fetch_add (1);
                return 0;
            }, this);

            return jack_activate (client) == 0;
        }

        std::atomic<int> stallsWanted { 0 }, serverDropouts { 0 };

    private:
        jack_client_t* client = nullptr;
    };
}

class HostStageTools : public HostTestBench
{
protected:
    void SetUp() override
    {
        HostTestBench::SetUp();
        midiInputs->add (foot);
    }

    void startWithProbes()
    {
        makeHost();
        ASSERT_TRUE (waitForStartup());
        ASSERT_TRUE (openJackDevice());
        host->midiSelectionChanged (0, MainWindowView::firstMidiPortId);

        for (int slot = 0; slot < 2; ++slot)
        {
            seen[(size_t) slot] = std::make_shared<ProbeObservations>();
            engine().setPlugin (0, slot, std::make_unique<ProbePlugin> (ProbePlugin::Options(), seen[(size_t) slot]),
                                    nullptr, {}, "probe", nullptr);
        }
    }

    std::array<std::shared_ptr<ProbeObservations>, 2> seen;
};

// Controllers bound to the panic and the tuner command them from a rack's port and reach no
// plug-in; a release does nothing; other controllers still go to the plug-in.
TEST_F (HostStageTools, FootControllersCommandThePanicAndTheTunerAndReachNoPlugIn)
{
    startWithProbes();
    auto& controls = settings().getStageControls();
    controls.panicController.store (30);
    controls.tunerController.store (31);

    const auto send = [this] (int controller, int value)
    {
        host->handleMidiFromInput (foot.identifier, juce::MidiMessage::controllerEvent (1, controller, value));
    };

    send (31, 127);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return tuner().isOn(); }, 5000));
    EXPECT_TRUE (engine().areRacksMuted());
    EXPECT_TRUE (widget<TunerView> ("tunerView").isVisible());

    send (31, 0);
    pumpMessagesFor (100);
    EXPECT_TRUE (tuner().isOn());

    send (31, 127);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! tuner().isOn(); }, 5000));
    EXPECT_FALSE (engine().areRacksMuted());
    EXPECT_FALSE (widget<TunerView> ("tunerView").isVisible());

    send (30, 127);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return statusText().startsWith (juce::String::fromUTF8 (u8"Тишина")); }, 5000));
    EXPECT_FALSE (panicSequence().isRunning());

    send (20, 64);
    const auto blocks = seen[0]->processCalls.load();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return seen[0]->processCalls.load() >= blocks + 4; }, 5000));
    audio().getDeviceManager().closeAudioDevice();

    std::vector<std::vector<juce::uint8>> received;

    for (const auto& event : seen[0]->midi)
        received.push_back (event.bytes);

    EXPECT_EQ (received, (std::vector<std::vector<juce::uint8>> { { 0xb0, 20, 64 } }));
}

// Escape in the main window is the panic; with a dialog open it is the dialog's.
TEST_F (HostStageTools, EscapeIsThePanicUnlessADialogIsOpen)
{
    startWithProbes();

    host->openAudioSettings();
    ASSERT_TRUE (pumpMessagesUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 5000));
    EXPECT_FALSE (host->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (panicSequence().isRunning());
    panels().closeAll();
    ASSERT_TRUE (pumpMessagesUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 5000));

    EXPECT_TRUE (host->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return statusText().startsWith (juce::String::fromUTF8 (u8"Тишина")); }, 5000));
    EXPECT_FALSE (host->keyPressed (juce::KeyPress ('a')));
}

// A client of the test that stalls its server's cycles: the dropouts the status band counts are
// the ones the server announced, and each new one turns the figure red and writes a log line.
TEST_F (HostStageTools, AStalledJackClientRaisesTheDropoutCountByTheServersOwnCount)
{
    startWithProbes();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rigHealth().getText().isNotEmpty(); }, 5000));
    EXPECT_GT (rigHealth().getLatencyMs(), 0.0);

    StallingClient stalling;
    ASSERT_TRUE (stalling.open());
    auto* device = audio().getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);

    // Whatever happened while the client joined is the baseline of both counts.
    pumpMessagesFor (300);
    const auto deviceBefore = device->getXRunCount();
    const auto serverBefore = stalling.serverDropouts.load();

    stalling.stallsWanted.store (3);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return stalling.stallsWanted.load() == 0 && stalling.serverDropouts.load() > serverBefore; }, 10000));
    pumpMessagesFor (500);   // the last announcements arrive

    const auto serverCount = stalling.serverDropouts.load() - serverBefore;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return device->getXRunCount() - deviceBefore == serverCount; }, 5000))
        << "device " << device->getXRunCount() - deviceBefore << ", server " << serverCount;
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rigHealth().getDropouts() == device->getXRunCount(); }, 5000));
    EXPECT_TRUE (rigHealth().getText().contains (juce::String::fromUTF8 (u8"сбои ") + juce::String (device->getXRunCount())));
    EXPECT_EQ (rigHealth().getColour(), BrennicPalette::red);
}

// The settings dialog ends with the stage pedals and the real-time checks of this machine; the
// audio thread's own check reads what the running device's thread said (the test's server runs
// without real-time).
TEST_F (HostStageTools, TheSettingsDialogChoosesThePedalsAndShowsTheRealtimeChecks)
{
    startWithProbes();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return engine().getAudioThreadScheduling().isMeasured(); }, 5000));

    host->openAudioSettings();
    ASSERT_TRUE (pumpMessagesUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 5000));
    auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (dialog, nullptr);
    auto* panel = BrennicSettingsPanel::findIn (*dialog);
    ASSERT_NE (panel, nullptr);

    RealtimeCheckSection* section = nullptr;

    for (auto* child : panel->getChildren())
        if (auto* found = dynamic_cast<RealtimeCheckSection*> (child))
            section = found;

    ASSERT_NE (section, nullptr);
    EXPECT_EQ (section->getRows().size(), 8u);
    EXPECT_GT (section->getY(), panel->getRescanButton().getBottom());
    EXPECT_LE (section->getBottom(), panel->getHeight());
    EXPECT_EQ (panel->getHeight(), panel->getFullHeight());

    const auto& audioThread = section->getRows()[0];
    EXPECT_TRUE (audioThread.detail.startsWith ("SCHED_")) << audioThread.detail;
    EXPECT_EQ (audioThread.passed, audioThread.fix.isEmpty());

    // Above it, the foot controllers of the panic and the tuner: a choice is kept and written.
    StageControlsSection* pedals = nullptr;

    for (auto* child : panel->getChildren())
        if (auto* found = dynamic_cast<StageControlsSection*> (child))
            pedals = found;

    ASSERT_NE (pedals, nullptr);
    EXPECT_LT (pedals->getBottom(), section->getY());
    pedals->panicBox.setSelectedId (StageControlsSection::itemIdFor (64), juce::sendNotificationSync);
    pedals->tunerBox.setSelectedId (StageControlsSection::itemIdFor (0), juce::sendNotificationSync);
    EXPECT_EQ (settings().getStageControls().panicController.load(), 64);
    EXPECT_EQ (settings().getStageControls().tunerController.load(), 0);
    EXPECT_EQ ((int) readSettings()["panicController"], 64);
    EXPECT_EQ ((int) readSettings()["tunerController"], 0);

    // For a look by eye: the bottom of the dialog.
    const auto bottom = panel->getLocalBounds().withTop (pedals->getY() - 20);
    juce::PNGImageFormat png;
    juce::FileOutputStream out (inspectionFile ("brennic-settings-stage-sections.png"));
    out.setPosition (0);
    out.truncate();
    png.writeImageToStream (panel->createComponentSnapshot (bottom), out);

    panels().closeAll();
}

//==============================================================================
// The real program with the tuner on: a guitar of the test plays a G string into it on a JACK
// server of its own and records what comes out. Once the mute has faded the output is silent,
// and the tuner shows the G.

class HostTunerSound : public HostTestBench
{
protected:
    static constexpr int sampleRate = 48000;
    static constexpr std::int64_t recordFrames = (std::int64_t) sampleRate * 30;

    JackDummyServer jack { "brennic-tuner-sound", sampleRate, 256 };
    ScopedJackServerName serverName { "brennic-tuner-sound" };
    JackTestClient guitar;

    void TearDown() override
    {
        guitar.close();

        if (host != nullptr)
            audio().getDeviceManager().closeAudioDevice();

        HostTestBench::TearDown();
    }
};

TEST_F (HostTunerSound, TheOutputFallsSilentAndTheTunerShowsTheNotePlayed)
{
    jack.setSynchronous (true);
    ASSERT_TRUE (jack.start()) << "no private JACK dummy server";
    makeHost();
    ASSERT_TRUE (waitForStartup());
    const auto xml = juce::parseXML (jackDeviceSetup());
    ASSERT_TRUE (audio().getDeviceManager().initialise (2, 2, xml.get(), false).isEmpty());
    selectPlugin (0, "BrennicFixturePass");
    ASSERT_TRUE (waitForRackLoaded (0));

    // An open G string, 196 Hz, slightly sharp: 5 cents.
    const double frequency = 196.0 * std::pow (2.0, 5.0 / 1200.0);
    std::vector<float> signal ((size_t) recordFrames);

    for (size_t k = 0; k < signal.size(); ++k)
        signal[k] = 0.3f * (float) (std::sin (juce::MathConstants<double>::twoPi * frequency * (double) k / sampleRate)
                                    + 0.5 * std::sin (juce::MathConstants<double>::twoPi * 2.0 * frequency * (double) k / sampleRate));

    std::string failure;
    ASSERT_TRUE (guitar.open (jack.getServerName(), "tuner-guitar", signal, recordFrames, failure)) << failure;
    ASSERT_TRUE (guitar.activate());
    ASSERT_TRUE (guitar.connectTo (guitar.portsOfOtherClients (false), guitar.portsOfOtherClients (true), failure)) << failure;

    const auto playUntil = [&] (std::int64_t frame) { return pumpMessagesUntil ([&] { return guitar.framesDone() >= frame; }, 30000); };
    ASSERT_TRUE (playUntil (sampleRate));
    const auto level = [&] (std::int64_t from, std::int64_t to)
    {
        const auto recorded = guitar.recording (0);
        float peak = 0.0f;

        for (auto k = from; k < to && k < (std::int64_t) recorded.size(); ++k)
            peak = std::max (peak, std::abs (recorded[(size_t) k]));

        return peak;
    };

    ASSERT_GT (level (sampleRate / 2, sampleRate), 0.2f) << "the rack should sound before the tuner";

    host->toggleTuner();
    const auto tunerOn = guitar.framesDone();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return widget<TunerView> ("tunerView").getReading().hasNote; }, 5000));
    ASSERT_TRUE (playUntil (guitar.framesDone() + sampleRate / 2));

    const auto& reading = widget<TunerView> ("tunerView").getReading();
    EXPECT_EQ (reading.noteName, "G");
    EXPECT_EQ (reading.octave, 3);
    EXPECT_NEAR (reading.cents, 5.0, 1.0);

    // The fade is a few milliseconds; allow for the round trip through the server.
    EXPECT_EQ (level (tunerOn + sampleRate / 10, guitar.framesDone()), 0.0f);

    host->toggleTuner();
    const auto tunerOff = guitar.framesDone();
    ASSERT_TRUE (playUntil (tunerOff + sampleRate / 2));
    EXPECT_GT (level (tunerOff + sampleRate / 10, guitar.framesDone()), 0.2f);
}

//==============================================================================
// The figures as the status band shows them: load and peak, dropouts, latency; a new dropout
// flashes and is logged once; the peak holds for a while; no device shows nothing.
TEST (RigHealth, ShowsTheFiguresFlashesANewDropoutAndHoldsThePeak)
{
    RigHealth health;
    RigHealth::Inputs in;
    in.deviceOpen = true;
    in.dropouts = 2;
    in.inputLatencySamples = 256;
    in.outputLatencySamples = 512;
    in.blockSize = 256;
    in.sampleRate = 48000.0;
    in.load = { 0.234f, 0.41f };
    in.nowMs = 1000.0;

    EXPECT_EQ (health.update (in), juce::String());   // the count the device started with is not new
    EXPECT_EQ (health.getText(), juce::String::fromUTF8 (u8"DSP 23% (пик 41%) · сбои 2 · 21,3 мс"));
    EXPECT_NE (health.getColour(), BrennicPalette::red);

    in.nowMs += 100.0;
    in.dropouts = 3;
    in.load = { 0.25f, 0.3f };
    const auto line = health.update (in);
    EXPECT_EQ (line, "Dropout: 1 new, 3 since the device started; DSP load 25% (peak 41%), latency 21.3 ms");
    EXPECT_EQ (health.getColour(), BrennicPalette::red);

    // More within the second flash again but wait for their line, which counts them all.
    in.nowMs += 100.0;
    in.dropouts = 5;
    EXPECT_EQ (health.update (in), juce::String());
    EXPECT_EQ (health.getColour(), BrennicPalette::red);
    in.nowMs += RigHealth::logIntervalMs;
    EXPECT_TRUE (health.update (in).startsWith ("Dropout: 2 new, 5 since")) << health.getText();

    // The flash ends; the peak holds for its time, then follows the readings.
    in.nowMs += RigHealth::flashMs;
    EXPECT_EQ (health.update (in), juce::String());
    EXPECT_NE (health.getColour(), BrennicPalette::red);
    EXPECT_FLOAT_EQ (health.getShownPeak(), 0.41f);

    in.nowMs += RigHealth::peakHoldMs;
    health.update (in);
    EXPECT_FLOAT_EQ (health.getShownPeak(), 0.3f);

    in.load = { 0.5f, 0.85f };
    health.update (in);
    EXPECT_EQ (health.getColour(), BrennicPalette::amber);

    in.deviceOpen = false;
    health.update (in);
    EXPECT_EQ (health.getText(), juce::String());
}
