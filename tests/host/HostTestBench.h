#pragma once

#include "power/RecordingPowerBackend.h"
#include "HostParts.h"
#include "host/MainComponent.h"
#include "ui/BrennicPalette.h"
#include "support/TestPlugins.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

/** What the host controller tests share: a private HOME, an X display, a plug-in cache holding the
    fixture plug-ins (so start-up needs no scan), the MIDI input list the test decides, a stand-in
    for the power services, and the main component itself (not in a window).

    The component is built by makeHost(), after the test wrote whatever settings it needs. Its
    timer and asynchronous calls run while the test pumps the message loop. */
class HostTestBench : public ::testing::Test
{
public:
    /** The fixture bundles offered as known plug-ins: Delay, SlowDelay, Pass, plus "Broken", a
        bundle folder that exists but holds no plug-in (its load fails in the VST3 host). */
    static juce::PluginDescription fixtureDescription (const juce::String& name);

protected:
    void SetUp() override;
    void TearDown() override;

    /** Writes the plug-in cache with the given descriptions (default: the four above). */
    void writePluginCache (const juce::Array<juce::PluginDescription>& plugins);
    void writePluginCache();

    /** Writes settings.json as given. */
    void writeSettings (const juce::var& document);
    void writeSettingsText (const juce::String& json);
    juce::var readSettings() const;

    juce::File settingsFile() const { return home->getDataFolder().getChildFile ("settings.json"); }

    /** Builds the host with the test's options. */
    MainComponent& makeHost();
    void destroyHost();

    /** The built host's parts, each read or driven through its own interface (see HostParts). */
    HostParts parts() const                          { return HostParts (*host); }
    AudioSession& audio() const                      { return parts().audio(); }
    KestrinAudioProcessor& engine() const            { return parts().engine(); }
    PluginEditorWindows& editorWindows() const       { return parts().editorWindows(); }
    MainWindowView& view() const                     { return parts().view(); }
    RackModel& racks() const                         { return parts().racks(); }
    RackSupervisor& rackSupervisor() const           { return parts().rackSupervisor(); }
    SettingsStore& settings() const                  { return parts().settings(); }
    MidiRouter& midi() const                         { return parts().midi(); }
    TempoControl& tempo() const                      { return parts().tempo(); }
    ResidentBanks& banks() const                     { return parts().banks(); }
    SettingsPanels& panels() const                   { return parts().panels(); }
    PanicSequence& panicSequence() const             { return parts().panicSequence(); }
    TunerController& tuner() const                   { return parts().tuner(); }
    RigHealth& rigHealth() const                     { return parts().rigHealth(); }
    StagePowerWorker& stagePower() const             { return parts().stagePower(); }
    StartupSequence& startup() const                 { return parts().startup(); }
    PluginScanner& scanner() const                   { return parts().scanner(); }
    KestrinServer* bridgeServer() const              { return parts().bridgeServer(); }

    /** Runs the message loop until the first tick's start-up work has been done and the plug-in
        list is installed. */
    bool waitForStartup (int timeoutMs = 10000);

    /** The selector id of a fixture in the host's sorted plug-in list, 0 when absent. */
    int pluginId (const juce::String& name) const;

    /** Selects a plug-in in a rack's selector the way a click in the bubble does. */
    void selectPlugin (int rack, const juce::String& name);

    bool rackFullyLoaded (int rack) const;
    bool waitForRackLoaded (int rack, int timeoutMs = 20000);
    bool waitForRackIdle (int rack, int timeoutMs = 20000);

    juce::String statusText() const;
    juce::String statusCaption() const;

    /** A widget of the host's window, found the way anyone outside the view finds it: by its
        name in the component tree (see MainWindowView::stripWidgetName). A missing one fails
        the test. */
    template <typename Widget>
    Widget& widget (const juce::String& name) const
    {
        for (auto* child : view().getChildren())
            if (child->getName() == name)
                if (auto* found = dynamic_cast<Widget*> (child))
                    return *found;

        throw std::logic_error ("the window has no widget " + name.toStdString());
    }

    /** A slot pair of a strip: [0] is slot A, [1] slot B. */
    template <typename Widget>
    struct SlotPair
    {
        Widget& a;
        Widget& b;
        Widget& operator[] (int slot) const   { return slot == 0 ? a : b; }
    };

    /** The widgets of one rack strip, as the performer sees them. */
    struct Strip
    {
        juce::Label& titleLabel;
        SearchablePluginSelector& pluginSelector;
        juce::TextButton& settingsButton;
        SlotPair<juce::Label> slotLabels;
        SlotPair<juce::TextButton> slotButtons;
    };

    Strip rackStrip (int rack) const;

    /** What the rack's settings call-out offers when it opens: the MIDI port choices, and
        whether it may load or unload now. */
    const MidiPortChoices& midiChoices (int rack) const   { return view().getMidiChoices (rack); }
    bool loadEnabled (int rack) const                     { return view().isLoadEnabled (rack); }

    /** A JACK device set-up for the server the process talks to. */
    static juce::String jackDeviceSetup();

    /** The default JACK server (the test script's, or one started here). */
    static bool ensureDefaultJack();

    /** Opens the default JACK server's device in the host, as the audio settings would. */
    bool openJackDevice();

    /** The state a slot's plug-in reports now (captured through the engine). */
    juce::MemoryBlock slotState (int rack, int slot);

    std::unique_ptr<brennic::test::ScopedTempHome> home;
    RecordingPowerBackend power;
    MainComponent::Options options;
    std::unique_ptr<MainComponent> host;

    /** The MIDI inputs the host sees; tests change it to plug and unplug devices. */
    std::shared_ptr<juce::Array<juce::MidiDeviceInfo>> midiInputs = std::make_shared<juce::Array<juce::MidiDeviceInfo>>();
};
