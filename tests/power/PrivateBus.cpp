/*
 * Gives a test its own D-Bus: either a dbus-daemon started from a generated configuration, or,
 * with Daemon::absent, only a socket path nobody listens on. While the object lives, both the
 * system and the session bus variables point at that address. The constructor saves the earlier
 * values of both variables before touching them. The destructor puts them back, or unsets them if
 * they were unset before, stops the daemon and deletes the folder.
 */
#include "PrivateBus.h"

#include <cstdlib>
#include <csignal>

namespace
{
    // nullopt marks an unset variable, which is kept distinct from an empty value so that
    // restoring can unset it rather than set it to "".
    std::optional<std::string> readVariable (const char* name)
    {
        if (const char* value = std::getenv (name))
            return std::string (value);

        return std::nullopt;
    }

    void restoreVariable (const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }
}

PrivateBus::PrivateBus (Daemon mode)
    : previousSystem (readVariable ("DBUS_SYSTEM_BUS_ADDRESS")),
      previousSession (readVariable ("DBUS_SESSION_BUS_ADDRESS"))
{
    // A fresh child folder is used for each bus, so two buses in one run never share a socket or a
    // configuration.
    folder = brennic::test::testFolder().getNonexistentChildFile ("bus", {}, false);
    folder.createDirectory();
    const auto socket = folder.getChildFile ("bus").getFullPathName();

    if (mode == Daemon::absent)
    {
        address = "unix:path=" + socket.toStdString();
    }
    else
    {
        // Its own minimal configuration: nothing is activated, anyone of this user may own any name.
        const auto config = folder.getChildFile ("bus.conf");
        config.replaceWithText (
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=" + socket + "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");

        const auto output = folder.getChildFile ("daemon.out");

        // --nofork keeps the daemon as the started child itself, so it can be signalled and waited
        // on. --print-address writes its listening address to daemon.out.
        if (daemon.start ({ "dbus-daemon", "--config-file=" + config.getFullPathName().toStdString(),
                            "--print-address", "--nofork" }, {}, output))
        {
            // The daemon prints its address once it listens.
            brennic::test::waitUntil ([&] { return output.loadFileAsString().containsChar ('\n') || ! daemon.isRunning(); },
                                      10000);
            // Only the first printed line counts. It becomes the address only if the daemon is
            // still running and the line starts with "unix:"; otherwise address stays empty.
            const auto printed = output.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trim();

            if (daemon.isRunning() && printed.startsWith ("unix:"))
                address = printed.toStdString();
        }
    }

    // With no address, the variables are left as they were and the destructor writes back the same
    // values.
    if (! address.empty())
    {
        ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
}

PrivateBus::~PrivateBus()
{
    restoreVariable ("DBUS_SYSTEM_BUS_ADDRESS", previousSystem);
    restoreVariable ("DBUS_SESSION_BUS_ADDRESS", previousSession);

    if (daemon.isRunning())
    {
        // The daemon gets SIGTERM, then up to 5000 ms to exit, before its folder is deleted.
        daemon.sendSignal (SIGTERM);
        daemon.waitForExit (5000);
    }

    folder.deleteRecursively();
}
