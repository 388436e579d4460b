/*
 * Implements the shared test helpers for Linux: bounded polling and JUCE message pumping, a
 * per-process scratch folder holding scoped temp folders, temporary homes and captured output,
 * fork/exec child processes with merged environments, and wrappers around an X display and a JACK
 * server. XDisplay and JackDummyServer both start their server through Process and count it as
 * present only once a client tool run through runAndCapture (xdpyinfo, jack_lsp) answers. The Xlib
 * half opens a short-lived connection for each query, while one long-lived connection keeps the
 * desktop atoms interned for as long as the display object lives.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, read by Process::start so a child inherits every variable unless the
// caller overrides it.
extern char** environ;

namespace juce
{
    // JUCE's own one-message pump on Linux (what runDispatchLoop calls); declared here because
    // JUCE only exposes it through modal loops, which Brennic does not enable.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace brennic::test
{
    bool runningInCi()
    {
        const char* ci = std::getenv ("CI");
        // Only the word true counts, in any case and with surrounding whitespace ignored; CI=1 or
        // an unset CI both give false.
        return ci != nullptr && juce::String (ci).trim().equalsIgnoreCase ("true");
    }

    // A condition that already holds returns true without sleeping, and with timeoutMs 0 it is
    // still checked once; after each sleep the condition is checked again before the deadline is.
    bool waitUntil (const std::function<bool()>& condition, int timeoutMs, int pollMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            juce::Thread::sleep (pollMs);
        }

        return true;
    }

    bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            // With true the pump returns instead of blocking when nothing is pending; that false
            // result leads to a 1 ms sleep so an idle loop does not spin, while pending messages
            // are handled back to back.
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    void pumpMessagesFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        // The condition is the clock itself, so messages are dispatched until end; the extra 1000
        // ms only keeps the timeout past end, so the call finishes by the condition rather than by
        // the timeout.
        pumpMessagesUntil ([end] { return juce::Time::getMillisecondCounterHiRes() >= end; }, milliseconds + 1000);
    }

    //==============================================================================
    namespace
    {
        // Owns the folder named after this process's pid; construction deletes anything already
        // under that name and recreates it empty, so every run starts clean.
        struct ProcessFolder
        {
            ProcessFolder()
            {
                folder.deleteRecursively();
                folder.createDirectory();
            }

            ~ProcessFolder()
            {
                // A forked child that never ran exec must not remove its parent's folder.
                if (::getpid() == owner)
                    folder.deleteRecursively();
            }

            // owner is declared before folder and so initialised first, which the folder's name
            // depends on; swapping the two declarations would build the name from an uninitialised
            // owner.
            const int owner = (int) ::getpid();
            const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                          .getChildFile ("brennic-test-" + juce::String (owner));
        };
    }

    juce::File testFolder()
    {
        // A function-local static, created on the first call and destroyed at normal exit, which
        // removes the folder; the pid check in its destructor keeps a forked child that exits
        // normally from deleting it.
        static ProcessFolder processFolder;
        return processFolder.folder;
    }

    ScopedTempFolder::ScopedTempFolder (const juce::String& prefix)
        : folder (testFolder().getNonexistentChildFile (prefix, {}, false))
    {
        folder.createDirectory();
    }

    ScopedTempFolder::~ScopedTempFolder()
    {
        folder.deleteRecursively();
    }

    juce::File inspectionFile (const juce::String& fileName)
    {
        juce::String test = "no-test";

        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
            test = juce::String (info->test_suite_name()) + "." + info->name();

        // Named after Suite.Test; slashes from parameterised names become underscores and
        // createLegalFileName drops other characters a file name cannot hold, so Inst/Suite.Case/0
        // becomes Inst_Suite.Case_0. Outside any test the folder is no-test.
        const auto folder = juce::File (BRENNIC_TEST_OUTPUT_DIR).getChildFile (juce::File::createLegalFileName (test.replaceCharacter ('/', '_')));
        folder.createDirectory();
        return folder.getChildFile (fileName);
    }

    //==============================================================================
    ScopedTempHome::ScopedTempHome()
    {
        // Remembers whether HOME was set at all, so the destructor can unset it rather than set it
        // empty.
        if (const char* h = std::getenv ("HOME"))
            previousHome = h;

        // The home lives inside testFolder(), so it also goes when the process folder is removed.
        home = testFolder().getNonexistentChildFile ("home", {}, false);
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ScopedTempHome::~ScopedTempHome()
    {
        if (previousHome)
            ::setenv ("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv ("HOME");

        // The folder is deleted only after HOME has been put back.
        home.deleteRecursively();
    }

    juce::File ScopedTempHome::getDataFolder() const
    {
        return home.getChildFile (".config/Velunor/Brennic");
    }

    //==============================================================================
    juce::File sourceRoot()        { return juce::File (BRENNIC_SOURCE_DIR); }
    // These folders come from macros fixed at build time, so the tests expect the app and fixtures
    // where the build placed them.
    juce::File appFolder()         { return juce::File (BRENNIC_APP_DIR); }
    juce::File appExecutable()     { return appFolder().getChildFile ("bin/Brennic"); }
    juce::File scannerExecutable() { return appFolder().getChildFile ("Helpers/VelunorPluginScanner"); }
    juce::File fixtureFolder()     { return juce::File (BRENNIC_FIXTURE_DIR); }
    juce::File fixtureBundle (const juce::String& name) { return fixtureFolder().getChildFile (name + ".vst3"); }
    juce::File systemVst3Folder()  { return juce::File ("/usr/lib/vst3"); }

    //==============================================================================
    Process::~Process()
    {
        // A child still running is killed outright and reaped for up to five seconds, so no
        // process started by a test outlives its object.
        if (isRunning())
        {
            sendSignal (SIGKILL);
            waitForExit (5000);
        }
    }

    bool Process::start (const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const juce::File& outputFile)
    {
        // With no arguments there is no program for execvpe to run.
        if (arguments.empty())
            return false;

        std::map<std::string, std::string> merged;

        // Environment entries are split at the first '=', so a value may itself contain '=';
        // entries without one are dropped. The caller's entries then replace inherited ones, e.g.
        // an inherited PATH plus {PATH: /x} gives PATH=/x.
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto eq = entry.find ('=');

            if (eq != std::string::npos)
                merged[entry.substr (0, eq)] = entry.substr (eq + 1);
        }

        for (const auto& [key, value] : environment)
            merged[key] = value;

        std::vector<std::string> envStrings;
        for (const auto& [key, value] : merged)
            envStrings.push_back (key + "=" + value);

        // argv and envp point into arguments and envStrings, which stay alive until the child
        // calls execvpe; each list ends with the nullptr execvpe needs.
        std::vector<char*> argv, envp;
        for (const auto& a : arguments)  argv.push_back (const_cast<char*> (a.c_str()));
        for (const auto& e : envStrings) envp.push_back (const_cast<char*> (e.c_str()));
        argv.push_back (nullptr);
        envp.push_back (nullptr);

        // Without an output file both streams go to /dev/null; the file is opened for appending,
        // so several runs into one file add up.
        const std::string output = outputFile == juce::File() ? std::string ("/dev/null")
                                                              : outputFile.getFullPathName().toStdString();
        // A new start clears the previous run's exit code, which isRunning and sendSignal read to
        // know whether the child has ended.
        exitCode.reset();
        // Taken before fork so the child can compare it with its parent after setting the death
        // signal.
        const auto parent = ::getpid();
        pid = ::fork();

        // Every exit of the child uses _exit(127) (parent already gone, or execvpe failed), which
        // skips static destructors such as the process folder's.
        if (pid == 0)
        {
            // The child dies with the test: a test binary killed at its time limit must not
            // leave a Brennic or a server running to confuse the tests after it.
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);

            // If the parent ended between fork and prctl, the child has already been reparented
            // and the death signal would never come, so it stops here.
            if (::getppid() != parent)
                ::_exit (127);

            ::setpgid (0, 0);
            // setpgid above gives the child its own process group. Standard input reads /dev/null,
            // so a child reading input gets end of file at once; standard output and error share
            // one descriptor and interleave in the output file.
            const int in = ::open ("/dev/null", O_RDONLY);
            const int out = ::open (output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2 (in, 0);
            ::dup2 (out, 1);
            ::dup2 (out, 2);
            ::execvpe (argv[0], argv.data(), envp.data());
            ::_exit (127);
        }

        // A failed fork leaves pid at -1, which isRunning, waitForExit and sendSignal all treat as
        // no process.
        return pid > 0;
    }

    bool Process::isRunning()
    {
        if (pid <= 0 || exitCode)
            return false;

        int status = 0;
        // WNOHANG polls without blocking: 0 means still running, and pid means it ended and is now
        // reaped, so the code is cached because a second waitpid on it cannot report it again. Any
        // other result reports not running without an exit code.
        const auto r = ::waitpid (pid, &status, WNOHANG);

        if (r == pid)
        {
            // A normal exit gives its status, and death by signal gives 128 plus its number, e.g.
            // SIGKILL (9) becomes 137.
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            return false;
        }

        return r == 0;
    }

    std::optional<int> Process::waitForExit (int timeoutMs)
    {
        if (pid <= 0)
            return exitCode;

        // Polls every 2 ms; on timeout exitCode is still empty, and that empty optional is what
        // signals the timeout.
        waitUntil ([this] { return ! isRunning(); }, timeoutMs, 2);
        return exitCode;
    }

    void Process::sendSignal (int signal)
    {
        // Only a child not yet reaped is signalled, so a pid the system may have handed to another
        // process is left alone.
        if (pid > 0 && ! exitCode)
            ::kill (pid, signal);
    }

    //==============================================================================
    std::optional<std::string> runAndCapture (const std::vector<std::string>& arguments,
                                              const std::map<std::string, std::string>& environment,
                                              int timeoutMs)
    {
        // TemporaryFile makes a unique name from output.txt in the process folder and deletes the
        // file on destruction, so captures running one after another or at once do not mix.
        juce::TemporaryFile out (testFolder().getChildFile ("output.txt"));
        Process p;

        if (! p.start (arguments, environment, out.getFile()))
            return std::nullopt;

        const auto code = p.waitForExit (timeoutMs);

        // A timeout, a nonzero exit or death by a signal all give nullopt; after a timeout, p's
        // destructor kills the child.
        if (! code || *code != 0)
            return std::nullopt;

        return out.getFile().loadFileAsString().toStdString();
    }

    //==============================================================================
    static bool displayAnswers (const std::string& display)
    {
        // xdpyinfo exits with 0 only when it can connect, so its exit code alone decides; the
        // output is not read.
        return runAndCapture ({ "xdpyinfo", "-display", display }, {}, 5000).has_value();
    }

    void* internDesktopAtoms (const std::string& display);

    // The default screen is 1920x1080.
    XDisplay::XDisplay (Kind kind) : XDisplay (kind, 1920, 1080) {}

    XDisplay::XDisplay (int width, int height) : XDisplay (Kind::privateServer, width, height)
    {
        // Unlike the Kind constructors, this one exports the private server as DISPLAY, so windows
        // this process opens appear on it.
        if (isAvailable())
            ::setenv ("DISPLAY", name.c_str(), 1);
    }

    XDisplay::XDisplay (Kind kind, int width, int height)
    {
        // A shared display reuses DISPLAY only when it is set, non-empty and answers; otherwise
        // control falls through to starting an Xvfb.
        if (const char* d = std::getenv ("DISPLAY"); kind == Kind::shared && d != nullptr && *d != 0 && displayAnswers (d))
        {
            name = d;
            atomHolder = internDesktopAtoms (name);
            return;
        }

        // Xvfb picks a free display number itself (no probing of lock files, which races with
        // other tests and is fooled by the stale lock of a killed server) and writes it to the
        // given descriptor, here its standard output, once it accepts connections.
        const auto output = testFolder().getNonexistentChildFile ("xvfb", ".txt", false);

        // -noreset keeps the server from resetting when its last client leaves, and -nolisten tcp
        // keeps it to local connections; 1920 by 1080 gives the screen 1920x1080x24.
        if (! xvfb.start ({ "Xvfb", "-displayfd", "1", "-screen", "0", std::to_string (width) + "x" + std::to_string (height) + "x24", "-nolisten", "tcp", "-noreset" }, {}, output))
            return;

        std::string number;

        waitUntil ([&]
        {
            const auto text = output.loadFileAsString();

            // Only text up to the last newline is read, so a number still being written (the first
            // 9 of 99) is never taken; a later all-digit line replaces an earlier one.
            for (const auto& line : juce::StringArray::fromLines (text.upToLastOccurrenceOf ("\n", false, false)))
                if (line.isNotEmpty() && line.containsOnly ("0123456789"))
                    number = line.toStdString();

            // Polling also stops when Xvfb has died, so a failed start does not wait the full ten
            // seconds.
            return ! number.empty() || ! xvfb.isRunning();
        }, 10000, 20);

        if (! number.empty() && displayAnswers (":" + number))
        {
            name = ":" + number;
            atomHolder = internDesktopAtoms (name);

            // A privateServer display leaves DISPLAY alone here; the width and height constructor
            // exports it itself.
            if (kind == Kind::shared)
                ::setenv ("DISPLAY", name.c_str(), 1);

            return;
        }

        // Any failure leaves name empty, so isAvailable() is false, and the Xvfb is stopped.
        xvfb.sendSignal (SIGTERM);
        xvfb.waitForExit (5000);
    }

    void closeAtomHolder (void* display);

    XDisplay::~XDisplay()
    {
        // closeAtomHolder ignores nullptr, and the connection is closed while its server still
        // runs.
        closeAtomHolder (atomHolder);

        if (xvfb.isRunning())
        {
            xvfb.sendSignal (SIGTERM);
            xvfb.waitForExit (5000);
        }
    }

    bool XDisplay::screenshot (const juce::File& png) const
    {
        png.getParentDirectory().createDirectory();
        // Grabs the root window, that is the whole screen; success is judged by the exit code
        // only.
        return runAndCapture ({ "import", "-display", name, "-window", "root", png.getFullPathName().toStdString() },
                              {}, 20000).has_value();
    }

    //==============================================================================
    JackDummyServer::JackDummyServer (std::string n, int rate, int p)
        : serverName (std::move (n)), sampleRate (rate), period (p) {}

    // stop() acts only on a jackd this object launched, so a server that already answered in
    // start() keeps running.
    JackDummyServer::~JackDummyServer() { stop(); }

    std::map<std::string, std::string> JackDummyServer::environment() const
    {
        // An empty name means the default server, which needs no variable.
        if (serverName.empty())
            return {};

        return { { "JACK_DEFAULT_SERVER", serverName } };
    }

    bool jackServerAnswers (const std::string& serverName)
    {
        std::vector<std::string> args { "jack_lsp" };

        if (! serverName.empty())
            args.insert (args.end(), { "-s", serverName });

        // jack_lsp would otherwise start a server of its own.
        return runAndCapture (args, { { "JACK_NO_START_SERVER", "1" } }, 5000).has_value();
    }

    bool JackDummyServer::start (int timeoutMs)
    {
        // An answering server counts as started, and this object then neither launches nor later
        // stops one of its own.
        if (jackServerAnswers (serverName))
            return true;

        // Server options must come before -d; the dummy driver and its options follow it.
        std::vector<std::string> args { "jackd", "--no-realtime" };

        if (synchronous)
            args.push_back ("--sync");

        if (! serverName.empty())
            args.insert (args.end(), { "-n", serverName });

        args.insert (args.end(), { "-d", "dummy", "-r", std::to_string (sampleRate), "-p", std::to_string (period) });

        // A count of 0 leaves the dummy driver's default.
        if (captureChannels > 0)
            args.insert (args.end(), { "-C", std::to_string (captureChannels) });

        if (playbackChannels > 0)
            args.insert (args.end(), { "-P", std::to_string (playbackChannels) });

        if (! jackd.start (args))
            return false;

        // The launch counts only once jack_lsp answers, checked every 50 ms; on timeout the jackd
        // keeps running until stop() or destruction.
        return waitUntil ([this] { return jackServerAnswers (serverName); }, timeoutMs, 50);
    }

    void JackDummyServer::stop()
    {
        if (jackd.isRunning())
        {
            jackd.sendSignal (SIGTERM);

            // SIGTERM first with ten seconds to shut down, then SIGKILL.
            if (! jackd.waitForExit (10000))
            {
                jackd.sendSignal (SIGKILL);
                jackd.waitForExit (5000);
            }
        }
    }

    bool JackDummyServer::isRunning() const
    {
        // Asks the server itself, so it is also true for a server this object did not start.
        return jackServerAnswers (serverName);
    }
}

//==============================================================================
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>

namespace brennic::test
{
    namespace
    {
        /** A short-lived connection for one question or request. While it is open, X errors are
            ignored instead of ending the test: a window the program under test closes may be gone
            by the time the request reaches the server (Xlib's default handler exits the process
            on the BadWindow that follows), and every caller judges by the result it reads. */
        struct DisplayConnection
        {
            // Xlib's error handler is process-wide, so while this connection lives it also covers
            // any other connection, until the destructor puts the previous handler back.
            explicit DisplayConnection (const std::string& name)
                : display (XOpenDisplay (name.c_str())),
                  previousHandler (XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; }))
            {
            }

            ~DisplayConnection()
            {
                if (display != nullptr)
                    XCloseDisplay (display);

                XSetErrorHandler (previousHandler);
            }

            Display* display;
            XErrorHandler previousHandler;
        };
    }

    // JUCE looks up the window-manager atoms it uses only if they already exist, as they do on
    // any desktop. A bare Xvfb has none, so without this JUCE would never take part in the
    // WM_DELETE_WINDOW protocol and a test could not press a window's close button. The
    // connection stays open: an X server resets, forgetting the atoms, when its last client leaves.
    void* internDesktopAtoms (const std::string& display)
    {
        // XInternAtom with only_if_exists False creates each of these on the server.
        static const char* const names[] = {
            "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
            "_NET_WM_USER_TIME", "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
            "_NET_WM_STATE_HIDDEN", "_NET_WM_NAME", "UTF8_STRING", "_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE_NORMAL",
            "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_TOOLTIP",
            "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_ICON", "_NET_FRAME_EXTENTS",
            "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_FULLSCREEN", "_NET_WORKAREA", "CLIPBOARD", "TARGETS"
        };

        // Returned untyped, as the header holds it; the caller owns the connection and closes it
        // with closeAtomHolder.
        Display* d = XOpenDisplay (display.c_str());

        if (d == nullptr)
            return nullptr;

        for (auto* atomName : names)
            XInternAtom (d, atomName, False);

        // XSync waits until the server has handled every intern before the connection is handed
        // back.
        XSync (d, False);
        return d;
    }

    void closeAtomHolder (void* display)
    {
        if (display != nullptr)
            XCloseDisplay (static_cast<Display*> (display));
    }

    std::vector<unsigned long> XDisplay::findWindows (const juce::String& title, int pid) const
    {
        std::vector<unsigned long> ids;
        DisplayConnection c (name);

        if (c.display == nullptr)
            return ids;

        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        // Only direct children of the root window are examined.
        if (XQueryTree (c.display, DefaultRootWindow (c.display), &root, &parent, &children, &count) == 0)
            return ids;

        // With True the server returns None for atoms it has never created: a missing _NET_WM_PID
        // makes every window fail a pid match, and a missing _NET_WM_NAME falls back to WM_NAME.
        const auto pidAtom = XInternAtom (c.display, "_NET_WM_PID", True);
        const auto nameAtom = XInternAtom (c.display, "_NET_WM_NAME", True);

        for (unsigned int i = 0; i < count; ++i)
        {
            XTextProperty text {};
            juce::String windowTitle;

            // The title is read from _NET_WM_NAME (or WM_NAME) first, then from WM_NAME; a window
            // with neither has an empty title.
            if (XGetTextProperty (c.display, children[i], &text, nameAtom != None ? nameAtom : XA_WM_NAME) != 0
                || XGetWMName (c.display, children[i], &text) != 0)
            {
                if (text.value != nullptr)
                {
                    // nitems bounds the copy, as the property bytes carry no terminating zero of
                    // their own.
                    windowTitle = juce::String::fromUTF8 (reinterpret_cast<const char*> (text.value), static_cast<int> (text.nitems));
                    XFree (text.value);
                }
            }

            if (windowTitle != title)
                continue;

            if (pid != 0)
            {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, remaining = 0;
                unsigned char* data = nullptr;

                // A format-32 property comes back from Xlib as an array of long, hence the
                // unsigned long read of the one CARDINAL.
                const bool matches = pidAtom != None
                    && XGetWindowProperty (c.display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                           &items, &remaining, &data) == Success
                    && data != nullptr && items == 1
                    && static_cast<int> (*reinterpret_cast<unsigned long*> (data)) == pid;

                // Freed whether or not the pid matched.
                if (data != nullptr)
                    XFree (data);

                if (! matches)
                    continue;
            }

            ids.push_back (children[i]);
        }

        if (children != nullptr)
            XFree (children);

        return ids;
    }

    bool XDisplay::requestClose (unsigned long window) const
    {
        DisplayConnection c (name);

        if (c.display == nullptr)
            return false;

        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        // Built as the WM_DELETE_WINDOW protocol expects: type WM_PROTOCOLS, format 32, the
        // WM_DELETE_WINDOW atom in data[0] and a timestamp in data[1].
        event.xclient.message_type = XInternAtom (c.display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long> (XInternAtom (c.display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;

        const auto sent = XSendEvent (c.display, window, False, NoEventMask, &event) != 0;
        // XSync delivers the event before returning, so the caller can start waiting for the close
        // at once; a true result means the event was sent, not that the window closed.
        XSync (c.display, False);
        return sent;
    }

    std::optional<juce::Rectangle<int>> XDisplay::geometry (unsigned long window) const
    {
        DisplayConnection c (name);
        XWindowAttributes attributes {};

        if (c.display == nullptr || XGetWindowAttributes (c.display, window, &attributes) == 0)
            return std::nullopt;

        // x and y are relative to the window's parent.
        return juce::Rectangle<int> (attributes.x, attributes.y, attributes.width, attributes.height);
    }

    std::optional<std::pair<juce::Point<int>, juce::Point<int>>> XDisplay::sizeLimits (unsigned long window) const
    {
        DisplayConnection c (name);
        XSizeHints hints {};
        long supplied = 0;

        // Both PMinSize and PMaxSize must be set, so a window giving only a minimum yields
        // nullopt.
        if (c.display == nullptr || XGetWMNormalHints (c.display, window, &hints, &supplied) == 0
            || (hints.flags & PMinSize) == 0 || (hints.flags & PMaxSize) == 0)
            return std::nullopt;

        return std::make_pair (juce::Point<int> (hints.min_width, hints.min_height),
                               juce::Point<int> (hints.max_width, hints.max_height));
    }

    ScopedJackServerName::ScopedJackServerName (const std::string& name)
    {
        // Remembers whether the variable was set at all, so the destructor can unset it rather
        // than set it empty.
        if (const char* old = std::getenv ("JACK_DEFAULT_SERVER"))
            previous = old;

        ::setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
    }

    ScopedJackServerName::~ScopedJackServerName()
    {
        if (previous.has_value())
            ::setenv ("JACK_DEFAULT_SERVER", previous->c_str(), 1);
        else
            ::unsetenv ("JACK_DEFAULT_SERVER");
    }
}
