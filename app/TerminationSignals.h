#pragma once

#include <functional>

/** Turns SIGTERM, SIGINT and SIGHUP into an ordinary quit on the message thread.

    The desktop ends a session, and `kill` ends a process, with SIGTERM; a closed terminal or an
    ending login session sends SIGHUP. JUCE on Linux does not
    handle it, so the process would die on the spot: no settings saved, no plug-in states
    captured. While an object of this class lives, each of them only writes a byte into a pipe
    (the one thing a signal handler may safely do); the message loop watches the pipe and calls
    onQuitRequested there, which for Brennic is the same quit as the window's close button.

    Create it on the message thread, once. The previous handlers come back when it is destroyed. */
class TerminationSignals
{
public:
    explicit TerminationSignals (std::function<void()> onQuitRequested);
    ~TerminationSignals();

    /** False when the pipe or the handlers could not be set up; the signals then keep their
        previous meaning. */
    bool isActive() const noexcept { return active; }

private:
    void drain();

    std::function<void()> onQuitRequested;
    int readFd = -1, writeFd = -1;
    bool active = false;

    TerminationSignals (const TerminationSignals&) = delete;
    TerminationSignals& operator= (const TerminationSignals&) = delete;
};
