#include "power/DBusStagePowerBackend.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>

namespace
{
    struct ConnectionCloser
    {
        void operator() (DBusConnection* connection) const
        {
            // Private connections must be closed before their last reference goes.
            dbus_connection_close (connection);
            dbus_connection_unref (connection);
        }
    };

    struct MessageUnref
    {
        void operator() (DBusMessage* message) const { dbus_message_unref (message); }
    };

    using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;
    using Message = std::unique_ptr<DBusMessage, MessageUnref>;

    struct ScopedError
    {
        ScopedError()  { dbus_error_init (&error); }
        ~ScopedError() { dbus_error_free (&error); }
        DBusError error;
    };

    Message call (DBusConnection& connection, DBusMessage& request, int timeoutMs);

    /** Where the bus is: the usual variable, else the standard socket (the system bus's fixed
        path, the session bus's in the user's runtime folder). */
    std::string busAddress (DBusBusType type)
    {
        const char* variable = std::getenv (type == DBUS_BUS_SYSTEM ? "DBUS_SYSTEM_BUS_ADDRESS"
                                                                    : "DBUS_SESSION_BUS_ADDRESS");

        if (variable != nullptr && *variable != 0)
            return variable;

        if (type == DBUS_BUS_SYSTEM)
            return "unix:path=/var/run/dbus/system_bus_socket";

        const char* runtime = std::getenv ("XDG_RUNTIME_DIR");

        if (runtime != nullptr && *runtime != 0)
            return "unix:path=" + std::string (runtime) + "/bus";

        return {};
    }

    /** A private connection to the bus, so nothing else in the process shares its state and
        closing it ends exactly what it held. Registering on the bus (the Hello call, during
        which the connection also authenticates) waits at most timeoutMs: libdbus's own
        registration waits its default of 25 seconds for a bus that accepted the connection and
        never answers. */
    Connection openBus (DBusBusType type, int timeoutMs)
    {
        // Read on every attempt: libdbus keeps the addresses of its first lookup for the life of
        // the process, which would hide a bus that moved since.
        const auto address = busAddress (type);

        if (address.empty())
            return {};

        ScopedError error;
        Connection connection (dbus_connection_open_private (address.c_str(), &error.error));

        if (connection == nullptr)
            return {};

        // libdbus would otherwise end the whole program when the bus goes away.
        dbus_connection_set_exit_on_disconnect (connection.get(), FALSE);

        Message hello (dbus_message_new_method_call (DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));

        if (hello == nullptr)
            return {};

        auto reply = call (*connection, *hello, timeoutMs);
        const char* uniqueName = nullptr;

        if (reply == nullptr
            || ! dbus_message_get_args (reply.get(), &error.error, DBUS_TYPE_STRING, &uniqueName, DBUS_TYPE_INVALID)
            || uniqueName == nullptr
            || ! dbus_bus_set_unique_name (connection.get(), uniqueName))
            return {};

        return connection;
    }

    Message call (DBusConnection& connection, DBusMessage& request, int timeoutMs)
    {
        ScopedError error;
        return Message (dbus_connection_send_with_reply_and_block (&connection, &request, timeoutMs, &error.error));
    }

    class InhibitorLock final : public StagePowerBackend::Hold
    {
    public:
        explicit InhibitorLock (int descriptor) : fd (descriptor) {}
        ~InhibitorLock() override { ::close (fd); }   // logind ends the lock when the last copy closes

    private:
        int fd;
    };

    class ScreenSaverInhibition final : public StagePowerBackend::Hold
    {
    public:
        ScreenSaverInhibition (Connection bus, dbus_uint32_t inhibitionCookie, int timeout)
            : connection (std::move (bus)), cookie (inhibitionCookie), timeoutMs (timeout) {}

        ~ScreenSaverInhibition() override
        {
            Message request (dbus_message_new_method_call ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                           "org.freedesktop.ScreenSaver", "UnInhibit"));

            // Waiting for the answer keeps the release order: the screen saver has let go before
            // the sleep lock taken earlier is closed. A refusal changes nothing: closing the
            // connection afterwards ends the inhibition on the screen saver's side too.
            if (request != nullptr
                && dbus_message_append_args (request.get(), DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID))
                call (*connection, *request, timeoutMs);
        }

    private:
        Connection connection;
        dbus_uint32_t cookie;
        int timeoutMs;
    };
}

DBusStagePowerBackend::DBusStagePowerBackend (int timeoutMs) : callTimeoutMs (timeoutMs)
{
    // The power functions run on the message thread while other parts of the program may use
    // D-Bus on theirs.
    dbus_threads_init_default();
}

bool DBusStagePowerBackend::provides (Measure measure) const
{
    return measure != Measure::appNap;
}

std::unique_ptr<StagePowerBackend::Hold> DBusStagePowerBackend::hold (Measure measure, const char* reason)
{
    // libdbus aborts the process on invalid UTF-8, so this stays checked whoever calls.
    if (reason == nullptr || ! dbus_validate_utf8 (reason, nullptr))
        return {};

    switch (measure)
    {
        case Measure::systemSleep:  return takeInhibitorLock (reason);
        case Measure::displaySleep: return inhibitScreenSaver (reason);
        case Measure::appNap:       break;
    }

    return {};
}

std::unique_ptr<StagePowerBackend::Hold> DBusStagePowerBackend::takeInhibitorLock (const char* reason) const
{
    auto bus = openBus (DBUS_BUS_SYSTEM, callTimeoutMs);

    if (bus == nullptr)
        return {};

    Message request (dbus_message_new_method_call ("org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.freedesktop.login1.Manager", "Inhibit"));
    const char* what = "idle:sleep";
    const char* who = applicationName;
    const char* mode = "block";

    if (request == nullptr
        || ! dbus_message_append_args (request.get(),
                                       DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                       DBUS_TYPE_STRING, &reason, DBUS_TYPE_STRING, &mode,
                                       DBUS_TYPE_INVALID))
        return {};

    auto reply = call (*bus, *request, callTimeoutMs);

    if (reply == nullptr)
        return {};

    // The descriptor is our own duplicate, close-on-exec, so a child process such as the
    // scanner never keeps the lock alive.
    ScopedError error;
    int fd = -1;

    if (! dbus_message_get_args (reply.get(), &error.error, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID) || fd < 0)
        return {};

    // The lock lives in the descriptor; the connection can go.
    std::unique_ptr<Hold> lock (new (std::nothrow) InhibitorLock (fd));

    if (lock == nullptr)
        ::close (fd);

    return lock;
}

std::unique_ptr<StagePowerBackend::Hold> DBusStagePowerBackend::inhibitScreenSaver (const char* reason) const
{
    auto bus = openBus (DBUS_BUS_SESSION, callTimeoutMs);

    if (bus == nullptr)
        return {};

    Message request (dbus_message_new_method_call ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                   "org.freedesktop.ScreenSaver", "Inhibit"));
    const char* application = applicationName;

    if (request == nullptr
        || ! dbus_message_append_args (request.get(),
                                       DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason,
                                       DBUS_TYPE_INVALID))
        return {};

    auto reply = call (*bus, *request, callTimeoutMs);

    if (reply == nullptr)
        return {};

    ScopedError error;
    dbus_uint32_t cookie = 0;

    if (! dbus_message_get_args (reply.get(), &error.error, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID))
        return {};

    // Should this allocation fail, the connection closes here and the screen saver drops the
    // inhibition of a client that left.
    return std::unique_ptr<Hold> (new (std::nothrow) ScreenSaverInhibition (std::move (bus), cookie, callTimeoutMs));
}
