#pragma once

#include "engine/EngineLimits.h"
#include "scanning/IsolatedPluginScan.h"
#include "scanning/PluginScanOwner.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

/** Finds the VST3 effects on this machine and keeps them as the list of known plug-ins.

    A scan inspects every VST3 file of the search folders with the scanner executable, one
    process at a time on a background thread, and installs the effects it found (instruments
    are counted, not kept). The list is written to the plug-in cache, which the start-up reads
    instead of scanning. Everything except the worker runs on the message thread; the worker
    reaches this object only through calls posted to the message thread.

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

    /** Starts a full scan and returns at once; ignored while one runs. */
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
    juce::StringArray findPluginFiles();
    void showProgress (int fileNumber, int total);

    void joinFinishedWorker();

    static void runScanJob (std::shared_ptr<std::atomic<bool>> ownerAlive,
                            PluginScanner* scanner,
                            juce::StringArray files,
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

    // Cleared by the destructor on the message thread. The worker reads it before each file
    // instead of touching this object, and posted calls check it before they use this object.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    // The scan worker. It is joined by the destructor (after alive is cleared, which kills its
    // scanner) and before the next scan starts.
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (PluginScanner)
};
