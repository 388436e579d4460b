/*
 * Drives a plug-in scan across the message thread and one worker thread. scanForPlugins builds a
 * FileSearch on the message thread. The worker then walks the folders, posts either the no-files
 * ending or the start of inspection, inspects each file in a scanner process while posting
 * progress, and finally posts the tally to applyPluginScanResults. Each loop step on the worker
 * and each posted call checks the shared alive flag first, so a destroyed scanner is not touched.
 * applyPluginScanResults is also reached from the cache at start-up; it installs the sorted list,
 * writes the cache, fills the racks' selectors and signals the start-up sequence.
 */
#include "scanning/PluginScanner.h"

#include "rackhost/IsolatedChildProcess.h"

#include "base/Utf8Text.h"
#include "engine/EngineLimits.h"
#include "scanning/PluginCache.h"
#include "scanning/PluginScanTally.h"

#include <algorithm>
#include <utility>
#include <system_error>

namespace
{

    using brennic::text;

    // Progress goes to the window for files 1, 11, 21, ...: one message per file would flood it.
    constexpr int progressEvery = 10;
}

PluginScanner::PluginScanner (PluginScanOwner& ownerToUse, juce::AudioPluginFormatManager& formats)
    : PluginScanner (ownerToUse, formats, Options())
{
}

PluginScanner::PluginScanner (PluginScanOwner& ownerToUse, juce::AudioPluginFormatManager& formats, Options optionsToUse)
    : owner (ownerToUse), formatManager (formats), options (std::move (optionsToUse))
{
    // An empty locator is replaced here, so locateScanner and the worker can call it without
    // checking it first.
    if (! options.locateScanner)
        options.locateScanner = [] { return getPluginScannerExecutable(); };
}

PluginScanner::~PluginScanner()
{
    // Cleared before the join: the worker checks this flag between steps, and each file's
    // inspection receives a stop test that reads it, so the join does not wait for the remaining
    // files.
    alive->store (false);

    if (worker.joinable())
        worker.join();
}

void PluginScanner::joinFinishedWorker()
{
    // Only called when no scan is in progress: the worker has posted its results and is
    // returning, so this wait is at most a moment.
    if (worker.joinable())
        worker.join();
}

//==============================================================================
juce::File PluginScanner::getPluginScannerExecutable()
{
    return getPluginScannerExecutable (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::File PluginScanner::getPluginScannerExecutable (const juce::File& runningExecutable)
{
    return IsolatedChildProcess::helperExecutable (runningExecutable, "VelunorPluginScanner");
}

juce::FileSearchPath PluginScanner::getVst3SearchPaths (juce::AudioPluginFormat& format, const juce::StringArray& folders)
{
    return getVst3SearchPaths (format.getDefaultLocationsToSearch(), folders);
}

// Each non-empty folder is resolved against the current working directory, so an absolute entry
// stays as it is and a relative "Plugins" becomes that directory's child; removeRedundantPaths
// then drops entries nested inside other listed folders, which would otherwise be searched twice.
juce::FileSearchPath PluginScanner::getVst3SearchPaths (juce::FileSearchPath path, const juce::StringArray& folders)
{
    for (const auto& folder : folders)
        if (folder.isNotEmpty())
            path.addIfNotAlreadyThere (juce::File::getCurrentWorkingDirectory().getChildFile (folder));

    path.removeRedundantPaths();
    return path;
}

juce::File PluginScanner::getCacheFile() const
{
    return PluginCache::getCacheFile (owner.getSettingsFile());
}

juce::File PluginScanner::locateScanner() const
{
    return options.locateScanner();
}

//==============================================================================
PluginScanner::FileSearch PluginScanner::prepareFileSearch()
{
    FileSearch search;
    search.limits = options.walkLimits;

    for (auto* format : formatManager.getFormats())
    {
        // Only a format named VST3 is used. Without one, isPlugin stays empty, findPluginFiles
        // returns no files, and the scan ends with the no-files status.
        if (format->getName() != "VST3")
            continue;

        const auto folders = owner.getPluginFolders();
        search.folders = options.defaultSearchPath.has_value()
                             ? getVst3SearchPaths (*options.defaultSearchPath, folders)
                             : getVst3SearchPaths (*format, folders);

        // An entry may name a plug-in bundle itself rather than a folder holding some.
        search.entries = folders;

        // The format outlives the scanner, whose destructor waits for the worker; the test
        // looks at the name and asks the file system, nothing else.
        search.isPlugin = [format] (const juce::String& path) { return format->fileMightContainThisPluginType (path); };
        // The first VST3 format found ends the loop, so a second one would be ignored.
        break;
    }

    return search;
}

juce::StringArray PluginScanner::findPluginFiles (const FileSearch& search, const std::function<bool()>& shouldStop,
                                                  juce::String& notice)
{
    if (search.isPlugin == nullptr)
        return {};

    const auto walk = PluginFolderWalk::run (search.folders, search.isPlugin, search.limits, shouldStop);
    auto files = walk.files;

    // Entries that name a plug-in bundle directly are appended after the walked files, so the
    // walk's order comes first.
    for (const auto& entry : search.entries)
        if (entry.isNotEmpty() && search.isPlugin (entry) && ! files.contains (entry))
            files.add (entry);

    // The comparison is case-sensitive, so two paths that differ only in case are both kept.
    files.removeDuplicates (false);

    juce::StringArray cut;

    // Each cut-short folder gets its own reason. For example, a timeBudgetMs of 2500 is shown as
    // 2.5 seconds (one decimal), and the depth reason quotes maximumDepth as it is.
    for (const auto& folder : walk.cutShortByDepth)
        cut.add (folder + text (u8" (вложенность больше ") + juce::String (search.limits.maximumDepth) + text (u8" папок)"));

    for (const auto& folder : walk.cutShortByTime)
        cut.add (folder + text (u8" (поиск дольше ") + juce::String (search.limits.timeBudgetMs / 1000.0, 1) + text (u8" с)"));

    if (! cut.isEmpty())
    {
        // The notice is filled only when something was cut short; otherwise the caller's string is
        // left as it was.
        notice = text (u8"Поиск VST3 прерван: ") + cut.joinIntoString (", ");
        juce::Logger::writeToLog ("VST3 file search cut short after " + juce::String (walk.foldersEntered) + " folders; too deep: "
                                  + walk.cutShortByDepth.joinIntoString (", ") + "; out of time: "
                                  + walk.cutShortByTime.joinIntoString (", "));
    }

    return files;
}

void PluginScanner::scanForPlugins (bool startedByStartup)
{
    // A call that arrives while a search or inspection runs is dropped, not queued.
    if (scanInProgress)
        return;

    // This is checked before anything changes, so a missing executable leaves the flag, the
    // selectors and the load buttons as they were.
    if (! locateScanner().existsAsFile())
    {
        owner.setScanStatus (text (u8"Сканер VST3 не найден. Распакуйте архив Brennic целиком"), StatusColour::red);
        return;
    }

    // The folders' trees are walked on the worker: a folder linking to "/" would otherwise
    // hold the window for as long as the whole file system takes.
    auto search = prepareFileSearch();
    // The flag is set before the thread exists, so any call made while the worker runs is rejected
    // by the check above.
    scanInProgress = true;
    owner.setScanStatus (text (u8"Поиск файлов VST3..."), StatusColour::amber);

    // This join must come before the assignment below, because move-assigning over a still
    // joinable std::thread calls std::terminate.
    joinFinishedWorker();

    bool launched = true;

    try
    {
        // The worker gets its own copy of the shared alive flag, the locator and the time limit,
        // and the search by move. It touches neither options nor the owner, and uses the raw
        // scanner pointer only inside posted calls that recheck the flag.
        worker = std::thread ([ownerAlive = alive, scanner = this, search = std::move (search), startedByStartup,
                               locator = options.locateScanner, limit = options.timeLimitMs]
                              {
                                  juce::Thread::setCurrentThreadName ("Brennic VST3 scan");
                                  runScanJob (ownerAlive, scanner, search, startedByStartup, locator, limit);
                              });
    }
    catch (const std::system_error&)
    {
        launched = false;
    }

    if (! launched)
    {
        // The load buttons stay as they were; the message tells the user why nothing happens.
        scanInProgress = false;
        owner.setScanStatus (text (u8"Не удалось запустить безопасную проверку VST3"), StatusColour::red);
    }
}

// Ends a scan whose search found nothing. The selectors and load buttons are left untouched, so
// the racks keep the list they had.
void PluginScanner::finishFileSearchWithoutFiles (const juce::String& notice)
{
    scanInProgress = false;
    owner.setScanStatus (text (u8"Файлы VST3 не найдены. Проверьте папки в Настройках")
                             + (notice.isNotEmpty() ? ". " + notice : juce::String()),
                         StatusColour::red);
}

// Keeps the notice for applyPluginScanResults and disables every load button for the length of the
// inspection; applyPluginScanResults re-enables those whose saved plug-in is found again.
void PluginScanner::beginInspection (int total, const juce::String& notice)
{
    walkNotice = notice;

    for (int rack = 0; rack < brennic::numRacks; ++rack)
        owner.setRackLoadButtonEnabled (rack, false);

    owner.setScanStatus (text (u8"Безопасная проверка VST3: ") + juce::String (total) + text (u8" файлов"),
                         StatusColour::amber);
}

// Runs entirely on the worker. Its own shared_ptr keeps the flag valid even after the scanner is
// gone, which can happen at any moment.
void PluginScanner::runScanJob (std::shared_ptr<std::atomic<bool>> ownerAlive,
                                PluginScanner* scanner,
                                FileSearch search,
                                bool startedByStartup,
                                std::function<juce::File()> scannerLocator,
                                int timeLimitMs)
{
    juce::String notice;
    const auto files = findPluginFiles (search, [&ownerAlive] { return ! ownerAlive->load(); }, notice);

    // If the walk was stopped, nothing is posted, so a half-finished search never reaches the
    // window.
    if (! ownerAlive->load())
        return;

    const int total = files.size();

    // This call is posted before any file is inspected, so the status and the disabled buttons
    // appear first; total decides which of the two message-thread steps runs.
    juce::MessageManager::callAsync ([ownerAlive, scanner, total, notice]
                                     {
                                         if (! ownerAlive->load())
                                             return;

                                         if (total == 0)
                                             scanner->finishFileSearchWithoutFiles (notice);
                                         else
                                             scanner->beginInspection (total, notice);
                                     });

    if (total == 0)
        return;

    PluginScanTally tally;

    for (int i = 0; i < total; ++i)
    {
        // Checked before each file, so after the destructor clears the flag, at most the file
        // already being inspected is still running, and its stop test reads the same flag.
        if (! ownerAlive->load())
            return;

        // With progressEvery at 10 and 25 files, progress is posted for files 1, 11 and 21, each
        // just before it is inspected.
        if (i % progressEvery == 0)
        {
            juce::MessageManager::callAsync ([ownerAlive, scanner, fileNumber = i + 1, total]
                                             {
                                                 if (ownerAlive->load())
                                                     scanner->showProgress (fileNumber, total);
                                             });
        }

        // The locator is asked again for each file, so every file uses wherever the executable is
        // found at that moment.
        tally.add (files[i], IsolatedPluginScan::run (scannerLocator(), files[i], timeLimitMs,
                                                      [&ownerAlive] { return ! ownerAlive->load(); }));
    }

    if (! ownerAlive->load())
        return;

    // The tally is captured by value, so the posted call does not depend on the worker's local,
    // which is gone once runScanJob returns.
    juce::MessageManager::callAsync ([ownerAlive, scanner, tally, startedByStartup]
                                     {
                                         if (ownerAlive->load())
                                             scanner->applyPluginScanResults (tally.getEffects(),
                                                                              startedByStartup,
                                                                              tally.getNotCheckedCount(),
                                                                              tally.getInstrumentCount(),
                                                                              tally.getFirstFailedFile(),
                                                                              tally.getFirstFailureReason());
                                     });
}

void PluginScanner::showProgress (int fileNumber, int total)
{
    // Progress is shown only while a scan is marked as running.
    if (scanInProgress)
        owner.setScanStatus (text (u8"Проверка VST3: ") + juce::String (fileNumber) + " / " + juce::String (total),
                             StatusColour::amber);
}

//==============================================================================
void PluginScanner::applyPluginScanResults (const juce::Array<juce::PluginDescription>& plugins,
                                            bool fromStartup,
                                            int notCheckedCount,
                                            int instrumentCount,
                                            const juce::String& firstFailedFile,
                                            const juce::String& firstFailureReason)
{
    // When called from loadCacheOrScan no scan is running, and clearing the flag changes nothing.
    scanInProgress = false;

    // A folder the file search cut short is said with the summary, which stays on screen.
    const auto notice = std::exchange (walkNotice, juce::String());

    knownPlugins = plugins;
    pluginListReady = true;
    // Once a start-up list has been applied, this stays true; a later user scan cannot clear it.
    startupPluginListReady = startupPluginListReady || fromStartup;

    // Sorting by name, ignoring case, comes before the cache write and the selector fill, so
    // selector id k + 1 names knownPlugins[k] and the cache keeps the same order.
    std::sort (knownPlugins.begin(), knownPlugins.end(),
               [] (const juce::PluginDescription& a, const juce::PluginDescription& b)
               {
                   return a.name.compareIgnoreCase (b.name) < 0;
               });

    // A cache that cannot be written only costs a scan at the next start-up.
    PluginCache::write (getCacheFile(), knownPlugins);

    juce::StringArray itemTexts;

    for (const auto& description : knownPlugins)
        itemTexts.add (description.name + " / VST3");

    // Both branches append this suffix. It adds the unchecked count, the first failed file and its
    // reason when any file failed, then the walk notice, each part after ". ".
    const auto failureSuffix = [&]
    {
        return (notCheckedCount > 0
                    ? text (u8". Не проверено: ") + juce::String (notCheckedCount) + ". " + firstFailedFile + ": " + firstFailureReason
                    : juce::String())
             + (notice.isNotEmpty() ? ". " + notice : juce::String());
    };

    if (! knownPlugins.isEmpty())
    {
        for (int rack = 0; rack < brennic::numRacks; ++rack)
        {
            const auto identifier = owner.getRackPluginIdentifier (rack);
            int selectedId = 0;

            // The later entry wins when one bundle holds several effects.
            if (identifier.isNotEmpty())
                for (int k = knownPlugins.size(); --k >= 0;)
                    if (knownPlugins.getReference (k).fileOrIdentifier == identifier)
                    {
                        // Ids start at 1 because 0 means no selection, so a match at index 3
                        // becomes id 4.
                        selectedId = k + 1;
                        break;
                    }

            owner.setRackPluginChoices (rack, itemTexts, selectedId);

            // A rack whose saved plug-in is missing keeps its button state; after a scan that
            // means disabled, since beginInspection turned every button off.
            if (selectedId > 0)
                owner.setRackLoadButtonEnabled (rack, true);
        }

        // The status is amber when any file went unchecked or the search was cut short, and green
        // otherwise.
        owner.setScanStatus (text (u8"Найдено VST3: ") + juce::String (knownPlugins.size()) + failureSuffix(),
                             notCheckedCount > 0 || notice.isNotEmpty() ? StatusColour::amber : StatusColour::green);

        // A user scan saves the settings and returns without signalling the start-up sequence; a
        // start-up list falls through to the check at the end.
        if (! fromStartup)
        {
            owner.saveSettings();
            return;
        }
    }
    else
    {
        // With no effects found, every selector is emptied and every load button disabled, and the
        // status is red even if only some files failed.
        for (int rack = 0; rack < brennic::numRacks; ++rack)
            owner.setRackPluginChoices (rack, {}, 0);

        auto status = text (u8"Аудиоэффекты VST3 не найдены");

        if (instrumentCount > 0)
            status << text (u8". Инструменты: ") << instrumentCount;

        owner.setScanStatus (status + failureSuffix(), StatusColour::red);

        for (int rack = 0; rack < brennic::numRacks; ++rack)
            owner.setRackLoadButtonEnabled (rack, false);
    }

    // This point is reached after a start-up list with effects, or after any empty list. An empty
    // list still sets pluginListReady, so the signal fires whenever a start-up list has ever been
    // applied.
    if (startupPluginListReady && pluginListReady)
        owner.startupPluginListApplied();
}

//==============================================================================
void PluginScanner::loadCacheOrScan()
{
    // An empty cache result, whatever its cause, leads to a full scan marked as started by
    // start-up.
    const auto cached = PluginCache::readForStartup (getCacheFile());

    if (! cached.isEmpty())
        applyPluginScanResults (cached, true, 0, 0, {}, {});
    else
        scanForPlugins (true);
}

void PluginScanner::changePluginFolders (const juce::StringArray& folders)
{
    owner.setPluginFolders (folders);
    // Deleting the cache makes the next start-up scan the new folders instead of installing the
    // old list; the current selectors stay as they are until a scan runs.
    getCacheFile().deleteFile();
    owner.saveSettings();
    owner.setScanStatus (text (u8"Папки VST3 сохранены. Запустите сканирование"), StatusColour::amber);
}
