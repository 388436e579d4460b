/*
 * Installs SIGTERM, SIGINT and SIGHUP handlers that only write one byte into a non-blocking pipe.
 * The read end is registered with JUCE's Linux event loop, whose callback drains the pipe and
 * calls onQuitRequested on the message thread. The destructor restores the saved handlers before
 * clearing the pipe and closing it.
 */
#include "app/TerminationSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    // The handler's only state: where to write. Written before the handlers are installed and
    // cleared after they are removed.
    std::atomic<int> signalPipe { -1 };

    struct sigaction previousTerm {}, previousInt {}, previousHup {};

    extern "C" void noteTerminationSignal (int)
    {
        // write may change errno, and the interrupted code may be about to read it, so the handler
        // puts it back.
        const auto savedErrno = errno;

        if (const int fd = signalPipe.load(); fd >= 0)
        {
            const char byte = 1;
            // The pipe is non-blocking: when it is full this byte is dropped, and the bytes
            // already waiting still trigger the quit.
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
        }

        errno = savedErrno;
    }
}

TerminationSignals::TerminationSignals (std::function<void()> callback)
    : onQuitRequested (std::move (callback))
{
   #if JUCE_LINUX || JUCE_BSD
    int fds[2];

    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readFd = fds[0];
    writeFd = fds[1];
    signalPipe.store (writeFd);

    struct sigaction action {};
    action.sa_handler = noteTerminationSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    ::sigaction (SIGTERM, &action, &previousTerm);
    ::sigaction (SIGINT, &action, &previousInt);
    ::sigaction (SIGHUP, &action, &previousHup);

    juce::LinuxEventLoop::registerFdCallback (readFd, [this] (int) { drain(); });
    active = true;
   #endif
}

TerminationSignals::~TerminationSignals()
{
   #if JUCE_LINUX || JUCE_BSD
    if (! active)
        return;

    ::sigaction (SIGTERM, &previousTerm, nullptr);
    ::sigaction (SIGINT, &previousInt, nullptr);
    ::sigaction (SIGHUP, &previousHup, nullptr);
    signalPipe.store (-1);

    juce::LinuxEventLoop::unregisterFdCallback (readFd);
    ::close (readFd);
    ::close (writeFd);
   #endif
}

void TerminationSignals::drain()
{
    char bytes[64];
    bool requested = false;

    // Every waiting byte is read away, so a burst of signals gives one onQuitRequested call per
    // drain.
    while (::read (readFd, bytes, sizeof (bytes)) > 0)
        requested = true;

    if (requested && onQuitRequested != nullptr)
        onQuitRequested();
}
