#include "scanning/IsolatedPluginScan.h"

#include "scanning/PrivateScanResultFile.h"

#include <optional>
#include <string>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
    constexpr int pollIntervalMs = 2;
    constexpr int reapTimeoutMs = 5000;

    /** Starts the scanner with its standard output and error on the null device. posix_spawn,
        not fork: Brennic plays while it scans, and a fork write-protects every page of this
        large process, so the audio thread would take a page fault on each page it writes
        afterwards (and wait behind the copying of the page tables); posix_spawn shares the
        memory with the child until it runs the scanner. */
    pid_t spawnQuietly (const juce::StringArray& arguments)
    {
        std::vector<std::string> words;

        for (const auto& a : arguments)
            words.push_back (a.toStdString());

        std::vector<char*> argv;

        for (auto& w : words)
            argv.push_back (w.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        pid_t pid = -1;

        if (posix_spawn (&pid, argv[0], &files, nullptr, argv.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&files);
        return pid;
    }

    /** Reaps the child if it has ended: its exit code, 0 for a child ended by a signal (its
        missing document tells that case). Nothing while it runs. */
    std::optional<int> reapIfEnded (pid_t pid, int options = WNOHANG)
    {
        int status = 0;
        pid_t r;

        do
            r = waitpid (pid, &status, options);
        while (r < 0 && errno == EINTR);

        if (r == 0)
            return std::nullopt;

        if (r < 0)
            return 0;

        return WIFEXITED (status) ? WEXITSTATUS (status) : 0;
    }

    IsolatedPluginScanResult failure (const char* utf8Reason)
    {
        IsolatedPluginScanResult result;
        result.error = juce::String::fromUTF8 (utf8Reason);
        return result;
    }
}

IsolatedPluginScanResult IsolatedPluginScan::run (const juce::File& scannerExecutable,
                                                  const juce::String& pluginFile,
                                                  int timeLimitMs)
{
    if (! scannerExecutable.existsAsFile())
        return failure (u8"файл сканера не найден");

    const PrivateScanResultFile resultFile;

    if (! resultFile.isValid())
        return failure (u8"не удалось запустить сканер");

    const juce::StringArray arguments { scannerExecutable.getFullPathName(),
                                        pluginFile,
                                        resultFile.getFile().getFullPathName() };

    const auto pid = spawnQuietly (arguments);

    if (pid <= 0)
        return failure (u8"не удалось запустить сканер");

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeLimitMs;
    std::optional<int> ended;

    while (! (ended = reapIfEnded (pid)))
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            ::kill (pid, SIGKILL);

            // Reaps the killed child so no zombie stays behind for the rest of the session.
            const auto reapDeadline = juce::Time::getMillisecondCounterHiRes() + reapTimeoutMs;

            while (! reapIfEnded (pid) && juce::Time::getMillisecondCounterHiRes() < reapDeadline)
                juce::Thread::sleep (pollIntervalMs);

            resultFile.deleteFile();
            return failure (u8"проверка не завершилась за 30 секунд");
        }

        juce::Thread::sleep (pollIntervalMs);
    }

    const auto exitCode = *ended;

    if (exitCode != 0)
    {
        resultFile.deleteFile();
        auto result = failure (u8"сканер завершился с кодом ");
        result.error << "0x" << juce::String::toHexString ((juce::int64) exitCode).toUpperCase().paddedLeft ('0', 8);
        return result;
    }

    if (! resultFile.getFile().existsAsFile())
        return failure (u8"сканер не записал результат во временную папку");

    auto result = readResultDocument (resultFile.getFile());
    resultFile.deleteFile();
    return result;
}

IsolatedPluginScanResult IsolatedPluginScan::readResultDocument (const juce::File& resultFile)
{
    const auto root = juce::XmlDocument::parse (resultFile);

    if (root == nullptr)
        return failure (u8"сканер записал повреждённый результат");

    IsolatedPluginScanResult result;
    const auto pluginError = root->getStringAttribute ("error");
    result.ok = pluginError.isEmpty();

    if (! result.ok)
        result.error = juce::String::fromUTF8 (u8"ошибка плагина: ") + pluginError;

    for (auto* child : root->getChildIterator())
    {
        juce::PluginDescription description;

        if (description.loadFromXml (*child))
            result.plugins.add (description);
    }

    if (result.ok && result.plugins.isEmpty())
        result.error = IsolatedPluginScanResult::noDescriptionReason();

    return result;
}
