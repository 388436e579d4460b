/*
 * Drives PluginScanner end to end as the window does. A recording owner keeps statuses, rack
 * choices, load-button states, settings saves and start-up hand-overs. Each test calls
 * scanForPlugins, loadCacheOrScan or changePluginFolders, then usually waits for the scan to end
 * and checks what reached the owner. Real scanner processes meet real and broken bundles, while
 * standInScanner serves tests that need a chosen result document, timing or count of starts.
 * Checks cover summary text and colour, sorting and de-duplication, rack selection, the cache
 * written, progress steps, ignored rescans, stopping on destruction, and the search-path and
 * scanner-location helpers.
 */
#include "ScanTestBench.h"

#include "scanning/PluginCache.h"

#include <algorithm>
#include <unistd.h>

// A whole scan driven the way the window drives it: real scanner processes on real and
// misbehaving bundles, a stand-in scanner where a document the real one never writes is needed.

using namespace brennic::test;
using scan_texts::ru;
using Colour = StatusColour;

class PluginScannerTest : public ScanTestBench
{
protected:
    static juce::StringArray allBrokenNames()
    {
        return { "BrennicBrokenCrash", "BrennicBrokenAbort", "BrennicBrokenHang",
                 "BrennicBrokenThrow", "BrennicBrokenExit", "BrennicBrokenEmpty" };
    }

    // Returns the file attribute of each cache entry in document order, or nothing when the cache
    // is missing or cannot be parsed.
    juce::StringArray cachedFiles() const
    {
        juce::StringArray files;
        if (auto root = juce::XmlDocument::parse (cacheFile()))
            for (auto* e : root->getChildIterator())
                files.add (e->getStringAttribute ("file"));
        return files;
    }
};

TEST_F (PluginScannerTest, NothingToScanOrNoScannerIsReportedWithoutStarting)
{
    owner->pluginFolders = { work.getChildFile ("empty").getFullPathName() };
    work.getChildFile ("empty").createDirectory();

    auto scanner = makeScanner (realScanner());
    scanner->scanForPlugins (false);
    ASSERT_TRUE (waitForScanEnd (*scanner));   // the folders are searched on the scan worker
    // An empty folder gives a red status after the worker's search, and the load buttons are never
    // touched.
    EXPECT_EQ (owner->lastStatus().first, ru (u8"Файлы VST3 не найдены. Проверьте папки в Настройках"));
    EXPECT_EQ (owner->lastStatus().second, Colour::red);
    EXPECT_EQ (owner->loadButtonCalls, 0);

    owner->pluginFolders = { zamBundle ("ZamDelay").getFullPathName() };
    // No scanner exists at this path, so scanForPlugins reports at once and starts no scan,
    // leaving nothing to wait for.
    auto withoutScanner = makeScanner (work.getChildFile ("Helpers/VelunorPluginScanner"));
    withoutScanner->scanForPlugins (false);
    EXPECT_FALSE (withoutScanner->isScanInProgress());
    EXPECT_EQ (owner->lastStatus().first, ru (u8"Сканер VST3 не найден. Распакуйте архив Brennic целиком"));
    EXPECT_EQ (owner->lastStatus().second, Colour::red);
    EXPECT_EQ (owner->loadButtonCalls, 0);
}

// Effects kept, every misbehaving bundle counted as not checked with the reason of the first.
TEST_F (PluginScannerTest, MixedScanKeepsTheEffectsAndCountsTheFailures)
{
    // The first folder holds the broken bundles, so the inspection below counts 8 files: six
    // broken ones plus two real effects.
    owner->pluginFolders = { brokenBundle ("BrennicBrokenCrash").getParentDirectory().getFullPathName(),
                             zamBundle ("ZamVerb").getFullPathName(),
                             zamBundle ("ZamDelay").getFullPathName() };
    // Rack 0 names a real effect, rack 1 a path that no longer exists, and rack 2 is empty.
    owner->rackIdentifiers = { zamBundle ("ZamVerb").getFullPathName(), juce::String ("/nowhere/Gone.vst3"), juce::String() };

    // The limit only has to end the hanging bundle; a real plug-in on a busy machine can take
    // over a second to inspect, and must not be counted as hanging.
    auto scanner = makeScanner (realScanner(), 5000);
    scanner->scanForPlugins (false);

    ASSERT_TRUE (scanner->isScanInProgress());
    ASSERT_TRUE (waitForInspection (*owner));
    const auto inspection = std::find_if (owner->statuses.begin(), owner->statuses.end(),
                                          [] (const auto& status) { return status.first.startsWith (ru (u8"Безопасная проверка VST3: ")); });
    ASSERT_NE (inspection, owner->statuses.end());
    EXPECT_EQ (inspection->first, ru (u8"Безопасная проверка VST3: 8 файлов"));
    EXPECT_EQ (inspection->second, Colour::amber);
    // While bundles are inspected, every rack's load button is disabled.
    for (const auto& enabled : owner->loadButtons)
        EXPECT_EQ (enabled, std::optional<bool> (false));

    ASSERT_TRUE (waitForScanEnd (*scanner));

    ASSERT_EQ (scanner->getKnownPlugins().size(), 2);
    EXPECT_EQ (scanner->getKnownPlugins()[0].name, "ZamDelay");
    EXPECT_EQ (scanner->getKnownPlugins()[1].name, "ZamVerb");

    // Which broken bundle the folder lists first is up to the file system; its reason must match.
    const std::map<juce::String, juce::String> reasons {
        { "BrennicBrokenCrash.vst3", ru (u8"сканер не записал результат во временную папку") },
        { "BrennicBrokenAbort.vst3", ru (u8"сканер не записал результат во временную папку") },
        { "BrennicBrokenHang.vst3",  ru (u8"проверка не завершилась за 30 секунд") },
        { "BrennicBrokenThrow.vst3", ru (u8"ошибка плагина: fixture refuses to be inspected") },
        { "BrennicBrokenExit.vst3",  ru (u8"сканер завершился с кодом 0x00000002") },
        { "BrennicBrokenEmpty.vst3", ru (u8"сканер не получил сведения о плагине") },
    };
    // The summary is the counts, then "file: reason" for the first failure. The file is taken up
    // to ": " and its reason is looked up in the table above.
    const auto [status, colour] = owner->lastStatus();
    const auto prefix = ru (u8"Найдено VST3: 2. Не проверено: 6. ");
    ASSERT_TRUE (status.startsWith (prefix)) << status;
    const auto firstFailure = status.fromFirstOccurrenceOf (prefix, false, false);
    const auto file = firstFailure.upToFirstOccurrenceOf (": ", false, false);
    ASSERT_EQ (reasons.count (file), 1u) << status;
    EXPECT_EQ (firstFailure, file + ": " + reasons.at (file));
    EXPECT_EQ (colour, Colour::amber);

    const juce::StringArray items { "ZamDelay / VST3", "ZamVerb / VST3" };
    for (const auto& c : owner->choices)
        EXPECT_EQ (c.items, items);
    // Ids are 1-based positions in the sorted list: ZamDelay is 1 and ZamVerb 2. A rack whose
    // plug-in is missing or unset gets 0 and a disabled button.
    EXPECT_EQ (owner->choices[0].selectedId, 2);
    EXPECT_EQ (owner->loadButtons[0], std::optional<bool> (true));
    EXPECT_EQ (owner->choices[1].selectedId, 0);
    EXPECT_EQ (owner->loadButtons[1], std::optional<bool> (false));
    EXPECT_EQ (owner->choices[2].selectedId, 0);

    EXPECT_EQ (owner->settingsSaves, 1);
    EXPECT_EQ (owner->startupHandOvers, 0);
    EXPECT_TRUE (scanner->isPluginListReady());
    EXPECT_FALSE (scanner->isStartupPluginListReady());

    // The cache keeps only the two effects, in list order, and none of the failures.
    EXPECT_EQ (cachedFiles(), juce::StringArray (zamBundle ("ZamDelay").getFullPathName(),
                                                 zamBundle ("ZamVerb").getFullPathName()));
    EXPECT_TRUE (temporaryFolderIsClean());
    EXPECT_EQ (countProcessesMentioning (temporary.getFullPathName()), 0);
}

TEST_F (PluginScannerTest, CleanStartupScanIsGreenAndHandsOverToStartup)
{
    owner->pluginFolders = { zamBundle ("ZamVerb").getFullPathName(), zamBundle ("ZamDelay").getFullPathName() };

    auto scanner = makeScanner (realScanner());
    // true marks a start-up scan: a clean one is green, hands over once and saves nothing.
    scanner->scanForPlugins (true);
    ASSERT_TRUE (waitForScanEnd (*scanner));

    EXPECT_EQ (owner->lastStatus().first, ru (u8"Найдено VST3: 2"));
    EXPECT_EQ (owner->lastStatus().second, Colour::green);
    EXPECT_EQ (owner->startupHandOvers, 1);
    EXPECT_EQ (owner->settingsSaves, 0);
    EXPECT_TRUE (scanner->isStartupPluginListReady());
}

// Instruments are counted, never listed; a cache without effects is no reason to skip the scan.
TEST_F (PluginScannerTest, OnlyInstrumentsLeaveTheRacksEmptyAndTheNextStartupScans)
{
    const auto synth = fixtureBundle ("BrennicFixtureSynth");
    ASSERT_TRUE (synth.isDirectory());
    owner->pluginFolders = { synth.getFullPathName(), brokenBundle ("BrennicBrokenExit").getFullPathName() };
    // Rack 0 names the synth, which must not be offered because instruments are only counted.
    owner->rackIdentifiers = { synth.getFullPathName(), juce::String(), juce::String() };

    auto scanner = makeScanner (realScanner());
    scanner->scanForPlugins (false);
    ASSERT_TRUE (waitForScanEnd (*scanner));

    EXPECT_TRUE (scanner->getKnownPlugins().isEmpty());
    // The summary has no effects, one instrument and one failure with its reason, and the colour
    // is red since nothing can be loaded.
    EXPECT_EQ (owner->lastStatus().first,
               ru (u8"Аудиоэффекты VST3 не найдены. Инструменты: 1. Не проверено: 1. BrennicBrokenExit.vst3: "
                   u8"сканер завершился с кодом 0x00000002"));
    EXPECT_EQ (owner->lastStatus().second, Colour::red);
    for (int rack = 0; rack < 3; ++rack)
    {
        EXPECT_TRUE (owner->choices[(size_t) rack].items.isEmpty());
        EXPECT_EQ (owner->loadButtons[(size_t) rack], std::optional<bool> (false));
    }
    EXPECT_EQ (owner->settingsSaves, 0);

    // The cache is still written, with version 1 and no entries.
    const auto cache = juce::XmlDocument::parse (cacheFile());
    ASSERT_NE (cache, nullptr);
    EXPECT_EQ (cache->getTagName(), "VST3_CACHE");
    EXPECT_EQ (cache->getStringAttribute ("version"), "1");
    EXPECT_EQ (cache->getNumChildElements(), 0);

    RecordingScanOwner nextStart (settingsFile());
    nextStart.pluginFolders = owner->pluginFolders;
    PluginScanner::Options options;
    options.locateScanner = [] { return realScanner(); };
    options.defaultSearchPath = juce::FileSearchPath();
    PluginScanner next (nextStart, formats, options);
    // The empty cache is not used at the next start: both files are inspected again.
    next.loadCacheOrScan();
    EXPECT_TRUE (next.isScanInProgress());
    ASSERT_TRUE (waitForInspection (nextStart));
    EXPECT_EQ (nextStart.statusesStartingWith (ru (u8"Безопасная проверка VST3: ")), juce::StringArray (ru (u8"Безопасная проверка VST3: 2 файлов")));
    ASSERT_TRUE (waitForScanEnd (next));
}

// Duplicates dropped (same file and id), several effects of one bundle all listed, sorted by
// name ignoring case, and a rack saved with that bundle selects the later of them.
TEST_F (PluginScannerTest, ListIsDeduplicatedSortedAndSelectsTheLaterEffectOfABundle)
{
    // Dual reports two effects of one file with ids 11 and 12. Echo and EchoCopy both report Echo
    // with the same file and id 7, so one is dropped, while Echo Wide, id 8, stays. The two
    // identical Keys instruments are never listed.
    const auto dualPath = work.getChildFile ("plugins/Dual.vst3").getFullPathName();
    const auto sharedPath = work.getChildFile ("plugins/Echo.vst3").getFullPathName();

    makeStandInBundle ("Dual", resultDocument ({ description ("Zeta", dualPath, 11), description ("alpha", dualPath, 12) }));
    makeStandInBundle ("Echo", resultDocument ({ description ("Echo", sharedPath, 7) }));
    makeStandInBundle ("EchoCopy", resultDocument ({ description ("Echo", sharedPath, 7),
                                                     description ("Echo Wide", sharedPath, 8) }));
    makeStandInBundle ("Keys", resultDocument ({ description ("Keys", "/k.vst3", 9, true),
                                                 description ("Keys", "/k.vst3", 9, true) }));

    owner->pluginFolders = { work.getChildFile ("plugins").getFullPathName() };
    owner->rackIdentifiers = { juce::String(), dualPath, sharedPath };

    auto scanner = makeScanner (standInScanner());
    scanner->scanForPlugins (false);
    ASSERT_TRUE (waitForScanEnd (*scanner));

    juce::StringArray names;
    for (const auto& d : scanner->getKnownPlugins())
        names.add (d.name);
    // The case-insensitive order puts alpha before Echo; a case-sensitive sort would put it last.
    EXPECT_EQ (names, juce::StringArray ({ "alpha", "Echo", "Echo Wide", "Zeta" }));

    EXPECT_EQ (owner->choices[0].items, juce::StringArray ({ "alpha / VST3", "Echo / VST3", "Echo Wide / VST3", "Zeta / VST3" }));
    EXPECT_EQ (owner->choices[0].selectedId, 0);
    // Both Dual effects share dualPath, and the one later in the sorted list, at id 4, wins.
    EXPECT_EQ (owner->choices[1].selectedId, 4);   // Zeta, the later of the bundle's two
    EXPECT_EQ (owner->choices[2].selectedId, 3);   // Echo Wide
    EXPECT_EQ (owner->loadButtons[1], std::optional<bool> (true));
    EXPECT_EQ (owner->loadButtons[2], std::optional<bool> (true));
    // The count of 4 leaves out the instruments.
    EXPECT_EQ (owner->lastStatus().first, ru (u8"Найдено VST3: 4"));
    EXPECT_EQ (owner->lastStatus().second, Colour::green);
}

TEST_F (PluginScannerTest, ProgressIsShownForEveryTenthFile)
{
    for (int i = 0; i < 23; ++i)
    {
        const auto name = "Fx" + juce::String (i).paddedLeft ('0', 2);
        // Each bundle gets its own file and id, 100 + i, so none is dropped as a duplicate.
        makeStandInBundle (name, resultDocument ({ description (name, work.getChildFile ("plugins/" + name + ".vst3").getFullPathName(), 100 + i) }));
    }
    owner->pluginFolders = { work.getChildFile ("plugins").getFullPathName() };

    auto scanner = makeScanner (standInScanner());
    scanner->scanForPlugins (false);
    ASSERT_TRUE (waitForScanEnd (*scanner));

    // Progress appears at files 1, 11 and 21 of 23: the first file and every tenth after it.
    EXPECT_EQ (owner->statusesStartingWith (ru (u8"Проверка VST3: ")),
               juce::StringArray (ru (u8"Проверка VST3: 1 / 23"), ru (u8"Проверка VST3: 11 / 23"), ru (u8"Проверка VST3: 21 / 23")));
    for (const auto& [text, colour] : owner->statuses)
    {
        if (text.startsWith (ru (u8"Проверка VST3: ")))
        {
            EXPECT_EQ (colour, Colour::amber);
        }
    }
    EXPECT_EQ (owner->lastStatus().first, ru (u8"Найдено VST3: 23"));
    // One scanner start per bundle.
    EXPECT_EQ (standInStarts(), 23);
}

// Plug-in folders holding a link to "/" (as a Wine prefix's dosdevices/z: does), a link to
// their own parent and a tree deeper than allowed: the search runs on the worker while the
// window's timer keeps ticking, the racks keep the list they had meanwhile, and the summary
// names the folders cut short and why.
TEST_F (PluginScannerTest, HostileFolderTreesAreSearchedOffTheWindowWithinTheirBudgets)
{
    makeStandInBundle ("Kept", resultDocument ({ description ("Kept", work.getChildFile ("plugins/Kept.vst3").getFullPathName(), 7) }));
    const auto plugins = work.getChildFile ("plugins");
    ASSERT_TRUE (plugins.getChildFile ("sub").createDirectory().wasOk());
    // The sub/back link points to plugins itself, and the deep chain reaches 20 levels against the
    // limit of 12 set below.
    ASSERT_EQ (symlink ("..", plugins.getChildFile ("sub/back").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (plugins.getChildFile ("deep/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20").createDirectory().wasOk());
    const auto wine = work.getChildFile ("wine");
    ASSERT_TRUE (wine.getChildFile ("dosdevices").createDirectory().wasOk());
    ASSERT_EQ (symlink ("/", wine.getChildFile ("dosdevices/z:").getFullPathName().toRawUTF8()), 0);
    owner->pluginFolders = { plugins.getFullPathName(), wine.getFullPathName() };
    owner->rackIdentifiers = { work.getChildFile ("plugins/Kept.vst3").getFullPathName(), juce::String(), juce::String() };

    // The list of the last scan, from the cache, while the folders hold all this.
    ASSERT_TRUE (PluginCache::write (cacheFile(), { description ("Kept", work.getChildFile ("plugins/Kept.vst3").getFullPathName(), 7) }));
    PluginFolderWalk::Limits limits;
    limits.maximumDepth = 12;
    limits.timeBudgetMs = 500;   // far less than "/" takes twelve folders deep
    auto scanner = makeScanner (standInScanner(), 30000, limits);
    scanner->loadCacheOrScan();
    EXPECT_TRUE (scanner->isPluginListReady());
    EXPECT_EQ (owner->startupHandOvers, 1);
    EXPECT_EQ (owner->loadButtons[0], std::optional<bool> (true));

    // Records when the message thread's 10 ms timer fires; a long gap means the window's thread
    // was blocked.
    struct Ticker final : juce::Timer
    {
        void timerCallback() override { ticks.push_back (juce::Time::getMillisecondCounterHiRes()); }
        std::vector<double> ticks;
    } ticker;

    ticker.startTimer (10);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    scanner->scanForPlugins (false);
    const auto returned = juce::Time::getMillisecondCounterHiRes();

    // Searching: the rack's plug-in can still be loaded from the list it has.
    EXPECT_TRUE (scanner->isScanInProgress());
    EXPECT_EQ (owner->lastStatus().first, ru (u8"Поиск файлов VST3..."));
    EXPECT_EQ (owner->loadButtons[0], std::optional<bool> (true));

    ASSERT_TRUE (waitForScanEnd (*scanner));
    const auto ended = juce::Time::getMillisecondCounterHiRes();
    ticker.stopTimer();

    // The first gap is the time scanForPlugins took. Each later gap is measured from the previous
    // tick, starting where scanForPlugins returned.
    double previous = returned, longestGap = returned - started;

    for (auto tick : ticker.ticks)
    {
        longestGap = juce::jmax (longestGap, tick - previous);
        previous = tick;
    }

    EXPECT_LT (longestGap, 250.0) << "scan took " << (ended - started) << " ms";

    const auto summary = owner->lastStatus().first;
    EXPECT_TRUE (summary.startsWith (ru (u8"Найдено VST3: "))) << summary;
    EXPECT_TRUE (summary.contains (ru (u8"Поиск VST3 прерван: ") + plugins.getFullPathName() + ru (u8" (вложенность больше 12 папок)"))) << summary;
    EXPECT_TRUE (summary.contains (wine.getFullPathName() + ru (u8" (поиск дольше 0.5 с)"))) << summary;
    EXPECT_FALSE (summary.contains (plugins.getFullPathName() + ru (u8" (поиск"))) << summary;
    EXPECT_EQ (owner->lastStatus().second, Colour::amber);
    // Kept is still found, despite both folders being cut short.
    EXPECT_TRUE (std::any_of (scanner->getKnownPlugins().begin(), scanner->getKnownPlugins().end(),
                              [] (const juce::PluginDescription& d) { return d.name == "Kept"; }));
}

TEST_F (PluginScannerTest, RescanWhileScanningIsIgnored)
{
    makeStandInBundle ("SlowA", resultDocument ({ description ("A", "/a.vst3", 1) }), 0.3);
    makeStandInBundle ("SlowB", resultDocument ({ description ("B", "/b.vst3", 2) }), 0.3);
    owner->pluginFolders = { work.getChildFile ("plugins").getFullPathName() };

    auto scanner = makeScanner (standInScanner());
    scanner->scanForPlugins (false);
    ASSERT_TRUE (scanner->isScanInProgress());
    // Recorded while the first scan is still in progress, to show the two calls below add nothing.
    const auto statusesBefore = owner->statuses.size();

    scanner->scanForPlugins (false);
    scanner->scanForPlugins (true);
    EXPECT_EQ (owner->statuses.size(), statusesBefore);

    ASSERT_TRUE (waitForScanEnd (*scanner));
    // Still one start per bundle, one inspection status and one summary, so neither rescan began a
    // second pass.
    EXPECT_EQ (standInStarts(), 2);
    EXPECT_EQ (owner->statusesStartingWith (ru (u8"Безопасная проверка VST3")).size(), 1);
    EXPECT_EQ (owner->statusesStartingWith (ru (u8"Найдено VST3")).size(), 1);
}

// The owner going away mid-scan (Brennic quitting): the scanner at work is killed and reaped
// before the destructor returns, no other starts, its private folder goes, and nothing reaches
// the owner any more.
TEST_F (PluginScannerTest, ScanStopsAtOnceWhenItsOwnerGoesAway)
{
    for (auto name : { "W1", "W2", "W3", "W4", "W5" })
        makeStandInBundle (name, resultDocument ({ description (name, "/w.vst3", 1) }), 30.0);
    owner->pluginFolders = { work.getChildFile ("plugins").getFullPathName() };

    auto scanner = makeScanner (standInScanner());
    scanner->scanForPlugins (false);
    // Waits until a scanner process is running, so the destruction below lands mid-inspection.
    ASSERT_TRUE (waitUntil ([this] { return standInStarts() >= 1; }, 10000));

    scanner.reset();
    const auto callsAtDestruction = owner->numCalls();

    // Checked right after reset returns: the running scanner must already be killed and reaped.
    EXPECT_EQ (countProcessesMentioning (work.getFullPathName()), 0);
    EXPECT_TRUE (temporaryFolderIsClean());
    // Pumps messages so any callback still queued would reach the owner and change numCalls.
    pumpMessagesFor (800);

    EXPECT_EQ (owner->numCalls(), callsAtDestruction);
    EXPECT_EQ (standInStarts(), 1);
    EXPECT_EQ (standInEnds(), 0);
}

TEST_F (PluginScannerTest, ChangingTheFoldersDropsTheCacheAndSavesWithoutScanning)
{
    ASSERT_TRUE (PluginCache::write (cacheFile(), { description ("A", "/a.vst3", 1) }));
    ASSERT_TRUE (cacheFile().existsAsFile());

    auto scanner = makeScanner (realScanner());
    // The new folders go to the owner, the cache is deleted, settings are saved once and no scan
    // starts.
    scanner->changePluginFolders ({ "/opt/vst3", "/home/me/plugins" });

    EXPECT_EQ (owner->pluginFolders, juce::StringArray ({ "/opt/vst3", "/home/me/plugins" }));
    EXPECT_FALSE (cacheFile().exists());
    EXPECT_EQ (owner->settingsSaves, 1);
    EXPECT_FALSE (scanner->isScanInProgress());
    EXPECT_EQ (owner->lastStatus().first, ru (u8"Папки VST3 сохранены. Запустите сканирование"));
    EXPECT_EQ (owner->lastStatus().second, Colour::amber);
}

TEST_F (PluginScannerTest, SearchPathsAddTheUsersFoldersWithoutRedundancy)
{
    const auto base = work.getChildFile ("defaults");
    const auto outside = work.getChildFile ("outside");

    const auto path = PluginScanner::getVst3SearchPaths (juce::FileSearchPath (base.getFullPathName()),
                                                         juce::StringArray (base.getChildFile ("inside").getFullPathName(),
                                                                            outside.getFullPathName(),
                                                                            outside.getFullPathName(),
                                                                            juce::String()));

    // The inside folder lies under base and is dropped, the duplicate outside folder collapses
    // into one, and the empty string is skipped, leaving two paths.
    ASSERT_EQ (path.getNumPaths(), 2);
    EXPECT_EQ (path[0], base);
    EXPECT_EQ (path[1], outside);

    juce::VST3PluginFormat vst3;
    // With no user folders, the format overload gives exactly the format's default locations.
    const auto defaults = PluginScanner::getVst3SearchPaths (vst3, {});
    EXPECT_EQ (defaults.getNumPaths(), vst3.getDefaultLocationsToSearch().getNumPaths());
}

// The app folder mirrors the bundle: <app>/bin/Brennic finds <app>/Helpers/VelunorPluginScanner.
TEST_F (PluginScannerTest, ScannerIsFoundBesideTheApplication)
{
    // appExecutable and scannerExecutable come from the bench, which lays out the folders as the
    // comment above describes.
    const auto found = PluginScanner::getPluginScannerExecutable (appExecutable());
    EXPECT_EQ (found, scannerExecutable());
    EXPECT_TRUE (found.existsAsFile());
}
