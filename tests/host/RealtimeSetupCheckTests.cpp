// The real-time set-up checks against a faked machine: a well set-up one passes every check, and
// each way of getting one thing wrong warns in exactly that check, with a fix to show.

#include "host/RealtimeSetupCheck.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <functional>
#include <map>

namespace
{
    // Serves every lookup the checks make from plain maps, so a test states exactly what the
    // machine holds; a path, resource or directory not put in a map reads as empty or as a default
    // Limit.
    class FakeSystem final : public RealtimeSetupCheck::SystemView
    {
    public:
        std::map<juce::String, juce::String> files;
        std::map<juce::String, juce::StringArray> directories;
        std::map<int, Limit> limits;
        juce::StringArray groupNames;
        juce::String version;

        juce::String readFile (const juce::String& path) const override
        {
            const auto found = files.find (path);
            // Erasing a key is how a test removes a file, as the passing variant does with cpu0's
            // governor.
            return found != files.end() ? found->second : juce::String();
        }

        juce::StringArray listDirectory (const juce::String& path) const override
        {
            const auto found = directories.find (path);
            return found != directories.end() ? found->second : juce::StringArray();
        }

        Limit limit (int resource) const override
        {
            const auto found = limits.find (resource);
            return found != limits.end() ? found->second : Limit();
        }

        juce::StringArray groups() const override      { return groupNames; }
        juce::String kernelVersion() const override    { return version; }
    };

    /** A stat line whose command holds a space and a parenthesis, with the given policy. */
    juce::String statWithPolicy (int policy)
    {
        juce::StringArray fields;

        // Fields 3 to 52 follow the pid and command: 3 is the state letter and 41 the scheduling
        // policy, as the proc stat format numbers them; the rest are zero.
        for (int field = 3; field <= 52; ++field)
            fields.add (field == 41 ? juce::String (policy) : field == 3 ? juce::String ("S") : juce::String (0));

        // Spaces and an inner parenthesis in the command mean the parser must not find fields by
        // splitting on spaces or at the first closing parenthesis.
        return "812 (jack main (x)) " + fields.joinIntoString (" ") + "\n";
    }

    /** A machine set up the way the README says. */
    FakeSystem wellSetUp()
    {
        FakeSystem system;
        system.limits[RLIMIT_RTPRIO] = { 95, false };
        system.limits[RLIMIT_MEMLOCK] = { 0, true };
        system.groupNames = { "guitarist", "audio" };
        // Entries that are not cores sit beside cpu0 and cpu1 and have no governor file.
        system.directories["/sys/devices/system/cpu"] = { "cpu0", "cpu1", "cpufreq", "cpuidle" };
        system.files["/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor"] = "performance\n";
        system.files["/sys/devices/system/cpu/cpu1/cpufreq/scaling_governor"] = "performance\n";
        system.files["/proc/cmdline"] = "BOOT_IMAGE=/vmlinuz root=/dev/sda1 quiet threadirqs\n";
        system.version = "#1 SMP PREEMPT_DYNAMIC Debian 6.1.0";
        system.files["/proc/sys/vm/swappiness"] = "10\n";
        // Process 812 is the one named jackd. Of its threads only 815 runs SCHED_FIFO, and that is
        // enough for the server check, which fails once 815 is made SCHED_OTHER.
        system.directories["/proc"] = { "1", "812", "self", "cpuinfo" };
        system.files["/proc/1/comm"] = "systemd\n";
        system.files["/proc/812/comm"] = "jackd\n";
        system.directories["/proc/812/task"] = { "812", "815" };
        system.files["/proc/812/task/812/stat"] = statWithPolicy (SCHED_OTHER);
        system.files["/proc/812/task/815/stat"] = statWithPolicy (SCHED_FIFO);
        return system;
    }

    // Measured and running SCHED_FIFO: the audio thread state that passes check 0.
    const RealtimeSetupCheck::AudioThread realtimeAudio { true, SCHED_FIFO, 70 };
}

TEST (RealtimeSetupCheck, AWellSetUpMachinePassesEveryCheck)
{
    const auto items = RealtimeSetupCheck::run (wellSetUp(), realtimeAudio);
    // The items come in a fixed order, which the case table below indexes: 0 for the audio thread
    // through 7 for the audio server.
    ASSERT_EQ (items.size(), 8u);

    for (const auto& item : items)
    {
        EXPECT_TRUE (item.passed) << item.title << ": " << item.detail;
        EXPECT_TRUE (item.fix.isEmpty());
    }

    // Other ways to pass: a PREEMPT_RT kernel without threadirqs, no frequency scaling at all,
    // a large enough memlock limit, PipeWire with a real-time thread.
    auto other = wellSetUp();
    // With no threadirqs on the command line, the kernel check still passes because
    // /sys/kernel/realtime reads 1.
    other.files["/proc/cmdline"] = "quiet";
    other.files["/sys/kernel/realtime"] = "1\n";
    // One core and no governor file means no scaling to check, which passes.
    other.directories["/sys/devices/system/cpu"] = { "cpu0" };
    other.files.erase ("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
    other.limits[RLIMIT_MEMLOCK] = { RealtimeSetupCheck::enoughLockedMemory, false };
    other.files["/proc/812/comm"] = "pipewire\n";

    for (const auto& item : RealtimeSetupCheck::run (other, realtimeAudio))
        EXPECT_TRUE (item.passed) << item.title << ": " << item.detail;
}

TEST (RealtimeSetupCheck, EachProblemWarnsInItsOwnCheckWithAFix)
{
    struct Case
    {
        const char* problem;
        // Index of the one item the spoil must turn into a warning.
        size_t check;
        std::function<void (FakeSystem&, RealtimeSetupCheck::AudioThread&)> spoil;
    };

    // A process named jackd-helper is not taken as the audio server, so the name is not matched by
    // prefix.
    const Case cases[] {
        { "audio thread not real-time", 0, [] (auto&, auto& audio) { audio.policy = SCHED_OTHER; } },
        { "audio thread never ran", 0, [] (auto&, auto& audio) { audio.measured = false; } },
        { "no rtprio", 1, [] (auto& s, auto&) { s.limits[RLIMIT_RTPRIO] = { 0, false }; } },
        { "small memlock", 2, [] (auto& s, auto&) { s.limits[RLIMIT_MEMLOCK] = { 8ull * 1024 * 1024, false }; } },
        { "not in audio", 3, [] (auto& s, auto&) { s.groupNames = { "guitarist", "audiophiles" }; } },
        { "powersave on one core", 4, [] (auto& s, auto&) { s.files["/sys/devices/system/cpu/cpu1/cpufreq/scaling_governor"] = "powersave\n"; } },
        { "plain kernel", 5, [] (auto& s, auto&) { s.files["/proc/cmdline"] = "quiet nothreadirqs"; } },
        { "swappiness 60", 6, [] (auto& s, auto&) { s.files["/proc/sys/vm/swappiness"] = "60\n"; } },
        { "server without real-time", 7, [] (auto& s, auto&) { s.files["/proc/812/task/815/stat"] = statWithPolicy (SCHED_OTHER); } },
        { "no server", 7, [] (auto& s, auto&) { s.files["/proc/812/comm"] = "jackd-helper\n"; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.problem);
        auto system = wellSetUp();
        auto audio = realtimeAudio;
        c.spoil (system, audio);
        const auto items = RealtimeSetupCheck::run (system, audio);

        for (size_t i = 0; i < items.size(); ++i)
        {
            // Every other item must still pass, so a spoil that reached a second check would fail
            // here.
            EXPECT_EQ (items[i].passed, i != c.check) << items[i].title;

            if (i == c.check)
            {
                EXPECT_TRUE (items[i].fix.isNotEmpty());
                // The log line for a failed item carries its fix text.
                EXPECT_TRUE (RealtimeSetupCheck::logLine (items[i]).contains (items[i].fix));
            }
        }
    }
}
