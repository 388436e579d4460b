#include "app/ApplicationLog.h"
#include "app/InstanceHandOver.h"
#include "app/InterfaceScale.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace brennic::test;

namespace
{
    constexpr juce::int64 limit = 128 * 1024;

    juce::MemoryBlock bytesOf (const juce::File& f)
    {
        juce::MemoryBlock m;
        f.loadFileAsData (m);
        return m;
    }

    juce::MemoryBlock textBlock (const juce::String& s) { return { s.toRawUTF8(), s.getNumBytesAsUTF8() }; }
}

// The log keeps only the tail of earlier runs, and never cuts a line in half.
TEST (ApplicationLog, TrimsAnOldLogToItsLast128KiBFromALineBreak)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock previous;   // what the file held before the start
        juce::MemoryBlock kept;       // what must remain in front of the new banner
    };

    // 200 KiB of numbered lines; the tail starts mid-line, so the kept part starts at the next "\n".
    juce::MemoryBlock lines;
    for (int i = 0; lines.getSize() < 200 * 1024; ++i)
    {
        const auto line = textBlock ("line " + juce::String (i).paddedLeft ('0', 6) + " of an earlier run\n");
        lines.append (line.getData(), line.getSize());
    }
    lines.setSize (200 * 1024);

    const auto tailStart = static_cast<size_t> (lines.getSize() - limit);
    size_t firstBreak = tailStart;
    while (static_cast<const char*> (lines.getData())[firstBreak] != '\n')
        ++firstBreak;

    juce::MemoryBlock trimmed;
    trimmed.append (static_cast<const char*> (lines.getData()) + firstBreak, lines.getSize() - firstBreak);

    juce::MemoryBlock exact (static_cast<size_t> (limit), false);
    std::memset (exact.getData(), 'x', exact.getSize());
    static_cast<char*> (exact.getData())[10] = '\n';

    juce::MemoryBlock noBreakInTail (static_cast<size_t> (limit + 5000), false);
    std::memset (noBreakInTail.getData(), 'y', noBreakInTail.getSize());
    static_cast<char*> (noBreakInTail.getData())[100] = '\r';   // only before the tail

    const Case cases[] = {
        { "200 KiB of lines",              lines,         trimmed },
        { "exactly 131072 bytes",          exact,         exact },
        { "no line break in the tail",     noBreakInTail, noBreakInTail },
        { "no earlier log",                {},            {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::TemporaryFile temp;
        const auto file = temp.getFile().getChildFile ("Velunor/Brennic/brennic.log");

        if (c.previous.getSize() > 0)
        {
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.replaceWithData (c.previous.getData(), c.previous.getSize()));
        }

        {
            auto logger = ApplicationLog::open (file, "Brennic 0.2.19");
            ASSERT_NE (logger, nullptr);
        }

        const auto all = bytesOf (file);
        ASSERT_GE (all.getSize(), c.kept.getSize());
        EXPECT_EQ (juce::MemoryBlock (all.getData(), c.kept.getSize()), c.kept);

        const auto banner = juce::String::fromUTF8 (static_cast<const char*> (all.getData()) + c.kept.getSize(),
                                                    static_cast<int> (all.getSize() - c.kept.getSize()));
        EXPECT_TRUE (banner.startsWith ("\r\n" + juce::String::repeatedString ("*", 58) + "\r\nBrennic 0.2.19\r\nLog started: ")) << banner;
        EXPECT_TRUE (banner.endsWith ("\r\n"));
        temp.getFile().deleteRecursively();
    }
}

// A flood of messages while Brennic runs (a misbehaving plug-in, a noisy client) cannot grow
// the log past its running cap, and the newest messages are the ones kept.
TEST (ApplicationLog, StaysBoundedWhileRunning)
{
    juce::TemporaryFile temp;
    const auto file = temp.getFile().getChildFile ("brennic.log");
    auto logger = ApplicationLog::open (file, "Brennic 0.2.19");
    ASSERT_NE (logger, nullptr);

    const auto pad = juce::String::repeatedString ("x", 90);
    juce::int64 largest = 0;
    int line = 0;

    for (juce::int64 written = 0; written < 3 * ApplicationLog::maximumRunningSize; written += pad.length() + 10)
    {
        logger->logMessage ("line " + juce::String (line++).paddedLeft ('0', 7) + pad);
        largest = juce::jmax (largest, file.getSize());
    }

    EXPECT_LE (largest, ApplicationLog::maximumRunningSize + 200);
    EXPECT_GE (file.getSize(), 100);

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.endsWith ("line " + juce::String (line - 1).paddedLeft ('0', 7) + pad + "\r\n"));
    EXPECT_FALSE (text.contains ("line 0000000"));

    logger.reset();
    temp.getFile().deleteRecursively();
}

TEST (ApplicationLog, LivesInTheUsersConfigFolder)
{
    ScopedTempHome home;
    EXPECT_EQ (ApplicationLog::defaultFile(), home.getHome().getChildFile (".config/Velunor/Brennic/brennic.log"));
}

// The scale is read before any window exists, from the settings file or its backup.
TEST (InterfaceScale, ReadFromRealSettingsFiles)
{
    struct Case
    {
        const char* name;
        const char* main;     // nullptr: no file
        const char* backup;   // nullptr: no file
        float expected;
    };

    const Case cases[] = {
        { "too small is clamped",            R"({"interfaceScale": 0.5})", nullptr, 0.85f },
        { "too large is clamped",            R"({"interfaceScale": 2.0})", nullptr, 1.15f },
        { "in range",                        R"({"interfaceScale": 1.0})", nullptr, 1.0f },
        { "in range, not 1",                 R"({"interfaceScale": 0.9})", nullptr, 0.9f },
        { "missing key",                     R"({"guitarGainDb": 3})",     nullptr, 1.0f },
        { "corrupt main, valid backup",      R"({"interfaceScale": 1.1)",  R"({"interfaceScale": 1.05})", 1.05f },
        { "main is an array, valid backup",  R"([1, 2])",                  R"({"interfaceScale": 0.95})", 0.95f },
        { "both corrupt",                    "garbage",                    "{",                           1.0f },
        { "both missing",                    nullptr,                      nullptr,                       1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::TemporaryFile folder;
        folder.getFile().createDirectory();
        const auto settings = folder.getFile().getChildFile ("settings.json");

        if (c.main != nullptr)   settings.replaceWithText (c.main);
        if (c.backup != nullptr) settings.getSiblingFile ("settings.json.bak").replaceWithText (c.backup);

        EXPECT_FLOAT_EQ (InterfaceScale::readFromFile (settings), c.expected);
        folder.getFile().deleteRecursively();
    }
}

namespace
{
    /** A local process that connects to the primary's hand-over socket (the name later launches
        use) and sends bytes of its choosing, then holds the connection open. */
    struct HandOverPeer
    {
        HandOverPeer (const juce::File& folder, const std::string& bytes)
        {
            const auto name = "velunor-brennic-" + juce::String::toHexString (folder.getFullPathName().hashCode64()).toStdString()
                              + "-" + std::to_string (::getuid());
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy (address.sun_path + 1, name.data(), name.size());
            fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            connected = fd >= 0
                        && ::connect (fd, reinterpret_cast<sockaddr*> (&address),
                                      static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + 1 + name.size())) == 0
                        && (bytes.empty() || ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t) bytes.size());
        }

        ~HandOverPeer()   { if (fd >= 0) ::close (fd); }

        int fd = -1;
        bool connected = false;
    };

    /** Runs f on a thread of its own and says whether it returned within timeoutMs (the thread
        is left behind, detached, when it did not). */
    bool returnsWithin (int timeoutMs, std::function<void()> f)
    {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::thread ([done, f = std::move (f)] { f(); done->set_value(); }).detach();
        return finished.wait_for (std::chrono::milliseconds (timeoutMs)) == std::future_status::ready;
    }
}

// A local process that connects to the single-instance socket and sends part of a request (or
// nothing) must hold neither the listener nor the program's exit: a later launch is still
// served, and the primary still ends at once.
TEST (InstanceHandOver, StalledPeerBlocksNeitherLaterLaunchesNorTheExit)
{
    const std::pair<const char*, std::string> peers[] = { { "half a request", "surf" }, { "nothing", "" } };

    for (const auto& [label, bytes] : peers)
    {
        SCOPED_TRACE (label);
        juce::TemporaryFile temp;
        const auto folder = temp.getFile();
        ASSERT_TRUE (folder.createDirectory().wasOk());

        auto primary = std::make_unique<InstanceHandOver> (folder);
        ASSERT_TRUE (primary->becomePrimary());
        std::atomic<int> surfaced { 0 };
        primary->startListening ([&surfaced] { ++surfaced; });

        HandOverPeer stalled (folder, bytes);
        ASSERT_TRUE (stalled.connected);

        InstanceHandOver later (folder);
        EXPECT_FALSE (later.becomePrimary());
        EXPECT_TRUE (later.askPrimaryToSurface (5000));
        EXPECT_EQ (surfaced.load(), 1);

        HandOverPeer stalledAgain (folder, bytes);
        ASSERT_TRUE (stalledAgain.connected);

        auto* leaving = primary.release();
        EXPECT_TRUE (returnsWithin (3000, [leaving] { delete leaving; }));
        folder.deleteRecursively();
    }
}
