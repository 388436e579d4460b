#pragma once

#include <cmath>

/** The equal-power law of Brennic's fades: the gains of the two sides of a fade at a position
    from 0 (all side A) to 1 (all side B) are cos and sin of position times pi/2, so the summed
    power of two uncorrelated signals stays constant through an A/B crossfade.

    One object per rack: the gains of the last position are kept, because the position only
    moves during a crossfade and the cosine and sine would otherwise be taken twice per segment
    for nothing. Real-time safe: nothing allocates, locks or waits. */
class EqualPowerFade
{
public:
    struct Gains
    {
        float a = 1.0f, b = 0.0f;
    };

    EqualPowerFade() noexcept = default;

    /** The gains of side A and side B at position (0..1). */
    Gains gainsAt (float position) noexcept
    {
        if (position != cachedPosition)
            moveTo (position);

        return cachedGains;
    }

    /** The amplitude of a gain that moves linearly in power, as the rack input and output gains
        do: a linear power ramp applied through its square root fades one rack out and another in
        with equal power. Powers above 1 count as 1, powers of 0 or below (and NaN) as silence. */
    static float amplitudeOfPower (float power) noexcept
    {
        return power > 0.0f ? std::sqrt (power < 1.0f ? power : 1.0f) : 0.0f;
    }

private:
    void moveTo (float position) noexcept;

    float cachedPosition = 0.0f;
    Gains cachedGains;   // cos 0 and sin 0, exactly
};
