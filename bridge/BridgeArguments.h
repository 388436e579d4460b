#pragma once

#include <juce_core/juce_core.h>
#include <utility>
#include <vector>

/** How the bridge commands read their arguments: leniently, the way a JUCE variant converts
    (a number given as text or as a boolean counts; a missing member reads as 0, false or the
    empty text), but without the undefined conversions a plain cast would make of numbers too
    large for the target type. */
namespace BridgeArguments
{
    /** A whole number: integers and booleans as they are; numbers with a fraction truncated;
        text read as its leading decimal number (blanks and a sign allowed, 0 without digits);
        everything else 0. Values beyond the 64-bit range saturate. */
    juce::int64 readInt64 (const juce::var& value) noexcept;

    /** readInt64, saturated to the int range. */
    int readInt (const juce::var& value) noexcept;

    /** The member as text (missing: empty). */
    juce::String readString (const juce::var& request, const juce::Identifier& name);

    /** The member as a flag: true, a non-zero number, or text such as "true" or "1". */
    bool readBool (const juce::var& request, const juce::Identifier& name);

    /** The (controller, value) pairs of a "ccs" array, in order: every object entry gives its
        "cc" and "value" read as whole numbers; entries that are not objects are skipped, and so
        is anything that is not an array. No range check: the engine limits the values. */
    std::vector<std::pair<int, int>> readControllers (const juce::var& ccs);
}
