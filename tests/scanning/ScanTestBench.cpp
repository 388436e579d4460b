#include "ScanTestBench.h"

#include <cstdlib>

using namespace brennic::test;

void ScanTestBench::SetUp()
{
    home = std::make_unique<ScopedTempHome>();
    work = home->getHome().getChildFile ("work");
    temporary = home->getHome().getChildFile ("tmp");
    ASSERT_TRUE (work.createDirectory());
    ASSERT_TRUE (temporary.createDirectory());

    // The old value is kept only if TMPDIR was set, so TearDown can tell restoring from unsetting;
    // the third setenv argument overwrites any existing value.
    if (const char* t = std::getenv ("TMPDIR"))
        previousTmpDir = t;
    ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);

    formats.addDefaultFormats();
    // Created after the home exists, since settingsFile() reads the home's data folder.
    owner = std::make_unique<RecordingScanOwner> (settingsFile());
    ASSERT_TRUE (realScanner().existsAsFile()) << realScanner().getFullPathName();
}

void ScanTestBench::TearDown()
{
    if (previousTmpDir)
        ::setenv ("TMPDIR", previousTmpDir->c_str(), 1);
    else
        ::unsetenv ("TMPDIR");

    // The home goes last, after TMPDIR no longer points into it.
    home.reset();
}

juce::File ScanTestBench::brokenBundle (const juce::String& name)
{
    return fixtureFolder().getChildFile ("broken").getChildFile (name + ".vst3");
}

juce::File ScanTestBench::standInScanner()
{
    const auto script = work.getChildFile ("stand-in/scanner.sh");

    // Written once per test home and reused afterwards; the script exits 2 unless given exactly
    // two arguments, the bundle and the result path.
    if (! script.existsAsFile())
    {
        script.getParentDirectory().createDirectory();
        script.replaceWithText (
            "#!/bin/sh\n"
            "[ $# -eq 2 ] || exit 2\n"
            "log=\"$(dirname \"$0\")/invocations.log\"\n"
            "echo \"start $1\" >> \"$log\"\n"
            "[ -f \"$1/scan-delay\" ] && sleep \"$(cat \"$1/scan-delay\")\"\n"
            "[ -f \"$1/scan-result.xml\" ] && cp \"$1/scan-result.xml\" \"$2\"\n"
            "echo \"end $1\" >> \"$log\"\n"
            "[ -f \"$1/scan-exit\" ] && exit \"$(cat \"$1/scan-exit\")\"\n"
            "exit 0\n", false, false, "\n");
        script.setExecutePermission (true);
    }

    return script;
}

juce::File ScanTestBench::makeStandInBundle (const juce::String& name, const juce::String& document,
                                             double delaySeconds, int exitCode)
{
    const auto bundle = work.getChildFile ("plugins").getChildFile (name + ".vst3");
    bundle.createDirectory();

    if (document.isNotEmpty())
        bundle.getChildFile ("scan-result.xml").replaceWithText (document);
    if (delaySeconds > 0.0)
        bundle.getChildFile ("scan-delay").replaceWithText (juce::String (delaySeconds, 3));
    if (exitCode != 0)
        bundle.getChildFile ("scan-exit").replaceWithText (juce::String (exitCode));

    return bundle;
}

juce::String ScanTestBench::resultDocument (const juce::Array<juce::PluginDescription>& plugins, const juce::String& error)
{
    juce::XmlElement root ("PLUGIN_SCAN_RESULTS");

    if (error.isNotEmpty())
        root.setAttribute ("error", error);

    for (const auto& d : plugins)
        root.addChildElement (d.createXml().release());

    return root.toString();
}

juce::PluginDescription ScanTestBench::description (const juce::String& name, const juce::String& file,
                                                   int uniqueId, bool instrument)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.pluginFormatName = "VST3";
    d.category = instrument ? "Instrument" : "Fx";
    d.manufacturerName = "Brennic Tests";
    d.version = "1.0";
    d.fileOrIdentifier = file;
    d.uniqueId = d.deprecatedUid = uniqueId;
    d.isInstrument = instrument;
    d.numInputChannels = instrument ? 0 : 2;
    d.numOutputChannels = 2;
    return d;
}

static int countLogLines (const juce::File& log, const juce::String& prefix)
{
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());
    int n = 0;
    for (const auto& line : lines)
        if (line.startsWith (prefix))
            ++n;
    return n;
}

int ScanTestBench::standInStarts() const
{
    return countLogLines (work.getChildFile ("stand-in/invocations.log"), "start ");
}

int ScanTestBench::standInEnds() const
{
    return countLogLines (work.getChildFile ("stand-in/invocations.log"), "end ");
}

bool ScanTestBench::temporaryFolderIsClean() const
{
    // Both visible and dot-prefixed result entries count as leftovers; the first search skips
    // hidden entries, the second looks only for dot-prefixed names.
    return temporary.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false,
                                     "brennic-vst3-scan-*").isEmpty()
        && temporary.findChildFiles (juce::File::findFilesAndDirectories, false, ".brennic-vst3-scan-*").isEmpty();
}

int ScanTestBench::countProcessesMentioning (const juce::String& text)
{
    int n = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        // Only numeric entries of /proc are processes; names such as self are skipped.
        if (! name.containsOnly ("0123456789"))
            continue;

        juce::MemoryBlock cmdline;
        // A process that exits during the walk leaves no readable cmdline and is skipped.
        if (! entry.getFile().getChildFile ("cmdline").loadFileAsData (cmdline))
            continue;

        // Arguments are separated by NULs; a zombie has an empty command line.
        juce::String args;
        for (size_t i = 0; i < cmdline.getSize(); ++i)
            args += juce::juce_wchar (cmdline[i] == 0 ? ' ' : (unsigned char) cmdline[i]);

        if (args.contains (text))
            ++n;
    }

    return n;
}

std::unique_ptr<PluginScanner> ScanTestBench::makeScanner (const juce::File& scanner, int timeLimitMs,
                                                           PluginFolderWalk::Limits walkLimits)
{
    PluginScanner::Options options;
    options.walkLimits = std::move (walkLimits);
    // The file is captured by value, so the scanner keeps it after this call returns.
    options.locateScanner = [scanner] { return scanner; };
    options.timeLimitMs = timeLimitMs;
    options.defaultSearchPath = juce::FileSearchPath();   // the machine's own plug-ins stay out
    return std::make_unique<PluginScanner> (*owner, formats, std::move (options));
}

bool ScanTestBench::waitForInspection (const RecordingScanOwner& owner, int timeoutMs)
{
    return pumpMessagesUntil ([&owner]
    {
        return ! owner.statusesStartingWith (juce::String::fromUTF8 (u8"Безопасная проверка VST3: ")).isEmpty();
    }, timeoutMs);
}

bool ScanTestBench::waitForScanEnd (PluginScanner& scanner, int timeoutMs)
{
    return pumpMessagesUntil ([&scanner] { return ! scanner.isScanInProgress(); }, timeoutMs);
}
