#pragma once

#include "engine/AudioThreadScheduling.h"

#include <juce_core/juce_core.h>
#include <cstdint>
#include <memory>
#include <vector>

/** What matters for real-time audio on this Linux machine, checked one item at a time, each
    with a pass or a warning and the fix in one sentence: whether the audio thread really runs
    with real-time priority, the real-time priority and locked-memory limits, membership of the
    audio group, the CPU frequency governor, a kernel with threaded interrupts or real-time
    preemption, swappiness, and whether the JACK or PipeWire server runs real-time.

    The system is read through a SystemView (files, directory listings, limits, groups, the
    kernel's version), so every check can be tried against a faked machine; SystemView::real()
    reads this one. The audio thread's scheduling is not read here: only the audio thread can
    say it (the engine publishes it), so the caller hands it in.

    Any thread but the audio thread; it reads files. */
class RealtimeSetupCheck
{
public:
    /** The machine as the checks see it. */
    class SystemView
    {
    public:
        virtual ~SystemView() = default;

        /** The text of a file (a /proc or /sys entry); empty when it cannot be read. */
        virtual juce::String readFile (const juce::String& path) const = 0;
        /** The names of a directory's entries; empty when it cannot be read. */
        virtual juce::StringArray listDirectory (const juce::String& path) const = 0;

        struct Limit
        {
            std::uint64_t soft = 0;
            bool unlimited = false;
        };

        /** This process's soft limit for a resource (RLIMIT_RTPRIO, RLIMIT_MEMLOCK). */
        virtual Limit limit (int resource) const = 0;
        /** The names of the groups this process runs with. */
        virtual juce::StringArray groups() const = 0;
        /** The kernel's version string (uname's version: "#1 SMP PREEMPT_DYNAMIC ..."). */
        virtual juce::String kernelVersion() const = 0;

        /** This machine. */
        static std::unique_ptr<SystemView> real();
    };

    /** The audio thread's scheduling as it read it itself. */
    struct AudioThread
    {
        bool measured = false;   ///< false until the audio thread ran
        int policy = 0;          ///< SCHED_OTHER, SCHED_FIFO, SCHED_RR...
        int priority = 0;
    };

    struct Item
    {
        juce::String title;      ///< what is checked, in Russian
        bool passed = false;
        juce::String detail;     ///< what was found, in Russian
        juce::String fix;        ///< one sentence, in Russian; empty when passed
    };

    /** Locked memory at or above this (or unlimited) passes: plug-ins and JACK lock their buffers. */
    static constexpr std::uint64_t enoughLockedMemory = 256ull * 1024 * 1024;
    /** Swappiness at or below this passes. */
    static constexpr int highestSwappiness = 10;

    /** Every check, in the order the settings show them. */
    static std::vector<Item> run (const SystemView& system, const AudioThread& audioThread);

    /** Every check on this machine, with what the engine's audio thread published. */
    static std::vector<Item> runOnThisMachine (const AudioThreadScheduling& scheduling);

    /** One log line for a warning. */
    static juce::String logLine (const Item& item);
};
