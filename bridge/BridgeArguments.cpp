/*
 * Converts bridge request values from JUCE variants into integers, text, flags and controller
 * pairs, parsing text itself so that oversized numbers saturate instead of overflowing.
 */
#include "bridge/BridgeArguments.h"
#include "bridge/BridgeProtocol.h"

#include <limits>

namespace BridgeArguments
{
    namespace
    {
        /** The leading decimal number of a text, saturating instead of overflowing. */
        juce::int64 parseLeadingInteger (const juce::String& text) noexcept
        {
            auto p = text.getCharPointer();

            while (juce::CharacterFunctions::isWhitespace (*p))
                ++p;

            bool negative = false;

            // Leading blanks and one sign are skipped; a sign with no digits after it gives 0.
            if (*p == '-' || *p == '+')
                negative = (*p++ == '-');

            constexpr auto limit = std::numeric_limits<juce::int64>::max();
            juce::int64 magnitude = 0;

            for (; juce::CharacterFunctions::isDigit (*p); ++p)
            {
                const auto digit = (juce::int64) (*p - '0');
                // The check comes before the multiplication: once magnitude exceeds (max - digit)
                // / 10, the next step would overflow, so the value sticks at the maximum. Thirty
                // nines give the int64 maximum, and with a minus sign its negation.
                magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
            }

            return negative ? -magnitude : magnitude;
        }
    }

    juce::int64 readInt64 (const juce::var& value) noexcept
    {
        if (value.isString())
            return parseLeadingInteger (value.toString());

        return BridgeProtocol::readInteger (value, 0);
    }

    int readInt (const juce::var& value) noexcept
    {
        // Clamping in 64 bits before the cast keeps 3000000000, for example, at 2147483647 instead
        // of wrapping.
        return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                                readInt64 (value));
    }

    juce::String readString (const juce::var& request, const juce::Identifier& name)
    {
        const auto& value = request[name];
        // Void or undefined, as a missing member reads, gives empty text; any other value, numbers
        // included, is converted by toString.
        return value.isVoid() || value.isUndefined() ? juce::String() : value.toString();
    }

    bool readBool (const juce::var& request, const juce::Identifier& name)
    {
        const auto& value = request[name];

        if (value.isDouble())
            return static_cast<double> (value) != 0.0;

        // JUCE's own conversion for booleans, integers and text ("true", "yes", non-zero numbers).
        return value.isBool() || value.isInt() || value.isInt64() || value.isString() ? static_cast<bool> (value) : false;
    }

    std::vector<std::pair<int, int>> readControllers (const juce::var& ccs)
    {
        std::vector<std::pair<int, int>> pairs;

        if (auto* list = ccs.getArray())
            for (const auto& entry : *list)
                if (entry.getDynamicObject() != nullptr)
                    pairs.emplace_back (readInt (entry["cc"]), readInt (entry["value"]));

        return pairs;
    }
}
