/*
 * Runs IsolatedPluginScan::run against broken fixture bundles and a scripted scanner. For each way
 * a run can fail, it checks the exact error text, the ok flag, that no plugins come back and that
 * the temporary folder ends up empty. Further tests cover a well-behaved bundle being described,
 * the calling thread taking no minor page faults on memory it wrote before the scan, a hanging
 * plug-in being killed near the given limit, and the result path lying inside a per-run folder of
 * mode 700. The test class re-exports three protected bench helpers so free lambdas can reach them
 * through a plain reference.
 */
#include "ScanTestBench.h"

#include "scanning/IsolatedPluginScan.h"

#include <sys/resource.h>
#include <algorithm>
#include <vector>

// One scanner run per file, each in a real child process: the reason the host gives for every
// way a run can go wrong, and that nothing is left behind afterwards.

using scan_texts::ru;

// The public using-declarations lift makeStandInBundle, standInScanner and work out of the bench,
// so the case lambdas, which only receive an IsolatedScanTest&, can call them.
class IsolatedScanTest : public ScanTestBench
{
public:
    using ScanTestBench::makeStandInBundle;
    using ScanTestBench::standInScanner;
    using ScanTestBench::work;
};

namespace
{
    // One row of the failure table. Scanner and plug-in are factories, so each row's bundle and
    // paths are built inside the loop, once the fixture exists.
    struct ReasonCase
    {
        const char* label;
        std::function<juce::File (IsolatedScanTest&)> scanner;
        // Returns the path handed to run as the plug-in to inspect.
        std::function<juce::String (IsolatedScanTest&)> plugin;
        // Compared exactly with result.error, so any change in wording breaks the row.
        juce::String reason;
        // True only for the two rows where the scanner ran but described nothing: there ok and a
        // non-empty error come together.
        bool ok;
    };
}

TEST_F (IsolatedScanTest, EachFailureGivesItsReason)
{
    // Gives one factory per broken bundle name; the path is resolved only when the row is reached.
    const auto broken = [] (const char* name)
    {
        return [name] (IsolatedScanTest&) { return brokenBundle (name).getFullPathName(); };
    };
    const auto real = [] (IsolatedScanTest&) { return realScanner(); };
    const auto standIn = [] (IsolatedScanTest& t) { return t.standInScanner(); };

    // Crash and abort share a reason because neither leaves a result document behind. The two
    // "scanner not found" rows use a missing path and a directory, and both must give the same
    // text.
    const std::vector<ReasonCase> cases {
        { "crash: killed by a signal, no document", real, broken ("BrennicBrokenCrash"),
          ru (u8"сканер не записал результат во временную папку"), false },
        { "abort", real, broken ("BrennicBrokenAbort"),
          ru (u8"сканер не записал результат во временную папку"), false },
        { "exit code 2", real, broken ("BrennicBrokenExit"),
          ru (u8"сканер завершился с кодом 0x00000002"), false },
        { "throws", real, broken ("BrennicBrokenThrow"),
          ru (u8"ошибка плагина: fixture refuses to be inspected"), false },
        { "bundle without a plug-in", real, broken ("BrennicBrokenEmpty"),
          ru (u8"сканер не получил сведения о плагине"), true },
        { "scanner missing", [] (IsolatedScanTest& t) { return t.work.getChildFile ("no-scanner"); },
          broken ("BrennicBrokenEmpty"), ru (u8"файл сканера не найден"), false },
        { "scanner is a folder", [] (IsolatedScanTest& t) { return t.work; },
          broken ("BrennicBrokenEmpty"), ru (u8"файл сканера не найден"), false },
        { "corrupt document", standIn,
          [] (IsolatedScanTest& t) { return t.makeStandInBundle ("Corrupt", "<PLUGIN_SCAN_RESULTS><PLUGIN name=\"x\"").getFullPathName(); },
          ru (u8"сканер записал повреждённый результат"), false },
        { "document nested 50,000 deep", standIn,
          [] (IsolatedScanTest& t)
          {
              // The document is well formed but nested 50,000 deep, and it must be reported like
              // the truncated one above.
              return t.makeStandInBundle ("Deep", "<PLUGIN_SCAN_RESULTS>" + juce::String::repeatedString ("<PLUGIN>", 50000)
                                                      + juce::String::repeatedString ("</PLUGIN>", 50000) + "</PLUGIN_SCAN_RESULTS>")
                         .getFullPathName();
          },
          ru (u8"сканер записал повреждённый результат"), false },
        { "error attribute", standIn,
          [] (IsolatedScanTest& t) { return t.makeStandInBundle ("Failing", resultDocument ({}, "bad licence")).getFullPathName(); },
          ru (u8"ошибка плагина: bad licence"), false },
        { "no description", standIn,
          [] (IsolatedScanTest& t) { return t.makeStandInBundle ("Silent", resultDocument ({})).getFullPathName(); },
          ru (u8"сканер не получил сведения о плагине"), true },
        { "exit code 3 after writing", standIn,
          [] (IsolatedScanTest& t)
          {
              // The 3 matches the label's exit code. A valid one-plug-in document is written, yet
              // the expected result is the exit-code reason with no plugins, so a non-zero exit
              // outweighs what was written.
              return t.makeStandInBundle ("Refused", resultDocument ({ description ("X", "/x.vst3", 1) }), 0.0, 3).getFullPathName();
          },
          ru (u8"сканер завершился с кодом 0x00000003"), false },
    };

    for (const auto& c : cases)
    {
        // Tags any failing expectation with the row's label, since all rows share one test.
        SCOPED_TRACE (c.label);
        const auto scanner = c.scanner (*this);
        const auto plugin = c.plugin (*this);

        // No limit is passed, so run uses its default.
        const auto result = IsolatedPluginScan::run (scanner, plugin);

        EXPECT_EQ (result.error, c.reason);
        EXPECT_EQ (result.ok, c.ok);
        // Holds for every row, including the two whose ok is true.
        EXPECT_TRUE (result.plugins.isEmpty());
        // Checked after each row, so the per-run folder must be removed whether the scanner
        // crashed, aborted or exited.
        EXPECT_TRUE (temporaryFolderIsClean());
    }
}

TEST_F (IsolatedScanTest, WellBehavedPluginIsDescribed)
{
    const auto bundle = zamBundle ("ZamDelay");
    const auto result = IsolatedPluginScan::run (realScanner(), bundle.getFullPathName());

    EXPECT_TRUE (result.ok);
    EXPECT_TRUE (result.error.isEmpty());
    ASSERT_EQ (result.plugins.size(), 1);
    EXPECT_EQ (result.plugins[0].name, "ZamDelay");
    // The description names the bundle path that was passed in, not some path inside it.
    EXPECT_EQ (result.plugins[0].fileOrIdentifier, bundle.getFullPathName());
    EXPECT_FALSE (result.plugins[0].isInstrument);
    EXPECT_TRUE (temporaryFolderIsClean());
}

// Brennic scans while it plays. Starting the scanner must not write-protect the host's memory
// (as a fork does), or the audio thread takes a page fault on every page it writes next.
TEST_F (IsolatedScanTest, StartingTheScannerLeavesTheHostsMemoryWritableWithoutFaults)
{
    // Sixty-four 4096-byte pages, each written before the scan so it is resident and writable when
    // the scanner starts.
    std::vector<char> audioMemory (64 * 4096);
    std::fill (audioMemory.begin(), audioMemory.end(), 1);

    const auto result = IsolatedPluginScan::run (realScanner(), zamBundle ("ZamDelay").getFullPathName());
    EXPECT_TRUE (result.ok) << result.error;

    rusage before {}, after {};
    // RUSAGE_THREAD counts faults of this thread only, so the scanner child and other threads do
    // not disturb the count.
    getrusage (RUSAGE_THREAD, &before);

    // One write per page. If starting the child had made these pages copy-on-write, each write
    // would take a minor fault, up to 64 in all.
    for (size_t i = 0; i < audioMemory.size(); i += 4096)
        audioMemory[i] = 2;

    getrusage (RUSAGE_THREAD, &after);
    EXPECT_EQ (after.ru_minflt - before.ru_minflt, 0);
}

// A plug-in that never returns is killed at the limit; the killed scanner is reaped, not left
// running or as a zombie.
TEST_F (IsolatedScanTest, HangingPluginIsKilledAtTheLimit)
{
    // Passed as run's third argument. At one second, the hanging fixture ends the test quickly.
    constexpr int limitMs = 1000;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    const auto result = IsolatedPluginScan::run (realScanner(), brokenBundle ("BrennicBrokenHang").getFullPathName(), limitMs);

    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_EQ (result.error, ru (u8"проверка не завершилась за 30 секунд"));
    EXPECT_FALSE (result.ok);
    // The run must wait out the whole limit yet return within five seconds of it, so a kill that
    // never lands would fail here.
    EXPECT_GE (elapsed, limitMs);
    EXPECT_LT (elapsed, limitMs + 5000);
    // No process mentioning the temporary folder may remain once run returns.
    EXPECT_EQ (countProcessesMentioning (temporary.getFullPathName()), 0);
    EXPECT_TRUE (temporaryFolderIsClean());
}

// The result file is where only this user can write: the scanner is handed a path inside a
// folder of mode 0700 created for this run.
TEST_F (IsolatedScanTest, ResultFileLivesInAPrivateFolder)
{
    // The script gets the result path as its second argument and writes that path, followed by its
    // folder's octal mode and owner, into the report. It exits 0 without writing any result.
    const auto spy = work.getChildFile ("spy.sh");
    const auto report = work.getChildFile ("spy-report.txt");
    ASSERT_TRUE (spy.replaceWithText ("#!/bin/sh\n"
                                      "d=$(dirname \"$2\")\n"
                                      "echo \"$2 $(stat -c '%a %U' \"$d\")\" > \"" + report.getFullPathName() + "\"\n"
                                      "exit 0\n", false, false, "\n"));
    ASSERT_TRUE (spy.setExecutePermission (true));

    // The result is ignored; only what the script saw matters.
    IsolatedPluginScan::run (spy, brokenBundle ("BrennicBrokenEmpty").getFullPathName());

    const auto line = report.loadFileAsString().trim();
    // The report reads "path mode owner", so the path ends at the first space.
    const auto resultPath = line.upToFirstOccurrenceOf (" ", false, false);
    const juce::File resultFile (resultPath);
    // Grandparent equals temporary: exactly one per-run folder sits between the temporary folder
    // and the file.
    EXPECT_EQ (resultFile.getParentDirectory().getParentDirectory(), temporary) << line;
    EXPECT_TRUE (resultFile.getParentDirectory().getFileName().startsWith ("brennic-vst3-scan-")) << line;
    EXPECT_TRUE (resultFile.getFileName().startsWith ("brennic-vst3-scan-")) << line;
    // stat prints the mode without a leading zero, so "700 " is the mode field followed by the
    // separator before the owner.
    EXPECT_TRUE (line.fromFirstOccurrenceOf (" ", false, false).startsWith ("700 ")) << line;
    EXPECT_TRUE (temporaryFolderIsClean());
}
