/*
 * Exercises the rack settings panel headlessly and, in the last test, as a call-out on a real
 * desktop window. Each panel is built through makePanel: Flags gives the rack state, Calls records
 * what the port, unload and remove callbacks receive, and PresetGains stands in for the owner's
 * gain store through a reader and a writer bound to one plug-in id. The tests check captions, the
 * fixed and squeezed layouts, how gains are read, clamped and shared per plug-in, how a chosen
 * MIDI port moves between racks, and that unload and remove close the call-out.
 */
#include "PanelTestSupport.h"

#include "ui/BrennicLookAndFeel.h"
#include "ui/RackSettingsPanel.h"

#include <gtest/gtest.h>
#include <array>
#include <map>

using namespace brennic::test::panels;
using brennic::test::pumpMessagesFor;
using brennic::test::pumpMessagesUntil;

namespace
{
    /** The owner's side of preset gains: one list of 128 gains per plug-in, shared by every rack
        that runs that plug-in; a rack without a plug-in reads 0 dB and stores nothing. */
    struct PresetGains
    {
        // Keyed by plug-in id; index 0 holds program 1. A plug-in gets an entry only on its first
        // accepted store.
        std::map<juce::String, std::array<float, 128>> gainsByPlugin;
        // Counts accepted writes only: writes with an empty id or a program outside 1..128 leave
        // it unchanged.
        int stores = 0;

        // The returned function captures this, so the PresetGains must outlive every panel given
        // it. It reads 0 dB for an empty id, an unknown plug-in or a program outside 1..128;
        // program 5 reads index 4.
        std::function<float (int)> reader (const juce::String& pluginId)
        {
            return [this, pluginId] (int program)
            {
                const auto entry = gainsByPlugin.find (pluginId);

                if (pluginId.isEmpty() || entry == gainsByPlugin.end() || program < 1 || program > 128)
                    return 0.0f;

                return entry->second[(size_t) program - 1];
            };
        }

        std::function<void (int, float)> writer (const juce::String& pluginId)
        {
            return [this, pluginId] (int program, float db)
            {
                if (pluginId.isEmpty() || program < 1 || program > 128)
                    return;

                // Every rack running the same plug-in id lands on this one entry, which is how two
                // racks share gains.
                auto [entry, created] = gainsByPlugin.try_emplace (pluginId);

                // A new entry starts at 0 dB for all 128 programs, so programs never written read
                // like an unknown plug-in.
                if (created)
                    entry->second.fill (0.0f);

                // Out-of-range values are stored at the ends: 9 becomes 6 and -40 becomes -18.
                entry->second[(size_t) program - 1] = juce::jlimit (-18.0f, 6.0f, db);
                ++stores;
            };
        }
    };

    /** The MIDI port choices as the owner hands them over. */
    MidiPortChoices midiChoices (int selectedId)
    {
        MidiPortChoices choices;
        // Id 1 is the "no port" choice; the port test treats it as one that any number of racks
        // may hold at once.
        choices.texts = { utf8 (u8"Без MIDI-порта"), "Foot Controller", "Keyboard" };
        choices.ids = { 1, 2, 3 };
        choices.selectedId = selectedId;
        return choices;
    }

    struct Flags
    {
        // Field order matches the constructor arguments that makePanel passes on; the defaults are
        // a loaded, unloadable, idle, non-removable rack.
        bool slotLoaded = true, unloadEnabled = true, loading = false, canRemove = false;
    };

    struct Calls
    {
        std::vector<int> ports;
        int unloads = 0, removes = 0;
    };

    std::unique_ptr<RackSettingsPanel> makePanel (int rack, const MidiPortChoices& choices, Flags f, Calls& calls,
                                                  int currentProgram, PresetGains& gains, const juce::String& pluginId)
    {
        // The callbacks capture calls by reference and the gain functions capture gains, so both
        // must outlive the returned panel.
        return std::make_unique<RackSettingsPanel> (
            rack, choices, f.slotLoaded, f.unloadEnabled, f.loading, f.canRemove,
            [&calls] (int id) { calls.ports.push_back (id); },
            [&calls] { ++calls.unloads; },
            [&calls] { ++calls.removes; },
            currentProgram, gains.reader (pluginId), gains.writer (pluginId));
    }

    /** Types into the slider's own text box, as the performer would. */
    void typeInto (juce::Slider& slider, const juce::String& text)
    {
        // The slider's text box is taken to be its only Label; setText with a synchronous
        // notification commits the text the way Enter would.
        auto labels = findAll (slider, [] (juce::Component& c) { return dynamic_cast<juce::Label*> (&c) != nullptr; });
        ASSERT_EQ (labels.size(), 1);
        static_cast<juce::Label*> (labels[0])->setText (text, juce::sendNotificationSync);
    }

    juce::CallOutBox* findCallOut (juce::Component& parent)
    {
        // Only direct children are searched, since the call-out is placed straight in the window
        // it is shown over.
        for (auto* child : parent.getChildren())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                return box;

        return nullptr;
    }
}

TEST (RackSettingsPanel, ShowsTheRacksStateAsOpened)
{
    struct Case
    {
        Flags flags;
        const char* caption;
        bool removeVisible;
    };

    const std::vector<Case> cases {
        { { true, true, false, false }, u8"Выгрузить VST3", false },
        { { false, true, false, true }, u8"Повторить загрузку", true },
        { { true, false, true, false }, u8"Загрузка...", false },   // loading: never removable
        { { false, false, false, false }, u8"Повторить загрузку", false },
    };

    PresetGains gains;
    const auto choices = midiChoices (1);

    for (const auto& c : cases)
    {
        Calls calls;
        auto panel = makePanel (1, choices, c.flags, calls, 0, gains, "/p/Amp.vst3");
        panel->setSize (RackSettingsPanel::panelWidth, RackSettingsPanel::panelHeight);

        EXPECT_EQ (panel->getUnloadButton().getButtonText(), utf8 (c.caption));
        EXPECT_EQ (panel->getUnloadButton().isEnabled(), c.flags.unloadEnabled) << c.caption;
        EXPECT_EQ (panel->getRemoveButton().isVisible(), c.removeVisible) << c.caption;
        EXPECT_EQ (panel->getRemoveButton().getButtonText(), utf8 (u8"Убрать плагин"));

        // The unload button shares its row with "Убрать плагин" only when that is shown.
        const auto unload = panel->getUnloadButton().getBounds();
        // Shared row: the 430 width less two 22 margins and an 8 gap, halved to 189; alone the
        // button keeps 170.
        EXPECT_EQ (unload.getWidth(), c.removeVisible ? (430 - 44 - 8) / 2 : 170);
        EXPECT_EQ (panel->getRemoveButton().getBounds().isEmpty(), ! c.removeVisible);
    }

    Calls calls;
    auto panel = makePanel (1, choices, {}, calls, 0, gains, "/p/Amp.vst3");
    EXPECT_EQ (panel->getTitleLabel().getText(), utf8 (u8"Настройка плагина 2"));

    auto& programs = panel->getProgramBox();
    ASSERT_EQ (programs.getNumItems(), 128);
    EXPECT_EQ (programs.getItemText (0), "PC 1");
    EXPECT_EQ (programs.getItemId (127), 128);
    EXPECT_EQ (programs.getItemText (127), "PC 128");

    // The program shown first is the active slot's, within 1..128 ("none sent yet" shows PC 1).
    struct ProgramCase { int current, shown; };

    // Values below 1 show PC 1 and values above 128 show PC 128: 0 shows 1, 300 shows 128.
    for (const auto& c : { ProgramCase { 0, 1 }, ProgramCase { 1, 1 }, ProgramCase { 37, 37 }, ProgramCase { 128, 128 }, ProgramCase { 300, 128 } })
        EXPECT_EQ (makePanel (0, choices, {}, calls, c.current, gains, "/p/Amp.vst3")->getProgramBox().getSelectedId(), c.shown)
            << c.current;

    // Building panels and reading their state must neither send a port choice nor store a gain.
    EXPECT_TRUE (calls.ports.empty());
    EXPECT_EQ (gains.stores, 0);
}

TEST (RackSettingsPanel, LaysOutInsideItsMargins)
{
    using R = juce::Rectangle<int>;
    PresetGains gains;
    const auto choices = midiChoices (1);
    Calls calls;

    for (bool canRemove : { true, false })
    {
        auto panel = makePanel (0, choices, { true, true, false, canRemove }, calls, 1, gains, "/p/Amp.vst3");
        panel->setSize (RackSettingsPanel::panelWidth, RackSettingsPanel::panelHeight);

        // Margins of 22 at the sides and 18 at the top, with rows at 80, 152 and 204; 22 + 386 +
        // 22 gives the 430 width.
        EXPECT_EQ (panel->getTitleLabel().getBounds(), R (22, 18, 386, 26));
        EXPECT_EQ (panel->getMidiPortBox().getBounds(), R (22, 80, 386, 38));
        EXPECT_EQ (panel->getProgramBox().getBounds(), R (22, 152, 90, 38));
        // 22 + 90 for the program box plus a 10 gap puts the slider at 122, ending at the 408
        // right margin.
        EXPECT_EQ (panel->getGainSlider().getBounds(), R (122, 152, 286, 38));
        EXPECT_EQ (panel->getUnloadButton().getBounds(), canRemove ? R (22, 204, 189, 40) : R (22, 204, 170, 40));

        if (canRemove)
        {
            // 22 + 189 + 8 places the second button at 219, so both end at 408.
            EXPECT_EQ (panel->getRemoveButton().getBounds(), R (219, 204, 189, 40));
        }
    }

    // Squeezed: every height is cut to the space left, nothing goes negative.
    auto small = makePanel (0, choices, { true, true, false, true }, calls, 1, gains, "/p/Amp.vst3");
    // Too small for the rows, so the layout has to shrink heights instead of overlapping or going
    // negative.
    small->setSize (100, 120);

    for (auto* c : small->getChildren())
    {
        EXPECT_GE (c->getWidth(), 0);
        EXPECT_GE (c->getHeight(), 0);
        // The 18 bottom margin is still kept.
        EXPECT_LE (c->getBottom(), 120 - 18) << c->getBounds().toString();
    }

    // The width is 100 less the two 22 margins.
    EXPECT_EQ (small->getMidiPortBox().getBounds(), R (22, 80, 56, 22));
    // Nothing is left for the button row, which gets no height.
    EXPECT_EQ (small->getUnloadButton().getHeight(), 0);
}

TEST (RackSettingsPanel, PresetGainsArePerPluginAndClamped)
{
    PresetGains gains;
    const auto choices = midiChoices (1);
    Calls calls;

    // Rack 1 runs Amp and was last switched to program 5.
    auto first = makePanel (0, choices, {}, calls, 5, gains, "/p/Amp.vst3");
    EXPECT_EQ (first->getGainSlider().getValue(), 0.0);
    typeInto (first->getGainSlider(), "-3.5");
    // The panel was opened at program 5, so the typed gain is stored for that program.
    EXPECT_FLOAT_EQ (gains.reader ("/p/Amp.vst3") (5), -3.5f);

    // Typed values beyond the range are stored at its ends.
    struct Case { const char* typed; float stored; };

    for (const auto& c : { Case { "9", 6.0f }, Case { "-40", -18.0f }, Case { "+6", 6.0f }, Case { "-18", -18.0f }, Case { "2.25", 2.25f } })
    {
        // Each case selects program 7 first, so every typed value overwrites the same entry; the
        // tolerance allows for rounding between the text and the stored value.
        first->getProgramBox().setSelectedId (7, juce::sendNotificationSync);
        typeInto (first->getGainSlider(), c.typed);
        EXPECT_NEAR (gains.reader ("/p/Amp.vst3") (7), c.stored, 0.051f) << c.typed;
    }

    // Choosing a program shows its gain and stores nothing.
    const int stores = gains.stores;
    first->getProgramBox().setSelectedId (5, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (first->getGainSlider().getValue(), -3.5);
    first->getProgramBox().setSelectedId (6, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (first->getGainSlider().getValue(), 0.0);
    EXPECT_EQ (gains.stores, stores);

    // Rack 2 runs the same plug-in: it shows and edits the same gains. Rack 3 runs another.
    auto second = makePanel (1, choices, {}, calls, 5, gains, "/p/Amp.vst3");
    // Rack 2 reads the -3.5 that rack 1 stored, since both use the same plug-in id.
    EXPECT_DOUBLE_EQ (second->getGainSlider().getValue(), -3.5);
    second->getGainSlider().setValue (1.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (gains.reader ("/p/Amp.vst3") (5), 1.0f);

    auto third = makePanel (2, choices, {}, calls, 5, gains, "/p/Verb.vst3");
    EXPECT_DOUBLE_EQ (third->getGainSlider().getValue(), 0.0);

    // Double-click puts the slider back to 0 dB.
    EXPECT_TRUE (second->getGainSlider().isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (second->getGainSlider().getDoubleClickReturnValue(), 0.0);
    EXPECT_EQ (second->getGainSlider().getTextFromValue (-3.5), utf8 (u8"-3.5 дБ"));

    // A rack without a plug-in shows 0 dB everywhere and keeps nothing it is given.
    auto empty = makePanel (0, choices, {}, calls, 5, gains, {});
    // With an empty id the writer ignores the -6 and the reader gives 0, so the reopened panel
    // shows 0 dB too.
    EXPECT_DOUBLE_EQ (empty->getGainSlider().getValue(), 0.0);
    empty->getGainSlider().setValue (-6.0, juce::sendNotificationSync);
    auto reopened = makePanel (0, choices, {}, calls, 5, gains, {});
    EXPECT_DOUBLE_EQ (reopened->getGainSlider().getValue(), 0.0);
}

TEST (RackSettingsPanel, ChoosingAPortTakenByAnotherRackMovesItHere)
{
    // The owner's side: the port each rack is bound to, and the rule that a port drives at most
    // one rack.
    std::array<int, 3> boundPort { 2, 1, 1 };   // rack 1 has "Foot Controller"
    // Binds the rack, then frees any other rack on that port; id 1 is never freed. From {2, 1, 1},
    // rack 1 choosing 2 gives {1, 2, 1}.
    const auto choose = [&] (int rack, int id)
    {
        boundPort[(size_t) rack] = id;

        for (int other = 0; other < 3; ++other)
            if (other != rack && id > 1 && boundPort[(size_t) other] == id)
                boundPort[(size_t) other] = 1;
    };

    const auto offered = midiChoices (boundPort[1]);
    PresetGains gains;
    // No unload or remove callbacks and an empty plug-in id: this test watches only the port box.
    auto panel = std::make_unique<RackSettingsPanel> (
        1, offered, true, true, false, false,
        [&] (int id) { choose (1, id); },
        nullptr, nullptr, 0, gains.reader ({}), gains.writer ({}));

    // The copy has every item handed over, ids included, and its selection.
    auto& box = panel->getMidiPortBox();
    ASSERT_EQ (box.getNumItems(), 3);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (box.getItemId (i), offered.ids[i]);
        EXPECT_EQ (box.getItemText (i), offered.texts[i]);
    }

    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_EQ (box.getTextWhenNothingSelected(), utf8 (u8"MIDI-порт не выбран"));

    // Choosing 2 takes it from rack 1 (index 0), which falls back to 1.
    box.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (boundPort, (std::array<int, 3> { 1, 2, 1 }));

    // Moving to 3 frees port 2 without handing it to anyone.
    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (boundPort, (std::array<int, 3> { 1, 3, 1 }));
}

TEST (RackSettingsPanel, UnloadAndRemoveActThenCloseTheCallOut)
{
    // The call-out needs a real desktop window, so the X display must be up.
    ASSERT_TRUE (display().isAvailable());

    BrennicLookAndFeel lookAndFeel;
    juce::Component window;
    window.setLookAndFeel (&lookAndFeel);
    window.setSize (1180, 470);
    // Without a desktop peer the box would never report isShowing.
    window.addToDesktop (0);
    window.setVisible (true);

    juce::TextButton settingsButton;
    settingsButton.setComponentID (BrennicLookAndFeel::rackSettingsIconId);
    settingsButton.setBounds (1060, 150, 40, 40);
    window.addAndMakeVisible (settingsButton);

    const auto choices = midiChoices (3);
    PresetGains gains;

    struct Case { const char* what; Flags flags; bool pressUnload; int unloads, removes; bool closes; };

    for (const auto& c : { Case { "unload", { true, true, false, true }, true, 1, 0, true },
                           Case { "remove", { true, true, false, true }, false, 0, 1, true },
                           Case { "disabled unload", { false, false, false, false }, true, 0, 0, false } })
    {
        SCOPED_TRACE (c.what);
        Calls calls;
        auto panel = makePanel (1, choices, c.flags, calls, 3, gains, "/p/Amp.vst3");
        // Ownership moves into showCallOut; this pointer becomes null once the panel is deleted
        // with its box.
        juce::Component::SafePointer<RackSettingsPanel> shown (panel.get());
        auto& box = RackSettingsPanel::showCallOut (std::move (panel), window, settingsButton.getBounds(), lookAndFeel);
        // The box appears asynchronously, so messages are pumped until it is on screen.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return box.isShowing(); }, 3000));

        EXPECT_EQ (box.getParentComponent(), &window);
        EXPECT_EQ (shown->getWidth(), RackSettingsPanel::panelWidth);
        EXPECT_EQ (shown->getHeight(), RackSettingsPanel::panelHeight);
        EXPECT_TRUE (shown->isOpaque());
        EXPECT_EQ (&shown->getLookAndFeel(), &lookAndFeel);
        EXPECT_EQ (shown->getMidiPortBox().getSelectedId(), 3);

        // The box stands next to the gear button, pointing at it, without covering it.
        const auto boxArea = box.getBounds();
        // The box must not cover the button's centre yet must come within 8 pixels of it.
        EXPECT_FALSE (boxArea.contains (settingsButton.getBounds().getCentre())) << boxArea.toString();
        EXPECT_TRUE (boxArea.expanded (8).intersects (settingsButton.getBounds())) << boxArea.toString();

        // Images are saved once, for the first case only.
        if (c.what == std::string ("unload"))
        {
            saveForInspection (render (*shown), "brennic-rack-settings-panel.png");
            pumpMessagesFor (300);
            display().screenshot (brennic::test::inspectionFile ("brennic-rack-settings-callout.png"));
        }

        (c.pressUnload ? shown->getUnloadButton() : shown->getRemoveButton()).triggerClick();

        if (c.closes)
        {
            // The box and panel are deleted after the click returns, so the test waits for both to
            // go.
            ASSERT_TRUE (pumpMessagesUntil ([&] { return shown == nullptr && findCallOut (window) == nullptr; }, 3000));
        }
        else
        {
            // A disabled unload button ignores the click: the box stays and is dismissed by hand
            // before the next case.
            pumpMessagesFor (300);
            ASSERT_NE (shown, nullptr);
            box.dismiss();
            ASSERT_TRUE (pumpMessagesUntil ([&] { return shown == nullptr; }, 3000));
        }

        // Each case must reach exactly the callback its button stands for, and only once.
        EXPECT_EQ (calls.unloads, c.unloads);
        EXPECT_EQ (calls.removes, c.removes);
    }

    // Detaches the look and feel from the window before both locals go out of scope.
    window.setLookAndFeel (nullptr);
}
