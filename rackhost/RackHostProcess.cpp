#include "rackhost/RackHostProcess.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

RackHostProcess::~RackHostProcess()
{
    child.kill();
    stopWatchingForEnd();
}

bool RackHostProcess::start (const juce::File& executable, juce::String& error)
{
    if (child.getProcessId() > 0)
    {
        error = "already running";
        return false;
    }

    if (! executable.existsAsFile())
    {
        error = "no rack host at " + executable.getFullPathName();
        return false;
    }

    // The old child's watch must not touch the region create() replaces.
    stopWatchingForEnd();

    if (! channel.create (error) || ! control.create (error))
        return false;

    const juce::StringArray arguments { executable.getFullPathName(),
                                        "--channel", juce::String (childChannelDescriptor),
                                        "--control", juce::String (childControlDescriptor) };

    const bool started = child.start (arguments,
                                      { { channel.getDescriptor(), childChannelDescriptor },
                                        { control.getRemoteDescriptor(), childControlDescriptor } },
                                      error);

    // The child has its own copy (or never will): this process keeps only its end.
    control.closeRemote();

    if (started)
        watchForEnd();

    return started;
}

void RackHostProcess::watchForEnd()
{
    // Without a pidfd (a kernel before 5.3) a dead child's block still ends at its deadline.
    const int pidDescriptor = (int) ::syscall (SYS_pidfd_open, child.getProcessId(), 0);

    if (pidDescriptor < 0)
        return;

    endWatchStop = ::eventfd (0, EFD_CLOEXEC);

    if (endWatchStop < 0)
    {
        ::close (pidDescriptor);
        return;
    }

    endWatch = std::thread ([this, pidDescriptor, stop = endWatchStop]
    {
        pollfd watched[2] { { pidDescriptor, POLLIN, 0 }, { stop, POLLIN, 0 } };

        while (::poll (watched, 2, -1) < 0 && errno == EINTR) {}

        // The pidfd is readable once the child has ended (reaped or not).
        if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && (watched[1].revents & POLLIN) == 0)
            channel.markPeerGone();

        ::close (pidDescriptor);
    });
}

void RackHostProcess::stopWatchingForEnd()
{
    if (endWatch.joinable())
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (endWatchStop, &one, sizeof (one));
        endWatch.join();
    }

    if (endWatchStop >= 0)
        ::close (endWatchStop);

    endWatchStop = -1;
}

void RackHostProcess::quit (int timeoutMs)
{
    if (child.getProcessId() <= 0)
        return;

    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("op", "quit");
    control.send (juce::var (request.get()), timeoutMs);

    if (! child.waitForExit (timeoutMs))
        child.kill();
}
