#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <mutex>

/** The bridge's lines in the application log, bounded: a client sending junk as fast as it can
    must not fill the disk or bury what else the log says. Within each window the first
    maximumLinesPerWindow lines are written; the rest are counted, and the count is written as
    one line when a later window opens or flush() is called (the bridge does that when a
    connection ends).

    Thread-safe: the server thread and preparation workers may write at once. */
class BridgeErrorLog
{
public:
    static constexpr int maximumLinesPerWindow = 20;
    static constexpr double windowMs = 10000.0;

    /** clock gives milliseconds (JUCE's high-resolution counter by default); sink receives the
        lines (the current JUCE logger by default). Both exist for tests. */
    explicit BridgeErrorLog (std::function<double()> clock = {},
                             std::function<void (const juce::String&)> sink = {});

    /** Writes the line, or counts it when this window's share is spent. */
    void write (const juce::String& line);

    /** Writes how many lines were left out since the last such note, if any. */
    void flush();

    /** The one the bridge uses. */
    static BridgeErrorLog& shared();

private:
    void writeDroppedCountLocked();

    std::function<double()> clock;
    std::function<void (const juce::String&)> sink;
    std::mutex lock;
    double windowStart = 0;
    bool windowOpen = false;
    int linesInWindow = 0;
    juce::int64 dropped = 0;
};
