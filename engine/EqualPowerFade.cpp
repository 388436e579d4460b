/*
 * Recomputes the cached gains when gainsAt is given a new position.
 */
#include "engine/EqualPowerFade.h"

#include <juce_core/juce_core.h>

void EqualPowerFade::moveTo (float position) noexcept
{
    const float angle = position * juce::MathConstants<float>::halfPi;
    cachedPosition = position;
    // Position 0.5 gives both gains about 0.707.
    cachedGains.a = std::cos (angle);
    cachedGains.b = std::sin (angle);
}
