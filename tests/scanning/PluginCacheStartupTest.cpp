/*
 * Covers PluginScanner's start-up path, where loadCacheOrScan installs the list a previous scan
 * cached or starts a scan when that cache is unusable. The first test scans two real bundles,
 * checks the cache file's header and line endings, then starts a second scanner on the same
 * settings file and compares the lists entry by entry. The table test writes hand-made cache
 * documents and checks which entries survive, that the cache is rewritten with just those, and
 * which documents lead to a scan instead. The last test shows a failed cache write still installs
 * the list and saves settings.
 */
#include "ScanTestBench.h"

#include "scanning/PluginCache.h"

// The start-up path: the cache written by a scan is read back instead of scanning, and a cache
// that cannot be trusted leads to a scan.

using namespace brennic::test;
using scan_texts::ru;
using Colour = StatusColour;

class PluginCacheStartupTest : public ScanTestBench
{
protected:
    // Serialises one description on a single line without a header, so two lists can be compared
    // field by field as plain strings.
    static juce::String xmlText (const juce::PluginDescription& d)
    {
        return d.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }
};

TEST_F (PluginCacheStartupTest, ScanResultComesBackFromTheCacheAtStartup)
{
    owner->pluginFolders = { zamBundle ("ZamVerb").getFullPathName(), zamBundle ("ZamDelay").getFullPathName() };
    auto scanner = makeScanner (realScanner());
    scanner->scanForPlugins (false);
    ASSERT_TRUE (waitForScanEnd (*scanner));
    ASSERT_EQ (scanner->getKnownPlugins().size(), 2);

    const auto text = cacheFile().loadFileAsString();
    // The file must start with exactly this declaration followed by CRLF.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // Once every CRLF is removed no bare LF may remain, so the whole file uses CRLF line ends.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    // A new owner on the same settings file plays the next start of the program.
    RecordingScanOwner nextStart (settingsFile());
    auto next = std::make_unique<PluginScanner> (nextStart, formats);   // product options: nothing may scan
    next->loadCacheOrScan();

    // Not scanning after loadCacheOrScan shows the two entries came from the cache.
    EXPECT_FALSE (next->isScanInProgress());
    ASSERT_EQ (next->getKnownPlugins().size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (xmlText (next->getKnownPlugins()[i]), xmlText (scanner->getKnownPlugins()[i]));

    EXPECT_EQ (nextStart.lastStatus().first, ru (u8"Найдено VST3: 2"));
    EXPECT_EQ (nextStart.lastStatus().second, Colour::green);
    EXPECT_EQ (nextStart.choices[0].items, juce::StringArray ({ "ZamDelay / VST3", "ZamVerb / VST3" }));
    EXPECT_TRUE (next->isStartupPluginListReady());
    // Loading from the cache hands over to start-up once and saves no settings, like a clean
    // start-up scan.
    EXPECT_EQ (nextStart.startupHandOvers, 1);
    EXPECT_EQ (nextStart.settingsSaves, 0);
}

TEST_F (PluginCacheStartupTest, CacheEntriesAreCheckedBeforeUse)
{
    // Kept stays on disk. Deleted is created and removed so its path is known but absent. Fresh
    // lies under plugins, where a fallback scan finds it.
    const auto kept = makeStandInBundle ("Kept").getFullPathName();
    const auto deleted = makeStandInBundle ("Deleted").getFullPathName();
    ASSERT_TRUE (juce::File (deleted).deleteRecursively());
    makeStandInBundle ("Fresh", resultDocument ({ description ("Fresh", "/fresh.vst3", 5) }));

    // Unlike xmlText this keeps line breaks, so the reader meets multi-line entries.
    const auto entry = [] (const juce::PluginDescription& d) { return d.createXml()->toString (juce::XmlElement::TextFormat().withoutHeader()); };
    const auto effect = [&] (const juce::String& name, const juce::String& file) { return entry (description (name, file, 1)); };

    struct Case
    {
        const char* label;
        juce::String document;
        juce::StringArray expectedFiles;   // empty: a scan starts instead
    };

    // Accepted: a lower-case scan-result root and a VST3_CACHE root. Entries whose file is gone or
    // empty are dropped, while the non-path identifier shell-id-7 is kept. Every other row must
    // fall back to a scan.
    const std::vector<Case> cases {
        { "lower-case scan result root",
          "<plugin_scan_results>" + effect ("Kept", kept) + "</plugin_scan_results>", { kept } },
        { "deleted file dropped, relative identifier kept",
          "<VST3_CACHE version=\"1\">" + effect ("Gone", deleted) + effect ("Kept", kept) + effect ("Shell", "shell-id-7")
              + effect ("NoFile", "") + "</VST3_CACHE>",
          { kept, "shell-id-7" } },
        { "foreign root", "<PLUGINS>" + effect ("Kept", kept) + "</PLUGINS>", {} },
        { "damaged", "<VST3_CACHE version=\"1\">" + effect ("Kept", kept), {} },
        { "only instruments", "<VST3_CACHE>" + entry (description ("Keys", kept, 3, true)) + "</VST3_CACHE>", {} },
        { "only deleted files", "<VST3_CACHE>" + effect ("Gone", deleted) + "</VST3_CACHE>", {} },
        // A recursive parser runs out of stack on this long before it could see the damage.
        { "50,000 nested elements",
          "<VST3_CACHE>" + effect ("Kept", kept) + juce::String::repeatedString ("<a>", 50000)
              + juce::String::repeatedString ("</a>", 50000) + "</VST3_CACHE>", {} },
        { "entity declarations", "<!DOCTYPE VST3_CACHE [<!ENTITY e \"x\">]><VST3_CACHE>" + effect ("Kept", kept) + "&e;</VST3_CACHE>", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Each row rewrites the cache from scratch, so no row sees the previous row's rewrite.
        ASSERT_TRUE (cacheFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (cacheFile().replaceWithText (c.document));

        RecordingScanOwner startup (settingsFile());
        startup.pluginFolders = { work.getChildFile ("plugins").getFullPathName() };
        PluginScanner::Options options;
        // The fallback scan uses standInScanner, and with an empty default search path only the
        // plugins folder is searched, which yields Fresh alone.
        options.locateScanner = [this] { return standInScanner(); };
        options.defaultSearchPath = juce::FileSearchPath();
        PluginScanner scanner (startup, formats, options);

        scanner.loadCacheOrScan();

        if (c.expectedFiles.isEmpty())
        {
            EXPECT_TRUE (scanner.isScanInProgress());
            // A fallback scan shows exactly one inspection status and ends with one plugin, Fresh.
            ASSERT_TRUE (waitForInspection (startup));
            EXPECT_EQ (startup.statusesStartingWith (ru (u8"Безопасная проверка VST3: ")).size(), 1);
            ASSERT_TRUE (waitForScanEnd (scanner));
            EXPECT_EQ (scanner.getKnownPlugins().size(), 1);
            continue;
        }

        EXPECT_FALSE (scanner.isScanInProgress());
        juce::StringArray files;
        for (const auto& d : scanner.getKnownPlugins())
            files.add (d.fileOrIdentifier);
        EXPECT_EQ (files, c.expectedFiles);

        // The cache is rewritten with what was kept.
        const auto rewritten = PluginCache::readForStartup (cacheFile());
        const auto root = juce::XmlDocument::parse (cacheFile());
        ASSERT_NE (root, nullptr);
        // The root is VST3_CACHE even when the input had the lower-case scan-result root.
        EXPECT_EQ (root->getTagName(), "VST3_CACHE");
        EXPECT_EQ (root->getNumChildElements(), c.expectedFiles.size());
        EXPECT_EQ (rewritten.size(), c.expectedFiles.size());
    }
}

TEST_F (PluginCacheStartupTest, FailedCacheWriteKeepsTheListInstalled)
{
    // A file where the settings folder should be: the cache cannot be written.
    ASSERT_TRUE (home->getHome().getChildFile (".config/Velunor").createDirectory());
    // The data folder's path is now a file, so nothing can be created beneath it and the cache
    // write fails.
    ASSERT_TRUE (home->getDataFolder().replaceWithText ("in the way"));

    auto scanner = makeScanner (realScanner());
    scanner->applyPluginScanResults ({ description ("A", "/a.vst3", 1) }, false, 0, 0, {}, {});

    // The list is installed, the status set and settings saved once, despite the failed write.
    EXPECT_EQ (scanner->getKnownPlugins().size(), 1);
    EXPECT_EQ (owner->lastStatus().first, ru (u8"Найдено VST3: 1"));
    EXPECT_EQ (owner->settingsSaves, 1);
    EXPECT_FALSE (cacheFile().exists());
}
