#include "scanning/PluginFolderWalk.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <unistd.h>

// What a performer's plug-in folder can hold, as links and folders on the real file system: a
// link to one of its own parents, links into the kernel's pseudo file systems, a very deep tree,
// and a link to "/" (a Wine prefix's dosdevices/z:).

namespace
{
    struct Tree
    {
        explicit Tree (bool withRootLink)
        {
            top = folder.getFolder();
            bundle ("Shallow");
            bundle ("a/b/Nested");

            juce::String deep ("deep");

            for (int level = 1; level <= 30; ++level)
                deep << "/d" << level;

            bundle (deep + "/Deep");

            link ("loop", top.getFullPathName());
            link ("a/back", "..");

            for (auto* pseudo : { "/proc", "/sys", "/dev" })
                link (juce::String ("kernel") + pseudo, pseudo);

            if (withRootLink)
                link ("dosdevices/z:", "/");
        }

        void bundle (const juce::String& path) const
        {
            EXPECT_TRUE (top.getChildFile (path + ".vst3").createDirectory().wasOk());
        }

        void link (const juce::String& path, const juce::String& target) const
        {
            const auto file = top.getChildFile (path);
            EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
            EXPECT_EQ (symlink (target.toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
        }

        juce::String path (const juce::String& relative) const { return top.getChildFile (relative).getFullPathName(); }

        brennic::test::ScopedTempFolder folder;
        juce::File top;
    };
}

TEST (PluginFolderWalk, EveryFolderOnceNoPseudoFileSystemsWithinDepthAndTime)
{
    struct Case
    {
        const char* name;
        bool withRootLink;
        int maximumDepth;
        int budget;          // clock readings (one per millisecond of a clock that ticks per reading)
        std::vector<const char*> expectedFiles;
        bool cutByDepth, cutByTime;
    };

    const Case cases[] {
        { "loop and deep tree, depth 8",   false,  8, 1000000, { "Shallow.vst3", "a/b/Nested.vst3" },                 true,  false },
        { "loop and deep tree, depth 40",  false, 40, 1000000, { "Shallow.vst3", "a/b/Nested.vst3", "deep/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/d17/d18/d19/d20/d21/d22/d23/d24/d25/d26/d27/d28/d29/d30/Deep.vst3" }, false, false },
        { "a link to / and a time budget", true,  16,    3000, {},                                                     false, true  },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Tree tree (c.withRootLink);
        brennic::test::ScopedTempFolder other;
        EXPECT_TRUE (other.getFolder().getChildFile ("Other.vst3").createDirectory().wasOk());

        juce::StringArray asked;
        const auto isPlugin = [&asked] (const juce::String& path)
        {
            asked.add (path);
            return path.endsWith (".vst3") && juce::File (path).exists();
        };

        // A clock that advances a millisecond each time it is read: the budget counts the walk's
        // steps, whatever the machine's speed.
        double now = 0;
        PluginFolderWalk::Limits limits;
        limits.maximumDepth = c.maximumDepth;
        limits.timeBudgetMs = c.budget;
        limits.clockMs = [&now] { return now += 1.0; };

        juce::FileSearchPath folders;
        folders.add (tree.top);
        folders.add (other.getFolder());

        const auto result = PluginFolderWalk::run (folders, isPlugin, limits);

        if (c.cutByTime)
        {
            // The walk of "/" ends with the budget; the folders not reached are named too.
            EXPECT_EQ (result.cutShortByTime, juce::StringArray (tree.top.getFullPathName(), other.getFolder().getFullPathName()));
            EXPECT_TRUE (result.files.contains (tree.path ("Shallow.vst3")));   // the folder's own entries come first
            EXPECT_LE (now, c.budget + 2);
        }
        else
        {
            juce::StringArray expected;

            for (auto* file : c.expectedFiles)
                expected.add (tree.path (file));

            expected.add (other.getFolder().getChildFile ("Other.vst3").getFullPathName());
            auto found = result.files;
            found.sort (false);
            expected.sort (false);
            EXPECT_EQ (found, expected);
            EXPECT_TRUE (result.cutShortByTime.isEmpty());
        }

        EXPECT_EQ (result.cutShortByDepth.contains (tree.top.getFullPathName()), c.cutByDepth);
        EXPECT_EQ (result.wasCutShort(), c.cutByDepth || c.cutByTime);

        // Nothing was looked at twice, nor inside a loop or a pseudo file system, through
        // whichever link.
        auto unique = asked;
        unique.removeDuplicates (false);
        EXPECT_EQ (unique.size(), asked.size());

        for (const auto& path : asked)
        {
            for (auto* link : { "loop", "a/back", "kernel/proc", "kernel/sys", "kernel/dev",
                                "dosdevices/z:/proc", "dosdevices/z:/sys", "dosdevices/z:/dev" })
                EXPECT_FALSE (path.startsWith (tree.path (link) + "/")) << path;
        }
    }
}

TEST (PluginFolderWalk, KnowsThePseudoFileSystemsFromTheRealOnes)
{
    struct Case { const char* path; bool pseudo; };

    for (const auto& c : { Case { "/proc", true }, Case { "/sys", true }, Case { "/", false },
                           Case { "/tmp", false }, Case { "/usr", false } })
    {
        SCOPED_TRACE (c.path);
        struct statfs info {};
        ASSERT_EQ (statfs (c.path, &info), 0);
        EXPECT_EQ (PluginFolderWalk::isPseudoFileSystem ((long long) info.f_type), c.pseudo);
    }
}
