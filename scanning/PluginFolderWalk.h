#pragma once

#include <juce_core/juce_core.h>
#include <functional>

/** Lists the plug-in files under the search folders, with limits on what a folder's tree may
    cost: a performer's folder can hold anything, such as a Wine prefix whose "dosdevices/z:"
    links to "/", a link to one of its own parents, or a very deep tree.

    - Every folder is entered once, known by its device and inode, however many links lead to it.
    - Pseudo file systems (/proc, /sys, /dev and the like: kernel state, not files) are never
      entered; which ones is isPseudoFileSystem.
    - A folder deeper than maximumDepth below its search folder is not entered, and the walk
      stops once it has taken timeBudgetMs; either way the search folders cut short are named in
      the result, so the window can say so.
    - An entry the predicate calls a plug-in is listed and not entered (a VST3 bundle is a
      folder), as JUCE's own search does.

    Links are followed: plug-in folders are often linked into place. Entries appear in the
    order the file system lists them, each plug-in once.

    Threads: run() is a plain function of its arguments and may run on any thread; it never
    touches the message thread. */
class PluginFolderWalk
{
public:
    struct Limits
    {
        /** Folder levels below a search folder that are still entered. */
        int maximumDepth = defaultMaximumDepth;

        /** How long one walk over all the search folders may take. */
        int timeBudgetMs = defaultTimeBudgetMs;

        /** A monotonic millisecond clock; JUCE's high-resolution counter when empty. */
        std::function<double()> clockMs;
    };

    /** A Wine prefix keeps its bundles about eight levels down; twice as many is generous. */
    static constexpr int defaultMaximumDepth = 16;
    static constexpr int defaultTimeBudgetMs = 15000;

    struct Result
    {
        juce::StringArray files;               ///< full paths of the plug-ins found
        juce::StringArray cutShortByDepth;     ///< search folders holding a tree deeper than allowed
        juce::StringArray cutShortByTime;      ///< search folders not walked to the end in time
        int foldersEntered = 0;

        bool wasCutShort() const noexcept { return ! cutShortByDepth.isEmpty() || ! cutShortByTime.isEmpty(); }
    };

    /** Whether the entry names a plug-in (for VST3: VST3PluginFormat::fileMightContainThisPluginType). */
    using PluginTest = std::function<bool (const juce::String& path)>;

    /** Walks every search folder in order. shouldStop (may be empty) is asked between entries;
        once it says true the walk ends with what it found, and nothing counts as cut short. */
    static Result run (const juce::FileSearchPath& folders, const PluginTest& isPlugin, const Limits& limits,
                       const std::function<bool()>& shouldStop = {});

    /** True for a file system type (statfs f_type) that holds kernel state rather than files:
        proc, sysfs, devtmpfs, devpts, cgroup and cgroup2, debugfs, tracefs, securityfs, pstore,
        bpf, configfs, efivarfs, fusectl, mqueue, hugetlbfs, binfmt_misc, autofs, selinuxfs,
        nsfs. tmpfs is not among them: it holds real files (/tmp, /run/user). */
    static bool isPseudoFileSystem (long long fileSystemType) noexcept;
};
