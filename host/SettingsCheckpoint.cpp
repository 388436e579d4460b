#include "host/SettingsCheckpoint.h"
#include "bridge/StrictJson.h"

juce::var SettingsCheckpoint::read (const juce::File& file)
{
    // The strict reader: a damaged or hostile file (deep nesting, broken text) reads as void, so
    // the caller falls back to the backup instead of crashing or reading something else.
    return StrictJson::readObjectFile (file);
}

juce::var SettingsCheckpoint::load (const juce::File& file)
{
    auto value = read (file);
    return value.isVoid() ? read (backupFileFor (file)) : value;
}

juce::File SettingsCheckpoint::backupFileFor (const juce::File& file)
{
    return file.getSiblingFile (file.getFileName() + ".bak");
}

juce::Result SettingsCheckpoint::writeAtomically (const juce::File& file, const juce::var& value)
{
    if (value.getDynamicObject() == nullptr)
        return juce::Result::fail ("Invalid settings checkpoint");

    auto folderResult = file.getParentDirectory().createDirectory();
    if (folderResult.failed())
        return folderResult;

    // Written with the strict writer, so that whatever text the settings hold (a bank id with a
    // control character) the file reads back with the strict reader.
    const auto text = StrictJson::toString (value, false);

    // TemporaryFile deletes its file in its destructor, so every return below discards it.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile(), 16384);

        if (out.failedToOpen())
            return out.getStatus();

        if (! out.writeText (text, false, false, nullptr))
            return juce::Result::fail ("Could not write settings checkpoint");

        out.flush();

        if (out.getStatus().failed())
            return out.getStatus();
    }

    if (temporary.getFile().loadFileAsString() != text || read (temporary.getFile()).isVoid())
        return juce::Result::fail ("Settings checkpoint verification failed");

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("Could not replace settings checkpoint");

    return juce::Result::ok();
}
