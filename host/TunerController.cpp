/*
 * Switches the tuner on and off and turns the engine's tuner tap into readings. setOn mutes the
 * racks, enables the tap and starts a timer. Each tick pulls samples into the analyser and passes
 * a Reading to show.
 */
#include "host/TunerController.h"

TunerController::TunerController (KestrinAudioProcessor& engineToUse, const StageControls& controlsToUse)
    : engine (engineToUse), controls (controlsToUse)
{
}

TunerController::~TunerController()
{
    // Stops both the timer and the tap so neither keeps running past the controller.
    stopTimer();
    engine.getTunerTap().setListening (false);
}

void TunerController::setOn (bool shouldBeOn, double sampleRate)
{
    on = shouldBeOn;
    // Racks are muted exactly while the tuner is on.
    engine.setRacksMuted (on);

    if (on)
    {
        // A rate of zero or below falls back to 48000.
        analyser.setSampleRate (sampleRate > 0.0 ? sampleRate : 48000.0);
        engine.getTunerTap().setListening (true);
        startTimer (intervalMs);
    }
    else
    {
        stopTimer();
        engine.getTunerTap().setListening (false);
    }

    juce::Logger::writeToLog (on ? "Tuner on: racks muted" : "Tuner off");
}

void TunerController::followSampleRate (double sampleRate)
{
    // Acts only while on and only for a positive, different rate; turning on again sets the rate
    // through setOn.
    if (on && sampleRate > 0.0 && sampleRate != analyser.getSampleRate())
        analyser.setSampleRate (sampleRate);
}

TunerView::Reading TunerController::listen()
{
    analyser.pull (engine.getTunerTap());
    TunerView::Reading reading;

    // Without a detected pitch, the Reading is returned as default-constructed.
    if (const auto pitch = analyser.analyse())
    {
        // The reference is read on every tick, so a change to it applies from the next reading.
        const auto note = PitchDetector::describe (pitch->frequency, controls.tunerReferenceHz.load());
        reading.hasNote = true;
        reading.noteName = note.name;
        reading.octave = note.octave;
        reading.cents = note.cents;
        reading.frequency = pitch->frequency;
    }

    return reading;
}

void TunerController::timerCallback()
{
    const auto reading = listen();

    if (show)
        show (reading);
}
