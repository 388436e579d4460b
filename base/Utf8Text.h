#pragma once

#include <juce_core/juce_core.h>

namespace brennic
{
    /** A juce::String of a UTF-8 literal. The interface is in Russian and juce::String's
        const char* constructor takes ASCII only, so every literal with Cyrillic text, a dash or a
        degree sign goes through here. */
    inline juce::String text (const char* utf8)
    {
        return juce::String::fromUTF8 (utf8);
    }
}
