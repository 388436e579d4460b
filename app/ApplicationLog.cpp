#include "app/ApplicationLog.h"

juce::File ApplicationLog::defaultFile()
{
    return juce::FileLogger::getSystemLogFileFolder().getChildFile ("Velunor/Brennic").getChildFile ("brennic.log");
}

namespace
{
    /** JUCE's file logger, which bounds the file only when it opens it, with the same bound
        applied after every message. */
    class CappedFileLogger : public juce::FileLogger
    {
    public:
        using juce::FileLogger::FileLogger;

        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock lock (capLock);
            juce::FileLogger::logMessage (message);

            const auto& file = getLogFile();

            if (file.getSize() <= ApplicationLog::maximumRunningSize)
                return;

            trimFileSize (file, ApplicationLog::maximumInitialSize);

            // trimFileSize keeps the file whole when its tail holds no line break (one
            // enormous message); the cap still holds then, at the cost of that message.
            if (file.getSize() > ApplicationLog::maximumRunningSize)
                file.replaceWithText ({});
        }

    private:
        juce::CriticalSection capLock;
    };
}

std::unique_ptr<juce::FileLogger> ApplicationLog::open (const juce::File& file, const juce::String& welcomeMessage)
{
    // FileLogger does exactly what a log that must not grow without bound needs: it keeps only
    // the tail past the first line break, and writes the "***" banner and start time.
    return std::make_unique<CappedFileLogger> (file, welcomeMessage, maximumInitialSize);
}
