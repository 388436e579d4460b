#pragma once

#include <juce_core/juce_core.h>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

/** A test that needs a part this machine may lack (a JACK server, Debian's zam-plugins, an X
    display) skips without it on a developer's machine, but fails under CI (CI=true), where a
    skip would turn an unchecked behaviour into a green run. Returns from the test either way. */
#define BRENNIC_REQUIRE_PART(present, part)                                                          \
    if (! (present))                                                                                 \
    {                                                                                                \
        if (::brennic::test::runningInCi())                                                          \
            GTEST_FAIL() << part << " is missing, and CI must have it: install it (scripts/install-deps.sh)"; \
        else                                                                                         \
            GTEST_SKIP() << part << " is missing";                                                   \
    }                                                                                                \
    else (void) 0

/** What the tests share: bounded waits, an isolated HOME, child processes with their own
    environment, and the real services Brennic runs against (an X display, a JACK server). */
namespace brennic::test
{
    /** True when the environment says the tests run in CI (CI=true). */
    bool runningInCi();

    /** Polls condition every pollMs until it holds or timeoutMs pass; true if it held. */
    bool waitUntil (const std::function<bool()>& condition, int timeoutMs, int pollMs = 5);

    /** Runs the JUCE message loop of this (message) thread until condition holds or timeoutMs
        pass; true if it held. */
    bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs);

    /** Runs the JUCE message loop for a while (for negative checks: "nothing happened in 300 ms"). */
    void pumpMessagesFor (int milliseconds);

    /** This test process's own folder for its temporary files and homes (each test runs in a
        process of its own). It is removed with everything inside when the process ends, failed
        assertions included, so nothing is left in the shared temporary folder. */
    juce::File testFolder();

    /** A fresh, empty folder inside testFolder(), removed when the object goes. */
    class ScopedTempFolder
    {
    public:
        explicit ScopedTempFolder (const juce::String& prefix = "temp");
        ~ScopedTempFolder();
        ScopedTempFolder (const ScopedTempFolder&) = delete;
        ScopedTempFolder& operator= (const ScopedTempFolder&) = delete;
        const juce::File& getFolder() const { return folder; }

    private:
        juce::File folder;
    };

    /** Where a picture for a person to look at goes: a folder of the running test's own in the
        build tree (never a fixed name in the shared temporary folder, where tests running side by
        side would overwrite each other's). */
    juce::File inspectionFile (const juce::String& fileName);

    /** A fresh temporary folder set as HOME for this process while the object lives, so every
        folder JUCE derives from it (settings, cache, log) lands inside. */
    class ScopedTempHome
    {
    public:
        ScopedTempHome();
        ~ScopedTempHome();
        juce::File getHome() const { return home; }
        /** HOME/.config/Velunor/Brennic */
        juce::File getDataFolder() const;

    private:
        juce::File home;
        std::optional<std::string> previousHome;
    };

    juce::File sourceRoot();
    juce::File appFolder();            // the built Brennic app folder
    juce::File appExecutable();        // appFolder()/bin/Brennic
    juce::File scannerExecutable();    // appFolder()/Helpers/VelunorPluginScanner
    juce::File fixtureFolder();        // where the fixture .vst3 bundles are built
    juce::File fixtureBundle (const juce::String& name);   // fixtureFolder()/name.vst3
    juce::File systemVst3Folder();     // /usr/lib/vst3 (Debian's zam-plugins)

    /** A child process started with extra environment variables, its output going to a file. */
    class Process
    {
    public:
        Process() = default;
        ~Process();   // kills the process if it still runs
        Process (const Process&) = delete;
        Process& operator= (const Process&) = delete;

        bool start (const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment = {},
                    const juce::File& outputFile = {});
        bool isRunning();
        /** Waits for the exit; the exit code (128 + signal for a signal), or nothing on timeout. */
        std::optional<int> waitForExit (int timeoutMs);
        void sendSignal (int signal);
        int getPid() const { return pid; }

    private:
        int pid = -1;
        std::optional<int> exitCode;
    };

    /** An X display for windows: the one in DISPLAY if it answers, otherwise a private Xvfb
        that lives as long as this object. */
    class XDisplay
    {
    public:
        enum class Kind { shared, privateServer };

        /** shared: the display in DISPLAY if it answers (else a private one); privateServer: always
            an Xvfb of its own, for tests whose windows must not meet other tests' windows. */
        explicit XDisplay (Kind kind = Kind::shared);

        /** A private Xvfb of its own whose screen is width x height pixels (a small laptop screen,
            say), made the DISPLAY of this process. */
        XDisplay (int width, int height);
        ~XDisplay();
        bool isAvailable() const { return ! name.empty(); }
        const std::string& getName() const { return name; }
        /** Saves a screenshot of the whole screen as PNG. */
        bool screenshot (const juce::File& png) const;
        /** Ids of top-level windows whose title is exactly title, of the process pid when it is
            given (the display may be shared with other tests' windows). */
        std::vector<unsigned long> findWindows (const juce::String& title, int pid = 0) const;

        /** Asks a window to close the way a window manager's close button does (WM_DELETE_WINDOW). */
        bool requestClose (unsigned long window) const;

        /** A window's geometry (x, y, width, height) as the X server knows it. */
        std::optional<juce::Rectangle<int>> geometry (unsigned long window) const;

        /** The minimum and maximum size the window asks for (WM_NORMAL_HINTS), if it sets them. */
        std::optional<std::pair<juce::Point<int>, juce::Point<int>>> sizeLimits (unsigned long window) const;

    private:
        XDisplay (Kind kind, int width, int height);

        std::string name;
        Process xvfb;
        void* atomHolder = nullptr;   // an open X connection that keeps the desktop atoms alive
    };

    /** A JACK server with the dummy driver. With an empty name it is the default server; the
        test script normally runs one, in which case start() just reports it is there. */
    class JackDummyServer
    {
    public:
        explicit JackDummyServer (std::string serverName = {}, int sampleRate = 48000, int period = 256);

        /** Runs the server in JACK's synchronous mode: a client that is late delays the cycle
            instead of losing it, so a recording through the server has no gaps however busy
            the machine is (the dummy driver has no real clock to keep). Call before start(). */
        void setSynchronous (bool shouldBeSynchronous)   { synchronous = shouldBeSynchronous; }

        /** The capture and playback channels the server's "system" client offers (the dummy
            driver's default is two of each). Call before start(). */
        void setChannels (int capture, int playback)   { captureChannels = capture; playbackChannels = playback; }
        ~JackDummyServer();
        bool start (int timeoutMs = 10000);
        void stop();
        bool isRunning() const;
        const std::string& getServerName() const { return serverName; }
        /** Environment entries a child needs to talk to this server. */
        std::map<std::string, std::string> environment() const;

    private:
        std::string serverName;
        int sampleRate, period;
        bool synchronous = false;
        int captureChannels = 0, playbackChannels = 0;   // 0: the driver's default
        Process jackd;
    };

    /** JACK_DEFAULT_SERVER set for this process while the object lives, the previous value (or
        none) given back after: the device manager's JACK client then talks to that server, and a
        server name the test run itself chose survives the test. */
    class ScopedJackServerName
    {
    public:
        explicit ScopedJackServerName (const std::string& name);
        ~ScopedJackServerName();

    private:
        std::optional<std::string> previous;
    };

    /** True when a JACK server of that name answers (jack_lsp). */
    bool jackServerAnswers (const std::string& serverName = {});

    /** Runs a command and returns its standard output, or nothing if it failed to run. */
    std::optional<std::string> runAndCapture (const std::vector<std::string>& arguments,
                                              const std::map<std::string, std::string>& environment = {},
                                              int timeoutMs = 10000);
}
