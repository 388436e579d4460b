/*
 * Starts a ramp or ends one at once, while advance does the stepping.
 */
#include "engine/GainRamp.h"

void GainRamp::setTarget (float newTarget, int samples) noexcept
{
    target = newTarget;
    // Negative counts become 0, so advance then leaves the value where it is.
    remaining = samples > 0 ? samples : 0;
}

void GainRamp::jumpTo (float value) noexcept
{
    current = target = value;
    remaining = 0;
}
