#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <sys/types.h>

/** One run of the scanner executable as a child process that can never outlive Brennic nor
    hold any of its resources.

    juce::ChildProcess forks (every page of the playing host write-protected until the child
    runs the scanner), hands the child every descriptor the host has open (the bridge's
    listening socket, the log, device handles) and lets it run on when the host dies: an
    orphaned scanner stuck in a hanging plug-in would then keep the bridge port for ever. Here
    the child is started with vfork, closes every descriptor above standard error before it
    runs the scanner, its standard streams go to the null device, and the kernel kills it when
    the thread that started it goes away (the parent-death signal), which covers a host that is
    killed or crashes. A host that quits normally kills and reaps it through this object.

    The parent-death signal follows the starting thread, not the process: start, wait and kill
    from the same thread (the scan worker), which outlives the child by construction.
*/
class ScannerProcess
{
public:
    ScannerProcess() = default;

    /** Kills and reaps a child that still runs. */
    ~ScannerProcess();

    /** Starts arguments[0] with the arguments; false when it could not be started. */
    bool start (const juce::StringArray& arguments);

    /** Waits up to timeoutMs for the child to end. shouldStop is polled while waiting; when it
        returns true the wait ends early. Returns true once the child has ended (and is
        reaped). */
    bool waitForExit (int timeoutMs, const std::function<bool()>& shouldStop = {});

    /** Kills the child and every process it started (SIGKILL to its process group) and reaps
        it. */
    void kill();

    /** The exit code of a child that ended normally; empty while it runs, and for a child ended
        by a signal. */
    std::optional<int> getExitCode() const noexcept   { return exitCode; }

    /** True when the child ended by a signal. */
    bool wasSignalled() const noexcept                 { return signalled; }

    bool isRunning() const noexcept                    { return pid > 0; }

private:
    bool reap (bool block);

    pid_t pid = -1;
    std::optional<int> exitCode;
    bool signalled = false;

    JUCE_DECLARE_NON_COPYABLE (ScannerProcess)
};
