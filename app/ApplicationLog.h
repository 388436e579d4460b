#pragma once

#include <juce_core/juce_core.h>

/** The application log file: where it lives and how it is opened. */
struct ApplicationLog
{
    /** The size a log may keep from earlier runs; a longer file is cut to its tail at start. */
    static constexpr juce::int64 maximumInitialSize = 128 * 1024;

    /** The size the log may reach while Brennic runs; past it the file is cut back to its last
        maximumInitialSize bytes (from a line break), so no flood of messages can fill the disk
        during a long evening. */
    static constexpr juce::int64 maximumRunningSize = 1024 * 1024;

    /** JUCE's default application log folder + "Velunor/Brennic/brennic.log"
        (~/.config on Linux, ~/Library/Logs on macOS). */
    static juce::File defaultFile();

    /** Trims file to its last 128 KiB (from the first line break in that tail, none: left whole),
        creates it if missing and writes the banner with welcomeMessage. A folder or file that
        cannot be created is not reported: the logger then simply writes nothing. While logging,
        the file is held to maximumRunningSize. */
    static std::unique_ptr<juce::FileLogger> open (const juce::File& file, const juce::String& welcomeMessage);
};
