#include "scanning/PluginFolderWalk.h"

#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <utility>

namespace
{
    using FolderIdentity = std::pair<dev_t, ino_t>;

    class Walk
    {
    public:
        Walk (const PluginFolderWalk::PluginTest& test, const PluginFolderWalk::Limits& walkLimits,
              const std::function<bool()>& stop, PluginFolderWalk::Result& walkResult)
            : isPlugin (test), limits (walkLimits), shouldStop (stop), result (walkResult)
        {
            if (! limits.clockMs)
                limits.clockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

            deadline = limits.clockMs() + limits.timeBudgetMs;

            // devtmpfs calls itself tmpfs, which holds real files elsewhere: /dev is known by
            // its device instead, when it is a file system of its own.
            struct stat root {}, dev {};

            if (stat ("/", &root) == 0 && stat ("/dev", &dev) == 0 && dev.st_dev != root.st_dev)
                deviceFolders = dev.st_dev;
        }

        /** Walks one search folder; false once the walk must end (time or stop). */
        bool walkSearchFolder (const juce::File& folder)
        {
            depthExceeded = false;
            const auto keepGoing = enter (folder.getFullPathName(), 0);

            if (depthExceeded)
                result.cutShortByDepth.add (folder.getFullPathName());

            if (! keepGoing && ! stopped)
                result.cutShortByTime.add (folder.getFullPathName());

            return keepGoing;
        }

        bool wasStopped() const noexcept { return stopped; }

    private:
        bool outOfTime()
        {
            if (shouldStop && shouldStop())
                stopped = true;

            return stopped || limits.clockMs() >= deadline;
        }

        /** Enters the folder at path (already known to be one) unless seen, pseudo or too deep. */
        bool enter (const juce::String& path, int depth)
        {
            struct stat info {};

            if (stat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
                return true;

            struct statfs fileSystem {};

            if (info.st_dev == deviceFolders
                || (statfs (path.toRawUTF8(), &fileSystem) == 0 && PluginFolderWalk::isPseudoFileSystem ((long long) fileSystem.f_type)))
                return true;

            if (depth > limits.maximumDepth)
            {
                depthExceeded = true;
                return true;
            }

            // Marked only when entered: a folder first met too deep may still be reached by a
            // shorter way.
            if (! visited.insert ({ info.st_dev, info.st_ino }).second)
                return true;

            auto* folder = opendir (path.toRawUTF8());

            if (folder == nullptr)
                return true;

            ++result.foldersEntered;
            juce::StringArray subfolders;
            bool keepGoing = true;

            // The folder is read whole and closed before any descent: a deep tree must not hold
            // a descriptor per level.
            while (auto* entry = readdir (folder))
            {
                if (outOfTime())
                {
                    keepGoing = false;
                    break;
                }

                if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
                    continue;

                const auto child = (path.endsWithChar ('/') ? path : path + "/") + juce::String::fromUTF8 (entry->d_name);

                if (isPlugin (child))
                {
                    result.files.addIfNotAlreadyThere (child);
                    continue;
                }

                // Links and unknown types are looked at by enter(), which follows them.
                if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
                    subfolders.add (child);
            }

            closedir (folder);

            for (const auto& subfolder : subfolders)
            {
                if (! keepGoing)
                    break;

                keepGoing = ! outOfTime() && enter (subfolder, depth + 1);
            }

            return keepGoing;
        }

        const PluginFolderWalk::PluginTest& isPlugin;
        PluginFolderWalk::Limits limits;
        const std::function<bool()>& shouldStop;
        PluginFolderWalk::Result& result;
        std::set<FolderIdentity> visited;
        dev_t deviceFolders = (dev_t) -1;
        double deadline = 0;
        bool depthExceeded = false;
        bool stopped = false;
    };
}

PluginFolderWalk::Result PluginFolderWalk::run (const juce::FileSearchPath& folders, const PluginTest& isPlugin,
                                                const Limits& limits, const std::function<bool()>& shouldStop)
{
    Result result;
    Walk walk (isPlugin, limits, shouldStop, result);

    for (int i = 0; i < folders.getNumPaths(); ++i)
    {
        if (walk.walkSearchFolder (folders[i]))
            continue;

        // Out of time: the folders not reached are cut short too.
        if (! walk.wasStopped())
            for (int rest = i + 1; rest < folders.getNumPaths(); ++rest)
                result.cutShortByTime.add (folders[rest].getFullPathName());

        break;
    }

    if (walk.wasStopped())
    {
        result.cutShortByDepth.clear();
        result.cutShortByTime.clear();
    }

    return result;
}

bool PluginFolderWalk::isPseudoFileSystem (long long type) noexcept
{
    switch (type & 0xffffffffLL)   // the magic numbers are 32-bit
    {
        case 0x9fa0:        // proc
        case 0x62656572:    // sysfs
        case 0x1cd1:        // devpts
        case 0x27e0eb:      // cgroup
        case 0x63677270:    // cgroup2
        case 0x64626720:    // debugfs
        case 0x74726163:    // tracefs
        case 0x73636673:    // securityfs
        case 0x6165676c:    // pstore
        case 0xcafe4a11:    // bpf
        case 0x62656570:    // configfs
        case 0xde5e81e4:    // efivarfs
        case 0x65735543:    // fusectl
        case 0x19800202:    // mqueue
        case 0x958458f6:    // hugetlbfs
        case 0x42494e4d:    // binfmt_misc
        case 0x0187:        // autofs: entering a mount point may start a mount
        case 0xf97cff8c:    // selinuxfs
        case 0x6e736673:    // nsfs
            return true;
        default:
            return false;
    }
}
