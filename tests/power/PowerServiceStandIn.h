#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct DBusConnection;
struct DBusMessage;

/** The two power services of a Linux desktop as the tests need them, on a test's private bus:
    a thread owning org.freedesktop.login1 (whose Manager.Inhibit answers with a real file
    descriptor, the write end of a pipe, so closing it is seen as EOF) and
    org.freedesktop.ScreenSaver (Inhibit answers with a cookie, UnInhibit is recorded).

    Everything it sees is recorded in order, for example
    "login1 Inhibit idle:sleep|Brennic|Velunor Brennic: live audio|block",
    "ScreenSaver Inhibit Brennic|Velunor Brennic: live audio -> 1", "ScreenSaver UnInhibit 1",
    "lock 1 closed". */
class PowerServiceStandIn
{
public:
    struct Options
    {
        bool ownLogin1 = true;            // false: the system has no logind
        bool refuseScreenSaver = false;   // true: Inhibit answers with an error
        bool screenSaverNeverAnswers = false;   // true: Inhibit is taken and never answered
    };

    PowerServiceStandIn (const std::string& busAddress, Options options);
    ~PowerServiceStandIn();

    PowerServiceStandIn (const PowerServiceStandIn&) = delete;
    PowerServiceStandIn& operator= (const PowerServiceStandIn&) = delete;

    /** True once it is on the bus with its names. */
    bool isReady() const { return ready; }

    std::vector<std::string> getEvents() const;
    /** Inhibitor locks handed out whose descriptor is still open somewhere. */
    int openLocks() const;

private:
    struct Lock { int readEnd; int number; };

    void run();
    void handle (DBusMessage& message);
    void checkLocks();
    void record (const std::string& event);

    Options options;
    DBusConnection* connection = nullptr;
    bool ready = false;
    std::atomic<bool> stopping { false };
    std::thread thread;

    mutable std::mutex lock;
    std::vector<std::string> events;
    std::vector<Lock> locks;
    int nextLock = 1;
    unsigned int nextCookie = 1;
};
