#include "bridge/BridgeErrorLog.h"

#include <gtest/gtest.h>

namespace
{
    // A client sending junk as fast as it can gets a bounded number of log lines per window,
    // and the performer still learns how many were left out.
    TEST (BridgeErrorLog, AFloodIsCutToAFewLinesAndACount)
    {
        double now = 0;
        juce::StringArray lines;
        BridgeErrorLog log ([&] { return now; }, [&] (const juce::String& line) { lines.add (line); });

        for (int i = 0; i < 1000; ++i)
            log.write ("Bridge error: invalid JSON request");

        EXPECT_EQ (lines.size(), BridgeErrorLog::maximumLinesPerWindow);

        now += BridgeErrorLog::windowMs;
        log.write ("Bridge error: request is too large");
        ASSERT_EQ (lines.size(), BridgeErrorLog::maximumLinesPerWindow + 2);
        EXPECT_EQ (lines[lines.size() - 2], "Bridge error: 980 more bridge log lines left out");
        EXPECT_EQ (lines[lines.size() - 1], "Bridge error: request is too large");

        // The window's remaining share is written, the rest counted until flushed once.
        for (int i = 0; i < 30; ++i)
            log.write ("Bridge error: invalid JSON request");

        log.flush();
        log.flush();
        EXPECT_EQ (lines.size(), 2 * BridgeErrorLog::maximumLinesPerWindow + 2);
        EXPECT_EQ (lines[lines.size() - 1], "Bridge error: 11 more bridge log lines left out");

        // A quiet log writes every line.
        now += 10 * BridgeErrorLog::windowMs;
        log.write ("Bridge error: one");
        EXPECT_EQ (lines[lines.size() - 1], "Bridge error: one");
    }
}
