// The performer's stage tools in the host: the panic and the tuner from the window and from a
// foot controller, and the rig's health from a real JACK device whose server drops out.

#include "HostTestBench.h"
#include "ProbePlugin.h"
#include "host/RigHealth.h"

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
            host->engine.setPlugin (0, slot, std::make_unique<ProbePlugin> (ProbePlugin::Options(), seen[(size_t) slot]),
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
    auto& controls = host->settings.getStageControls();
    controls.panicController.store (30);
    controls.tunerController.store (31);

    const auto send = [this] (int controller, int value)
    {
        host->handleMidiFromInput (foot.identifier, juce::MidiMessage::controllerEvent (1, controller, value));
    };

    send (31, 127);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host->tuner.isOn(); }, 5000));
    EXPECT_TRUE (host->engine.areRacksMuted());
    EXPECT_TRUE (host->view.tunerView.isVisible());

    send (31, 0);
    pumpMessagesFor (100);
    EXPECT_TRUE (host->tuner.isOn());

    send (31, 127);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! host->tuner.isOn(); }, 5000));
    EXPECT_FALSE (host->engine.areRacksMuted());
    EXPECT_FALSE (host->view.tunerView.isVisible());

    send (30, 127);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return statusText().startsWith (juce::String::fromUTF8 (u8"Тишина")); }, 5000));
    EXPECT_FALSE (host->panicSequence.isRunning());

    send (20, 64);
    const auto blocks = seen[0]->processCalls.load();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return seen[0]->processCalls.load() >= blocks + 4; }, 5000));
    host->audio.getDeviceManager().closeAudioDevice();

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
    EXPECT_FALSE (host->panicSequence.isRunning());
    host->panels.closeAll();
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
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host->rigHealth.getText().isNotEmpty(); }, 5000));
    EXPECT_GT (host->rigHealth.getLatencyMs(), 0.0);

    StallingClient stalling;
    ASSERT_TRUE (stalling.open());
    auto* device = host->audio.getDeviceManager().getCurrentAudioDevice();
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
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host->rigHealth.getDropouts() == device->getXRunCount(); }, 5000));
    EXPECT_TRUE (host->rigHealth.getText().contains (juce::String::fromUTF8 (u8"сбои ") + juce::String (device->getXRunCount())));
    EXPECT_EQ (host->rigHealth.getColour(), MainComponent::redColour());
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
    EXPECT_NE (health.getColour(), MainComponent::redColour());

    in.nowMs += 100.0;
    in.dropouts = 3;
    in.load = { 0.25f, 0.3f };
    const auto line = health.update (in);
    EXPECT_TRUE (line.startsWith ("Dropout: 3 since the device started; DSP load 25% (peak 41%), latency 21.3 ms")) << line;
    EXPECT_EQ (health.getColour(), MainComponent::redColour());

    // The flash ends; the peak holds for its time, then follows the readings.
    in.nowMs += RigHealth::flashMs;
    EXPECT_EQ (health.update (in), juce::String());
    EXPECT_NE (health.getColour(), MainComponent::redColour());
    EXPECT_FLOAT_EQ (health.getShownPeak(), 0.41f);

    in.nowMs += RigHealth::peakHoldMs;
    health.update (in);
    EXPECT_FLOAT_EQ (health.getShownPeak(), 0.3f);

    in.load = { 0.5f, 0.85f };
    health.update (in);
    EXPECT_EQ (health.getColour(), MainComponent::amberColour());

    in.deviceOpen = false;
    health.update (in);
    EXPECT_EQ (health.getText(), juce::String());
}
