#include "rackhost/RackHostProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int pollIntervalMs = 2;

    struct ChildPlan
    {
        const char* path;
        char* const* argv;
        pid_t parent;
        int highestFd;
        int channelFd;
        int controlFd;
    };

    // Runs in the vforked child of a multi-threaded process, on the parent's memory: only
    // async-signal-safe calls, no allocation, nothing written that the parent reads. Never
    // returns.
    [[noreturn]] void becomeRackHost (const ChildPlan& plan)
    {
        // The host's handlers must never run here, on the host's memory: every signal back to
        // its default while they are all still blocked, and only then the mask cleared.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigemptyset (&byDefault.sa_mask);

        for (int signal = 1; signal < NSIG; ++signal)
            ::sigaction (signal, &byDefault, nullptr);

        sigset_t none;
        ::sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);

        ::prctl (PR_SET_PDEATHSIG, SIGKILL);

        if (::getppid() != plan.parent)
            ::_exit (127);

        ::setpgid (0, 0);

        // The two descriptors it needs, at the numbers its command line names. Copied above
        // the target numbers first, so neither lands on the other; dup2 clears close-on-exec
        // on the copies it makes, and only on those.
        const int channelCopy = ::fcntl (plan.channelFd, F_DUPFD, 10);
        const int controlCopy = ::fcntl (plan.controlFd, F_DUPFD, 10);

        if (channelCopy < 0 || controlCopy < 0
            || ::dup2 (channelCopy, RackHostProcess::childChannelDescriptor) < 0
            || ::dup2 (controlCopy, RackHostProcess::childControlDescriptor) < 0)
            ::_exit (127);

        const int nullFd = ::open ("/dev/null", O_RDWR);

        if (nullFd >= 0)
        {
            ::dup2 (nullFd, STDIN_FILENO);
            ::dup2 (nullFd, STDOUT_FILENO);
            ::dup2 (nullFd, STDERR_FILENO);
        }

        // Every other descriptor of the host (sockets, log, lock, devices, other racks'
        // regions) stays behind.
        const int firstToClose = RackHostProcess::childControlDescriptor + 1;

        if (::close_range (static_cast<unsigned> (firstToClose), ~0u, 0) != 0)
            for (int fd = firstToClose; fd <= plan.highestFd; ++fd)
                ::close (fd);

        ::execv (plan.path, plan.argv);
        ::_exit (127);
    }

    // A frame of its own for the vfork: the child runs on it until it execs.
    __attribute__ ((noinline)) pid_t startChild (const ChildPlan& plan)
    {
        const pid_t child = ::vfork();

        if (child == 0)
            becomeRackHost (plan);

        return child;
    }
}

juce::String RackHostProcess::Ending::describe() const
{
    switch (kind)
    {
        case Kind::running:   return "running";
        case Kind::exited:    return "exited with status " + juce::String (exitStatus);
        case Kind::signalled: return "ended by signal " + juce::String (signal) + " (" + juce::String (::strsignal (signal)) + ")";
        case Kind::killed:    return "killed after it stopped answering";
    }

    return {};
}

RackHostProcess::~RackHostProcess()
{
    kill();
}

bool RackHostProcess::start (const juce::File& executable, juce::String& error)
{
    if (pid > 0)
    {
        error = "already running";
        return false;
    }

    if (! executable.existsAsFile())
    {
        error = "no rack host at " + executable.getFullPathName();
        return false;
    }

    if (! channel.create (error) || ! control.create (error))
        return false;

    ending = {};
    killing = false;

    // Everything the child needs is prepared here: it may not allocate after the vfork.
    std::vector<std::string> strings { executable.getFullPathName().toStdString(),
                                       "--channel", std::to_string (childChannelDescriptor),
                                       "--control", std::to_string (childControlDescriptor) };
    std::vector<char*> argv;

    for (auto& s : strings)
        argv.push_back (s.data());

    argv.push_back (nullptr);

    rlimit limit {};
    const ChildPlan plan { argv[0], argv.data(), ::getpid(),
                           ::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? (int) juce::jmin ((rlim_t) 65536, limit.rlim_cur)
                               : 65536,
                           channel.getDescriptor(), control.getRemoteDescriptor() };

    // vfork, not fork, for the reasons ScannerProcess gives (the audio thread keeps playing
    // while a rack starts); every signal blocked on this thread meanwhile.
    sigset_t all, previous;
    ::sigfillset (&all);
    ::pthread_sigmask (SIG_SETMASK, &all, &previous);

    const pid_t child = startChild (plan);

    ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);

    // The child has its own copy (or never will): this process keeps only its end.
    control.closeRemote();

    if (child < 0)
    {
        error = "vfork: " + juce::String (std::strerror (errno));
        return false;
    }

    ::setpgid (child, child);
    pid = child;
    return true;
}

bool RackHostProcess::reap (bool block)
{
    if (pid <= 0)
        return true;

    int status = 0;
    pid_t result;

    do
        result = ::waitpid (pid, &status, block ? 0 : WNOHANG);
    while (result < 0 && errno == EINTR);

    if (result == 0)
        return false;

    if (result == pid)
    {
        if (WIFEXITED (status))
            ending = { Ending::Kind::exited, WEXITSTATUS (status), 0 };
        else if (WIFSIGNALED (status))
            ending = { killing && WTERMSIG (status) == SIGKILL ? Ending::Kind::killed : Ending::Kind::signalled,
                       0, WTERMSIG (status) };
    }
    else
    {
        // Someone else reaped it: it has ended, how is not known.
        ending = { Ending::Kind::exited, -1, 0 };
    }

    pid = -1;
    return true;
}

bool RackHostProcess::isRunning()
{
    return ! reap (false);
}

bool RackHostProcess::waitForExit (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (reap (false))
            return true;

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;

        juce::Thread::sleep (pollIntervalMs);
    }
}

void RackHostProcess::quit (int timeoutMs)
{
    if (pid <= 0)
        return;

    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("op", "quit");
    control.send (juce::var (request.get()), timeoutMs);

    if (! waitForExit (timeoutMs))
        kill();
}

void RackHostProcess::kill()
{
    if (pid <= 0)
        return;

    // A child that ended on its own just before is reaped with its own ending.
    if (reap (false))
        return;

    killing = true;

    // The whole group: whatever the plug-in started goes too.
    if (::kill (-pid, SIGKILL) != 0)
        ::kill (pid, SIGKILL);

    reap (true);
}
