#include "base/Utf8Text.h"
#include "rackhost/RackConnection.h"
#include "rackhost/RackEditorView.h"
#include "rackhost/RackHostProcess.h"
#include "support/TestPlugins.h"
#include "support/TestSupport.h"
#include "ui/PluginEditorWindows.h"
#include "RackConnectionSession.h"
#include "RackHostSession.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <csignal>

using namespace brennic::test;

namespace
{
    XDisplay& display()
    {
        // Lives until the process ends, after the framework has closed its connection to it.
        static XDisplay xDisplay;
        return xDisplay;
    }

    /** The X server's view of the windows, through a connection of the test's own (not the
        framework's, whose requests it would otherwise interleave with). While it lives, X
        errors are ignored in this process, as JUCE does in Brennic (a JUCE application) and
        not in a test program: an embedded window whose process died is gone when the view lets
        go of it. */
    class WindowTree
    {
    public:
        WindowTree() : connection (XOpenDisplay (display().getName().c_str()))
        {
            previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        }

        ~WindowTree()
        {
            if (connection != nullptr)
                XCloseDisplay (connection);

            XSetErrorHandler (previousHandler);
        }

        /** True while the server knows the window. */
        bool exists (unsigned long window) const
        {
            XWindowAttributes attributes {};
            return window != 0 && XGetWindowAttributes (connection, window, &attributes) != 0;
        }

        /** True when ancestor is the window's parent, or its parent's, up to the root. */
        bool isInside (unsigned long window, unsigned long ancestor) const
        {
            for (auto current = (Window) window; current != 0;)
            {
                Window root = 0, parent = 0, *children = nullptr;
                unsigned int count = 0;

                if (XQueryTree (connection, current, &root, &parent, &children, &count) == 0)
                    return false;

                if (children != nullptr)
                    XFree (children);

                if (parent == ancestor)
                    return true;

                current = parent == root ? 0 : parent;
            }

            return false;
        }

        /** The window's size as the server has it. */
        juce::Rectangle<int> sizeOf (unsigned long window) const
        {
            XWindowAttributes attributes {};

            if (window == 0 || XGetWindowAttributes (connection, window, &attributes) == 0)
                return {};

            return { attributes.width, attributes.height };
        }

    private:
        Display* connection;
        XErrorHandler previousHandler = nullptr;
    };

    /** The slot's stand-in for the plug-in: the view only names it as its processor. */
    struct SlotStandIn : InProcessPlugin
    {
        SlotStandIn() : InProcessPlugin (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo())) {}
        const juce::String getName() const override   { return "stand-in"; }
    };

    /** A real rack process with the fixture delay, whose events reach the view as the
        connection hands them over: from the message loop, every few milliseconds. */
    class RackEditorTest : public ::testing::Test, private juce::Timer
    {
    protected:
        void SetUp() override
        {
            BRENNIC_REQUIRE_PART (display().isAvailable(), "an X display");
            rack.getControl().onEvent = [this] (const juce::var& event)
            {
                if (shownView != nullptr)
                    shownView->handleEditorEvent (event);
            };
            startRackProcess();
            startTimer (5);
        }

        void TearDown() override
        {
            stopTimer();
            juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        }

        /** The test reads the control line itself from now on. */
        void stopEventPump()
        {
            stopTimer();
        }

        void startRackProcess()
        {
            ASSERT_TRUE (startRack (rack, "BrennicFixtureDelay", 48000.0, 256));
        }

        /** How the view's requests go out: posted, never waited for. */
        RackEditorView::PostRequest poster()
        {
            return [this] (const juce::var& request) { return rack.isRunning() && rack.getControl().send (request, 1000); };
        }

        /** The view in a real window on the display, as the editor windows show it. */
        void showInWindow (RackEditorView& view)
        {
            window = std::make_unique<juce::DocumentWindow> ("Rack editor test", juce::Colours::black, juce::DocumentWindow::closeButton);
            window->setUsingNativeTitleBar (true);
            window->setContentNonOwned (&view, true);
            window->setVisible (true);
            shownView = &view;
        }

        juce::uint64 hostWindow() const
        {
            return (juce::uint64) (juce::pointer_sized_uint) window->getWindowHandle();
        }

        bool waitForState (RackEditorView& view, RackEditorView::State state, int timeoutMs = 20000)
        {
            return pumpMessagesUntil ([&] { return view.getState() == state; }, timeoutMs);
        }

        void timerCallback() override
        {
            rack.getControl().dispatchEvents (0);
        }

        SlotStandIn standIn;
        RackHostProcess rack;
        WindowTree tree;
        std::unique_ptr<juce::DocumentWindow> window;
        RackEditorView* shownView = nullptr;
    };
}

// The editor is made in the rack process and its window sits inside Brennic's editor window,
// sized as the editor. A new scale resizes it there, and the view follows in its own units:
// Brennic draws its windows at the interface scale and tells the editor the same scale, so the
// view keeps its size in units while the editor's window grows in pixels, as an editor in
// Brennic's own process does.
TEST_F (RackEditorTest, EditorOpensEmbeddedAndFollowsTheScale)
{
    struct Case { float windowScale; float editorScale; double unitsFactor; double pixelsFactor; };
    const Case cases[] = {
        { 1.0f, 1.5f, 1.5, 1.5 },   // the editor alone scaled
        { 1.5f, 1.5f, 1.0, 1.5 },   // as Brennic does it: the windows and the editor
        { 1.0f, 1.0f, 1.0, 1.0 },   // and back
    };

    const auto near = [] (juce::Rectangle<int> a, juce::Rectangle<int> b)
    {
        return std::abs (a.getWidth() - b.getWidth()) <= 2 && std::abs (a.getHeight() - b.getHeight()) <= 2;
    };

    const auto times = [] (juce::Rectangle<int> size, double factor)
    {
        return juce::Rectangle<int> (juce::roundToInt (size.getWidth() * factor), juce::roundToInt (size.getHeight() * factor));
    };

    for (int slot = 0; slot < RackChannel::maxSlots; ++slot)
    {
        SCOPED_TRACE ("slot " + std::to_string (slot));
        RackEditorView view (standIn, slot, poster());
        showInWindow (view);

        EXPECT_EQ (view.getState(), RackEditorView::State::opening);
        ASSERT_TRUE (waitForState (view, RackEditorView::State::shown)) << view.getMessage();

        const auto editor = view.getEditorWindow();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return tree.isInside (editor, hostWindow()); }, 5000))
            << "the rack process's window is not inside the editor window";

        const auto unscaled = view.getLocalBounds();
        EXPECT_GT (unscaled.getWidth(), 100);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return tree.sizeOf (editor) == unscaled; }, 5000))
            << tree.sizeOf (editor).toString() << " against " << unscaled.toString();

        for (const auto& c : cases)
        {
            SCOPED_TRACE ("window scale " + std::to_string (c.windowScale) + ", editor scale " + std::to_string (c.editorScale));
            juce::Desktop::getInstance().setGlobalScaleFactor (c.windowScale);
            view.setScaleFactor (c.editorScale);

            const auto units = times (unscaled, c.unitsFactor), pixels = times (unscaled, c.pixelsFactor);
            EXPECT_TRUE (pumpMessagesUntil ([&] { return near (view.getLocalBounds(), units) && near (tree.sizeOf (editor), pixels); }, 10000))
                << "view " << view.getLocalBounds().toString() << " (expected " << units.toString() << "), window "
                << tree.sizeOf (editor).toString() << " (expected " << pixels.toString() << ")";
            EXPECT_EQ (window->getContentComponent(), &view);
            EXPECT_TRUE (near (window->getContentComponent()->getBounds().withZeroOrigin(), units)) << "the window follows its content";
        }

        window.reset();
        shownView = nullptr;
    }
}

// Closing the view closes the editor in the rack process: its window goes from the server and
// the slot has no editor left to scale.
TEST_F (RackEditorTest, ClosingTheViewClosesTheEditorInTheRackProcess)
{
    juce::uint64 editor = 0;

    {
        RackEditorView view (standIn, 0, poster());
        showInWindow (view);
        ASSERT_TRUE (waitForState (view, RackEditorView::State::shown)) << view.getMessage();
        editor = view.getEditorWindow();
        window.reset();
        shownView = nullptr;
    }

    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! tree.exists (editor); }, 10000)) << "the editor's window is still there";

    stopEventPump();
    const auto answer = rack.getControl().call (rackRequest ("editorScale", { { "slot", 0 }, { "scale", 2.0 } }), controlTimeoutMs);
    EXPECT_FALSE ((bool) answer["ok"]) << "the rack process still has an editor for the slot";
}

// A rack process that dies, or hangs and is ended, while its editor is shown leaves Brennic's
// window working with a short message; once the rack runs again, showing the window again
// brings the editor back.
TEST_F (RackEditorTest, RackProcessEndingWhileShownLeavesTheWindowWorking)
{
    struct Case { const char* what; int signal; };

    for (const auto& c : { Case { "crash", SIGKILL }, Case { "hang", SIGSTOP } })
    {
        SCOPED_TRACE (c.what);

        if (! rack.isRunning())
            startRackProcess();

        RackEditorView view (standIn, 1, poster());
        showInWindow (view);
        ASSERT_TRUE (waitForState (view, RackEditorView::State::shown)) << view.getMessage();
        const auto firstEditor = view.getEditorWindow();

        ::kill (rack.getProcessId(), c.signal);

        if (c.signal == SIGSTOP)
        {
            // Hung: its window stays on the server and Brennic's window goes on meanwhile.
            window->setSize (520, 320);
            pumpMessagesFor (100);
            EXPECT_TRUE (tree.exists (firstEditor));
            rack.kill();   // what the connection does at its hang limit
        }

        ASSERT_TRUE (rack.waitForExit (10000));
        view.rackStopped();   // what the connection does when it reaps the process

        EXPECT_EQ (view.getState(), RackEditorView::State::unavailable);
        EXPECT_TRUE (view.getMessage().isNotEmpty());
        EXPECT_TRUE (pumpMessagesUntil ([&] { return ! tree.exists (firstEditor); }, 5000));

        // The window still answers: it takes a new size and keeps its content.
        window->setSize (500, 300);
        pumpMessagesFor (100);
        EXPECT_TRUE (tree.exists (hostWindow()));
        EXPECT_EQ (window->getContentComponent(), &view);

        // Brought to the front while the rack is still down: it says so, and waits for the next
        // showing.
        window->toFront (false);
        pumpMessagesFor (100);
        EXPECT_EQ (view.getState(), RackEditorView::State::unavailable);

        startRackProcess();
        window->setVisible (false);
        window->setVisible (true);
        ASSERT_TRUE (waitForState (view, RackEditorView::State::shown)) << view.getMessage();
        EXPECT_NE (view.getEditorWindow(), 0u);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return tree.isInside (view.getEditorWindow(), hostWindow()); }, 5000));

        window.reset();
        shownView = nullptr;
        rack.kill();
    }
}

// A rack process that does not answer while the editor opens (its message thread stuck) leaves
// a message after the opening time; once it answers again, bringing the window to the front
// opens the editor.
TEST_F (RackEditorTest, EditorThatDoesNotOpenInTimeLeavesAMessage)
{
    ::kill (rack.getProcessId(), SIGSTOP);

    // Long enough that the second opening, on a busy machine, is not taken for another failure.
    RackEditorView view (standIn, 0, poster(), 2000);
    showInWindow (view);
    ASSERT_TRUE (waitForState (view, RackEditorView::State::unavailable, 10000));
    EXPECT_TRUE (view.getMessage().isNotEmpty());
    EXPECT_EQ (view.getEditorWindow(), 0u);

    // The requests it missed are handled now: an opening inside a window of Brennic's that is
    // gone (which must not end the rack process), and its closing. A request of the test's own,
    // answered after them, tells when they are done.
    ::kill (rack.getProcessId(), SIGCONT);
    const auto answered = rack.getControl().call (rackRequest ("getProgram", { { "slot", 0 } }), controlTimeoutMs);
    ASSERT_TRUE ((bool) answered["ok"]) << rack.getEnding().describe();
    ASSERT_TRUE (rack.isRunning()) << rack.getEnding().describe();

    window->toFront (false);
    ASSERT_TRUE (waitForState (view, RackEditorView::State::shown)) << view.getMessage();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return tree.isInside (view.getEditorWindow(), hostWindow()); }, 5000));

    window.reset();
    shownView = nullptr;
}

// Without a window to show it in, the editor is a window of the rack process's own; closing that
// window closes the editor and says so.
TEST_F (RackEditorTest, TopLevelEditorWindowReportsItsClosing)
{
    stopEventPump();
    std::vector<juce::var> events;
    rack.getControl().onEvent = [&] (const juce::var& event) { events.push_back (event); };

    const auto opened = rack.getControl().call (rackRequest ("openEditor", { { "slot", 1 }, { "scale", 1.0 } }), controlTimeoutMs);
    ASSERT_TRUE ((bool) opened["ok"]) << juce::JSON::toString (opened, true);
    const auto editor = (unsigned long) (juce::int64) opened["window"];
    EXPECT_GT ((int) opened["width"], 100);

    ASSERT_TRUE (waitUntil ([&] { return ! display().findWindows ("Brennic Fixture Effect / B", rack.getProcessId()).empty(); }, 5000));
    ASSERT_TRUE (display().requestClose (editor));

    const auto closed = [&]
    {
        rack.getControl().dispatchEvents (0);

        for (const auto& event : events)
            if (event["event"] == juce::var ("editorClosed") && (int) event["slot"] == 1)
                return true;

        return false;
    };

    EXPECT_TRUE (waitUntil (closed, 10000));
    EXPECT_TRUE (waitUntil ([&] { return ! tree.exists (editor); }, 5000));
}

// An editor the rack process cannot make (here: no plug-in in it yet) is said at once, not
// after the opening time.
TEST_F (RackEditorTest, EditorTheRackProcessCannotMakeIsSaidAtOnce)
{
    rack.kill();
    juce::String error;
    ASSERT_TRUE (rack.start (rackHostExecutable(), error)) << error;

    RackEditorView view (standIn, 0, poster(), 60000);
    showInWindow (view);
    ASSERT_TRUE (waitForState (view, RackEditorView::State::unavailable, 20000));
    EXPECT_EQ (view.getMessage(), brennic::text (u8"Редактор не открылся"));

    window.reset();
    shownView = nullptr;
}

// What the rack process refuses, and why.
TEST_F (RackEditorTest, EditorRequestsItRefuses)
{
    stopEventPump();

    struct Refusal { const char* what; juce::var request; const char* error; };
    const Refusal refusals[] = {
        { "scale with no editor", rackRequest ("editorScale", { { "slot", 0 }, { "scale", 1.5 } }), "no editor open" },
        { "scale of zero", rackRequest ("openEditor", { { "slot", 0 }, { "scale", 0.0 } }), "scale out of range" },
        { "scale not a number", rackRequest ("openEditor", { { "slot", 0 }, { "scale", "big" } }), "scale out of range" },
    };

    for (const auto& refusal : refusals)
    {
        const auto answer = rack.getControl().call (refusal.request, controlTimeoutMs);
        EXPECT_FALSE ((bool) answer["ok"]) << refusal.what;
        EXPECT_EQ (answer["error"].toString(), refusal.error) << refusal.what;
    }
}

namespace
{
    /** A rack as Brennic holds it: the connection to a real rack process, its two slot proxies,
        and the editor windows that reach them the way the engine lets them in. The connection
        is polled from the message loop as the host's tick does. */
    class ProxyEditorTest : public ::testing::Test, private juce::Timer
    {
    protected:
        void SetUp() override
        {
            BRENNIC_REQUIRE_PART (display().isAvailable(), "an X display");
            connect ("BrennicFixtureDelay", {});

            windows = std::make_unique<PluginEditorWindows> ([this] (int rack, int slot, PluginEditorWindows::InstanceFunction function)
            {
                if (rack == 0 && juce::isPositiveAndBelow (slot, 2) && proxies[(size_t) slot] != nullptr)
                    function (*proxies[(size_t) slot]);
            }, [] {});

            startTimer (10);
        }

        void TearDown() override
        {
            stopTimer();
            windows.reset();   // the editors before the plug-ins, as the owner arranges

            for (auto& proxy : proxies)
                proxy.reset();
        }

        /** A rack (anew) of the bundle, both slots prepared. */
        void connect (const juce::String& bundle, RackConnection::Options options)
        {
            for (auto& proxy : proxies)
                proxy.reset();

            juce::String error;
            connection = connectRack (bundle, 48000.0, 256, std::move (options), error);
            ASSERT_NE (connection, nullptr) << error;

            for (int slot = 0; slot < 2; ++slot)
            {
                proxies[(size_t) slot] = preparedProxy (*connection, slot, 48000.0, 256);
                ASSERT_NE (proxies[(size_t) slot], nullptr);
            }
        }

        void timerCallback() override
        {
            // How long the message thread went without its tick: a wait for the rack process
            // on it would show here.
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (lastTick > 0.0)
                longestTickGap = juce::jmax (longestTickGap, now - lastTick);

            lastTick = now;

            if (connection != nullptr && connection->poll() != RackConnection::Failure::none)
                ++failures;
        }

        RackEditorView* viewOf (int slot) const
        {
            auto* window = windows->getWindow (0, slot);
            return window != nullptr ? dynamic_cast<RackEditorView*> (window->getContentComponent()) : nullptr;
        }

        bool waitForShown (int slot)
        {
            return pumpMessagesUntil ([&]
            {
                auto* view = viewOf (slot);
                return view != nullptr && view->getState() == RackEditorView::State::shown
                    && tree.isInside (view->getEditorWindow(), (unsigned long) (juce::pointer_sized_uint) windows->getWindow (0, slot)->getWindowHandle());
            }, 20000);
        }

        std::shared_ptr<RackConnection> connection;
        std::array<std::unique_ptr<juce::AudioPluginInstance>, 2> proxies;
        std::unique_ptr<PluginEditorWindows> windows;
        WindowTree tree;
        int failures = 0;
        double lastTick = 0.0, longestTickGap = 0.0;
    };
}

// The editor windows open a proxy's editor as any plug-in's: the view, with the rack process's
// editor inside, following the interface scale. A crash of the rack process while it is shown
// leaves the window and its message; after the restart, opening it again shows the editor.
TEST_F (ProxyEditorTest, EditorOpensThroughTheEditorWindowsAndSurvivesACrash)
{
    EXPECT_TRUE (proxies[1]->hasEditor());
    windows->open (0, 1);
    ASSERT_NE (viewOf (1), nullptr) << "the proxy's editor is not the rack's view";
    ASSERT_TRUE (waitForShown (1)) << viewOf (1)->getMessage();

    const auto unscaled = viewOf (1)->getLocalBounds();
    windows->setInterfaceScale (1.25f);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return std::abs (viewOf (1)->getWidth() - juce::roundToInt (unscaled.getWidth() * 1.25)) <= 2; }, 10000))
        << viewOf (1)->getLocalBounds().toString() << " from " << unscaled.toString();

    const auto crashedEditor = viewOf (1)->getEditorWindow();
    ::kill (connection->getProcessId(), SIGSEGV);   // as a plug-in that crashes in its editor
    ASSERT_TRUE (pumpMessagesUntil ([&] { return failures > 0; }, 10000)) << "the crash was not seen";
    EXPECT_EQ (viewOf (1)->getState(), RackEditorView::State::unavailable);
    EXPECT_TRUE (viewOf (1)->getMessage().isNotEmpty());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! tree.exists (crashedEditor); }, 5000));

    // The window goes on: it takes a new size and still shows the view.
    auto* window = windows->getWindow (0, 1);
    window->setSize (480, 260);
    pumpMessagesFor (100);
    EXPECT_TRUE (tree.exists ((unsigned long) (juce::pointer_sized_uint) window->getWindowHandle()));

    // The new process's editor window may well get the crashed one's id (the X server hands a
    // new client the ids of one that left): the view let go of the old one before.
    const auto crashedProcess = connection->getProcessId();
    juce::String error;
    ASSERT_TRUE (connection->restart ({}, error)) << error;
    EXPECT_NE (connection->getProcessId(), crashedProcess);
    windows->open (0, 1);
    ASSERT_TRUE (waitForShown (1)) << viewOf (1)->getMessage();

    // Closing it for good closes the editor in the new process.
    const auto editor = viewOf (1)->getEditorWindow();
    windows->destroyWindow (0, 1);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! tree.exists (editor); }, 10000));
}

namespace
{
    /** The log lines written while it lives (message thread). */
    struct RecordingLogger : juce::Logger
    {
        RecordingLogger()            { juce::Logger::setCurrentLogger (this); }
        ~RecordingLogger() override  { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override   { lines.add (message); }

        juce::StringArray lines;
    };

    /** The largest magnitude of one block of a sine played through a proxy. */
    float playBlock (juce::AudioPluginInstance& proxy, SineSource& sine)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer none;
        sine.fill (buffer);
        proxy.processBlock (buffer, none);
        return buffer.getMagnitude (0, buffer.getNumSamples());
    }
}

// A plug-in that crashes or hangs while its editor is made (program 15 of the failing fixtures,
// set through the control line so the processing does not fail first) is handled as one that
// does in its processing: reported once, crashed or hung, with the plug-in and how it ended in
// the log, its process gone; restarted, the rack plays and the editor opens again. A hang stops
// only the rack process's message thread: its blocks are still answered until the (short,
// injected) limit ends the process, and Brennic's message thread never waits meanwhile, neither
// in the connection's polls nor in the view's posted requests.
TEST_F (ProxyEditorTest, EditorThatCrashesOrHangsTheRackProcessIsHandledAsItsProcessingWouldBe)
{
    constexpr int messageHangLimitMs = 400;

    struct Case
    {
        const char* bundle;
        RackConnection::Failure failure;
        const char* logged;
    };

    const Case cases[] = {
        { "BrennicFixtureCrash", RackConnection::Failure::crashed, "signal 11" },
        { "BrennicFixtureHang",  RackConnection::Failure::hung,    "hang: its message thread" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        windows->destroyWindow (0, 1);

        RackConnection::Options options;
        options.messageHangLimitMs = messageHangLimitMs;
        options.answerDeadlineShare = 40.0;   // blocks late only for the rack's fault, not a busy machine
        connect (c.bundle, options);
        ASSERT_FALSE (HasFatalFailure());
        failures = 0;

        // Program 15 through the control line: the next editor made fails.
        proxies[1]->setCurrentProgram (14);
        ASSERT_EQ (proxies[1]->getCurrentProgram(), 14);

        const auto failedProcess = connection->getProcessId();
        const auto missedBefore = connection->getMissedBlocks();
        RecordingLogger log;
        SineSource sine;
        float loudestWhileWaiting = 0.0f;
        double slowestPost = 0.0;
        bool posted = false;

        lastTick = longestTickGap = 0.0;
        const auto opened = juce::Time::getMillisecondCounterHiRes();
        windows->open (0, 1);
        ASSERT_NE (viewOf (1), nullptr);

        // Until the failure is seen: the rack plays, and a request of the view (a new scale)
        // is posted once the editor's making is under way (still opening on a busy machine,
        // already shown on a quick one: the failure comes on the editor's first timer tick).
        ASSERT_TRUE (pumpMessagesUntil ([&]
        {
            if (failures == 0)
                loudestWhileWaiting = juce::jmax (loudestWhileWaiting, playBlock (*proxies[0], sine));

            if (! posted && juce::Time::getMillisecondCounterHiRes() - opened > 100.0 && viewOf (1)->getState() != RackEditorView::State::unavailable)
            {
                const auto before = juce::Time::getMillisecondCounterHiRes();
                windows->setInterfaceScale (1.25f);
                slowestPost = juce::Time::getMillisecondCounterHiRes() - before;
                posted = true;
            }

            return failures > 0;
        }, 20000)) << "the failure was not seen";

        const auto seenAfter = juce::Time::getMillisecondCounterHiRes() - opened;
        EXPECT_EQ (connection->getHealth(), RackConnection::Health::failed);
        EXPECT_TRUE (processGroupIsGone (failedProcess));
        EXPECT_TRUE (log.lines.joinIntoString ("\n").contains (c.bundle)) << log.lines.joinIntoString ("\n");
        EXPECT_TRUE (log.lines.joinIntoString ("\n").contains (c.logged)) << log.lines.joinIntoString ("\n");
        EXPECT_EQ (viewOf (1)->getState(), RackEditorView::State::unavailable);
        EXPECT_LT (longestTickGap, 1500.0) << "Brennic's message thread waited for the rack process";
        EXPECT_LT (slowestPost, 1000.0) << "posting the view's request waited for the rack process";

        if (c.failure == RackConnection::Failure::hung)
        {
            EXPECT_EQ (connection->getLastEnding().kind, RackHostProcess::Ending::Kind::killed);
            EXPECT_GE (seenAfter, (double) messageHangLimitMs) << "reported before its limit";
            EXPECT_TRUE (posted);
            EXPECT_GT (loudestWhileWaiting, 0.05f) << "the rack stopped playing while its message thread hung";
            EXPECT_EQ (connection->getMissedBlocks(), missedBefore) << "blocks were missed while its message thread hung";
        }
        else
        {
            EXPECT_EQ (connection->getLastEnding().kind, RackHostProcess::Ending::Kind::signalled);
            EXPECT_EQ (connection->getLastEnding().signal, SIGSEGV);
        }

        // Once: the rack stays failed (and unasked) until it is restarted.
        pumpMessagesFor (100);
        EXPECT_EQ (failures, 1);

        // Brennic's window goes on.
        auto* window = windows->getWindow (0, 1);
        window->setSize (480, 260);
        pumpMessagesFor (100);
        EXPECT_TRUE (tree.exists ((unsigned long) (juce::pointer_sized_uint) window->getWindowHandle()));

        // Back on a program whose editor works: both slots play, and the editor opens.
        juce::String error;
        ASSERT_TRUE (connection->restart ({ RackConnection::SlotRestore {}, RackConnection::SlotRestore { {}, 3 } }, error)) << error;
        EXPECT_NE (connection->getProcessId(), failedProcess);
        EXPECT_EQ (proxies[1]->getCurrentProgram(), 3);

        const auto missedAfterRestart = connection->getMissedBlocks();
        float loudestA = 0.0f, loudestB = 0.0f;

        for (int b = 0; b < 20; ++b)
        {
            loudestA = juce::jmax (loudestA, playBlock (*proxies[0], sine));
            loudestB = juce::jmax (loudestB, playBlock (*proxies[1], sine));
        }

        EXPECT_GT (loudestA, 0.05f);
        EXPECT_GT (loudestB, 0.05f);
        EXPECT_EQ (connection->getMissedBlocks(), missedAfterRestart);

        windows->open (0, 1);
        ASSERT_TRUE (waitForShown (1)) << viewOf (1)->getMessage();

        // Well past its limit with the editor open, the restarted process answers its pings.
        pumpMessagesFor (2 * messageHangLimitMs);
        EXPECT_EQ (failures, 1) << log.lines.joinIntoString ("\n");
        EXPECT_EQ (connection->getHealth(), RackConnection::Health::playing);

        // Nothing left behind once the rack goes.
        const auto restartedProcess = connection->getProcessId();
        windows->destroyWindow (0, 1);
        windows->setInterfaceScale (1.0f);

        for (auto& proxy : proxies)
            proxy.reset();

        connection.reset();
        EXPECT_TRUE (processGroupIsGone (restartedProcess));
    }
}
