#pragma once

/** A value that moves in a straight line to a target over a number of samples: the engine's
    rack input and output gains, the A/B crossfade position and the gain of a slot's tail.

    Advancing by a whole segment at once steps the value by that segment's share of what is left,
    so a ramp reaches its target exactly on the sample it was given, whatever the segment sizes
    were on the way. Real-time safe: nothing allocates, locks or waits. */
class GainRamp
{
public:
    GainRamp() noexcept = default;

    /** Moves to newTarget over samples samples from wherever the value is now. With 0 or less
        there is nothing left to move over: the value stays where it is. */
    void setTarget (float newTarget, int samples) noexcept;

    /** Moves to value at once, with nothing left of a previous ramp. */
    void jumpTo (float value) noexcept;

    /** Moves on by samples samples; a ramp with fewer samples left reaches its target. Defined
        here so the audio thread's several calls per block inline. */
    void advance (int samples) noexcept
    {
        if (remaining <= 0 || samples <= 0)
            return;

        if (samples >= remaining)
        {
            current = target;
            remaining = 0;
            return;
        }

        current += (float) samples * (target - current) / (float) remaining;
        remaining -= samples;
    }

    float getCurrent() const noexcept      { return current; }
    float getTarget() const noexcept       { return target; }
    /** Samples until the target is reached; 0 once it is (or before any ramp). */
    int getRemaining() const noexcept      { return remaining; }
    bool isRamping() const noexcept        { return remaining > 0; }

private:
    float current = 0.0f, target = 0.0f;
    int remaining = 0;
};
