#include "PanelTestSupport.h"

#include "support/TestPlugins.h"
#include "ui/BrennicLookAndFeel.h"
#include "ui/BrennicPalette.h"
#include "ui/PluginEditorWindows.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <X11/Xlib.h>

using namespace brennic::test::panels;
using brennic::test::fixtureBundle;
using brennic::test::pumpMessagesFor;
using brennic::test::pumpMessagesUntil;

namespace
{
    int ownPid() { return (int) ::getpid(); }

    /** Collects the requests windows send the window manager to raise and activate them
        (_NET_ACTIVE_WINDOW, sent to the root window). The test display has no window manager to
        carry them out, so the request is what a window can be held to. */
    class ActivationRequests
    {
    public:
        ActivationRequests() : connection (XOpenDisplay (display().getName().c_str()))
        {
            if (connection != nullptr)
            {
                activeWindowAtom = XInternAtom (connection, "_NET_ACTIVE_WINDOW", False);
                XSelectInput (connection, DefaultRootWindow (connection), SubstructureNotifyMask);
                XSync (connection, False);
            }
        }

        ~ActivationRequests()
        {
            if (connection != nullptr)
                XCloseDisplay (connection);
        }

        /** True once a request for window has arrived. */
        bool received (unsigned long window)
        {
            while (connection != nullptr && XPending (connection) > 0)
            {
                XEvent event {};
                XNextEvent (connection, &event);

                if (event.type == ClientMessage && event.xclient.message_type == activeWindowAtom)
                    requested.push_back (event.xclient.window);
            }

            return std::find (requested.begin(), requested.end(), window) != requested.end();
        }

    private:
        Display* connection;
        Atom activeWindowAtom = None;
        std::vector<unsigned long> requested;
    };

    /** Where a desktop window stands in the framework's own front-to-back order (higher is
        nearer the front). */
    int desktopPosition (juce::Component* window)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (desktop.getComponent (i) == window)
                return i;

        return -1;
    }

    /** Six slots of real fixture plug-ins, reached the way the engine lets the window manager in:
        only through withPluginInstance. The slots are declared before the windows, so the windows
        go first, as the owner must arrange. */
    class EditorWindowsTest : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (display().isAvailable()); }

        juce::AudioPluginInstance& load (int rack, int slot, const juce::File& bundle = fixtureBundle ("BrennicFixtureDelay"))
        {
            juce::String error;
            auto& entry = slots[(size_t) (rack * 2 + slot)];
            entry = brennic::test::loadVst3 (bundle, 48000.0, 256, &error);
            EXPECT_NE (entry, nullptr) << error;
            return *entry;
        }

        std::vector<unsigned long> xWindows (int rack, int slot) const
        {
            const auto& instance = slots[(size_t) (rack * 2 + slot)];
            return display().findWindows (PluginEditorWindows::titleFor (instance->getName(), rack, slot), ownPid());
        }

        bool waitForXWindows (int rack, int slot, size_t count)
        {
            return pumpMessagesUntil ([&] { return xWindows (rack, slot).size() == count; }, 5000);
        }

        std::array<std::unique_ptr<juce::AudioPluginInstance>, 6> slots;
        int accesses = 0;
        int saves = 0;

        PluginEditorWindows windows {
            [this] (int rack, int slot, PluginEditorWindows::InstanceFunction function)
            {
                ++accesses;

                if (juce::isPositiveAndBelow (rack, 3) && juce::isPositiveAndBelow (slot, 2))
                    if (auto& instance = slots[(size_t) (rack * 2 + slot)])
                        function (*instance);
            },
            [this] { ++saves; }
        };
    };
}

TEST (PluginEditorWindowTitle, NamesThePluginTheRackAndTheSlot)
{
    struct Case { const char* name; int rack, slot; const char* title; };

    for (const auto& c : { Case { "Amp", 1, 1, "Amp / 2B" }, Case { "Amp", 0, 0, "Amp / 1A" },
                           Case { "ZamDelay", 2, 1, "ZamDelay / 3B" }, Case { "ZamDelay", 2, 0, "ZamDelay / 3A" } })
        EXPECT_EQ (PluginEditorWindows::titleFor (c.name, c.rack, c.slot), c.title);
}

TEST_F (EditorWindowsTest, OpenShowsThePluginsEditorInAWindowOfItsOwn)
{
    auto& instance = load (2, 1);
    windows.open (2, 1);

    auto* window = windows.getWindow (2, 1);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), instance.getName() + " / 3B");
    ASSERT_TRUE (waitForXWindows (2, 1, 1));

    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_EQ (window->getBackgroundColour(), BrennicPalette::panel);
    EXPECT_EQ (window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasCloseButton,
               juce::ComponentPeer::windowHasCloseButton);
    EXPECT_EQ (window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_EQ (window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMaximiseButton, 0);

    // The content is the plug-in's own editor, now the instance's active one, and the window fits it.
    auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (window->getContentComponent());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (instance.getActiveEditor(), editor);
    EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor), nullptr);
    EXPECT_EQ (window->getContentComponent()->getBounds().getWidth(), window->getWidth());
    EXPECT_EQ (window->isResizable(), editor->isResizable());
    EXPECT_TRUE (findAll (*window, [] (juce::Component& c) { return dynamic_cast<juce::ResizableCornerComponent*> (&c) != nullptr; })
                     .isEmpty()) << "never a corner resizer";

    // Centred on the screen at its own size.
    const auto screen = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds())->userArea;
    EXPECT_LE ((window->getScreenBounds().getCentre() - screen.getCentre()).getDistanceFromOrigin(), 2);

    pumpMessagesFor (300);
    display().screenshot (brennic::test::inspectionFile ("brennic-editor-window.png"));
}

TEST_F (EditorWindowsTest, OpeningAgainBringsTheSameWindowToTheFront)
{
    load (0, 0);
    load (0, 1);

    windows.open (0, 0);
    auto* windowA = windows.getWindow (0, 0);
    ASSERT_TRUE (waitForXWindows (0, 0, 1));
    windows.open (0, 1);
    auto* windowB = windows.getWindow (0, 1);
    ASSERT_TRUE (waitForXWindows (0, 1, 1));
    EXPECT_GT (desktopPosition (windowB), desktopPosition (windowA));

    // Slot A's window hidden behind slot B's (or closed) comes back in front on the next open.
    ActivationRequests requests;
    windowA->setVisible (false);
    windows.open (0, 0);

    EXPECT_EQ (windows.getWindow (0, 0), windowA) << "one window per slot";
    EXPECT_TRUE (windowA->isVisible());
    EXPECT_GT (desktopPosition (windowA), desktopPosition (windowB));
    const auto xWindowA = xWindows (0, 0).front();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return requests.received (xWindowA); }, 3000))
        << "the window asks the desktop to raise and activate it";

    pumpMessagesFor (200);
    EXPECT_EQ (xWindows (0, 0).size(), 1u);
    EXPECT_EQ (xWindows (0, 1).size(), 1u);
    EXPECT_EQ (saves, 0);
}

TEST_F (EditorWindowsTest, ClosingHidesAndSavesOnceAndReopeningShowsTheSameEditor)
{
    auto& instance = load (0, 0);
    windows.open (0, 0);
    ASSERT_TRUE (waitForXWindows (0, 0, 1));
    auto* window = windows.getWindow (0, 0);
    auto* editor = window->getContentComponent();
    juce::Component::SafePointer<juce::Component> editorAlive (editor);

    // The close button of the title bar, as the desktop sends it.
    ASSERT_TRUE (display().requestClose (xWindows (0, 0).front()));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! window->isVisible() && saves > 0; }, 5000));
    pumpMessagesFor (200);
    EXPECT_EQ (saves, 1);

    // Hidden, not destroyed: the window and its editor are still there.
    EXPECT_EQ (windows.getWindow (0, 0), window);
    EXPECT_NE (editorAlive, nullptr);
    EXPECT_EQ (instance.getActiveEditor(), editor);

    windows.open (0, 0);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (windows.getWindow (0, 0), window);
    EXPECT_EQ (window->getContentComponent(), editor) << "the same editor, not a new one";
    EXPECT_EQ (saves, 1) << "opening does not save";

    // Each close saves once more.
    window->closeButtonPressed();
    EXPECT_EQ (saves, 2);
    EXPECT_FALSE (window->isVisible());
}

TEST_F (EditorWindowsTest, EmptySlotsAndInvalidSlotsOpenNothing)
{
    load (1, 0);

    struct Case { int rack, slot; };

    for (const auto& c : { Case { 0, 0 }, Case { 1, 1 }, Case { -1, 0 }, Case { 3, 0 }, Case { 0, 2 }, Case { 0, -1 } })
    {
        windows.open (c.rack, c.slot);
        EXPECT_EQ (windows.getWindow (c.rack, c.slot), nullptr) << c.rack << "/" << c.slot;
    }

    for (int index = 0; index < PluginEditorWindows::numberOfWindows; ++index)
        EXPECT_EQ (windows.getWindow (index / 2, index % 2), nullptr);

    EXPECT_EQ (accesses, 2) << "out-of-range slots never reach the engine";
    EXPECT_EQ (slots[2]->getActiveEditor(), nullptr);
}

TEST_F (EditorWindowsTest, ReloadingARackDestroysItsWindowsBeforeItsPlugins)
{
    load (0, 0);
    load (0, 1);
    load (1, 0);

    for (auto [rack, slot] : { std::pair { 0, 0 }, std::pair { 0, 1 }, std::pair { 1, 0 } })
    {
        windows.open (rack, slot);
        ASSERT_TRUE (waitForXWindows (rack, slot, 1));
    }

    const auto oldTitle = windows.getWindow (0, 0)->getName();
    juce::Component::SafePointer<juce::Component> editorA (windows.getWindow (0, 0)->getContentComponent());
    juce::Component::SafePointer<juce::Component> editorB (windows.getWindow (0, 1)->getContentComponent());

    // What the owner does before it loads another plug-in into rack 1: the windows go first.
    windows.destroyRack (0);
    EXPECT_EQ (windows.getWindow (0, 0), nullptr);
    EXPECT_EQ (windows.getWindow (0, 1), nullptr);
    EXPECT_EQ (editorA, nullptr);
    EXPECT_EQ (editorB, nullptr);
    EXPECT_EQ (slots[0]->getActiveEditor(), nullptr) << "the plug-in no longer has an editor to outlive it";
    EXPECT_EQ (slots[1]->getActiveEditor(), nullptr);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return display().findWindows (oldTitle, ownPid()).empty(); }, 5000));

    // Rack 2 keeps its window.
    ASSERT_NE (windows.getWindow (1, 0), nullptr);
    EXPECT_TRUE (windows.getWindow (1, 0)->isVisible());
    EXPECT_NE (slots[2]->getActiveEditor(), nullptr);

    // Now the plug-ins can go, and the next open shows the new plug-in under its own name.
    slots[0].reset();
    slots[1].reset();
    auto& replacement = load (0, 0, brennic::test::systemVst3Folder().getChildFile ("ZamDelay.vst3"));
    ASSERT_NE (replacement.getName(), oldTitle.upToLastOccurrenceOf (" / ", false, false));

    windows.open (0, 0);
    ASSERT_NE (windows.getWindow (0, 0), nullptr);
    EXPECT_EQ (windows.getWindow (0, 0)->getName(), replacement.getName() + " / 1A");
    EXPECT_TRUE (waitForXWindows (0, 0, 1));
    EXPECT_EQ (saves, 0) << "destroying is not closing";
}

TEST_F (EditorWindowsTest, AnEditorAlreadyInUseLeavesTheGenericEditor)
{
    auto& instance = load (0, 1);

    // Someone else already holds the plug-in's own editor: this window gets the parameter editor.
    std::unique_ptr<juce::AudioProcessorEditor> elsewhere (instance.createEditorIfNeeded());
    ASSERT_NE (elsewhere, nullptr);

    windows.open (0, 1);
    auto* window = windows.getWindow (0, 1);
    ASSERT_NE (window, nullptr);
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getContentComponent()), nullptr);
    EXPECT_TRUE (window->isResizable());
    EXPECT_EQ (instance.getActiveEditor(), elsewhere.get());

    windows.destroyWindow (0, 1);
    EXPECT_EQ (instance.getActiveEditor(), elsewhere.get()) << "the generic editor leaves the other one alone";
    elsewhere.reset();
}

// At 115 % a plug-in's own editor is asked to draw 15 % larger: the VST3 host passes the scale to
// a plug-in with content scaling (the fixture, built with JUCE, has it), which then keeps its size
// in the interface's scaled pixels instead of shrinking in them. Changing the scale with the
// window open rescales it too.
TEST_F (EditorWindowsTest, TheInterfaceScaleReachesThePluginsOwnEditor)
{
    load (0, 0);
    auto& desktop = juce::Desktop::getInstance();

    const auto editorWidth = [this]
    {
        auto* window = windows.getWindow (0, 0);
        return window != nullptr && window->getContentComponent() != nullptr ? window->getContentComponent()->getWidth() : 0;
    };

    windows.open (0, 0);
    ASSERT_TRUE (waitForXWindows (0, 0, 1));
    ASSERT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (windows.getWindow (0, 0)->getContentComponent()), nullptr);
    const auto widthAt100 = editorWidth();
    ASSERT_GT (widthAt100, 100);
    windows.destroyWindow (0, 0);

    desktop.setGlobalScaleFactor (1.15f);
    windows.setInterfaceScale (1.15f);
    windows.open (0, 0);
    ASSERT_TRUE (waitForXWindows (0, 0, 1));

    EXPECT_TRUE (pumpMessagesUntil ([&] { return std::abs (editorWidth() - widthAt100) <= 2; }, 3000))
        << "at 100 %: " << widthAt100 << ", at 115 %: " << editorWidth() << " (unscaled it would be "
        << juce::roundToInt (widthAt100 / 1.15) << ")";

    const auto geometry = display().geometry (xWindows (0, 0).front());
    ASSERT_TRUE (geometry.has_value());
    EXPECT_NEAR (geometry->getWidth(), widthAt100 * 1.15, 4.0) << "15 % larger on the screen";

    // Back to 100 % with the window open.
    desktop.setGlobalScaleFactor (1.0f);
    windows.setInterfaceScale (1.0f);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return std::abs (editorWidth() - widthAt100) <= 2; }, 3000)) << editorWidth();

    windows.destroyAll();
}

// The generic parameter editor, for a plug-in whose own editor is not available, is drawn in
// Brennic's look: none of the framework's blue-grey backgrounds or its blue fill.
TEST_F (EditorWindowsTest, TheGenericEditorWearsBrennicsLook)
{
    auto& instance = load (1, 0);
    std::unique_ptr<juce::AudioProcessorEditor> elsewhere (instance.createEditorIfNeeded());

    // As the main window sets it up: its look on the windows and as the default.
    BrennicLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    windows.setLookAndFeel (&lookAndFeel);
    windows.open (1, 0);

    auto* window = windows.getWindow (1, 0);
    ASSERT_NE (window, nullptr);
    auto* editor = dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getContentComponent());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (&editor->getLookAndFeel(), &lookAndFeel);
    ASSERT_TRUE (waitForXWindows (1, 0, 1));
    pumpMessagesFor (200);

    const auto image = render (*window);
    saveForInspection (image, "brennic-generic-editor.png");
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    const auto stock = juce::LookAndFeel_V4::getDarkColourScheme();
    int stockPixels = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            for (auto id : { UI::windowBackground, UI::widgetBackground, UI::outline, UI::defaultFill, UI::highlightedFill })
                if (image.getPixelAt (x, y).withAlpha ((juce::uint8) 255) == stock.getUIColour (id))
                    ++stockPixels;

    EXPECT_EQ (stockPixels, 0);

    windows.destroyAll();
    windows.setLookAndFeel (nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    elsewhere.reset();
}
