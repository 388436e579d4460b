#pragma once

#include <juce_core/juce_core.h>

/** Crash-safe reading and writing of the settings document.

    A document is only ever replaced by a verified copy of the new text, and the reader falls
    back to the ".bak" sibling, so a crash or a full disk in the middle of a save never leaves the
    performer with no settings at all.
*/
struct SettingsCheckpoint
{
    /** The parsed file if it holds a strict JSON object within StrictJson's limits, otherwise void
        (missing, bad or too deeply nested JSON, array...). */
    static juce::var read (const juce::File& file);

    /** read (file), falling back to read (file + ".bak"). */
    static juce::var load (const juce::File& file);

    /** Writes value through a hidden temporary file that is read back and verified before it
        replaces file. The temporary file never outlives the call. */
    static juce::Result writeAtomically (const juce::File& file, const juce::var& value);

    /** The backup sibling: ".bak" appended to the whole file name. */
    static juce::File backupFileFor (const juce::File& file);
};
