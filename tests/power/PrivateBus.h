#pragma once

#include "tests/support/TestSupport.h"

#include <optional>
#include <string>

/** A dbus-daemon of the test's own, with its configuration and socket in a temporary folder.
    While it lives, DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS both point at it, so
    everything this process does over D-Bus stays on it. With Daemon::absent nothing is started
    and both variables name a socket nobody listens on: a machine without buses. */
class PrivateBus
{
public:
    enum class Daemon { running, absent };

    explicit PrivateBus (Daemon daemon = Daemon::running);
    ~PrivateBus();

    PrivateBus (const PrivateBus&) = delete;
    PrivateBus& operator= (const PrivateBus&) = delete;

    /** The bus address; empty when a daemon was asked for and did not come up. */
    const std::string& getAddress() const { return address; }

private:
    juce::File folder;
    brennic::test::Process daemon;
    std::string address;
    std::optional<std::string> previousSystem, previousSession;
};
