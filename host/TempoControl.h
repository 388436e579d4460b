#pragma once

#include "engine/KestrinAudioProcessor.h"
#include "host/TapTempo.h"
#include "host/TempoInbox.h"

#include <functional>

/** The host's one tempo and the ways the performer sets it: the "Темп" field, the tap button,
    a tap-tempo controller and a MIDI clock (both through the TempoInbox the MIDI router fills),
    and Velunor's "setTempo" (which stores into the engine directly). Whichever acts last wins:
    every source writes the engine's tempo, which the plug-ins hear from the next block; the
    clock acts only when the tempo it follows moves, so a tap holds until the song changes.

    While the performer taps, the beats the taps set (from the last tap, one tapped period apart)
    are lit for flashMs each, so the window can flash with them.

    Message thread only (bridge commands count). */
class TempoControl
{
public:
    static constexpr double flashMs = 100.0;

    enum class Source { field, tap, midiTap, midiClock };

    /** engine and inbox must outlive this object. clockMs is the clock taps are timed on
        (juce::Time::getMillisecondCounterHiRes when empty): the same as the MIDI router's, so
        button and controller taps fall on one time line. */
    TempoControl (KestrinAudioProcessor& engine, TempoInbox& inbox, std::function<double()> clockMs);

    /** The tempo was set by source (already in the engine). */
    std::function<void (double bpm, Source source)> onTempoChanged;

    /** The field: bpm limited to the host's range. */
    void setTempo (double bpm);
    /** The tap button, now. */
    void tap();
    /** The timer: taps and clock tempo the MIDI thread left. */
    void tick();

    double getTempo() const noexcept   { return engine.getTempo(); }
    /** True while a tapped beat is lit at nowMs. */
    bool isBeatLit (double nowMs) const noexcept;
    double nowMs() const;

private:
    void tapAt (double timeMs, Source source);
    void apply (double bpm, Source source);

    KestrinAudioProcessor& engine;
    TempoInbox& inbox;
    const std::function<double()> clock;
    TapTempo taps;
};
