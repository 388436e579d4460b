#include "host/RigHealth.h"
#include "ui/BrennicPalette.h"

#include <gtest/gtest.h>

namespace
{
    juce::String text (const char* utf8)   { return juce::String::fromUTF8 (utf8); }

    RigHealth::Inputs openDevice (double nowMs, int dropouts, float peak)
    {
        RigHealth::Inputs inputs;
        inputs.deviceOpen = true;
        inputs.dropouts = dropouts;
        inputs.inputLatencySamples = 256;
        inputs.outputLatencySamples = 512;
        inputs.blockSize = 256;
        inputs.sampleRate = 48000.0;
        inputs.load = { 0.25f, peak };
        inputs.nowMs = nowMs;
        return inputs;
    }

    /** Where the windows of the figures start and end, as the class states them. */
    constexpr double flash = RigHealth::flashMs, hold = RigHealth::peakHoldMs, logEvery = RigHealth::logIntervalMs;
}

// The figures the status band shows: load and peak in percent, the device's dropouts when it
// counts them, and what the performer hears as latency (input + output + one block).
TEST (RigHealth, ShowsLoadDropoutsAndTheLatencyHeardAndNothingWithoutADevice)
{
    RigHealth health;
    health.update (openDevice (0.0, 3, 0.4f));
    EXPECT_EQ (health.getText(), text (u8"DSP 25% (пик 40%) · сбои 3 · 21,3 мс"));
    EXPECT_NEAR (health.getLatencyMs(), 1000.0 * 1024 / 48000.0, 1.0e-9);

    auto uncounted = openDevice (100.0, -1, 0.4f);
    health.update (uncounted);
    EXPECT_EQ (health.getText(), text (u8"DSP 25% (пик 40%) · 21,3 мс"));

    RigHealth::Inputs closed;
    closed.nowMs = 200.0;
    health.update (closed);
    EXPECT_TRUE (health.getText().isEmpty());
    EXPECT_EQ (health.getColour(), BrennicPalette::muted);
    EXPECT_EQ (health.getLatencyMs(), 0.0);
}

// One device run, tick by tick: a new dropout flashes red for flashMs (a later one extends it),
// a peak at or over highLoad keeps the figure amber for peakHoldMs, a count that went down is a
// device that started again (no new dropout), and the log gets at most one line per
// logIntervalMs, counting every dropout since the line before.
TEST (RigHealth, DropoutsFlashPeaksHoldAndTheLogIsRateLimited)
{
    const auto red = BrennicPalette::red, amber = BrennicPalette::amber, muted = BrennicPalette::muted;

    struct Tick { double nowMs; int dropouts; float peak; juce::Colour colour; const char* logged; };

    const Tick ticks[] = {
        { 0.0,                    2, 0.1f,  muted, "" },   // the device started with two
        { 100.0,                  3, 0.1f,  red,   "Dropout: 1 new, 3 since the device started" },
        { 500.0,                  5, 0.1f,  red,   "" },   // within logEvery of the last line
        { 100.0 + logEvery,       5, 0.1f,  red,   "Dropout: 2 new, 5 since the device started" },
        { 500.0 + flash - 1.0,    5, 0.1f,  red,   "" },   // the second dropout's flash
        { 500.0 + flash,          5, 0.1f,  muted, "" },
        { 2100.0,                 5, 0.85f, amber, "" },   // close to dropping out
        { 2200.0,                 5, 0.2f,  amber, "" },
        { 2100.0 + hold - 1.0,    5, 0.2f,  amber, "" },
        { 2100.0 + hold,          5, 0.2f,  muted, "" },
        { 5200.0,                 1, 0.2f,  muted, "" },   // the device started again
        { 5300.0,                 2, 0.2f,  red,   "Dropout: 1 new, 2 since the device started" },
    };

    RigHealth health;

    for (const auto& tick : ticks)
    {
        SCOPED_TRACE (tick.nowMs);
        const auto line = health.update (openDevice (tick.nowMs, tick.dropouts, tick.peak));

        EXPECT_EQ (health.getColour(), tick.colour);
        EXPECT_EQ (health.getDropouts(), tick.dropouts);
        EXPECT_TRUE (juce::String (tick.logged).isEmpty() ? line.isEmpty() : line.startsWith (tick.logged)) << line;
    }
}
