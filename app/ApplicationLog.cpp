#include "app/ApplicationLog.h"

juce::File ApplicationLog::defaultFile()
{
    return juce::FileLogger::getSystemLogFileFolder().getChildFile ("Velunor/Brennic").getChildFile ("brennic.log");
}

std::unique_ptr<juce::FileLogger> ApplicationLog::open (const juce::File& file, const juce::String& welcomeMessage)
{
    // FileLogger does exactly what a log that must not grow without bound needs: it keeps only
    // the tail past the first line break, and writes the "***" banner and start time.
    return std::make_unique<juce::FileLogger> (file, welcomeMessage, maximumInitialSize);
}
