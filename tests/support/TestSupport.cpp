#include "TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace juce
{
    // JUCE's own one-message pump on Linux (what runDispatchLoop calls); declared here because
    // JUCE only exposes it through modal loops, which Brennic does not enable.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace brennic::test
{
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

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }

        return true;
    }

    void pumpMessagesFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        pumpMessagesUntil ([end] { return juce::Time::getMillisecondCounterHiRes() >= end; }, milliseconds + 1000);
    }

    //==============================================================================
    ScopedTempHome::ScopedTempHome()
    {
        if (const char* h = std::getenv ("HOME"))
            previousHome = h;

        home = juce::File::createTempFile ("brennic-home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ScopedTempHome::~ScopedTempHome()
    {
        if (previousHome)
            ::setenv ("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv ("HOME");

        home.deleteRecursively();
    }

    juce::File ScopedTempHome::getDataFolder() const
    {
        return home.getChildFile (".config/Velunor/Brennic");
    }

    //==============================================================================
    juce::File sourceRoot()        { return juce::File (BRENNIC_SOURCE_DIR); }
    juce::File appFolder()         { return juce::File (BRENNIC_APP_DIR); }
    juce::File appExecutable()     { return appFolder().getChildFile ("bin/Brennic"); }
    juce::File scannerExecutable() { return appFolder().getChildFile ("Helpers/VelunorPluginScanner"); }
    juce::File fixtureFolder()     { return juce::File (BRENNIC_FIXTURE_DIR); }
    juce::File fixtureBundle (const juce::String& name) { return fixtureFolder().getChildFile (name + ".vst3"); }
    juce::File systemVst3Folder()  { return juce::File ("/usr/lib/vst3"); }

    //==============================================================================
    Process::~Process()
    {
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
        if (arguments.empty())
            return false;

        std::map<std::string, std::string> merged;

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

        std::vector<char*> argv, envp;
        for (const auto& a : arguments)  argv.push_back (const_cast<char*> (a.c_str()));
        for (const auto& e : envStrings) envp.push_back (const_cast<char*> (e.c_str()));
        argv.push_back (nullptr);
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        const std::string output = outputFile == juce::File() ? std::string ("/dev/null")
                                                              : outputFile.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        // Its own process group, so a test can stop a whole tree without touching itself.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup (&attributes, 0);

        exitCode.reset();
        const int result = posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);

        if (result != 0)
            pid = -1;

        return result == 0;
    }

    bool Process::isRunning()
    {
        if (pid <= 0 || exitCode)
            return false;

        int status = 0;
        const auto r = ::waitpid (pid, &status, WNOHANG);

        if (r == pid)
        {
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            return false;
        }

        return r == 0;
    }

    std::optional<int> Process::waitForExit (int timeoutMs)
    {
        if (pid <= 0)
            return exitCode;

        waitUntil ([this] { return ! isRunning(); }, timeoutMs, 2);
        return exitCode;
    }

    void Process::sendSignal (int signal)
    {
        if (pid > 0 && ! exitCode)
            ::kill (pid, signal);
    }

    //==============================================================================
    std::optional<std::string> runAndCapture (const std::vector<std::string>& arguments,
                                              const std::map<std::string, std::string>& environment,
                                              int timeoutMs)
    {
        juce::TemporaryFile out;
        Process p;

        if (! p.start (arguments, environment, out.getFile()))
            return std::nullopt;

        const auto code = p.waitForExit (timeoutMs);

        if (! code || *code != 0)
            return std::nullopt;

        return out.getFile().loadFileAsString().toStdString();
    }

    //==============================================================================
    static bool displayAnswers (const std::string& display)
    {
        return runAndCapture ({ "xdpyinfo", "-display", display }, {}, 5000).has_value();
    }

    XDisplay::XDisplay()
    {
        if (const char* d = std::getenv ("DISPLAY"); d != nullptr && *d != 0 && displayAnswers (d))
        {
            name = d;
            return;
        }

        for (int number = 90; number < 110; ++number)
        {
            if (juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists()
                || juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
                continue;

            const auto candidate = ":" + std::to_string (number);

            if (! xvfb.start ({ "Xvfb", candidate, "-screen", "0", "1920x1080x24", "-nolisten", "tcp" }))
                return;

            if (waitUntil ([&] { return displayAnswers (candidate); }, 10000, 50))
            {
                name = candidate;
                ::setenv ("DISPLAY", name.c_str(), 1);
                return;
            }

            xvfb.sendSignal (SIGTERM);
            xvfb.waitForExit (5000);
        }
    }

    XDisplay::~XDisplay()
    {
        if (xvfb.isRunning())
        {
            xvfb.sendSignal (SIGTERM);
            xvfb.waitForExit (5000);
        }
    }

    bool XDisplay::screenshot (const juce::File& png) const
    {
        png.getParentDirectory().createDirectory();
        return runAndCapture ({ "import", "-display", name, "-window", "root", png.getFullPathName().toStdString() },
                              {}, 20000).has_value();
    }

    std::vector<unsigned long> XDisplay::findWindows (const juce::String& title) const
    {
        std::vector<unsigned long> ids;
        const auto tree = runAndCapture ({ "xwininfo", "-display", name, "-root", "-children" }, {}, 5000);

        if (! tree)
            return ids;

        // Lines look like:  0x20000a "Velunor: Brennic": ("Velunor: Brennic" ...)  1180x384+370+348 ...
        for (auto line : juce::StringArray::fromLines (juce::String::fromUTF8 (tree->c_str())))
        {
            line = line.trim();

            if (line.startsWith ("0x") && line.fromFirstOccurrenceOf ("\"", false, false)
                                              .upToFirstOccurrenceOf ("\"", false, false) == title)
                ids.push_back (static_cast<unsigned long> (line.upToFirstOccurrenceOf (" ", false, false).getHexValue64()));
        }

        return ids;
    }

    //==============================================================================
    JackDummyServer::JackDummyServer (std::string n, int rate, int p)
        : serverName (std::move (n)), sampleRate (rate), period (p) {}

    JackDummyServer::~JackDummyServer() { stop(); }

    std::map<std::string, std::string> JackDummyServer::environment() const
    {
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
        if (jackServerAnswers (serverName))
            return true;

        std::vector<std::string> args { "jackd", "--no-realtime" };

        if (! serverName.empty())
            args.insert (args.end(), { "-n", serverName });

        args.insert (args.end(), { "-d", "dummy", "-r", std::to_string (sampleRate), "-p", std::to_string (period) });

        if (! jackd.start (args))
            return false;

        return waitUntil ([this] { return jackServerAnswers (serverName); }, timeoutMs, 50);
    }

    void JackDummyServer::stop()
    {
        if (jackd.isRunning())
        {
            jackd.sendSignal (SIGTERM);

            if (! jackd.waitForExit (10000))
            {
                jackd.sendSignal (SIGKILL);
                jackd.waitForExit (5000);
            }
        }
    }

    bool JackDummyServer::isRunning() const
    {
        return jackServerAnswers (serverName);
    }
}
