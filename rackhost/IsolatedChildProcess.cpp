#include "rackhost/IsolatedChildProcess.h"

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

juce::File IsolatedChildProcess::helperExecutable (const juce::File& runningExecutable, const juce::String& name)
{
    return runningExecutable.getParentDirectory().getParentDirectory().getChildFile ("Helpers").getChildFile (name);
}

namespace
{
    constexpr int pollIntervalMs = 2;
    constexpr int maxHandOver = 8;

    struct ChildPlan
    {
        const char* path;
        char* const* argv;
        pid_t parent;
        int highestFd;
        IsolatedChildProcess::HandOver handOver[maxHandOver];
        int numHandOver;
        int firstToClose;
        int copyFloor;
    };

    // Runs in the vforked child of a multi-threaded process, on the parent's memory: only
    // async-signal-safe calls, no allocation, no locks, nothing written that the parent reads.
    // Never returns.
    [[noreturn]] void becomeHelper (const ChildPlan& plan)
    {
        // The host's handlers (the audio channel's fault guard, the termination signals) must
        // never run here, on the host's memory: every signal goes back to its default while they
        // are all still blocked, and only then is the mask cleared.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigemptyset (&byDefault.sa_mask);

        for (int signal = 1; signal < NSIG; ++signal)
            ::sigaction (signal, &byDefault, nullptr);

        sigset_t none;
        ::sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);

        // Dies with the thread that started it; if the parent is already gone, the request came
        // too late to take effect, so end now.
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);

        if (::getppid() != plan.parent)
            ::_exit (127);

        // A group of its own, so that killing it takes whatever it started too.
        ::setpgid (0, 0);

        // The descriptors it is handed, at the numbers its command line names. Copied above
        // every target number first, so none lands on another; dup2 clears close-on-exec on
        // the copies it makes, and only on those.
        int copies[maxHandOver];

        for (int i = 0; i < plan.numHandOver; ++i)
            if ((copies[i] = ::fcntl (plan.handOver[i].descriptor, F_DUPFD, plan.copyFloor)) < 0)
                ::_exit (127);

        for (int i = 0; i < plan.numHandOver; ++i)
            if (::dup2 (copies[i], plan.handOver[i].numberInChild) < 0)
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
        if (::close_range ((unsigned) plan.firstToClose, ~0u, 0) != 0)
            for (int fd = plan.firstToClose; fd <= plan.highestFd; ++fd)
                ::close (fd);

        ::execv (plan.path, plan.argv);
        ::_exit (127);
    }

    // A frame of its own for the vfork: the child runs on it until it execs, and nothing of the
    // caller's lives in it that the child could leave changed.
    __attribute__ ((noinline)) pid_t startChild (const ChildPlan& plan)
    {
        const pid_t child = ::vfork();

        if (child == 0)
            becomeHelper (plan);

        return child;
    }
}

juce::String IsolatedChildProcess::Ending::describe() const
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

IsolatedChildProcess::~IsolatedChildProcess()
{
    kill();
}

bool IsolatedChildProcess::start (const juce::StringArray& arguments, std::initializer_list<HandOver> handOver, juce::String& error)
{
    if (pid > 0)
    {
        error = "already running";
        return false;
    }

    if (arguments.isEmpty() || handOver.size() > (size_t) maxHandOver)
    {
        error = "nothing to start";
        return false;
    }

    ending = {};
    killing = false;

    // Everything the child needs is prepared here: it may not allocate after the vfork.
    std::vector<std::string> strings;

    for (const auto& argument : arguments)
        strings.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& s : strings)
        argv.push_back (s.data());

    argv.push_back (nullptr);

    rlimit limit {};
    ChildPlan plan {};
    plan.path = argv[0];
    plan.argv = argv.data();
    plan.parent = ::getpid();
    plan.highestFd = ::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? (int) juce::jmin ((rlim_t) 65536, limit.rlim_cur)
                         : 65536;
    plan.firstToClose = STDERR_FILENO + 1;

    for (const auto& item : handOver)
    {
        plan.handOver[plan.numHandOver++] = item;
        plan.firstToClose = juce::jmax (plan.firstToClose, item.numberInChild + 1);
    }

    plan.copyFloor = juce::jmax (10, plan.firstToClose);

    // vfork, not fork: Brennic plays while a helper starts, and a fork write-protects every
    // page of this large process, so the audio thread would take a page fault on each page it
    // writes afterwards (and wait behind the copying of the page tables). The child borrows
    // the memory until it runs the program. Every signal stays blocked on this thread
    // meanwhile, so no handler of the host can run in the child before it has reset them.
    sigset_t all, previous;
    ::sigfillset (&all);
    ::pthread_sigmask (SIG_SETMASK, &all, &previous);

    const pid_t child = startChild (plan);
    const auto startError = errno;

    ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);

    if (child < 0)
    {
        error = "vfork: " + juce::String (std::strerror (startError));
        return false;
    }

    // Also here, so the group exists before kill() can be called, whichever side runs first.
    ::setpgid (child, child);
    pid = child;
    return true;
}

bool IsolatedChildProcess::reap (bool block)
{
    if (pid <= 0)
        return true;

    // Looked at first without reaping: while the ended child is not reaped its process group
    // id cannot be taken by another process, so what it left in its group can be ended safely.
    siginfo_t info {};
    int result;

    do
        result = ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    while (result < 0 && errno == EINTR);

    if (result == 0 && info.si_pid == 0)
        return false;

    if (result < 0)
    {
        // No such child: someone else reaped it; it has ended, how is not known.
        ending = { Ending::Kind::exited, -1, 0 };
        pid = -1;
        return true;
    }

    // Whatever the helper started and left behind (JUCE, for one, abandons a settings query
    // it started when it takes longer than it waits) ends with it.
    ::kill (-pid, SIGKILL);

    int status = 0;
    pid_t reaped;

    do
        reaped = ::waitpid (pid, &status, 0);
    while (reaped < 0 && errno == EINTR);

    if (reaped == pid && WIFEXITED (status))
        ending = { Ending::Kind::exited, WEXITSTATUS (status), 0 };
    else if (reaped == pid && WIFSIGNALED (status))
        ending = { killing && WTERMSIG (status) == SIGKILL ? Ending::Kind::killed : Ending::Kind::signalled,
                   0, WTERMSIG (status) };
    else
        ending = { Ending::Kind::exited, -1, 0 };

    pid = -1;
    return true;
}

bool IsolatedChildProcess::isRunning()
{
    return ! reap (false);
}

bool IsolatedChildProcess::waitForExit (int timeoutMs, const std::function<bool()>& shouldStop)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (reap (false))
            return true;

        if (juce::Time::getMillisecondCounterHiRes() >= deadline || (shouldStop != nullptr && shouldStop()))
            return false;

        juce::Thread::sleep (pollIntervalMs);
    }
}

void IsolatedChildProcess::kill()
{
    if (pid <= 0)
        return;

    // A child that ended on its own just before is reaped with its own ending.
    if (reap (false))
        return;

    killing = true;

    // The whole group: whatever the helper started goes too.
    if (::kill (-pid, SIGKILL) != 0)
        ::kill (pid, SIGKILL);

    reap (true);
}
