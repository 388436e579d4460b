#pragma once

/*  Stage power protection: keeps the computer, its display and Brennic awake while audio that
    matters is live.

    A plain C interface with unmangled names, so the platform half (IOKit and Foundation on
    macOS, systemd-logind and the freedesktop screen saver over D-Bus on Linux) stays behind two
    calls that never throw and report failures as text. Both functions are called from one
    thread at a time (in Brennic, its stage power worker: they may wait on the system).
*/

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The measures taken by one successful vn_power_acquire; owned by the caller until it is
    passed to vn_power_release. */
typedef struct vn_power_assertion vn_power_assertion;

/** Takes every measure this platform has, in order: no idle system sleep, no idle display
    sleep, no App Nap (macOS only). Returns the record, or null when any measure is refused;
    whatever was taken before the refusal is released again first.

    When errorBuffer is not null and errorBufferSize is not 0, the buffer is first set to the
    empty text and receives the failure's text (truncated to fit, always terminated):
    "Power assertion requires a reason", "Could not allocate power assertion",
    "Invalid power assertion reason", "Could not prevent idle system sleep",
    "Could not prevent idle display sleep" or "Could not prevent App Nap".

    reason must be a non-empty UTF-8 text; the operating system shows it to the user as the
    cause of the inhibition. */
vn_power_assertion* vn_power_acquire (const char* reason, char* errorBuffer, size_t errorBufferSize);

/** Releases every measure the record holds, in the reverse order of acquisition, and frees
    it. Null does nothing. */
void vn_power_release (vn_power_assertion* assertion);

#ifdef __cplusplus
}
#endif
