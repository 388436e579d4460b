/*
 * Drives the real main window through HostTestBench and checks three things: its drawn pixels, its
 * widgets' texts and styles, and how its controls reach the engine and the settings file. Most
 * tests build the host, wait for startup where plug-ins or dialogs are involved, act through named
 * widgets or host methods, then pump the message loop until an asynchronous effect shows. Settings
 * are checked both in the store and by reading the written file back. Editor windows, dialogs and
 * call-outs that the host opens are checked to disappear with it on destroyHost.
 */
#include "HostTestBench.h"

#include "ui/BrennicSettingsPanel.h"
#include "ui/RackSettingsPanel.h"

#include <cmath>

using namespace brennic::test;

namespace
{
    // juce::String built from a plain const char* does not read it as UTF-8, so the u8 Cyrillic
    // literals go through fromUTF8 before any comparison.
    juce::String text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

    // Compares red, green and blue separately and ignores alpha; for example, an actual red of
    // 0xe0 against amber's 0xd9 differs by 7, which passes with a tolerance of 12.
    bool near (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance
            && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
            && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    }

    // Integer mean of the three channels, from 0 to 255. Only differences between two of these
    // values are used below.
    int brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }
}

using HostWindow = HostTestBench;

// The real main window drawn with one and three racks, saved for a person to compare with the
// design. The checks catch a wrong look that a glance at the widgets' properties would miss: the
// rails' screws stand out, rack rows and slot fields have their colours, and the active rack's
// title, and only that one, is drawn in amber.
TEST_F (HostWindow, DrawsTheMainWindowWithOnlyTheActiveRacksTitleInAmber)
{
    // These are the expected colours of the active rack's title and of a rack row's background.
    const juce::Colour amber (0xffd99b3e), panel (0xff202225);
    makeHost();

    // Racks are only ever added, so the second pass grows the same host from one rack to three.
    for (const int rackCount : { 1, 3 })
    {
        SCOPED_TRACE (rackCount);

        while (racks().getRackCount() < rackCount)
            host->addRack();

        // The last rack is made active, so in each pass the final title, and only that one, should
        // be amber.
        engine().switchToRack (rackCount - 1);
        host->updateSlotLabels();

        // Passing true draws the child components too. A scale of 1 makes image pixels line up
        // with the component bounds used below.
        const auto image = host->createComponentSnapshot (host->getLocalBounds(), true, 1.0f);
        // The window is 298 px plus 86 px per rack: 384 for one rack and 556 for three.
        ASSERT_EQ (image.getHeight(), 298 + 86 * rackCount);

        const auto file = inspectionFile ("brennic-main-window-" + juce::String (rackCount) + "-racks.png");
        {
            // juce::FileOutputStream appends to an existing file, so the old image is deleted
            // first to keep the PNG from being written after it.
            file.deleteFile();
            juce::FileOutputStream out (file);
            EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out)) << file.getFullPathName();
        }
        // The path is printed so a person can open the image and compare it with the design.
        std::cout << "rendered " << file.getFullPathName() << "\n";

        // Counts the pixels in the area that lie within 12 of amber on every channel; the right
        // and bottom edges are excluded.
        const auto amberPixels = [&] (juce::Rectangle<int> area)
        {
            int found = 0;

            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    found += near (image.getPixelAt (x, y), amber, 12) ? 1 : 0;

            return found;
        };

        for (int rack = 0; rack < rackCount; ++rack)
        {
            const auto title = rackStrip (rack).titleLabel.getBounds();
            // With empty bounds the amber count would be zero and the inactive check would pass
            // without testing anything.
            ASSERT_FALSE (title.isEmpty()) << "rack " << rack + 1;

            if (rack == rackCount - 1)
            {
                // The active title needs more than 20 near-amber pixels, while an inactive one may
                // not have a single one.
                EXPECT_GT (amberPixels (title), 20) << "the active rack " << rack + 1 << "'s title is not amber";
            }
            else
            {
                EXPECT_EQ (amberPixels (title), 0) << "the inactive rack " << rack + 1 << "'s title shows amber";
            }
        }

        const auto& rail = view().getLayout().leftRail;
        // A pixel 3 px left of the rail's centre line and 12 px below its top must differ by more
        // than 6 in brightness from the rail's centre; that difference is what marks a screw head.
        EXPECT_GT (std::abs (brightness (image.getPixelAt (rail.getCentreX() - 3, rail.getY() + 12))
                             - brightness (image.getPixelAt (rail.getCentreX(), rail.getCentreY()))), 6) << "no screw head on the rail";
        const auto& row = view().getLayout().racks.at (0).row;
        // A point 6 px inside the first row's left edge, at mid height, must be within 10 of the
        // panel colour. The failure message prints the colour that was actually found.
        EXPECT_TRUE (near (image.getPixelAt (row.getX() + 6, row.getCentreY()), panel, 10))
            << image.getPixelAt (row.getX() + 6, row.getCentreY()).toDisplayString (false);
    }
}

TEST_F (HostWindow, TheWidgetsCarryTheirTextsAndStyles)
{
    makeHost();

    // A null text skips the text check. An empty componentId expects no ID to be set, and an empty
    // text expects the widget to show no text.
    struct Case { juce::Component* widget; const char* text; const char* componentId; bool visible; };
    const auto strip = rackStrip (0);
    const Case cases[] = {
        { &widget<juce::Label> ("brandLabel"),           "Velunor",                       "",                    true },
        { &widget<juce::Label> ("titleLabel"),           "Brennic",                       "",                    true },
        { &widget<juce::Label> ("bridgeNameLabel"),      "Velunor",                       "",                    true },
        { &widget<juce::TextButton> ("addRackButton"),        u8"Добавить стойку +",           "utility-button",      true },
        { &widget<juce::TextButton> ("audioSettingsButton"),  u8"Настройки",                   "audio-inline-action", true },
        { &widget<juce::Label> ("guitarLevelLabel"),     u8"УРОВЕНЬ ГИТАРЫ",              "",                    true },
        { &widget<juce::Label> ("inputLabel"),           u8"ВХОД",                        "",                    true },
        { &strip.titleLabel,           u8"СТОЙКА 1",                    "",                    true },
        { &strip.settingsButton,       "",                              "rack-settings-icon",  true },
        { &strip.slotButtons[0],       u8"Открыть",                     "slot-action",         true },
        { &rackStrip (1).titleLabel, u8"СТОЙКА 2",              "",                    false },
    };

    for (const auto& c : cases)
    {
        // The trace names the widget and its expected text, so a failing row can be told apart
        // from the others.
        SCOPED_TRACE (c.widget->getName() + " " + (c.text != nullptr ? text (c.text) : juce::String()));

        // Labels are checked by getText and buttons by getButtonText. Any other kind of widget
        // gets only the ID and visibility checks.
        if (auto* label = dynamic_cast<juce::Label*> (c.widget); label != nullptr && c.text != nullptr)
        {
            EXPECT_EQ (label->getText(), text (c.text));
        }
        else if (auto* button = dynamic_cast<juce::Button*> (c.widget); button != nullptr && c.text != nullptr)
        {
            EXPECT_EQ (button->getButtonText(), text (c.text));
        }

        EXPECT_EQ (c.widget->getComponentID(), juce::String (c.componentId));
        EXPECT_EQ (c.widget->isVisible(), c.visible);
    }

    EXPECT_EQ (widget<juce::TextButton> ("audioSettingsButton").getTitle(), text (u8"Настройки аудио и перехода"));
    EXPECT_EQ (widget<juce::TextButton> ("audioSettingsButton").getDescription(), text (u8"Выбрать вход, выход и длительность A/B-перехода"));
    EXPECT_EQ (strip.settingsButton.getTooltip(), text (u8"Настройки стойки"));
    EXPECT_EQ (strip.slotButtons[1].getTitle(), text (u8"Открыть редактор слота B"));
    EXPECT_FALSE (strip.slotButtons[0].isEnabled());
    EXPECT_EQ (strip.pluginSelector.getTextWhenNothingSelected(), text (u8"Выберите VST3"));

    // The input box and the guitar level.
    ASSERT_EQ (widget<juce::ComboBox> ("inputModeBox").getNumItems(), 3);
    // ComboBox item indexes start at 0 and ids start at 1, so index 2 is the third item, while id
    // 1 is the first.
    EXPECT_EQ (widget<juce::ComboBox> ("inputModeBox").getItemText (2), text (u8"Левый + правый"));
    EXPECT_EQ (widget<juce::ComboBox> ("inputModeBox").getSelectedId(), 1);
    EXPECT_DOUBLE_EQ (widget<juce::Slider> ("guitarGainSlider").getMinimum(), -60.0);
    EXPECT_DOUBLE_EQ (widget<juce::Slider> ("guitarGainSlider").getMaximum(), 6.0);
    EXPECT_DOUBLE_EQ (widget<juce::Slider> ("guitarGainSlider").getInterval(), 0.1);
    EXPECT_EQ (widget<juce::Slider> ("guitarGainSlider").getTextValueSuffix(), text (u8" дБ"));

    // Strips sit where the layout puts them.
    const auto layout = MainWindowLayout::compute (host->getWidth(), host->getHeight(), 1, statusCaption());
    EXPECT_EQ (strip.pluginSelector.getBounds(), layout.racks[0].pluginSelector);
    EXPECT_EQ (widget<juce::Label> ("statusLabel").getBounds(), layout.statusLabel);
}

TEST_F (HostWindow, GuitarLevelAndInputChoiceReachTheEngineAndTheFile)
{
    makeHost();

    // With sendNotificationSync the listeners run before setValue returns, so the engine can be
    // checked at once. The file is written later, which is why the next check pumps messages.
    widget<juce::Slider> ("guitarGainSlider").setValue (-9.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine().getGuitarGainDb(), -9.5f);
    EXPECT_TRUE (pumpMessagesUntil ([this] { return (double) readSettings()["guitarGainDb"] == -9.5; }, 2000));

    // Id 3 becomes input mode 2. The file is read straight away without pumping, so this choice
    // must already be written when the call returns.
    widget<juce::ComboBox> ("inputModeBox").setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (engine().getInputMode(), 2);
    EXPECT_EQ (statusText(), text (u8"Вход гитары: Левый + правый"));
    EXPECT_EQ ((int) readSettings()["inputMode"], 2);
}

// A drag of the guitar level sends every step (100 here, about a second's worth). The settings
// are written once the steps settle, and while they go on at most every saveLatestMs, instead
// of once per step; the file ends up with the last value, also when Brennic quits at once.
TEST_F (HostWindow, ASliderDragIsWrittenOnceItSettlesAndNeverLost)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());
    // Startup and 300 ms of message pumping finish before the write count is taken.
    pumpMessagesFor (300);

    // Each drag makes 100 steps of −0.1 dB with 8 ms of pumping after each, and returns the time
    // it took in milliseconds. Starting from −1.0 it ends on −10.9; starting from −20.0 it ends on
    // −29.9.
    const auto drag = [this] (double from)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();

        for (int step = 0; step < 100; ++step)
        {
            widget<juce::Slider> ("guitarGainSlider").setValue (from - 0.1 * step, juce::sendNotificationSync);
            pumpMessagesFor (8);
        }

        return juce::Time::getMillisecondCounterHiRes() - started;
    };

    const auto writesBefore = settings().getWriteCount();
    const auto elapsedMs = drag (-1.0);
    EXPECT_NEAR (engine().getGuitarGainDb(), -10.9, 1.0e-4);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return std::abs ((double) readSettings()["guitarGainDb"] + 10.9) < 1.0e-6; }, 2000));

    const auto writes = settings().getWriteCount() - writesBefore;
    EXPECT_GE (writes, 1);
    // At most one write is allowed per saveLatestMs of elapsed time, plus two. For example, a drag
    // lasting four save intervals may write at most six times.
    EXPECT_LE (writes, 2 + (int) (elapsedMs / SettingsStore::saveLatestMs)) << elapsedMs << " ms";

    // Quitting in the middle of the quiet time still writes the last step.
    drag (-20.0);
    // The host is destroyed straight after the second drag with no pumping in between, yet the
    // file must already hold its last step.
    destroyHost();
    EXPECT_NEAR ((double) readSettings()["guitarGainDb"], -29.9, 1.0e-6);
}

TEST_F (HostWindow, PresetGainsReachTheEngineAsLinearGainsOfEachRacksPlugin)
{
    const auto pass = fixtureDescription ("BrennicFixturePass").fileOrIdentifier;
    // The settings file is written before the host exists. It holds two racks, neither loaded:
    // rack 0 uses the pass fixture, which has preset gains of −6 dB and 40 dB, and rack 1 uses
    // another path.
    writeSettings (juce::JSON::parse ("{\"rackCount\": 2, \"presetGains\": [{\"pluginIdentifier\": " + juce::JSON::toString (pass)
                                      + ", \"gainsDb\": [-6, 40]}], \"racks\": [{\"pluginIdentifier\": " + juce::JSON::toString (pass)
                                      + ", \"loaded\": false}, {\"pluginIdentifier\": \"/elsewhere.vst3\", \"loaded\": false}]}"));
    makeHost();

    // The gains in the list belong to programs 1 and 2. −6 dB becomes about 0.501 linear. The 40
    // dB gain arrives as +6 dB, about 1.995, so gains above +6 dB are clamped on load.
    EXPECT_NEAR (engine().getPresetGain (0, 1), std::pow (10.0, -6.0 / 20.0), 1.0e-6);
    EXPECT_NEAR (engine().getPresetGain (0, 2), std::pow (10.0, 6.0 / 20.0), 1.0e-6);
    // Programs without a gain, and racks whose plug-in has none, play at unity gain.
    EXPECT_FLOAT_EQ (engine().getPresetGain (0, 3), 1.0f);
    EXPECT_FLOAT_EQ (engine().getPresetGain (1, 1), 1.0f);

    // The rack settings panel's setter: clamped, saved, pushed to the engine.
    host->setPresetGain (1, 128, -30.0f);
    EXPECT_FLOAT_EQ (host->getPresetGain (1, 128), -18.0f);
    EXPECT_NEAR (engine().getPresetGain (1, 128), std::pow (10.0, -18.0 / 20.0), 1.0e-6);
    EXPECT_EQ (readSettings()["presetGains"].size(), 2);

    host->setPresetGain (2, 1, 3.0f);     // a rack without a plug-in
    host->setPresetGain (0, 129, 3.0f);   // no such program
    // Both calls above are ignored, so program 128 is the highest one that takes a gain.
    EXPECT_EQ (settings().getPresetGains().size(), 2u);
    // Program 0 has no entry, so it reads 0 dB.
    EXPECT_FLOAT_EQ (host->getPresetGain (0, 0), 0.0f);
}

TEST_F (HostWindow, EditorWindowsNeverOutliveTheirPlugins)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());
    selectPlugin (0, "BrennicFixtureDelay");
    ASSERT_TRUE (waitForRackLoaded (0));

    rackStrip (0).slotButtons[1].triggerClick();
    // Clicking slot B's button opens its editor asynchronously, so the test polls for the window.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return editorWindows().getWindow (0, 1) != nullptr; }, 2000));
    EXPECT_TRUE (editorWindows().getWindow (0, 1)->isVisible());

    // Closing it saves the settings.
    const auto writes = settings().getWriteCount();
    editorWindows().getWindow (0, 1)->closeButtonPressed();
    EXPECT_GT (settings().getWriteCount(), writes);

    host->openPluginEditor (0, 0);
    // openPluginEditor opens the window before it returns, so no pumping is needed here.
    ASSERT_NE (editorWindows().getWindow (0, 0), nullptr);

    // The rack is loaded at this point, so this call unloads it and every editor window of the
    // rack must be gone immediately.
    host->loadOrUnloadRack (0);
    EXPECT_EQ (editorWindows().getWindow (0, 0), nullptr);
    EXPECT_EQ (editorWindows().getWindow (0, 1), nullptr);

    // An empty slot opens nothing.
    host->openPluginEditor (0, 0);
    // After the unload slot A is empty, so asking for its editor opens nothing.
    EXPECT_EQ (editorWindows().getWindow (0, 0), nullptr);
}

TEST_F (HostWindow, TheSettingsDialogAppliesAndSavesEachChange)
{
    makeHost();
    ASSERT_TRUE (waitForStartup());

    widget<juce::TextButton> ("audioSettingsButton").triggerClick();
    BrennicSettingsPanel* panel = nullptr;
    // The dialog opens asynchronously. The test searches the top-level windows for a DialogWindow
    // that holds the settings panel.
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                panel = BrennicSettingsPanel::findIn (*dialog);

        return panel != nullptr;
    }, 3000));

    panel->getMuteInactiveToggle().triggerClick();
    // Muting inactive racks starts on, so a click turns it off in the engine, the status line and
    // the file.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! engine().getMuteInactiveRacks(); }, 2000));
    EXPECT_EQ (statusText(), text (u8"Звук всех загруженных плагинов включён"));
    EXPECT_FALSE ((bool) readSettings()["muteInactiveRacks"]);

    panel->getCrossfadeSlider().setValue (150.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (settings().getCrossfadeMs(), 150.0);
    EXPECT_TRUE (pumpMessagesUntil ([this] { return (double) readSettings()["crossfadeMs"] == 150.0; }, 2000));

    // Id 1 is the compact size. It sets a scale of 0.85 and is written to the file at once.
    panel->getInterfaceSizeBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (settings().getInterfaceScale(), 0.85);
    EXPECT_EQ (statusText(), text (u8"Компактный интерфейс, 85%"));
    EXPECT_DOUBLE_EQ ((double) readSettings()["interfaceScale"], 0.85);
    // The desktop's global scale is shared by the whole process, so it is put back to 1 to keep
    // the 85% choice out of later tests.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);

    // Closing the main window takes the dialog with it.
    destroyHost();

    // Passes only once no DialogWindow is left among the top-level windows.
    EXPECT_TRUE (pumpMessagesUntil ([]
    {
        for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
            if (dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)) != nullptr)
                return false;
        return true;
    }, 2000)) << "the settings dialog outlived the main window";
}

TEST_F (HostWindow, TheRackSettingsCallOutDrivesItsRack)
{
    // A MIDI input is registered before the host is built, so the rack panel's port box offers it
    // as its second entry.
    midiInputs->add (juce::MidiDeviceInfo ("Foot A", "foot-a"));
    makeHost();
    ASSERT_TRUE (waitForStartup());
    host->addRack();

    // Clicks the rack's gear button, then searches the host's CallOutBoxes for a panel belonging
    // to that rack. It returns null if none appears within 2 s, and callers assert on that.
    const auto openPanel = [this] (int rack) -> RackSettingsPanel*
    {
        rackStrip (rack).settingsButton.triggerClick();
        RackSettingsPanel* panel = nullptr;
        pumpMessagesUntil ([&]
        {
            for (auto* child : host->getChildren())
                if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                    for (auto* content : box->getChildren())
                        if (auto* p = dynamic_cast<RackSettingsPanel*> (content); p != nullptr && p->getRack() == rack)
                            panel = p;

            return panel != nullptr;
        }, 2000);
        return panel;
    };

    auto* panel = openPanel (1);
    ASSERT_NE (panel, nullptr);
    // Rack 1 is the last rack and not the first, so its panel shows a remove button.
    EXPECT_TRUE (panel->getRemoveButton().isVisible());

    // The box points at its rack's gear button: beside it, not over it.
    const auto& gear = rackStrip (1).settingsButton;
    // The gear's bounds are converted into host coordinates so they can be compared with the
    // call-out box, whose parent is the host.
    const auto gearArea = host->getLocalArea (&gear, gear.getLocalBounds());
    const auto boxArea = panel->getParentComponent()->getBounds();
    EXPECT_FALSE (boxArea.contains (gearArea.getCentre())) << boxArea.toString();
    // The box may not cover the gear's centre, but grown by 8 px it must touch the gear.
    EXPECT_TRUE (boxArea.expanded (8).intersects (gearArea)) << boxArea.toString() << " " << gearArea.toString();

    panel->getMidiPortBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (racks().getMidiBinding (1).identifier, "foot-a");
    EXPECT_EQ (midi().getOpenedInputs(), juce::StringArray ("foot-a"));

    panel->getProgramBox().setSelectedId (5, juce::sendNotificationSync);
    panel->getGainSlider().setValue (-4.0, juce::sendNotificationSync);
    // Program and gain changes on a rack without a plug-in record nothing.
    EXPECT_TRUE (settings().getPresetGains().empty()) << "a rack without a plug-in has no preset gains";

    panel->getRemoveButton().triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return racks().getRackCount() == 1; }, 2000));

    // The first rack: gains for its plug-in; its unload button unloads it.
    selectPlugin (0, "BrennicFixturePass");
    ASSERT_TRUE (waitForRackLoaded (0));
    panel = openPanel (0);
    ASSERT_NE (panel, nullptr);
    panel->getProgramBox().setSelectedId (5, juce::sendNotificationSync);
    panel->getGainSlider().setValue (-4.0, juce::sendNotificationSync);
    // A gain set from the panel is read back through the host's getter for the same rack and
    // program.
    EXPECT_FLOAT_EQ (host->getPresetGain (0, 5), -4.0f);

    panel->getUnloadButton().triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! engine().isSlotLoaded (0, 0); }, 2000));

    // A call-out still open when the window closes goes with it.
    juce::Component::SafePointer<RackSettingsPanel> stillOpen (openPanel (0));
    ASSERT_NE (stillOpen.getComponent(), nullptr);
    destroyHost();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return stillOpen == nullptr; }, 2000)) << "the rack call-out outlived the main window";
}
