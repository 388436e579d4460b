/*
 * Runs the scanner executable as a real child process, passing a plug-in path and a result path,
 * and checks its exit code and the XML document it leaves behind. Each test gets a fresh empty
 * folder from the fixture, which is deleted afterwards. Tests count the folder's files to prove
 * that a run left no stray or temporary file. runScanner puts the executable in front of the
 * arguments, while runScannerCommand lets a test wrap the run in a shell. Reference descriptions
 * come from scanning the same bundle inside the test process with KnownPluginList.
 */
#include "support/TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <csignal>

// The scanner program run as the host runs it: a real child process on real plug-in files.

using namespace brennic::test;

namespace
{
    constexpr int processTimeoutMs = 30000;

    struct Run
    {
        // Compared with plain ints through EXPECT_EQ; an empty optional never equals a number, so
        // a run that yields no exit code fails every such check.
        std::optional<int> exitCode;
    };

    Run runScannerCommand (const std::vector<std::string>& command)
    {
        Process process;
        // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a function
        // returning a value; a failed start is recorded and the wait still runs.
        EXPECT_TRUE (process.start (command));
        return { process.waitForExit (processTimeoutMs) };
    }

    Run runScanner (const std::vector<std::string>& arguments)
    {
        // The executable becomes the first word and the arguments follow in order, so { plugin,
        // result } runs as: scanner plugin result.
        std::vector<std::string> command { scannerExecutable().getFullPathName().toStdString() };
        command.insert (command.end(), arguments.begin(), arguments.end());
        return runScannerCommand (command);
    }

    std::string path (const juce::File& f)   { return f.getFullPathName().toStdString(); }

    // These bundles come from the system's VST3 folder, not from the fixtures built with the
    // tests, and the tests using them expect them to be installed.
    juce::File zamBundle (const char* name)  { return systemVst3Folder().getChildFile (name); }

    class ScannerProcessTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (scannerExecutable().existsAsFile()) << scannerExecutable().getFullPathName();
            // A name not yet taken, so each test starts from an empty folder; the child-count
            // checks of zero or one depend on that.
            folder = testFolder().getNonexistentChildFile ("scanner-test", {}, false);
            ASSERT_TRUE (folder.createDirectory());
        }

        void TearDown() override   { folder.deleteRecursively(); }

        juce::File resultFile() const   { return folder.getChildFile ("result.xml"); }

        juce::File folder;
    };

    // Keeps the element's attribute order, so comparing two of these arrays checks order as well
    // as names.
    juce::StringArray attributeNames (const juce::XmlElement& e)
    {
        juce::StringArray names;
        for (int i = 0; i < e.getNumAttributes(); ++i)
            names.add (e.getAttributeName (i));
        return names;
    }
}

TEST_F (ScannerProcessTest, WrongArgumentCountExitsWithTwoAndWritesNothing)
{
    const auto result = path (resultFile());
    const auto plugin = path (zamBundle ("ZamDelay.vst3"));

    // No arguments, one, and three: the scanner takes exactly two, and every other count must end
    // with exit code 2 before anything is written.
    const std::vector<std::vector<std::string>> cases {
        {},
        { result },
        { plugin, result, result },
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.size());
        EXPECT_EQ (runScanner (arguments).exitCode, 2);
        EXPECT_FALSE (resultFile().exists());
        // A count of zero also rules out a hidden temporary file, which resultFile().exists()
        // alone would miss.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    }
}

TEST_F (ScannerProcessTest, MissingResultFolderExitsWithThreeAndWritesNothing)
{
    const auto missing = folder.getChildFile ("missing/result.xml");

    // The scanner must not create the missing parent folder; it ends with exit code 3 instead.
    EXPECT_EQ (runScanner ({ path (zamBundle ("ZamDelay.vst3")), path (missing) }).exitCode, 3);
    EXPECT_FALSE (missing.getParentDirectory().exists());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}

TEST_F (ScannerProcessTest, NonPluginGivesABareRootInTheDefaultTextFormat)
{
    const auto notAPlugin = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (notAPlugin.replaceWithText ("not a plug-in"));

    EXPECT_EQ (runScanner ({ path (notAPlugin), path (resultFile()) }).exitCode, 0);

    const auto text = resultFile().loadFileAsString();
    // JUCE's default text format: an XML declaration and CRLF line ends; once the CRLFs are
    // removed, no bare LF may remain.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    EXPECT_TRUE (text.contains ("<PLUGIN_SCAN_RESULTS/>\r\n")) << text;
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto root = juce::XmlDocument::parse (resultFile());
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "PLUGIN_SCAN_RESULTS");
    EXPECT_EQ (root->getNumAttributes(), 0);
    EXPECT_EQ (root->getNumChildElements(), 0);
}

// Each PLUGIN element must be exactly what PluginDescription::createXml writes, so the host
// and the cache can read it back with loadFromXml. The reference comes from scanning the same
// bundle in this process; only the time the description was made may differ.
TEST_F (ScannerProcessTest, PluginElementsMatchCreateXmlAttributeForAttribute)
{
    const juce::StringArray expectedOrder { "name", "format", "category", "manufacturer", "version", "file",
                                            "uniqueId", "isInstrument", "fileTime", "infoUpdateTime",
                                            "numInputs", "numOutputs", "isShell", "hasARAExtension", "uid" };

    std::vector<juce::File> bundles { zamBundle ("ZamDelay.vst3"), zamBundle ("ZamCompX2.vst3") };
    // The synth fixture is scanned only when it was built, so the test still runs without it.
    if (fixtureBundle ("BrennicFixtureSynth").exists())
        bundles.push_back (fixtureBundle ("BrennicFixtureSynth"));

    for (const auto& bundle : bundles)
    {
        SCOPED_TRACE (bundle.getFullPathName().toStdString());
        ASSERT_TRUE (bundle.exists());

        // before and after bracket the child run, so the infoUpdateTime it writes, a lower-case
        // hex millisecond count read back with getHexValue64, must fall between them.
        const auto before = juce::Time::currentTimeMillis();
        ASSERT_EQ (runScanner ({ path (bundle), path (resultFile()) }).exitCode, 0);
        const auto after = juce::Time::currentTimeMillis();

        juce::KnownPluginList list;
        juce::OwnedArray<juce::PluginDescription> reference;
        juce::VST3PluginFormat format;
        list.scanAndAddFile (bundle.getFullPathName(), true, reference, format);
        ASSERT_EQ (reference.size(), 1);

        const auto root = juce::XmlDocument::parse (resultFile());
        ASSERT_NE (root, nullptr);
        EXPECT_FALSE (root->hasAttribute ("error"));
        ASSERT_EQ (root->getNumChildElements(), 1);

        const auto& written = *root->getChildElement (0);
        // Built from the in-process scan, so its attribute names and order are what loadFromXml
        // expects to read.
        const auto expected = reference[0]->createXml();

        // VST3 descriptions carry the name as descriptive name, so the attribute is left out.
        EXPECT_EQ (attributeNames (written), expectedOrder);
        EXPECT_EQ (attributeNames (written), attributeNames (*expected));

        for (const auto& attribute : expectedOrder)
        {
            // Skipped here because the reference was made after the child ran, so its time
            // differs; it is checked against the bracket below.
            if (attribute == "infoUpdateTime")
                continue;

            EXPECT_EQ (written.getStringAttribute (attribute), expected->getStringAttribute (attribute)) << attribute;
        }

        const auto madeAt = written.getStringAttribute ("infoUpdateTime");
        EXPECT_EQ (madeAt, madeAt.toLowerCase());
        EXPECT_GE (madeAt.getHexValue64(), before);
        EXPECT_LE (madeAt.getHexValue64(), after);
        EXPECT_EQ (written.getStringAttribute ("file"), bundle.getFullPathName());

        juce::PluginDescription readBack;
        EXPECT_TRUE (readBack.loadFromXml (written));
        // Reading the written element back must give a description JUCE treats as the same plug-in
        // as the reference.
        EXPECT_TRUE (readBack.isDuplicateOf (*reference[0]));
    }
}

TEST_F (ScannerProcessTest, SecondRunReplacesTheFirstDocumentCompletely)
{
    ASSERT_EQ (runScanner ({ path (zamBundle ("ZamDelay.vst3")), path (resultFile()) }).exitCode, 0);
    ASSERT_TRUE (resultFile().loadFileAsString().contains ("ZamDelay"));

    // The throwing fixture ends with exit code 0 and a root without children, which must fully
    // replace the earlier ZamDelay document.
    ASSERT_EQ (runScanner ({ path (fixtureFolder().getChildFile ("broken/BrennicBrokenThrow.vst3")),
                             path (resultFile()) }).exitCode, 0);

    const auto root = juce::XmlDocument::parse (resultFile());
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getNumChildElements(), 0);
    EXPECT_FALSE (resultFile().loadFileAsString().contains ("ZamDelay"));

    // Only the result is left: the hidden temporary file it was written through is gone.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

// How the scanner ends for plug-ins that misbehave while they are inspected.
TEST_F (ScannerProcessTest, MisbehavingPluginsEndTheRunAsTheHostExpects)
{
    struct Case { const char* bundle; int exitCode; bool document; const char* error; };

    // A signal death is reported as 128 plus the signal number, the shell convention, so SIGSEGV
    // (11 on Linux) gives 139. None of the first three cases leaves a document. Throw writes its
    // message as an error attribute, and Empty writes a bare root.
    const Case cases[] {
        { "BrennicBrokenCrash", 128 + SIGSEGV, false, nullptr },
        { "BrennicBrokenAbort", 128 + SIGABRT, false, nullptr },
        { "BrennicBrokenExit",  2,             false, nullptr },
        { "BrennicBrokenThrow", 0,             true,  "fixture refuses to be inspected" },
        { "BrennicBrokenEmpty", 0,             true,  nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        // Cleared before each case so that the existence check reflects only this run.
        resultFile().deleteFile();
        const auto bundle = fixtureFolder().getChildFile ("broken").getChildFile (juce::String (c.bundle) + ".vst3");
        ASSERT_TRUE (bundle.isDirectory());

        EXPECT_EQ (runScanner ({ path (bundle), path (resultFile()) }).exitCode, c.exitCode);
        ASSERT_EQ (resultFile().existsAsFile(), c.document);

        if (! c.document)
            continue;

        const auto root = juce::XmlDocument::parse (resultFile());
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (root->getNumChildElements(), 0);

        if (c.error != nullptr)
        {
            EXPECT_EQ (root->getStringAttribute ("error"), c.error);
        }
        else
        {
            EXPECT_FALSE (root->hasAttribute ("error"));
        }
    }
}

// A document that cannot be written in full (a full disk, here a file-size limit of zero with
// the limit's signal ignored, so every write fails the way a full disk's does) ends the run
// with exit code 3 and leaves the previous result in place, with no temporary file beside it.
TEST_F (ScannerProcessTest, UnwritableDocumentExitsWithThreeAndMovesNothingIntoPlace)
{
    const juce::String previous ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PLUGIN_SCAN_RESULTS error=\"previous\"/>\r\n");
    ASSERT_TRUE (resultFile().replaceWithText (previous));

    // One real plug-in and one missing file, so both a document with an element and a bare root
    // must fail to write. The shell's "$0" is the scanner and "$@" the rest, and exec makes the
    // shell's exit code the scanner's own.
    for (const auto* bundle : { "ZamDelay.vst3", "notes.txt" })
    {
        SCOPED_TRACE (bundle);
        const auto plugin = juce::String (bundle) == "notes.txt" ? folder.getChildFile ("missing-notes.txt") : zamBundle (bundle);

        // The shell sets the limit and the ignored signal, both of which exec keeps.
        EXPECT_EQ (runScannerCommand ({ "/bin/sh", "-c", "ulimit -f 0 && trap '' XFSZ && exec \"$0\" \"$@\"",
                                        path (scannerExecutable()), path (plugin), path (resultFile()) }).exitCode,
                   3);

        EXPECT_EQ (resultFile().loadFileAsString(), previous);
        // Both counts are one, once without hidden files and once with them, so no hidden
        // temporary file stays beside the untouched previous result.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    }
}

// A plug-in's exception text in UTF-8 reaches the document as the same text, not as Latin-1
// look-alikes.
TEST_F (ScannerProcessTest, ExceptionTextIsReadAsUtf8)
{
    // The fixture throws with a non-ASCII UTF-8 message, and the attribute must equal the same
    // text decoded with String::fromUTF8.
    const auto bundle = fixtureFolder().getChildFile ("broken-text/BrennicBrokenThrowText.vst3");
    ASSERT_TRUE (bundle.isDirectory());

    ASSERT_EQ (runScanner ({ path (bundle), path (resultFile()) }).exitCode, 0);

    const auto root = juce::XmlDocument::parse (resultFile());
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getStringAttribute ("error"), juce::String::fromUTF8 (u8"плагин отказался: нет лицензии"));
}
