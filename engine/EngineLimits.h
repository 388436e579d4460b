#pragma once

#include <cmath>
#include <cstdlib>
#include <limits>

/** The engine's fixed dimensions, and the rules every part of Brennic derives from them. The
    controller, the bridge, the scanner's rack selectors, the settings file and the window all
    size their per-rack and per-slot state with these. */
namespace brennic
{
    /** Racks the engine can hold; the user has 1 to numRacks of them. */
    inline constexpr int numRacks = 3;
    /** Slot A (0) and slot B (1): the same plug-in twice, one sounding, one taking presets. */
    inline constexpr int slotsPerRack = 2;
    inline constexpr int numSlots = numRacks * slotsPerRack;
    /** MIDI programs 0..127, shown to the performer as 1..128. */
    inline constexpr int numPrograms = 128;

    constexpr bool isRack (int rack) noexcept                 { return rack >= 0 && rack < numRacks; }
    constexpr bool isSlot (int rack, int slot) noexcept       { return isRack (rack) && (slot == 0 || slot == 1); }
    constexpr int slotIndex (int rack, int slot) noexcept     { return rack * slotsPerRack + slot; }

    /** The slot a rack's switch target (0 = A, 1 = B, in between while it fades) makes the active
        one: the slot the rack is fading to, or sounds from. */
    constexpr int activeSlotOf (float switchTarget) noexcept  { return switchTarget >= 0.5f ? 1 : 0; }

    /** A gain at or below this (-100 dB) is silence: the slot or rack needs neither mixing nor
        its plug-ins called for it. */
    inline constexpr float inaudibleGain = 0.00001f;

    /** Equal within one float epsilon, relative to the larger magnitude: a gain already this
        close to a new target is not given it again, which would restart its glide. */
    inline bool nearlyEqual (float a, float b) noexcept
    {
        const float larger = std::abs (a) < std::abs (b) ? std::abs (b) : std::abs (a);
        return std::abs (a - b) <= std::numeric_limits<float>::epsilon() * larger;
    }

    /** The length in samples of a span of milliseconds at sampleRate, rounded to the nearest
        (halves to even), at least 1; a span that is not finite counts as the shortest. */
    inline int samplesForMilliseconds (double milliseconds, double sampleRate) noexcept
    {
        const auto samples = milliseconds * sampleRate / 1000.0;

        if (! std::isfinite (samples) || samples < 1.0)
            return 1;

        // nearbyint rounds halves to even in the default rounding mode.
        return (int) std::nearbyint (std::fmin (samples, (double) std::numeric_limits<int>::max()));
    }
}
