#include "scanning/PluginScanner.h"

#include "resources/Utf8Text.h"
#include "engine/EngineLimits.h"
#include "scanning/PluginCache.h"
#include "scanning/PluginScanTally.h"

#include <algorithm>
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
    if (! options.locateScanner)
        options.locateScanner = [] { return getPluginScannerExecutable(); };
}

PluginScanner::~PluginScanner()
{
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
    return runningExecutable.getParentDirectory()
                            .getParentDirectory()
                            .getChildFile ("Helpers")
                            .getChildFile ("VelunorPluginScanner");
}

juce::FileSearchPath PluginScanner::getVst3SearchPaths (juce::AudioPluginFormat& format, const juce::StringArray& folders)
{
    return getVst3SearchPaths (format.getDefaultLocationsToSearch(), folders);
}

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
juce::StringArray PluginScanner::findPluginFiles()
{
    juce::StringArray files;
    const auto folders = owner.getPluginFolders();

    for (auto* format : formatManager.getFormats())
    {
        if (format->getName() != "VST3")
            continue;

        const auto searchPath = options.defaultSearchPath.has_value()
                                    ? getVst3SearchPaths (*options.defaultSearchPath, folders)
                                    : getVst3SearchPaths (*format, folders);

        files.addArray (format->searchPathsForPlugins (searchPath, true, false));

        // An entry may name a plug-in bundle itself rather than a folder holding some.
        for (const auto& entry : folders)
            if (format->fileMightContainThisPluginType (entry) && ! files.contains (entry))
                files.add (entry);
    }

    files.removeDuplicates (false);
    return files;
}

void PluginScanner::scanForPlugins (bool startedByStartup)
{
    if (scanInProgress)
        return;

    if (! locateScanner().existsAsFile())
    {
        owner.setScanStatus (text (u8"Сканер VST3 не найден. Распакуйте архив Brennic целиком"), StatusColour::red);
        return;
    }

    auto files = findPluginFiles();

    if (files.isEmpty())
    {
        owner.setScanStatus (text (u8"Файлы VST3 не найдены. Проверьте папки в Настройках"), StatusColour::red);
        return;
    }

    scanInProgress = true;

    for (int rack = 0; rack < brennic::numRacks; ++rack)
        owner.setRackLoadButtonEnabled (rack, false);

    owner.setScanStatus (text (u8"Безопасная проверка VST3: ") + juce::String (files.size()) + text (u8" файлов"),
                         StatusColour::amber);

    joinFinishedWorker();

    bool launched = true;

    try
    {
        worker = std::thread ([ownerAlive = alive, scanner = this, files, startedByStartup,
                               locator = options.locateScanner, limit = options.timeLimitMs]
                              {
                                  juce::Thread::setCurrentThreadName ("Brennic VST3 scan");
                                  runScanJob (ownerAlive, scanner, files, startedByStartup, locator, limit);
                              });
    }
    catch (const std::system_error&)
    {
        launched = false;
    }

    if (! launched)
    {
        // The load buttons stay disabled until a list is applied again (a rescan or the next
        // start-up); the message tells the user why nothing happens.
        scanInProgress = false;
        owner.setScanStatus (text (u8"Не удалось запустить безопасную проверку VST3"), StatusColour::red);
    }
}

void PluginScanner::runScanJob (std::shared_ptr<std::atomic<bool>> ownerAlive,
                                PluginScanner* scanner,
                                juce::StringArray files,
                                bool startedByStartup,
                                std::function<juce::File()> scannerLocator,
                                int timeLimitMs)
{
    PluginScanTally tally;
    const int total = files.size();

    for (int i = 0; i < total; ++i)
    {
        if (! ownerAlive->load())
            return;

        if (i % progressEvery == 0)
        {
            juce::MessageManager::callAsync ([ownerAlive, scanner, fileNumber = i + 1, total]
                                             {
                                                 if (ownerAlive->load())
                                                     scanner->showProgress (fileNumber, total);
                                             });
        }

        tally.add (files[i], IsolatedPluginScan::run (scannerLocator(), files[i], timeLimitMs,
                                                      [&ownerAlive] { return ! ownerAlive->load(); }));
    }

    if (! ownerAlive->load())
        return;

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
    scanInProgress = false;

    knownPlugins = plugins;
    pluginListReady = true;
    startupPluginListReady = startupPluginListReady || fromStartup;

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

    const auto failureSuffix = [&]
    {
        return notCheckedCount > 0
                   ? text (u8". Не проверено: ") + juce::String (notCheckedCount) + ". " + firstFailedFile + ": " + firstFailureReason
                   : juce::String();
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
                        selectedId = k + 1;
                        break;
                    }

            owner.setRackPluginChoices (rack, itemTexts, selectedId);

            if (selectedId > 0)
                owner.setRackLoadButtonEnabled (rack, true);
        }

        owner.setScanStatus (text (u8"Найдено VST3: ") + juce::String (knownPlugins.size()) + failureSuffix(),
                             notCheckedCount > 0 ? StatusColour::amber : StatusColour::green);

        if (! fromStartup)
        {
            owner.saveSettings();
            return;
        }
    }
    else
    {
        for (int rack = 0; rack < brennic::numRacks; ++rack)
            owner.setRackPluginChoices (rack, {}, 0);

        auto status = text (u8"Аудиоэффекты VST3 не найдены");

        if (instrumentCount > 0)
            status << text (u8". Инструменты: ") << instrumentCount;

        owner.setScanStatus (status + failureSuffix(), StatusColour::red);

        for (int rack = 0; rack < brennic::numRacks; ++rack)
            owner.setRackLoadButtonEnabled (rack, false);
    }

    if (startupPluginListReady && pluginListReady)
        owner.startupPluginListApplied();
}

//==============================================================================
void PluginScanner::loadCacheOrScan()
{
    const auto cached = PluginCache::readForStartup (getCacheFile());

    if (! cached.isEmpty())
        applyPluginScanResults (cached, true, 0, 0, {}, {});
    else
        scanForPlugins (true);
}

void PluginScanner::changePluginFolders (const juce::StringArray& folders)
{
    owner.setPluginFolders (folders);
    getCacheFile().deleteFile();
    owner.saveSettings();
    owner.setScanStatus (text (u8"Папки VST3 сохранены. Запустите сканирование"), StatusColour::amber);
}
