#pragma once

#include "rackhost/IsolatedChildProcess.h"
#include "rackhost/RackChannel.h"
#include "rackhost/RackControlChannel.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <thread>

/** One rack process (BrennicRackHost) as Brennic starts, watches, ends and reaps it, with the
    shared region and the control line it talks to it through.

    The child is an IsolatedChildProcess, as the scanner is: vfork, every signal back to its
    default, a process group of its own, killed by the kernel when the thread that started it
    goes (the parent-death signal), standard streams on the null device, and every descriptor
    closed except the two it is given: the shared region as descriptor 3 and its end of the
    control line as descriptor 4 (named on its command line).

    The parent-death signal follows the starting thread: start, end and reap from one thread
    that outlives the child (the message thread). The audio thread uses only getChannel()'s
    real-time calls.
*/
class RackHostProcess
{
public:
    /** How the process ended, for the log and the restart rule. */
    using Ending = IsolatedChildProcess::Ending;

    /** The descriptor numbers the child finds its region and control line at. */
    static constexpr int childChannelDescriptor = 3;
    static constexpr int childControlDescriptor = 4;

    RackHostProcess() = default;

    /** Ends (kills) and reaps a child that still runs. */
    ~RackHostProcess();

    /** Makes the region and the control line and starts the executable. False with the reason
        when any of it fails. */
    bool start (const juce::File& executable, juce::String& error);

    RackChannel& getChannel() noexcept                { return channel; }
    RackControlChannel& getControl() noexcept         { return control; }

    /** Reaps the child if it has ended, without waiting; true while it runs. */
    bool isRunning()                                  { return child.isRunning(); }

    /** Waits up to timeoutMs for the child to end (polling, bounded); true once it has ended
        and is reaped. */
    bool waitForExit (int timeoutMs)                  { return child.waitForExit (timeoutMs); }

    /** Asks the child to quit over the control line and waits up to timeoutMs; kills it if it
        has not ended by then. */
    void quit (int timeoutMs);

    /** Kills the child and everything it started (SIGKILL to its process group) and reaps
        it: for a child that hangs. Its ending is then "killed". */
    void kill()                                       { child.kill(); }

    Ending getEnding() const noexcept                 { return child.getEnding(); }

    /** The child's process id (and process group id); -1 when none runs. */
    pid_t getProcessId() const noexcept               { return child.getProcessId(); }

private:
    void watchForEnd();
    void stopWatchingForEnd();

    RackChannel channel;
    RackControlChannel control;
    IsolatedChildProcess child;

    // A thread that sleeps on the child's pidfd and tells the channel the moment the child
    // ends, so the audio thread stops waiting for a dead process's answer at once. Stopped
    // before the region is replaced or released.
    std::thread endWatch;
    int endWatchStop = -1;   // an eventfd that wakes the thread to stop

    JUCE_DECLARE_NON_COPYABLE (RackHostProcess)
};
