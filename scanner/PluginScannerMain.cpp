#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <exception>

// Inspects one VST3 file per run and writes what it found to a result file, so that a plug-in
// that crashes, hangs or throws while being examined takes down only this process.
//
//   VelunorPluginScanner <plug-in path> <result file>
//
// Exit codes: 0 the result document was written (even when it records an error or holds no
// plug-in), 2 wrong argument count (nothing written), 3 the document could not be written.
// Nothing goes to standard output or standard error, and no signal handler is installed: a
// plug-in that crashes us leaves no document, which is how the host tells that case apart.

namespace
{
    constexpr int exitWritten = 0;
    constexpr int exitUsage = 2;
    constexpr int exitNotWritten = 3;

    struct ScanOutcome
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::String error;
    };

    // Plug-ins word their exceptions in UTF-8 (a Russian plug-in in Russian); bytes that are not
    // valid UTF-8 are kept one character per byte rather than dropped.
    juce::String textOfException (const char* what)
    {
        if (what == nullptr)
            return {};

        const auto length = (int) std::strlen (what);

        if (juce::CharPointer_UTF8::isValidString (what, length))
            return juce::String::fromUTF8 (what, length);

        juce::String bytes;

        for (int i = 0; i < length; ++i)
            bytes += (juce::juce_wchar) (unsigned char) what[i];

        return bytes;
    }

    ScanOutcome scanFile (const juce::String& pluginPath)
    {
        ScanOutcome outcome;

        // A throw-away list: only its single-file scan routine is wanted, with no custom scanner
        // and no blacklist, so every run judges the file afresh.
        juce::KnownPluginList knownPlugins;
        juce::AudioPluginFormatManager formatManager;
        formatManager.addFormat (new juce::VST3PluginFormat());

        try
        {
            for (auto* format : formatManager.getFormats())
                knownPlugins.scanAndAddFile (pluginPath, true, outcome.found, *format);
        }
        catch (const std::exception& e)
        {
            outcome.error = textOfException (e.what());
        }
        catch (...)
        {
            outcome.error = "unknown C++ exception";
        }

        return outcome;
    }

    juce::String createDocument (const ScanOutcome& outcome)
    {
        juce::XmlElement root ("PLUGIN_SCAN_RESULTS");

        if (outcome.error.isNotEmpty())
            root.setAttribute ("error", outcome.error);

        for (auto* description : outcome.found)
            root.addChildElement (description->createXml().release());

        // The default format: XML declaration, UTF-8, 60-column attribute wrap, CR LF.
        return root.toString();
    }

    // The same hidden-temporary-then-move as File::replaceWithText, but every failure (a full
    // disk, a file-size limit, a failed sync) fails the run instead of moving a short or empty
    // document over the result. A document this small sits in the stream's buffer until the
    // stream is flushed, so the write is only known to have worked after an explicit flush,
    // its status and the size on disk have been checked.
    bool replaceAtomically (const juce::File& resultFile, const juce::String& text)
    {
        juce::TemporaryFile temporary (resultFile, juce::TemporaryFile::useHiddenFile);
        juce::int64 written = 0;

        {
            juce::FileOutputStream stream (temporary.getFile());

            if (! stream.openedOk())
                return false;

            if (! stream.writeText (text, false, false, "\r\n"))
                return false;

            stream.flush();   // writes the buffer and syncs the file to the disk
            written = stream.getPosition();

            if (stream.getStatus().failed())
                return false;
        }

        if (written <= 0 || temporary.getFile().getSize() != written)
            return false;

        return temporary.overwriteTargetFileWithTemporary();
    }   // the temporary file is deleted here in every case
}

int main (int argc, char** argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    // VST3 hosting needs a message manager on this thread; no message loop is run.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (arguments.size() != 2)
        return exitUsage;

    const auto pluginPath = arguments[0];
    const auto resultFile = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[1]);

    const auto outcome = scanFile (pluginPath);

    return replaceAtomically (resultFile, createDocument (outcome)) ? exitWritten : exitNotWritten;
}
