#include "ui/BrennicLookAndFeel.h"
#include "ui/BrennicPalette.h"
#include "ui/BrennicSettingsPanel.h"
#include "ui/BrennicTranslations.h"
#include "ui/SearchablePluginPopup.h"
#include "ui/SearchablePluginSelector.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

using brennic::test::pumpMessagesFor;
using brennic::test::pumpMessagesUntil;

namespace
{
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    constexpr int screenWidth = 1366, screenHeight = 768;

    brennic::test::XDisplay& display()
    {
        // A laptop-sized screen of this process's own; lives until the process ends, after the
        // framework has closed its connection to it.
        static brennic::test::XDisplay xDisplay (screenWidth, screenHeight);
        return xDisplay;
    }

    /** The display must be there before the framework first talks to X. The framework only logs
        its assertions in these builds; here each one fails the test it happens in. */
    struct Environment : ::testing::Environment, juce::Logger
    {
        void SetUp() override
        {
            display();
            juce::Logger::setCurrentLogger (this);
            BrennicTranslations::install();
        }

        void TearDown() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& message) override
        {
            if (message.contains ("JUCE Assertion failure"))
                ADD_FAILURE() << message;
        }
    };

    [[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new Environment);

    //==============================================================================
    /** The colours the framework paints with when a look and feel leaves a widget to it: the
        default scheme's window and widget backgrounds, outline, fill (the bright blue) and
        highlight, read from the framework itself. */
    std::vector<juce::Colour> stockColours()
    {
        using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
        const auto scheme = juce::LookAndFeel_V4::getDarkColourScheme();
        std::vector<juce::Colour> colours;

        for (auto id : { UI::windowBackground, UI::widgetBackground, UI::menuBackground, UI::outline,
                         UI::defaultFill, UI::highlightedFill })
            colours.push_back (scheme.getUIColour (id));

        return colours;
    }

    /** Pixels of the image showing one of the stock colours (each channel within 2 of it, drawn
        with any opacity): "x,y=#rrggbb" for the first few, and the count. */
    std::pair<int, juce::String> stockPixels (const juce::Image& image)
    {
        const auto colours = stockColours();
        int count = 0;
        juce::String firstFew;

        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);

                if (pixel.getAlpha() < 128)
                    continue;

                for (const auto& stock : colours)
                {
                    if (std::abs (pixel.getRed() - stock.getRed()) <= 2 && std::abs (pixel.getGreen() - stock.getGreen()) <= 2
                        && std::abs (pixel.getBlue() - stock.getBlue()) <= 2)
                    {
                        if (++count <= 5)
                            firstFew << x << "," << y << "=#" << pixel.toDisplayString (false) << " ";
                        break;
                    }
                }
            }
        }

        return { count, firstFew };
    }

    juce::Image snapshot (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    void saveForInspection (const juce::Image& image, const juce::String& name)
    {
        auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    juce::CallOutBox* findCallOut (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                return box;

        return nullptr;
    }

    template <typename Type>
    juce::Array<Type*> findAll (juce::Component& root)
    {
        juce::Array<Type*> found;

        for (auto* child : root.getChildren())
        {
            if (auto* c = dynamic_cast<Type*> (child))
                found.add (c);

            found.addArray (findAll<Type> (*child));
        }

        return found;
    }

    /** A main-window stand-in on the desktop with a look and feel, painting the window colour. */
    struct Window : juce::Component
    {
        explicit Window (juce::LookAndFeel& lookAndFeelToUse, int width = 1000, int height = 600)
        {
            setLookAndFeel (&lookAndFeelToUse);
            setSize (width, height);
            addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            centreWithSize (width, height);
            setVisible (true);
            toFront (true);
        }

        ~Window() override { setLookAndFeel (nullptr); }

        void paint (juce::Graphics& g) override { g.fillAll (BrennicPalette::background); }
    };

    /** A JACK server of the test's own, the default server of the process while it lives, so the
        device selector has a real device to describe; none when JACK cannot start here. */
    struct OwnJack
    {
        const std::string serverName = "brennic-small-screen-" + std::to_string (::getpid());
        brennic::test::JackDummyServer server { serverName };
        juce::String previous = juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", {});
        bool running = server.start();

        OwnJack() { if (running) ::setenv ("JACK_DEFAULT_SERVER", serverName.c_str(), 1); }

        ~OwnJack()
        {
            if (previous.isEmpty())
                ::unsetenv ("JACK_DEFAULT_SERVER");
            else
                ::setenv ("JACK_DEFAULT_SERVER", previous.toRawUTF8(), 1);
        }
    };

    std::unique_ptr<BrennicSettingsPanel> makePanel (juce::AudioDeviceManager& manager)
    {
        return std::make_unique<BrennicSettingsPanel> (
            manager, false, true, 4.0, 60.0, 8.0, 1.0f, juce::StringArray { "/usr/lib/vst3" }, juce::StringArray { "/opt/vst3" },
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    juce::StringArray itemTexts (juce::ComboBox& box)
    {
        juce::StringArray texts;

        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i));

        texts.add (box.getText());
        return texts;
    }
}

//==============================================================================
TEST (DeviceSelectorUnits, AreSaidInRussian)
{
    struct Case { const char* english; const char* russian; };

    for (const auto& c : { Case { "48000 Hz", u8"48000 Гц" },
                           Case { "44100 Hz", u8"44100 Гц" },
                           Case { "256 samples (5.3 ms)", u8"256 сэмплов (5,3 мс)" },
                           Case { "1 samples (0.0 ms)", u8"1 сэмпл (0,0 мс)" },
                           Case { "32 samples (0.7 ms)", u8"32 сэмпла (0,7 мс)" },
                           Case { "1024 samples (21.3 ms)", u8"1024 сэмпла (21,3 мс)" },
                           Case { "112 samples (2.3 ms)", u8"112 сэмплов (2,3 мс)" },
                           Case { "2048 samples (42.7 ms)", u8"2048 сэмплов (42,7 мс)" },
                           // Anything else stays as it is: device names may hold these words.
                           Case { "system", "system" },
                           Case { "Hz", "Hz" },
                           Case { "USB Hz", "USB Hz" },
                           Case { "many samples (lots ms)", "many samples (lots ms)" },
                           Case { "256 samples (5.3 ms) extra", "256 samples (5.3 ms) extra" } })
        EXPECT_EQ (BrennicTranslations::translateUnits (c.english), utf8 (c.russian)) << c.english;
}

//==============================================================================
/** The plug-in search bubble, drawn by the framework's look and by Brennic's: the check finds the
    framework's colours in the first (so it can see them at all) and none in the second, in the
    call-out's frame and fill, the focused search field, the list, its highlight and its scroll bar. */
TEST (StockColours, NoneInTheSearchCallOut)
{
    ASSERT_TRUE (display().isAvailable());

    struct Case { const char* name; bool brennic; };

    for (const auto& c : { Case { "stock", false }, Case { "brennic", true } })
    {
        SCOPED_TRACE (c.name);
        juce::LookAndFeel_V4 stockLook;
        BrennicLookAndFeel brennicLook;
        juce::LookAndFeel& look = c.brennic ? static_cast<juce::LookAndFeel&> (brennicLook) : stockLook;

        {
            Window window (look);
            SearchablePluginSelector selector;
            selector.setBounds (100, 100, 255, 38);
            window.addAndMakeVisible (selector);

            // More than the bubble shows, so the list scrolls.
            for (int id = 1; id <= 15; ++id)
                selector.addItem ("Zam Plugin " + juce::String (id) + " / VST3", id);

            selector.setSelectedId (3, juce::dontSendNotification);
            selector.showSearchPopup();

            ASSERT_TRUE (pumpMessagesUntil ([&] { return findCallOut (window) != nullptr; }, 3000));
            auto* box = findCallOut (window);
            auto* popup = findAll<SearchablePluginPopup> (*box).getFirst();
            ASSERT_NE (popup, nullptr);
            ASSERT_TRUE (pumpMessagesUntil ([&] { return popup->getSearchField().hasKeyboardFocus (true); }, 3000));
            ASSERT_TRUE (popup->getList().getVerticalScrollBar().isVisible());
            pumpMessagesFor (100);

            const auto image = snapshot (*box);
            saveForInspection (image, juce::String ("brennic-search-callout-") + c.name + ".png");
            const auto [count, where] = stockPixels (image);

            if (c.brennic)
                EXPECT_EQ (count, 0) << "stock colours at " << where;
            else
                EXPECT_GT (count, 100) << "the check sees the framework's own drawing";

            box->dismiss();
            ASSERT_TRUE (pumpMessagesUntil ([&] { return findCallOut (window) == nullptr; }, 3000));
        }
    }
}

//==============================================================================
/** The settings dialog on a 1366 x 768 screen at 100 % and 115 %: it fits the screen, scrolls, and
    every control can be brought fully on screen; scrolled to its end, the folder buttons and
    "Пересканировать VST3" are there. The device selector shows its units in Russian, and nothing
    in the dialog is painted in the framework's own colours. */
TEST (SmallScreen, SettingsDialogFitsScrollsAndKeepsTheHouseColours)
{
    ASSERT_TRUE (display().isAvailable());
    OwnJack jack;

    if (! jack.running)
        GTEST_SKIP() << "no JACK dummy server";

    juce::AudioDeviceManager manager;
    const auto setup = juce::parseXML ("<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"/>");
    manager.initialise (2, 2, setup.get(), false);
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);

    for (const float scale : { 1.0f, 1.15f })
    {
        SCOPED_TRACE (scale);
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);

        BrennicLookAndFeel lookAndFeel;
        Window mainComponent (lookAndFeel, 1180, 384);

        auto panel = makePanel (manager);
        juce::Component::SafePointer<BrennicSettingsPanel> shown (panel.get());
        juce::Component::SafePointer<juce::DialogWindow> dialog (BrennicSettingsPanel::showDialog (std::move (panel), mainComponent));
        ASSERT_NE (dialog, nullptr);
        ASSERT_EQ (BrennicSettingsPanel::findIn (*dialog), shown.getComponent());

        const auto title = utf8 (u8"Настройки Brennic");
        ASSERT_TRUE (pumpMessagesUntil ([&] { return display().findWindows (title, (int) ::getpid()).size() == 1; }, 5000));
        pumpMessagesFor (300);

        // On the screen as the X server sees it, in physical pixels.
        const auto xWindow = display().findWindows (title, (int) ::getpid()).front();
        const auto geometry = display().geometry (xWindow);
        ASSERT_TRUE (geometry.has_value());
        EXPECT_TRUE (juce::Rectangle<int> (screenWidth, screenHeight).contains (*geometry)) << geometry->toString();

        // And in the interface's own pixels.
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        EXPECT_TRUE (screen.contains (dialog->getScreenBounds())) << dialog->getScreenBounds().toString() << " on " << screen.toString();

        // The panel keeps its layout and scrolls inside the dialog.
        auto* viewport = dynamic_cast<juce::Viewport*> (dialog->getContentComponent());
        ASSERT_NE (viewport, nullptr);
        EXPECT_EQ (shown->getHeight(), BrennicSettingsPanel::panelHeight);
        EXPECT_LT (viewport->getViewHeight(), BrennicSettingsPanel::panelHeight);
        EXPECT_TRUE (viewport->getVerticalScrollBar().isVisible());
        EXPECT_EQ (viewport->getViewWidth(), BrennicSettingsPanel::panelWidth) << "no sideways scrolling";

        // Every control can be brought wholly into view; at the end, the last row is.
        for (auto* control : findAll<juce::Component> (*shown))
        {
            if (! control->isShowing() || dynamic_cast<juce::Label*> (control) != nullptr
                || (dynamic_cast<juce::Button*> (control) == nullptr && dynamic_cast<juce::ComboBox*> (control) == nullptr
                    && dynamic_cast<juce::Slider*> (control) == nullptr))
                continue;

            const auto inPanel = shown->getLocalArea (control, control->getLocalBounds());
            viewport->setViewPosition (0, inPanel.getY() - 10);
            const auto onScreen = control->getScreenBounds();
            EXPECT_TRUE (dialog->getScreenBounds().contains (onScreen) && screen.contains (onScreen))
                << control->getName() << " / " << control->getTitle() << " at " << onScreen.toString();
        }

        viewport->setViewPosition (0, BrennicSettingsPanel::panelHeight);
        pumpMessagesFor (100);

        for (auto* button : { &shown->getAddFolderButton(), &shown->getRemoveFolderButton(), &shown->getRescanButton() })
            EXPECT_TRUE (dialog->getScreenBounds().contains (button->getScreenBounds())) << button->getButtonText();

        // The device selector's units are Russian, also after it rebuilt its lists.
        const auto checkUnits = [&]
        {
            juce::StringArray texts;

            for (auto* box : findAll<juce::ComboBox> (shown->getDeviceSelector()))
                texts.addArray (itemTexts (*box));

            const auto all = texts.joinIntoString (" | ");
            EXPECT_TRUE (all.contains (utf8 (u8" Гц"))) << all;
            EXPECT_TRUE (all.contains (utf8 (u8" сэмплов ("))) << all;
            EXPECT_FALSE (all.contains (" Hz")) << all;
            EXPECT_FALSE (all.contains (" samples")) << all;
        };

        checkUnits();
        manager.sendChangeMessage();
        pumpMessagesFor (300);
        checkUnits();

        // No stock colour anywhere in the dialog, scrolled to the top and to the end.
        for (const int position : { 0, BrennicSettingsPanel::panelHeight })
        {
            viewport->setViewPosition (0, position);
            const auto image = snapshot (*dialog);
            saveForInspection (image, "brennic-small-screen-settings-" + juce::String (juce::roundToInt (scale * 100)) + "-"
                                          + juce::String (position) + ".png");
            const auto [count, where] = stockPixels (image);
            EXPECT_EQ (count, 0) << "stock colours at " << where;
        }

        delete dialog.getComponent();
        pumpMessagesFor (100);
    }

    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    manager.closeAudioDevice();
}

TEST (SmallScreen, SettingsDialogContentSize)
{
    constexpr int w = BrennicSettingsPanel::panelWidth, h = BrennicSettingsPanel::panelHeight;
    struct Case { juce::Rectangle<int> screen; int frame; juce::Point<int> expected; };

    for (const auto& c : { Case { { 1920, 1080 }, 30, { w, h } },              // room for all of it
                           Case { { 0, 0, 1366, 768 - 32 }, 30, { w + 10, 706 } }, // a laptop with a task bar
                           Case { { 1366, 668 }, 0, { w + 10, 668 } },         // 768 at 115 %
                           Case { { 0, 0, 1366, h + 30 }, 30, { w, h } },      // exactly enough
                           Case { { 640, 150 }, 30, { w + 10, 200 } } })       // never smaller than usable
        EXPECT_EQ (BrennicSettingsPanel::dialogContentSize (c.screen, c.frame, 10), c.expected) << c.screen.toString();
}
