/*
 * Collects per-file scan outcomes. A result that is ok and lists plug-ins adds instruments to a
 * count and unseen effects to a list; any other result counts as not checked.
 */
#include "scanning/PluginScanTally.h"

void PluginScanTally::add (const juce::String& pluginFile, const IsolatedPluginScanResult& result)
{
    if (result.ok && ! result.plugins.isEmpty())
    {
        for (const auto& description : result.plugins)
        {
            if (description.isInstrument)
                ++instrumentCount;
            else if (! isDuplicate (description))
                effects.add (description);
        }

        return;
    }

    // The post-increment tests the old count, so only the first failure records its file name and
    // reason; later failures only raise the count.
    if (notCheckedCount++ == 0)
    {
        firstFailedFile = juce::File::createFileWithoutCheckingPath (pluginFile).getFileName();
        firstFailureReason = result.error.isNotEmpty() ? result.error
                                                       : IsolatedPluginScanResult::noDescriptionReason();
    }
}

bool PluginScanTally::isDuplicate (const juce::PluginDescription& description) const
{
    for (const auto& known : effects)
        if (known.fileOrIdentifier == description.fileOrIdentifier && known.uniqueId == description.uniqueId)
            return true;

    return false;
}
