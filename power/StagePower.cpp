#include "power/StagePower.h"
#include "power/StagePowerBackend.h"

#include <cstdio>
#include <new>

/** The measures one acquisition holds; empty = not held. Released in reverse order. */
struct vn_power_assertion
{
    std::unique_ptr<StagePowerBackend::Hold> systemSleepAssertion;
    std::unique_ptr<StagePowerBackend::Hold> displaySleepAssertion;
    std::unique_ptr<StagePowerBackend::Hold> activity;
};

namespace
{
    using Measure = StagePowerBackend::Measure;
    using HoldField = std::unique_ptr<StagePowerBackend::Hold> vn_power_assertion::*;

    struct Step
    {
        Measure measure;
        HoldField field;
        const char* refusal;
    };

    // Acquisition order; the release order is its reverse.
    constexpr Step steps[] = {
        { Measure::systemSleep,  &vn_power_assertion::systemSleepAssertion,  "Could not prevent idle system sleep" },
        { Measure::displaySleep, &vn_power_assertion::displaySleepAssertion, "Could not prevent idle display sleep" },
        { Measure::appNap,       &vn_power_assertion::activity,              "Could not prevent App Nap" },
    };

    void writeError (char* buffer, size_t size, const char* text)
    {
        if (buffer != nullptr && size != 0)
            std::snprintf (buffer, size, "%s", text);
    }

    /** Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): what both
        NSString and D-Bus accept. libdbus aborts the whole process on a string it finds
        invalid, and JUCE's own check lets overlong forms and surrogates through, so the reason
        is checked here before any backend sees it. */
    bool isValidUtf8 (const char* text)
    {
        auto* p = reinterpret_cast<const unsigned char*> (text);

        while (*p != 0)
        {
            const unsigned char lead = *p++;

            if (lead < 0x80)
                continue;

            int extra;
            unsigned int codePoint, minimum;

            if      ((lead & 0xe0) == 0xc0) { extra = 1; codePoint = lead & 0x1fu; minimum = 0x80; }
            else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; minimum = 0x800; }
            else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; minimum = 0x10000; }
            else return false;

            for (int i = 0; i < extra; ++i)
            {
                if ((*p & 0xc0) != 0x80)   // also stops at the terminator
                    return false;

                codePoint = (codePoint << 6) | (*p++ & 0x3fu);
            }

            if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;
        }

        return true;
    }

    std::unique_ptr<StagePowerBackend::Hold> tryHold (StagePowerBackend& backend, Measure measure, const char* reason) noexcept
    {
        // Nothing may cross the C boundary as an exception: a backend that throws has refused.
        try
        {
            return backend.hold (measure, reason);
        }
        catch (...)
        {
            return {};
        }
    }
}

extern "C" vn_power_assertion* vn_power_acquire (const char* reason, char* errorBuffer, size_t errorBufferSize)
{
    writeError (errorBuffer, errorBufferSize, "");

    if (reason == nullptr || *reason == 0)
    {
        writeError (errorBuffer, errorBufferSize, "Power assertion requires a reason");
        return nullptr;
    }

    auto* record = new (std::nothrow) vn_power_assertion();

    if (record == nullptr)
    {
        writeError (errorBuffer, errorBufferSize, "Could not allocate power assertion");
        return nullptr;
    }

    if (! isValidUtf8 (reason))
    {
        delete record;
        writeError (errorBuffer, errorBufferSize, "Invalid power assertion reason");
        return nullptr;
    }

    auto& backend = StagePowerBackend::current();

    for (const auto& step : steps)
    {
        if (! backend.provides (step.measure))
            continue;

        record->*step.field = tryHold (backend, step.measure, reason);

        if (record->*step.field == nullptr)
        {
            // A partial protection is worse than none: it would look held to the caller.
            vn_power_release (record);
            writeError (errorBuffer, errorBufferSize, step.refusal);
            return nullptr;
        }
    }

    return record;
}

extern "C" void vn_power_release (vn_power_assertion* assertion)
{
    if (assertion == nullptr)
        return;

    for (auto step = std::rbegin (steps); step != std::rend (steps); ++step)
        (assertion->*step->field).reset();

    delete assertion;
}
