#include "host/SettingsCheckpoint.h"

juce::var SettingsCheckpoint::read (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    auto parsed = juce::JSON::parse (file.loadFileAsString());
    // JUCE counts arrays as objects too; only a real JSON object is a settings document.
    return parsed.getDynamicObject() != nullptr ? parsed : juce::var();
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

    const auto text = juce::JSON::toString (value);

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
