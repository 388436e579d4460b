#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <functional>
#include <memory>

/** JUCE's VST3 format with a count of the instances asked for, and the power to refuse one.

    The fixture plug-ins load every time; no plug-in on this machine fails only its second
    instantiation, the way a plug-in with a licence or hardware limit can. This format stands in
    the VST3 format's place (same name, same files, real instances) and answers the chosen
    request with an error instead. */
class CountingVst3Format final : public juce::AudioPluginFormat
{
public:
    /** Decides, for request number n (1, 2, ...), whether it is refused. */
    std::function<bool (int n)> refuse;

    /** Called with the request number when a request arrives, before it is answered. */
    std::function<void (int n)> onRequest;

    /** When above 0, each answer arrives this much later (a plug-in slow to start); the delayed
        answer holds nothing of this object. */
    int answerDelayMs = 0;

    int requests = 0;
    juce::StringArray requestedFiles;

    /** How many answers have been delivered to their callers, delayed ones included; it outlives
        the format, as a delayed answer may. */
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>> (0);

    static constexpr const char* refusalText = "Instance limit reached";

    juce::String getName() const override                                   { return vst3.getName(); }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& r, const juce::String& f) override { vst3.findAllTypesForFile (r, f); }
    bool fileMightContainThisPluginType (const juce::String& f) override    { return vst3.fileMightContainThisPluginType (f); }
    juce::String getNameOfPluginFromIdentifier (const juce::String& f) override { return vst3.getNameOfPluginFromIdentifier (f); }
    bool pluginNeedsRescanning (const juce::PluginDescription& d) override  { return vst3.pluginNeedsRescanning (d); }
    bool doesPluginStillExist (const juce::PluginDescription& d) override   { return vst3.doesPluginStillExist (d); }
    bool canScanForPlugins() const override                                 { return vst3.canScanForPlugins(); }
    bool isTrivialToScan() const override                                   { return vst3.isTrivialToScan(); }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& p, bool recursive, bool async) override
    {
        return vst3.searchPathsForPlugins (p, recursive, async);
    }
    juce::FileSearchPath getDefaultLocationsToSearch() override             { return vst3.getDefaultLocationsToSearch(); }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription& description, double rate, int blockSize,
                               PluginCreationCallback callback) override
    {
        ++requests;
        requestedFiles.add (description.fileOrIdentifier);

        if (onRequest)
            onRequest (requests);

        if (refuse && refuse (requests))
        {
            callback (nullptr, refusalText);
            ++*answers;
            return;
        }

        juce::String error;
        auto instance = vst3.createInstanceFromDescription (description, rate, blockSize, error);

        if (answerDelayMs <= 0)
        {
            callback (std::move (instance), error);
            ++*answers;
            return;
        }

        auto held = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (instance));
        juce::Timer::callAfterDelay (answerDelayMs, [callback = std::move (callback), held, error, delivered = answers]
        {
            callback (std::move (*held), error);
            ++*delivered;
        });
    }

    juce::VST3PluginFormat vst3;
};
