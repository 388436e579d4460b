/*
 * Funnels every tempo source into one apply step. Field values are clamped, button taps and MIDI
 * taps share one TapTempo, and the timer drains the TempoInbox. apply writes the engine and
 * reports the engine's resulting tempo.
 */
#include "host/TempoControl.h"

#include <cmath>

TempoControl::TempoControl (KestrinAudioProcessor& engineToUse, TempoInbox& inboxToUse, std::function<double()> clockMs)
    : engine (engineToUse), inbox (inboxToUse), clock (std::move (clockMs))
{
}

double TempoControl::nowMs() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

void TempoControl::setTempo (double bpm)
{
    apply (TempoPlayHead::clampTempo (bpm), Source::field);
}

void TempoControl::tap()
{
    tapAt (nowMs(), Source::tap);
}

void TempoControl::tick()
{
    // Taps are drained before the clock, so when both arrive in one tick the clock tempo is
    // applied last and wins.
    inbox.takeTaps ([this] (double timeMs) { tapAt (timeMs, Source::midiTap); });

    if (const auto clockTempo = inbox.takeClockTempo())
        apply (*clockTempo, Source::midiClock);
}

void TempoControl::tapAt (double timeMs, Source source)
{
    if (const auto tapped = taps.tap (timeMs))
        apply (*tapped, source);
}

void TempoControl::apply (double bpm, Source source)
{
    engine.setTempo (bpm);

    // Reports engine.getTempo rather than bpm, so listeners see the value as the engine stored it.
    if (onTempoChanged)
        onTempoChanged (engine.getTempo(), source);
}

bool TempoControl::isBeatLit (double now) const noexcept
{
    if (! taps.isCounting (now))
        return false;

    const auto period = 60000.0 / engine.getTempo();
    const auto sinceTap = now - taps.getLastTapMs();
    // For example, at 120 BPM the period is 500 ms; 1030 ms after the tap, fmod gives 30, which is
    // below 100, so the beat is lit.
    return std::fmod (sinceTap, period) < flashMs;
}
