#pragma once

#include "rackhost/IsolatedChildProcess.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

/** One run of the scanner executable as a child process that can never outlive Brennic nor
    hold any of its resources (IsolatedChildProcess says how), with what a scan asks of it.

    The parent-death signal follows the starting thread, not the process: start, wait and kill
    from the same thread (the scan worker), which outlives the child by construction.
*/
class ScannerProcess
{
public:
    ScannerProcess() = default;

    /** Starts arguments[0] with the arguments; false when it could not be started. */
    bool start (const juce::StringArray& arguments);

    /** Waits up to timeoutMs for the child to end. shouldStop is polled while waiting; when it
        returns true the wait ends early. Returns true once the child has ended (and is
        reaped). */
    bool waitForExit (int timeoutMs, const std::function<bool()>& shouldStop = {})   { return child.waitForExit (timeoutMs, shouldStop); }

    /** Kills the child and every process it started (SIGKILL to its process group) and reaps
        it. */
    void kill()                                        { child.kill(); }

    /** The exit code of a child that ended normally; empty while it runs, for a child ended
        by a signal, and for one reaped elsewhere. */
    std::optional<int> getExitCode() const noexcept;

    /** True when the child ended by a signal. */
    bool wasSignalled() const noexcept;

    bool isRunning() const noexcept                    { return child.getProcessId() > 0; }

private:
    IsolatedChildProcess child;

    JUCE_DECLARE_NON_COPYABLE (ScannerProcess)
};
