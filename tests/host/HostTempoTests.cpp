// The tempo's sources in the host, last one to act wins: a tap-tempo controller on a rack's
// port, the MIDI clock of the chosen input, the "Темп" field and the tap button. MIDI comes in
// through the seam below the MIDI input callback (no MIDI hardware here), on a clock only the
// test moves.

#include "HostTestBench.h"

#include <cmath>

using namespace brennic::test;

namespace
{
    juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

    const juce::MidiDeviceInfo pedal ("Pedal", "pedal"), drums ("Drum Machine", "drums");
}

class HostTempo : public HostTestBench
{
protected:
    void SetUp() override
    {
        HostTestBench::SetUp();
        midiInputs->addArray ({ pedal, drums });
        options.clockMs = [c = clock] { return c->load(); };
        makeHost();
        ASSERT_TRUE (waitForStartup());
        host->midiSelectionChanged (0, MainWindowView::firstMidiPortId + midiInputs->indexOf (pedal));
    }

    /** Lets the timer run a few ticks (the tempo's sources are read on the tick). */
    void tick (int ticks = 2)
    {
        const auto until = host->getTickCount() + ticks;
        ASSERT_TRUE (pumpMessagesUntil ([&] { return host->getTickCount() >= until; }, 5000));
    }

    void press (const juce::MidiDeviceInfo& device, int controller, int value, double atMs)
    {
        clock->store (atMs);
        host->handleMidiFromInput (device.identifier, juce::MidiMessage::controllerEvent (1, controller, value));
    }

    /** 24 clock pulses per beat at bpm for the given seconds from startSeconds; the time after. */
    double playClock (double bpm, double startSeconds, double seconds)
    {
        auto t = startSeconds;

        for (; t < startSeconds + seconds; t += 60.0 / (bpm * 24.0))
            host->handleMidiFromInput (drums.identifier, juce::MidiMessage::midiClock().withTimeStamp (t));

        return t;
    }

    std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>> (1000.0);
};

TEST_F (HostTempo, TheTapControllerOnARackPortTapsTheTempoAndIsSaved)
{
    settings().setTapTempoCc (64);
    host->populateMidiSelectors();

    // Presses on the rack's port, 500 ms apart; releases (value 0) and presses on a port that
    // drives no rack count for nothing.
    for (int i = 0; i < 4; ++i)
    {
        press (pedal, 64, 127, 1000.0 + 500.0 * i);
        press (pedal, 64, 0, 1100.0 + 500.0 * i);
        press (drums, 64, 127, 1200.0 + 500.0 * i);
    }

    tick();
    EXPECT_NEAR (engine().getTempo(), 120.0, 0.1);
    EXPECT_EQ (statusCaption(), "MIDI:");
    EXPECT_EQ (statusText(), text (u8"тап-темп 120.0 BPM"));
    EXPECT_EQ (widget<juce::Label> ("statusTempoLabel").getText(), text (u8"Темп 120.0 BPM"));
    EXPECT_EQ (widget<juce::Label> ("tempoField").getText(), "120.0");

    // Another controller number is a plug-in's, not the tempo's.
    for (int i = 0; i < 4; ++i)
        press (pedal, 65, 127, 5000.0 + 300.0 * i);

    tick();
    EXPECT_NEAR (engine().getTempo(), 120.0, 0.1);

    // The tempo reaches the file once the burst of changes settles; the controller is kept too.
    clock->store (clock->load() + 2000.0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return settingsFile().existsAsFile() && std::abs ((double) readSettings()["tempoBpm"] - 120.0) < 0.1; }, 5000));
    EXPECT_EQ ((int) readSettings()["tapTempoCc"], 64);
}

TEST_F (HostTempo, TheLastSourceToActWinsAndTheClockActsOnlyWhenItsTempoMoves)
{
    settings().setMidiClockPort ("Drum Machine");
    host->populateMidiSelectors();
    EXPECT_TRUE (midi().getOpenedInputs().contains (drums.identifier)) << "the clock's input is opened";

    auto t = playClock (100.0, 50.0, 3.0);
    tick();
    EXPECT_NEAR (engine().getTempo(), 100.0, 0.1);
    EXPECT_EQ (statusText(), text (u8"клок 100.0 BPM"));

    // The field overrides the running clock, which goes on at the same tempo without a word.
    widget<juce::Label> ("tempoField").setText ("87", juce::sendNotificationSync);
    EXPECT_EQ (engine().getTempo(), 87.0);
    EXPECT_EQ (statusText(), text (u8"Темп: 87.0 BPM"));
    t = playClock (100.0, t, 3.0);
    tick();
    EXPECT_EQ (engine().getTempo(), 87.0);

    // What is not a tempo changes nothing; a tempo out of range is held at the limit.
    widget<juce::Label> ("tempoField").setText ("fast", juce::sendNotificationSync);
    EXPECT_EQ (engine().getTempo(), 87.0);
    EXPECT_EQ (widget<juce::Label> ("tempoField").getText(), "87.0");
    widget<juce::Label> ("tempoField").setText ("400", juce::sendNotificationSync);
    EXPECT_EQ (engine().getTempo(), 300.0);

    // The tap button, 600 ms apart: 100 BPM, and the button lights on the beats it set.
    for (int i = 0; i < 3; ++i)
    {
        clock->store (20000.0 + 600.0 * i);
        widget<juce::TextButton> ("tapButton").triggerClick();
        pumpMessagesFor (10);
    }

    EXPECT_NEAR (engine().getTempo(), 100.0, 0.1);
    EXPECT_EQ (statusText(), text (u8"Тап-темп: 100.0 BPM"));
    EXPECT_TRUE (tempo().isBeatLit (21200.0 + 600.0 + 20.0));
    EXPECT_FALSE (tempo().isBeatLit (21200.0 + 300.0));
    EXPECT_FALSE (tempo().isBeatLit (21200.0 + 2000.0 + 600.0)) << "no flash once tapping stopped";

    // The drummer changes the tempo: the clock acts again.
    playClock (110.0, t, 3.0);
    tick();
    EXPECT_NEAR (engine().getTempo(), 110.0, 0.1);
}
