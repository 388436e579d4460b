#pragma once

#include "scanning/IsolatedPluginScanResult.h"

/** What a whole scan collected: the effects (without duplicates), how many instruments were
    seen, and how many files could not be inspected, with the first of them and its reason.

    Instruments are only counted: a rack hosts effects.
*/
class PluginScanTally
{
public:
    /** Adds the outcome of one file. */
    void add (const juce::String& pluginFile, const IsolatedPluginScanResult& result);

    const juce::Array<juce::PluginDescription>& getEffects() const noexcept   { return effects; }
    int getInstrumentCount() const noexcept                                  { return instrumentCount; }
    int getNotCheckedCount() const noexcept                                  { return notCheckedCount; }
    /** The first failed file's name, with extension and without folder; empty if none failed. */
    const juce::String& getFirstFailedFile() const noexcept                  { return firstFailedFile; }
    const juce::String& getFirstFailureReason() const noexcept               { return firstFailureReason; }

private:
    bool isDuplicate (const juce::PluginDescription&) const;

    juce::Array<juce::PluginDescription> effects;
    int instrumentCount = 0;
    int notCheckedCount = 0;
    juce::String firstFailedFile, firstFailureReason;
};
