#include "engine/EqualPowerFade.h"

#include <juce_core/juce_core.h>
#include <cmath>

EqualPowerFade::Gains EqualPowerFade::gainsAt (float position) noexcept
{
    if (position != cachedPosition)
    {
        const float angle = position * juce::MathConstants<float>::halfPi;
        cachedPosition = position;
        cachedGains.a = std::cos (angle);
        cachedGains.b = std::sin (angle);
    }

    return cachedGains;
}

float EqualPowerFade::amplitudeOfPower (float power) noexcept
{
    return power > 0.0f ? std::sqrt (juce::jmin (1.0f, power)) : 0.0f;
}
