#include "engine/GainRamp.h"

void GainRamp::setTarget (float newTarget, int samples) noexcept
{
    target = newTarget;
    remaining = samples > 0 ? samples : 0;
}

void GainRamp::jumpTo (float value) noexcept
{
    current = target = value;
    remaining = 0;
}

void GainRamp::advance (int samples) noexcept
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
