#pragma once

#include "engine/EngineLimits.h"
#include "scanning/IsolatedPluginScan.h"
#include "scanning/PluginFolderWalk.h"
#include "scanning/PluginScanOwner.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

/** Finds the VST3 effects on this machine and keeps them as the list of known plug-ins.

    A scan first lists the VST3 files of the search folders (PluginFolderWalk: every folder once,
    no pseudo file systems, within a depth and a time budget; a folder cut short is named in the
    scan's summary), then inspects each with the scanner executable, one process at a time, both
    on a background thread, and installs the effects it found (instruments are counted, not
    kept). The window stays free throughout, and the racks keep the list they have (from the
    cache or the last scan) until the inspection begins. The list is written to the plug-in
    cache, which the start-up reads instead of scanning. Everything except the worker runs on
    the message thread; the worker reaches this object only through calls posted to the
    message thread.

    Owned by the window (MainComponent), which implements PluginScanOwner.
*/
class PluginScanner
{
public:

    struct Options
    {
        /** Where the scanner executable is; asked afresh before a scan and for every file (on
            the scan worker, so it must be safe to call from there). Defaults to
            getPluginScannerExecutable(). */
        std::function<juce::File()> locateScanner;

        /** How long one file may take before its scanner is killed. */
        int timeLimitMs = IsolatedPluginScan::defaultTimeLimitMs;

        /** Replaces the VST3 format's default folders (tests keep the machine's plug-ins out). */
        std::optional<juce::FileSearchPath> defaultSearchPath;

        /** What listing the files of the search folders may cost. */
        PluginFolderWalk::Limits walkLimits;
    };

    PluginScanner (PluginScanOwner& owner, juce::AudioPluginFormatManager& formats);
    PluginScanner (PluginScanOwner& owner, juce::AudioPluginFormatManager& formats, Options options);

    /** A scan still running stops at once and reports nothing: its scanner process is killed
        and reaped, and the worker is waited for, so nothing of the scan outlives this object. */
    ~PluginScanner();

    /** The scanner executable beside the running program: its folder's parent, then
        "Helpers/VelunorPluginScanner" (the app folder mirrors the macOS bundle). */
    static juce::File getPluginScannerExecutable();
    static juce::File getPluginScannerExecutable (const juce::File& runningExecutable);

    /** The format's default folders plus the user's folders (absolute, not repeated), without
        redundant entries. */
    static juce::FileSearchPath getVst3SearchPaths (juce::AudioPluginFormat& format, const juce::StringArray& folders);
    static juce::FileSearchPath getVst3SearchPaths (juce::FileSearchPath defaults, const juce::StringArray& folders);

    /** Starts a full scan and returns at once; ignored while one runs (the file search
        included). When the search finds no file, the scan ends with a red status. */
    void scanForPlugins (bool startedByStartup);

    /** Installs a plug-in list: sorts it, writes the cache, fills the selectors, shows the
        summary and saves the settings or hands over to the start-up sequence. */
    void applyPluginScanResults (const juce::Array<juce::PluginDescription>& plugins,
                                 bool fromStartup,
                                 int notCheckedCount,
                                 int instrumentCount,
                                 const juce::String& firstFailedFile,
                                 const juce::String& firstFailureReason);

    /** Start-up: installs the cache when it holds usable effects, otherwise scans. */
    void loadCacheOrScan();

    /** The user changed the plug-in folders: stores them, drops the cache (so the next start-up
        scans) and saves the settings. No scan starts. */
    void changePluginFolders (const juce::StringArray& folders);

    /** The known effects, sorted by name ignoring case; selector item id = index + 1. */
    const juce::Array<juce::PluginDescription>& getKnownPlugins() const noexcept   { return knownPlugins; }

    bool isScanInProgress() const noexcept          { return scanInProgress; }
    bool isPluginListReady() const noexcept         { return pluginListReady; }
    bool isStartupPluginListReady() const noexcept  { return startupPluginListReady; }

    juce::File getCacheFile() const;

private:
    juce::File locateScanner() const;
    void showProgress (int fileNumber, int total);

    /** Message thread, when the file search is over: no file ends the scan; otherwise the
        inspection begins, and notice (a folder cut short; may be empty) joins the summary. */
    void finishFileSearchWithoutFiles (const juce::String& notice);
    void beginInspection (int total, const juce::String& notice);

    void joinFinishedWorker();

    /** What the worker needs to list the files: the folders to walk, the entries that may be
        plug-ins themselves, and the format's test. */
    struct FileSearch
    {
        juce::FileSearchPath folders;
        juce::StringArray entries;
        PluginFolderWalk::PluginTest isPlugin;
        PluginFolderWalk::Limits limits;
    };

    FileSearch prepareFileSearch();

    /** Scan worker. The files of the search, in order, without repeats, and the Russian
        notice naming the folders cut short (empty when none was). */
    static juce::StringArray findPluginFiles (const FileSearch& search, const std::function<bool()>& shouldStop,
                                              juce::String& notice);

    static void runScanJob (std::shared_ptr<std::atomic<bool>> ownerAlive,
                            PluginScanner* scanner,
                            FileSearch search,
                            bool startedByStartup,
                            std::function<juce::File()> scannerLocator,
                            int timeLimitMs);

    PluginScanOwner& owner;
    juce::AudioPluginFormatManager& formatManager;
    Options options;

    juce::Array<juce::PluginDescription> knownPlugins;
    bool scanInProgress = false;
    bool pluginListReady = false;
    bool startupPluginListReady = false;
    juce::String walkNotice;   // a folder cut short by this scan's file search, for its summary

    // Cleared by the destructor on the message thread. The worker reads it before each file
    // instead of touching this object, and posted calls check it before they use this object.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    // The scan worker. It is joined by the destructor (after alive is cleared, which kills its
    // scanner) and before the next scan starts.
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (PluginScanner)
};
