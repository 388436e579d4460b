#include "scanning/IsolatedPluginScan.h"

#include "scanning/PrivateScanResultFile.h"
#include "scanning/ScannerProcess.h"
#include "scanning/StrictXmlParser.h"

namespace
{
    IsolatedPluginScanResult failure (const char* utf8Reason)
    {
        IsolatedPluginScanResult result;
        result.error = juce::String::fromUTF8 (utf8Reason);
        return result;
    }
}

IsolatedPluginScanResult IsolatedPluginScan::run (const juce::File& scannerExecutable,
                                                  const juce::String& pluginFile,
                                                  int timeLimitMs,
                                                  const std::function<bool()>& shouldStop)
{
    if (! scannerExecutable.existsAsFile())
        return failure (u8"файл сканера не найден");

    const PrivateScanResultFile resultFile;

    if (! resultFile.isValid())
        return failure (u8"не удалось запустить сканер");

    ScannerProcess process;
    const juce::StringArray arguments { scannerExecutable.getFullPathName(),
                                        pluginFile,
                                        resultFile.getFile().getFullPathName() };

    if (! process.start (arguments))
        return failure (u8"не удалось запустить сканер");

    if (! process.waitForExit (timeLimitMs, shouldStop))
    {
        // Reaps the killed child so no zombie stays behind for the rest of the session.
        process.kill();
        resultFile.deleteFile();

        if (shouldStop != nullptr && shouldStop())
            return failure (u8"проверка прервана");

        return failure (u8"проверка не завершилась за 30 секунд");
    }

    // A child ended by a signal has no exit code; its missing document tells that case.
    const auto exitCode = process.getExitCode().value_or (0);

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
    const auto root = StrictXmlParser::parse (resultFile);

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
