#pragma once

#include <memory>

/** The operating system's side of stage power protection, one measure at a time.

    vn_power_acquire and vn_power_release decide the order, the error texts and the rollback;
    a backend only takes and releases single measures. Each platform has its own backend
    (D-Bus on Linux, IOKit and Foundation on macOS); tests put a double in its place with use().
    Called from one thread at a time (in Brennic, the stage power worker).
*/
class StagePowerBackend
{
public:
    /** The measures, in the order they are taken. */
    enum class Measure
    {
        systemSleep,    // no idle system sleep
        displaySleep,   // no idle display sleep
        appNap          // the process is not throttled while in the background
    };

    /** A measure in force. Destroying it releases the measure, so a record holding several
        releases them simply by destroying them in reverse order. */
    class Hold
    {
    public:
        virtual ~Hold() = default;
    };

    virtual ~StagePowerBackend() = default;

    /** False for a measure this platform has no counterpart for: it is then skipped, neither
        taken nor reported as refused. */
    virtual bool provides (Measure measure) const = 0;

    /** Takes the measure with reason (a non-empty, valid UTF-8 text); null when the system
        refuses it or cannot be reached. May block for a bounded time. */
    virtual std::unique_ptr<Hold> hold (Measure measure, const char* reason) = 0;

    /** The backend the power functions use: the one given to use(), otherwise this platform's. */
    static StagePowerBackend& current();

    /** Puts backend in place of this platform's own; null goes back to it. The caller keeps the
        backend alive while it is in use. Records already held keep releasing through their own
        holds, so switching never strands a measure. */
    static void use (StagePowerBackend* backend);
};
