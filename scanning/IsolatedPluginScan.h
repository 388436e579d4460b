#pragma once

#include "scanning/IsolatedPluginScanResult.h"

#include <functional>

/** Inspects one plug-in file by running the scanner executable on it in its own process, so
    that a plug-in that crashes, hangs or throws while being examined cannot take the host down.

    Runs on the scan worker: it blocks until the scanner has finished or been killed.
*/
class IsolatedPluginScan
{
public:
    /** The product's limit for one file; tests pass a shorter one. */
    static constexpr int defaultTimeLimitMs = 30000;

    /** Starts scannerExecutable with (pluginFile, result file), waits at most timeLimitMs
        (killing it after that), then reads and deletes the result document. shouldStop is
        asked while the scanner runs: once it returns true the scanner is killed and reaped at
        once (the host is quitting) and the result says the check was interrupted. */
    static IsolatedPluginScanResult run (const juce::File& scannerExecutable,
                                         const juce::String& pluginFile,
                                         int timeLimitMs = defaultTimeLimitMs,
                                         const std::function<bool()>& shouldStop = {});

    /** Turns a result document into a result: the root's "error" attribute and every child
        that a plug-in description accepts. The root's name is not checked. */
    static IsolatedPluginScanResult readResultDocument (const juce::File& resultFile);
};
