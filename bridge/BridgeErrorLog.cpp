/*
 * Keeps a flood of bridge lines out of the log. Under the mutex, write opens a new window once
 * windowMs have passed since the last one opened, first writing the count of lines dropped in the
 * old window. It then passes at most maximumLinesPerWindow lines to the sink and counts the rest,
 * and flush writes the pending count on demand.
 */
#include "bridge/BridgeErrorLog.h"

BridgeErrorLog::BridgeErrorLog (std::function<double()> clockToUse, std::function<void (const juce::String&)> sinkToUse)
    : clock (clockToUse != nullptr ? std::move (clockToUse) : [] { return juce::Time::getMillisecondCounterHiRes(); }),
      sink (sinkToUse != nullptr ? std::move (sinkToUse) : [] (const juce::String& line) { juce::Logger::writeToLog (line); })
{
}

BridgeErrorLog& BridgeErrorLog::shared()
{
    static BridgeErrorLog log;
    return log;
}

void BridgeErrorLog::write (const juce::String& line)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto now = clock();

    // The first line ever opens a window. After that, with windowMs at 10000, a window opened at
    // 5000 still takes a line at 14999, and a line at 15000 opens a new one.
    if (! windowOpen || now - windowStart >= windowMs)
    {
        writeDroppedCountLocked();
        windowOpen = true;
        windowStart = now;
        linesInWindow = 0;
    }

    if (linesInWindow < maximumLinesPerWindow)
    {
        ++linesInWindow;
        sink (line);
    }
    else
    {
        ++dropped;
    }
}

void BridgeErrorLog::flush()
{
    const std::lock_guard<std::mutex> guard (lock);
    writeDroppedCountLocked();
}

void BridgeErrorLog::writeDroppedCountLocked()
{
    if (dropped == 0)
        return;

    sink ("Bridge error: " + juce::String (dropped) + " more bridge log lines left out");
    dropped = 0;
}
