#pragma once

#include "power/StagePowerBackend.h"

/** Stage power protection on Linux desktops, over D-Bus.

    No idle system sleep: a systemd-logind inhibitor lock for "idle:sleep" in "block" mode
    (org.freedesktop.login1.Manager.Inhibit on the system bus); the lock lasts as long as the
    file descriptor logind returns stays open.
    No idle display sleep: org.freedesktop.ScreenSaver.Inhibit on the session bus; the cookie is
    handed back with UnInhibit, and the connection stays open meanwhile because screen savers
    drop the inhibitions of clients that leave the bus.
    App Nap has no counterpart on Linux and is not provided.

    The buses are found by DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS when set,
    otherwise at their standard sockets (/var/run/dbus/system_bus_socket and
    $XDG_RUNTIME_DIR/bus). Every operation, connecting included, waits at most the call limit.
*/
class DBusStagePowerBackend final : public StagePowerBackend
{
public:
    /** callTimeoutMs bounds each D-Bus operation (Brennic makes them on its stage power
        worker, never on the message thread). */
    explicit DBusStagePowerBackend (int callTimeoutMs = 2000);

    bool provides (Measure measure) const override;
    std::unique_ptr<Hold> hold (Measure measure, const char* reason) override;

    /** The application name both services show as the holder of the inhibition. */
    static constexpr const char* applicationName = "Brennic";

private:
    std::unique_ptr<Hold> takeInhibitorLock (const char* reason) const;
    std::unique_ptr<Hold> inhibitScreenSaver (const char* reason) const;

    int callTimeoutMs;
};
