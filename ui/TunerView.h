#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The tuner, shown over the rack rows while it is on: the note name and octave, the deviation
    in cents on a needle, the frequency, and the reference A4 (430 to 450 Hz).

    It draws what it is handed (showReading) and reports a new reference through
    onReferenceChanged; it keeps no state of Brennic's own. Message thread only. */
class TunerView final : public juce::Component
{
public:
    /** What the tuner hears; hasNote false while nothing clear sounds. */
    struct Reading
    {
        bool hasNote = false;
        juce::String noteName;
        int octave = 0;
        double cents = 0.0;
        double frequency = 0.0;
    };

    /** A deviation within this many cents counts as in tune (the needle turns green). */
    static constexpr double inTuneCents = 3.0;

    TunerView();

    /** The reference slider moved (Hz). */
    std::function<void (double referenceHz)> onReferenceChanged;

    void showReading (const Reading& reading);
    /** The reference A4, without reporting it back. */
    void showReference (double referenceHz);

    const Reading& getReading() const noexcept   { return reading; }

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Slider referenceSlider;
    juce::Label referenceLabel;

private:
    Reading reading;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerView)
};
