#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <initializer_list>
#include <sys/types.h>

/** A helper program (the plug-in scanner, a rack process) run as a child that can never
    outlive Brennic nor hold any of its resources.

    juce::ChildProcess forks (every page of the playing host write-protected until the child
    runs the program), hands the child every descriptor the host has open (the bridge's
    listening socket, the log, device handles) and lets it run on when the host dies: an
    orphaned helper stuck in a hanging plug-in would then keep the bridge port for ever. Here
    the child is started with vfork, every signal goes back to its default, it gets a process
    group of its own, its standard streams go to the null device, it keeps only the descriptors
    it is handed (at the numbers its command line names) and closes every other, and the kernel
    kills it when the thread that started it goes away (the parent-death signal), which covers
    a host that is killed or crashes. A host that quits normally kills and reaps it through
    this object, and whatever the child started goes with it, however the child ended.

    The parent-death signal follows the starting thread, not the process: start, wait and kill
    from one thread that outlives the child (the scan worker, the message thread). */
class IsolatedChildProcess
{
public:
    /** A descriptor of this process the child gets, at the number it is told. */
    struct HandOver
    {
        int descriptor;
        int numberInChild;   ///< above standard error
    };

    /** A helper program of the app folder: the app folder keeps the programs Brennic starts in
        Helpers/ beside the bin/ it runs from, in the build as in an installation. */
    static juce::File helperExecutable (const juce::File& runningExecutable, const juce::String& name);

    /** How the child ended, for the log and the caller's rules. */
    struct Ending
    {
        enum class Kind { running, exited, signalled, killed };
        Kind kind = Kind::running;
        int exitStatus = 0;   ///< for exited; -1 when someone else reaped it and how it ended is not known
        int signal = 0;       ///< for signalled (the signal that ended it) and killed (SIGKILL)

        juce::String describe() const;
    };

    IsolatedChildProcess() = default;

    /** Kills and reaps a child that still runs. */
    ~IsolatedChildProcess();

    /** Starts arguments[0] with the arguments, handing it the given descriptors. False (with
        the reason) when it is already running or could not be started. */
    bool start (const juce::StringArray& arguments, std::initializer_list<HandOver> handOver, juce::String& error);

    /** Reaps the child if it has ended, without waiting; true while it runs. Whatever it
        left running in its process group is killed as it is reaped. */
    bool isRunning();

    /** Waits up to timeoutMs for the child to end (polling, bounded); shouldStop, when given,
        is polled meanwhile and ends the wait early. True once it has ended and is reaped. */
    bool waitForExit (int timeoutMs, const std::function<bool()>& shouldStop = {});

    /** Kills the child and every process it started (SIGKILL to its process group) and reaps
        it. A child that had already ended keeps its own ending; otherwise it is "killed". */
    void kill();

    Ending getEnding() const noexcept             { return ending; }

    /** The child's process id (and process group id); -1 when none runs. */
    pid_t getProcessId() const noexcept           { return pid; }

private:
    bool reap (bool block);

    pid_t pid = -1;
    bool killing = false;
    Ending ending;

    JUCE_DECLARE_NON_COPYABLE (IsolatedChildProcess)
};
