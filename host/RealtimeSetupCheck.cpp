/*
 * Builds the list of real-time audio checks. Each check function reads the machine only through
 * the SystemView it is given and turns what it finds into an Item through item(), which drops the
 * fix when the check passed. run() calls the eight checks in a fixed order, starting with the
 * audio thread check, which uses figures the caller supplies. runOnThisMachine() copies the
 * engine's published scheduling into an AudioThread and runs the checks against RealSystem, which
 * reads /proc, /sys, getrlimit, the process's groups and uname. A value that cannot be read comes
 * back empty or zero, and each check decides for itself whether that passes.
 */
#include "host/RealtimeSetupCheck.h"

#include "base/Utf8Text.h"

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

using brennic::text;

namespace
{
    using Item = RealtimeSetupCheck::Item;

    // Every item carries its title and the detail found, but the fix text is kept only for a
    // failed item, so a passed one shows an empty fix.
    Item item (const char* title, bool passed, const juce::String& detail, const char* fix)
    {
        return { text (title), passed, detail, passed ? juce::String() : text (fix) };
    }

    bool isRealtimePolicy (int policy)
    {
        // Only FIFO and round-robin count as real-time, so SCHED_OTHER and every other policy fail
        // the checks that use this.
        return policy == SCHED_FIFO || policy == SCHED_RR;
    }

    juce::String policyName (int policy)
    {
        switch (policy)
        {
            case SCHED_FIFO: return "SCHED_FIFO";
            case SCHED_RR:   return "SCHED_RR";
            case SCHED_OTHER: return "SCHED_OTHER";
            default: break;
        }

        // An unnamed policy keeps its number, so the detail still says what was found.
        return "policy " + juce::String (policy);
    }

    /** The scheduling policy in a /proc/<pid>/stat line (field 41), or -1. The command name in
        parentheses may hold spaces and parentheses, so fields are counted after the last ')'. */
    int policyInStat (const juce::String& stat)
    {
        const auto close = stat.lastIndexOfChar (')');

        if (close < 0)
            return -1;

        const auto fields = juce::StringArray::fromTokens (stat.substring (close + 1).trim(), " ", "");
        constexpr int policyIndex = 41 - 3;   // the first field after ')' is field 3
        // Example: after ')' the fields run state, ppid, pgrp and so on, and the policy is the
        // 39th of them, index 38. A line with fewer fields, or an empty read, yields -1, which is
        // not a real-time policy.
        return fields.size() > policyIndex ? fields[policyIndex].getIntValue() : -1;
    }

    Item checkAudioThread (const RealtimeSetupCheck::AudioThread& thread)
    {
        // Before the audio device ever ran, the thread has published nothing. The item then fails
        // with a hint to start the device instead of judging a policy of 0.
        if (! thread.measured)
            return item (u8"Приоритет аудиопотока", false, text (u8"аудиоустройство ещё не работало"),
                         u8"Запустите аудиоустройство (JACK) в настройках, затем откройте проверку снова.");

        // The priority is appended to the detail only for a real-time policy, so a SCHED_OTHER
        // thread shows just the policy name.
        return item (u8"Приоритет аудиопотока", isRealtimePolicy (thread.policy),
                     policyName (thread.policy) + (isRealtimePolicy (thread.policy) ? text (u8", приоритет ") + juce::String (thread.priority) : juce::String()),
                     u8"Запускайте JACK в режиме реального времени (без --no-realtime) и разрешите это пользователю через группу audio и лимит rtprio.");
    }

    Item checkRealtimeLimit (const RealtimeSetupCheck::SystemView& system)
    {
        const auto limit = system.limit (RLIMIT_RTPRIO);
        // Any soft limit above zero lets the process ask for some real-time priority, so 95 passes
        // and 0 fails. A failed getrlimit also reads as 0.
        const bool passed = limit.unlimited || limit.soft > 0;
        return item (u8"Лимит приоритета реального времени (rtprio)", passed,
                     limit.unlimited ? text (u8"без ограничения") : juce::String ((juce::int64) limit.soft),
                     u8"Разрешите группе audio «rtprio 95» в /etc/security/limits.d/audio.conf (пакет jackd2 создаёт этот файл: sudo dpkg-reconfigure jackd2) и войдите в систему заново.");
    }

    Item checkLockedMemory (const RealtimeSetupCheck::SystemView& system)
    {
        const auto limit = system.limit (RLIMIT_MEMLOCK);
        // Example: a soft limit of 64 MiB is below the 256 MiB threshold, so it fails and the
        // detail shows 65536 KiB (bytes divided by 1024).
        const bool passed = limit.unlimited || limit.soft >= RealtimeSetupCheck::enoughLockedMemory;
        return item (u8"Лимит закреплённой памяти (memlock)", passed,
                     limit.unlimited ? text (u8"без ограничения") : juce::String ((juce::int64) (limit.soft / 1024)) + text (u8" КиБ"),
                     u8"Добавьте в /etc/security/limits.d/audio.conf строку «@audio - memlock unlimited» и войдите в систему заново.");
    }

    Item checkAudioGroup (const RealtimeSetupCheck::SystemView& system)
    {
        const auto groups = system.groups();
        // The detail lists every group found, so a failing item shows which groups the user does
        // belong to.
        return item (u8"Пользователь в группе audio", groups.contains ("audio"), groups.joinIntoString (", "),
                     u8"Выполните «sudo usermod -aG audio $USER» и войдите в систему заново.");
    }

    Item checkGovernor (const RealtimeSetupCheck::SystemView& system)
    {
        juce::StringArray governors;

        for (const auto& cpu : system.listDirectory ("/sys/devices/system/cpu"))
        {
            // Only entries named cpu followed by digits are CPUs, so cpufreq, cpuidle and a bare
            // cpu are skipped; the length test catches the bare cpu.
            if (! cpu.startsWith ("cpu") || ! cpu.substring (3).containsOnly ("0123456789") || cpu.length() < 4)
                continue;

            const auto governor = system.readFile ("/sys/devices/system/cpu/" + cpu + "/cpufreq/scaling_governor").trim();

            // A CPU without a readable governor adds nothing, and identical governors are listed
            // once.
            if (governor.isNotEmpty())
                governors.addIfNotAlreadyThere (governor);
        }

        // No frequency scaling at all (a virtual machine, a fixed clock): nothing slows down.
        const bool passed = governors.isEmpty() || (governors.size() == 1 && governors[0] == "performance");
        // Passes only when every CPU with a governor uses performance, so a mix such as
        // performance and powersave fails.
        return item (u8"Регулятор частоты процессора", passed,
                     governors.isEmpty() ? text (u8"частота не регулируется") : governors.joinIntoString (", "),
                     u8"Включите регулятор performance: «sudo cpupower frequency-set -g performance» (пакет linux-cpupower).");
    }

    Item checkKernel (const RealtimeSetupCheck::SystemView& system)
    {
        // Three signs are accepted: the realtime flag file reading 1, PREEMPT_RT in uname's
        // version, or threadirqs on the boot command line.
        const bool realtime = system.readFile ("/sys/kernel/realtime").trim() == "1";
        const auto version = system.kernelVersion();
        const bool preemptRt = version.contains ("PREEMPT_RT");
        // Splitting on newlines as well as spaces keeps the last boot option from carrying the
        // file's trailing newline.
        const bool threadIrqs = juce::StringArray::fromTokens (system.readFile ("/proc/cmdline"), " \n", "").contains ("threadirqs");

        // The detail names the real-time sign found if there is one; otherwise it shows the
        // kernel's version string.
        juce::String detail = realtime || preemptRt ? "PREEMPT_RT" : threadIrqs ? "threadirqs" : version.trim();
        return item (u8"Ядро с вытеснением реального времени или потоковыми прерываниями", realtime || preemptRt || threadIrqs, detail,
                     u8"Добавьте «threadirqs» в GRUB_CMDLINE_LINUX_DEFAULT в /etc/default/grub и выполните «sudo update-grub», или поставьте ядро linux-image-rt-amd64.");
    }

    Item checkSwappiness (const RealtimeSetupCheck::SystemView& system)
    {
        const auto text_ = system.readFile ("/proc/sys/vm/swappiness").trim();
        // An unreadable or non-numeric value counts as unknown and passes, so a missing file never
        // raises a warning. Example: 60 fails and 10 passes.
        const bool known = text_.isNotEmpty() && text_.containsOnly ("0123456789");
        const bool passed = ! known || text_.getIntValue() <= RealtimeSetupCheck::highestSwappiness;
        return item (u8"Подкачка (swappiness)", passed, known ? text_ : text (u8"неизвестно"),
                     u8"Выполните «sudo sysctl vm.swappiness=10» и запишите «vm.swappiness = 10» в /etc/sysctl.d/90-audio.conf.");
    }

    Item checkAudioServer (const RealtimeSetupCheck::SystemView& system)
    {
        juce::String found;
        bool realtime = false;

        for (const auto& pid : system.listDirectory ("/proc"))
        {
            // Only numeric entries under /proc are processes, so entries such as self and sys are
            // skipped.
            if (! pid.containsOnly ("0123456789") || pid.isEmpty())
                continue;

            const auto name = system.readFile ("/proc/" + pid + "/comm").trim();

            // The comm name must match exactly, so a server running under another process name is
            // not found.
            if (name != "jackd" && name != "jackdbus" && name != "pipewire")
                continue;

            // found keeps the last matching server seen, so when none runs real-time the detail
            // names the last one scanned.
            found = name;

            // The server's own audio thread runs real-time, not its main thread.
            for (const auto& task : system.listDirectory ("/proc/" + pid + "/task"))
                realtime = realtime || isRealtimePolicy (policyInStat (system.readFile ("/proc/" + pid + "/task/" + task + "/stat")));

            // realtime is never reset between servers, so the scan stops at the first real-time
            // server and found then names that one.
            if (realtime)
                break;
        }

        // No jackd, jackdbus or pipewire process at all fails the item with a hint to start one.
        if (found.isEmpty())
            return item (u8"Звуковой сервер в реальном времени", false, text (u8"JACK и PipeWire не найдены"),
                         u8"Запустите JACK (jackd) или PipeWire.");

        return item (u8"Звуковой сервер в реальном времени", realtime,
                     found + (realtime ? text (u8": поток реального времени есть") : text (u8": без потока реального времени")),
                     u8"Запускайте jackd без --no-realtime; для PipeWire включите модуль libpipewire-module-rt (в pipewire.conf) и поставьте rtkit или лимиты группы audio.");
    }

    class RealSystem final : public RealtimeSetupCheck::SystemView
    {
    public:
        juce::String readFile (const juce::String& path) const override
        {
            // /proc and /sys files report no size, so they are read as a stream.
            juce::FileInputStream stream { juce::File (path) };
            // A file that cannot be opened reads as empty, which the checks treat as not found.
            return stream.openedOk() ? stream.readString() : juce::String();
        }

        juce::StringArray listDirectory (const juce::String& path) const override
        {
            juce::StringArray names;

            // The listing is not recursive and leaves hidden entries out; a directory that cannot
            // be read yields an empty list.
            for (const auto& entry : juce::RangedDirectoryIterator (juce::File (path), false, "*",
                                                                     juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
                names.add (entry.getFile().getFileName());

            return names;
        }

        Limit limit (int resource) const override
        {
            rlimit value {};

            // On failure the default Limit is returned (soft 0, not unlimited), which fails both
            // limit checks.
            if (getrlimit ((__rlimit_resource_t) resource, &value) != 0)
                return {};

            // RLIM_INFINITY is flagged separately so it is shown as unlimited rather than as a
            // huge number.
            return { (std::uint64_t) value.rlim_cur, value.rlim_cur == RLIM_INFINITY };
        }

        juce::StringArray groups() const override
        {
            juce::StringArray names;
            gid_t ids[256];
            // Up to 256 supplementary group ids are read, and an id with no group entry is
            // skipped.
            const auto count = getgroups (256, ids);

            for (int i = 0; i < count; ++i)
                if (const auto* entry = getgrgid (ids[i]))
                    names.addIfNotAlreadyThere (entry->gr_name);

            // The process's real group is added as well, since the supplementary list need not
            // include it.
            if (const auto* primary = getgrgid (getgid()))
                names.addIfNotAlreadyThere (primary->gr_name);

            return names;
        }

        juce::String kernelVersion() const override
        {
            utsname name {};
            // The version field carries build words such as PREEMPT_RT; an empty string comes back
            // if uname fails.
            return uname (&name) == 0 ? juce::String (name.version) : juce::String();
        }
    };
}

std::unique_ptr<RealtimeSetupCheck::SystemView> RealtimeSetupCheck::SystemView::real()
{
    return std::make_unique<RealSystem>();
}

std::vector<RealtimeSetupCheck::Item> RealtimeSetupCheck::run (const SystemView& system, const AudioThread& audioThread)
{
    // Each check runs even after another one failed, so the list always has all eight items.
    return { checkAudioThread (audioThread), checkRealtimeLimit (system), checkLockedMemory (system),
             checkAudioGroup (system), checkGovernor (system), checkKernel (system), checkSwappiness (system),
             checkAudioServer (system) };
}

std::vector<RealtimeSetupCheck::Item> RealtimeSetupCheck::runOnThisMachine (const AudioThreadScheduling& scheduling)
{
    AudioThread audioThread;
    audioThread.measured = scheduling.isMeasured();
    audioThread.policy = scheduling.getPolicy();
    audioThread.priority = scheduling.getPriority();
    // The SystemView made here lives until run returns, which covers every check.
    return run (*SystemView::real(), audioThread);
}

juce::String RealtimeSetupCheck::logLine (const Item& item)
{
    // The line joins title, detail and fix; for a passed item the fix is empty and the line ends
    // after the colon.
    return "Real-time set-up: " + item.title + " (" + item.detail + "): " + item.fix;
}
