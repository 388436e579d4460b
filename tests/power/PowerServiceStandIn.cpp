/*
 * Serves logind's Manager.Inhibit and the ScreenSaver Inhibit and UnInhibit calls on a test's bus
 * from one background thread, and records each call and each closed inhibitor lock as text, in
 * order. The constructor connects, registers and requests the names, then starts run(). run()
 * repeatedly waits up to 10 ms on the connection, checks the read ends of the pipes it has handed
 * out for EOF, and passes each queued message to handle(). The events and locks vectors are shared
 * with the test's thread through the mutex `lock`. The destructor sets stopping, joins the thread,
 * and then closes the connection and any read ends still open.
 */
#include "PowerServiceStandIn.h"

#include <dbus/dbus.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
    bool isCall (DBusMessage& message, const char* interface, const char* member)
    {
        return dbus_message_is_method_call (&message, interface, member);
    }

    // Joins the message's string arguments with '|' and skips arguments of other types. For
    // example, a call carrying "a", a uint32 and "b" gives "a|b". A message with no arguments
    // gives an empty string.
    std::string stringsOf (DBusMessage& message)
    {
        std::string joined;
        DBusMessageIter it;

        // dbus_message_iter_init returns false when there are no arguments, so the do/while only
        // starts on a valid first argument.
        if (dbus_message_iter_init (&message, &it))
        {
            do
            {
                if (dbus_message_iter_get_arg_type (&it) == DBUS_TYPE_STRING)
                {
                    const char* value = nullptr;
                    dbus_message_iter_get_basic (&it, &value);
                    // The separator goes only between values: the first string is appended without
                    // a leading '|'.
                    joined += (joined.empty() ? "" : "|") + std::string (value);
                }
            } while (dbus_message_iter_next (&it));
        }

        return joined;
    }
}

// A private connection is used so that the destructor can close and unref it itself. ready ends up
// true only if the connection opened, registered, and won every name as primary owner. The thread
// starts whenever a connection opened, even when registration or a name request failed, so tests
// check isReady before relying on it.
PowerServiceStandIn::PowerServiceStandIn (const std::string& busAddress, Options o) : options (o)
{
    // The connection is created on this thread and then used from the worker thread, so libdbus's
    // thread support is set up first.
    dbus_threads_init_default();

    DBusError error;
    dbus_error_init (&error);
    connection = dbus_connection_open_private (busAddress.c_str(), &error);

    if (connection != nullptr && dbus_bus_register (connection, &error))
    {
        // Setting this to FALSE keeps libdbus from ending the test process if the bus goes away.
        dbus_connection_set_exit_on_disconnect (connection, FALSE);
        ready = true;

        std::vector<const char*> names { "org.freedesktop.ScreenSaver" };
        if (options.ownLogin1)
            names.push_back ("org.freedesktop.login1");

        // DO_NOT_QUEUE makes a request for an already owned name fail at once instead of waiting
        // in line. Because of the &&, no further names are requested after the first failure.
        for (auto* name : names)
            ready = ready && dbus_bus_request_name (connection, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error)
                                 == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }

    // Failures are not reported from here; they only show through ready.
    dbus_error_free (&error);

    // Without a connection no thread is started, and the destructor's joinable() check then skips
    // the join.
    if (connection != nullptr)
        thread = std::thread ([this] { run(); });
}

PowerServiceStandIn::~PowerServiceStandIn()
{
    // stopping is atomic and checked before each read_write, so the worker ends after its current
    // pass of at most about 10 ms of waiting plus message handling.
    stopping = true;

    if (thread.joinable())
        thread.join();

    // The connection is closed only after the join, so the worker never touches a closed
    // connection.
    if (connection != nullptr)
    {
        dbus_connection_close (connection);
        dbus_connection_unref (connection);
    }

    // Read ends whose writers were not seen closing are closed here. The worker has already ended,
    // so the mutex is not needed.
    for (auto& l : locks)
        ::close (l.readEnd);
}

std::vector<std::string> PowerServiceStandIn::getEvents() const
{
    std::lock_guard<std::mutex> guard (lock);
    return events;
}

int PowerServiceStandIn::openLocks() const
{
    std::lock_guard<std::mutex> guard (lock);
    return (int) locks.size();
}

void PowerServiceStandIn::record (const std::string& event)
{
    std::lock_guard<std::mutex> guard (lock);
    events.push_back (event);
}

void PowerServiceStandIn::run()
{
    // Lock descriptors are looked at as soon as anything wakes the loop, before the messages
    // that woke it: a lock closed before a call was sent is recorded before that call. A call
    // whose caller waits for the answer before closing is recorded first.
    while (! stopping && dbus_connection_read_write (connection, 10))
    {
        checkLocks();

        // Every message brought in by the read is handled before the next wait, so a burst of
        // calls is answered within one pass.
        while (auto* message = dbus_connection_pop_message (connection))
        {
            handle (*message);
            dbus_message_unref (message);
        }
    }
}

// Runs on the worker thread. Signals and replies are ignored. Each handled call gets exactly one
// reply, except a ScreenSaver Inhibit when screenSaverNeverAnswers is set.
void PowerServiceStandIn::handle (DBusMessage& message)
{
    if (dbus_message_get_type (&message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return;

    DBusMessage* reply = nullptr;

    if (isCall (message, "org.freedesktop.login1.Manager", "Inhibit"))
    {
        record ("login1 Inhibit " + stringsOf (message));

        int ends[2];

        // O_CLOEXEC keeps a process started in the meantime from inheriting an end, which could
        // hold the pipe open and hide the EOF. If pipe2 fails, reply stays null and the caller
        // gets the UnknownMethod error further down.
        if (::pipe2 (ends, O_CLOEXEC) == 0)
        {
            reply = dbus_message_new_method_return (&message);
            dbus_message_append_args (reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);   // libdbus sends a copy
            ::close (ends[1]);

            // Only the read end is kept. Once the caller closes its copy of the write end,
            // checkLocks sees EOF. Lock numbers start at 1 and rise with each grant, which gives
            // event texts such as "lock 1 closed".
            std::lock_guard<std::mutex> guard (lock);
            locks.push_back ({ ends[0], nextLock++ });
        }
    }
    else if (isCall (message, "org.freedesktop.ScreenSaver", "Inhibit"))
    {
        if (options.screenSaverNeverAnswers)
        {
            // A service that hangs: the caller waits until its own time limit.
            record ("ScreenSaver Inhibit " + stringsOf (message) + " -> no answer");
            return;
        }

        if (options.refuseScreenSaver)
        {
            record ("ScreenSaver Inhibit " + stringsOf (message) + " -> refused");
            reply = dbus_message_new_error (&message, DBUS_ERROR_ACCESS_DENIED, "Inhibition refused");
        }
        else
        {
            // Cookies start at 1 and rise only for granted Inhibit calls; refused and unanswered
            // calls consume none.
            const dbus_uint32_t cookie = nextCookie++;
            record ("ScreenSaver Inhibit " + stringsOf (message) + " -> " + std::to_string (cookie));
            reply = dbus_message_new_method_return (&message);
            dbus_message_append_args (reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
        }
    }
    else if (isCall (message, "org.freedesktop.ScreenSaver", "UnInhibit"))
    {
        dbus_uint32_t cookie = 0;
        // With a null error argument, a missing or mistyped cookie is not reported; cookie stays 0
        // and is recorded as 0.
        dbus_message_get_args (&message, nullptr, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
        record ("ScreenSaver UnInhibit " + std::to_string (cookie));
        reply = dbus_message_new_method_return (&message);
    }

    // This covers any method not handled above, and also logind Inhibit when no pipe could be
    // made.
    if (reply == nullptr)
        reply = dbus_message_new_error (&message, DBUS_ERROR_UNKNOWN_METHOD, "Not provided by the stand-in");

    dbus_connection_send (connection, reply, nullptr);
    // Flushing sends the reply now instead of at the next read_write, so a caller waiting on it is
    // not held up for another pass.
    dbus_connection_flush (connection);
    dbus_message_unref (reply);
}

// Polls each read end without waiting. When the end is readable but read returns 0 bytes, every
// copy of the write end is closed: the lock is recorded as closed and dropped. If a byte was
// written instead, that byte is consumed and the lock is kept. The whole pass holds the mutex, so
// openLocks never counts a lock halfway through removal.
void PowerServiceStandIn::checkLocks()
{
    std::lock_guard<std::mutex> guard (lock);

    for (auto l = locks.begin(); l != locks.end();)
    {
        pollfd p { l->readEnd, POLLIN, 0 };
        char byte;

        if (::poll (&p, 1, 0) == 1 && ::read (l->readEnd, &byte, 1) == 0)
        {
            events.push_back ("lock " + std::to_string (l->number) + " closed");
            ::close (l->readEnd);
            // erase returns the following element, which is why the iterator advances only in the
            // else branch.
            l = locks.erase (l);
        }
        else
        {
            ++l;
        }
    }
}
