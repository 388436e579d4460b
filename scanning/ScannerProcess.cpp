#include "scanning/ScannerProcess.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int pollIntervalMs = 2;

    // Runs in the vforked child of a multi-threaded process, on the parent's memory: only
    // async-signal-safe calls, no allocation, no locks, nothing written that the parent reads.
    // Never returns.
    [[noreturn]] void becomeScanner (const char* path, char* const* argv, pid_t parent, int highestFd)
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

        if (::getppid() != parent)
            ::_exit (127);

        // A group of its own, so that killing it takes whatever it started too.
        ::setpgid (0, 0);

        const int nullFd = ::open ("/dev/null", O_RDWR);

        if (nullFd >= 0)
        {
            ::dup2 (nullFd, STDIN_FILENO);
            ::dup2 (nullFd, STDOUT_FILENO);
            ::dup2 (nullFd, STDERR_FILENO);
        }

        // Every other descriptor of the host (sockets, log, lock, devices) stays behind.
        if (::close_range (STDERR_FILENO + 1, ~0u, 0) != 0)
            for (int fd = STDERR_FILENO + 1; fd <= highestFd; ++fd)
                ::close (fd);

        ::execv (path, argv);
        ::_exit (127);
    }

    struct ChildPlan
    {
        const char* path;
        char* const* argv;
        pid_t parent;
        int highestFd;
    };

    // A frame of its own for the vfork: the child runs on it until it execs, and nothing of the
    // caller's lives in it that the child could leave changed.
    __attribute__ ((noinline)) pid_t startChild (const ChildPlan& plan)
    {
        const pid_t child = ::vfork();

        if (child == 0)
            becomeScanner (plan.path, plan.argv, plan.parent, plan.highestFd);

        return child;
    }
}

ScannerProcess::~ScannerProcess()
{
    kill();
}

bool ScannerProcess::start (const juce::StringArray& arguments)
{
    if (pid > 0 || arguments.isEmpty())
        return false;

    exitCode.reset();
    signalled = false;

    // Everything the child needs is prepared here: it may not allocate after the vfork.
    std::vector<std::string> strings;

    for (const auto& argument : arguments)
        strings.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& s : strings)
        argv.push_back (s.data());

    argv.push_back (nullptr);

    rlimit limit {};
    const ChildPlan plan { argv[0], argv.data(), ::getpid(),
                           ::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? (int) juce::jmin ((rlim_t) 65536, limit.rlim_cur)
                               : 65536 };

    // vfork, not fork: Brennic plays while it scans, and a fork write-protects every page of
    // this large process, so the audio thread would take a page fault on each page it writes
    // afterwards (and wait behind the copying of the page tables). The child borrows the
    // memory until it runs the scanner. Every signal stays blocked on this thread meanwhile,
    // so no handler of the host can run in the child before it has reset them.
    sigset_t all, previous;
    ::sigfillset (&all);
    ::pthread_sigmask (SIG_SETMASK, &all, &previous);

    const pid_t child = startChild (plan);

    ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);

    if (child < 0)
        return false;

    // Also here, so the group exists before kill() can be called, whichever side runs first.
    ::setpgid (child, child);
    pid = child;
    return true;
}

bool ScannerProcess::reap (bool block)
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
            exitCode = WEXITSTATUS (status);
        else
            signalled = WIFSIGNALED (status);
    }

    // result < 0 (no such child): someone else reaped it; nothing is left to wait for.
    pid = -1;
    return true;
}

bool ScannerProcess::waitForExit (int timeoutMs, const std::function<bool()>& shouldStop)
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

void ScannerProcess::kill()
{
    if (pid <= 0)
        return;

    // The whole group: a scanner that is a script (or forks) leaves no child behind.
    if (::kill (-pid, SIGKILL) != 0)
        ::kill (pid, SIGKILL);

    reap (true);
}
