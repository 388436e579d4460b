/*
 * Sets up and drives the shared host fixture. `SetUp` needs an X display, makes a private home and
 * points the options at an empty plug-in folder, the built scanner and rack host, and the test's
 * own MIDI input list. It then writes a plug-in cache of the four fixtures, so a host built later
 * by `makeHost` finds them without scanning. The helpers find widgets by name, map fixture names
 * to selector ids and pump the message loop until start-up or a rack load is done. `TearDown`
 * destroys the host before dropping the home that holds its settings and cache.
 */
#include "HostTestBench.h"

#include "host/SettingsCheckpoint.h"
#include "scanning/PluginCache.h"

using namespace brennic::test;

namespace
{
    // A function-local static: one X display is opened on first use and shared by every test in
    // the process.
    XDisplay& display()
    {
        static XDisplay xDisplay;
        return xDisplay;
    }

    JackDummyServer& defaultJack()
    {
        // Likewise one JACK server per process, started only when a test first asks for it.
        static JackDummyServer server;
        return server;
    }
}

void HostTestBench::SetUp()
{
    ASSERT_TRUE (display().isAvailable());
    home = std::make_unique<ScopedTempHome>();
    home->getDataFolder().createDirectory();

    // No scan of the machine's own plug-in folders, and a scanner that exists.
    options.scanner.defaultSearchPath = juce::FileSearchPath (home->getHome().getChildFile ("no-plugins").getFullPathName());
    options.scanner.locateScanner = [] { return scannerExecutable(); };
    // The rack processes the built program would find beside it.
    options.rackHost.executable = appFolder().getChildFile ("Helpers/BrennicRackHost");
    // The lambda copies the shared pointer, not the array, so the host sees inputs that tests add
    // or remove later.
    options.listMidiInputs = [inputs = midiInputs] { return *inputs; };
    // A poll every tick lets a plugged or unplugged device show up on the next tick.
    options.midiDevicePollTicks = 1;

    writePluginCache();
}

void HostTestBench::TearDown()
{
    destroyHost();
    home.reset();
}

juce::PluginDescription HostTestBench::fixtureDescription (const juce::String& name)
{
    // "Broken" copies Pass's description but points it at a bundle holding no plug-in. The
    // recursion ends because the inner call asks for Pass.
    if (name == "Broken")
    {
        auto description = fixtureDescription ("BrennicFixturePass");
        description.name = "Broken Fixture";
        description.fileOrIdentifier = fixtureFolder().getChildFile ("broken/BrennicBrokenEmpty.vst3").getFullPathName();
        return description;
    }

    auto found = describeVst3 (fixtureBundle (name));
    EXPECT_FALSE (found.isEmpty()) << name;
    // When nothing is found, the failure is recorded and an empty description is returned, so the
    // caller's test goes on.
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

void HostTestBench::writePluginCache (const juce::Array<juce::PluginDescription>& plugins)
{
    // A failing `ASSERT` in a void helper returns only from the helper; the calling test keeps
    // running.
    ASSERT_TRUE (PluginCache::write (PluginCache::getCacheFile (settingsFile()), plugins));
}

void HostTestBench::writePluginCache()
{
    writePluginCache ({ fixtureDescription ("BrennicFixtureDelay"), fixtureDescription ("BrennicFixtureSlowDelay"),
                        fixtureDescription ("BrennicFixturePass"), fixtureDescription ("Broken") });
}

void HostTestBench::writeSettings (const juce::var& document)
{
    ASSERT_TRUE (SettingsCheckpoint::writeAtomically (settingsFile(), document).wasOk());
}

void HostTestBench::writeSettingsText (const juce::String& json)
{
    const auto value = juce::JSON::parse (json);
    // Only a JSON object is accepted as a settings document.
    ASSERT_NE (value.getDynamicObject(), nullptr) << json;
    writeSettings (value);
}

juce::var HostTestBench::readSettings() const
{
    return SettingsCheckpoint::read (settingsFile());
}

MainComponent& HostTestBench::makeHost()
{
    host = std::make_unique<MainComponent> (options);
    return *host;
}

void HostTestBench::destroyHost()
{
    host.reset();
}

bool HostTestBench::waitForStartup (int timeoutMs)
{
    return pumpMessagesUntil ([this] { return startup().isDeferredStartupDone() && host->pluginListReady(); }, timeoutMs);
}

int HostTestBench::pluginId (const juce::String& name) const
{
    const auto wanted = fixtureDescription (name).fileOrIdentifier;
    const auto& known = host->knownPlugins();

    // Ids are list index + 1, because 0 means no selection in a JUCE combo box; the third known
    // plug-in gets id 3.
    for (int k = 0; k < known.size(); ++k)
        if (known.getReference (k).fileOrIdentifier == wanted)
            return k + 1;

    return 0;
}

void HostTestBench::selectPlugin (int rack, const juce::String& name)
{
    const auto id = pluginId (name);
    ASSERT_GT (id, 0) << name;
    // A synchronous notification makes the selector's listeners run before `selectPlugin` returns.
    rackStrip (rack).pluginSelector.setSelectedId (id, juce::sendNotificationSync);
}

bool HostTestBench::rackFullyLoaded (int rack) const
{
    // The rack counts as loaded only when the engine has both slots, the rack model has finished
    // loading and it reports the rack as loaded.
    return engine().bothSlotsLoaded (rack) && ! racks().isLoading (rack) && racks().isLoaded (rack);
}

bool HostTestBench::waitForRackLoaded (int rack, int timeoutMs)
{
    return pumpMessagesUntil ([this, rack] { return rackFullyLoaded (rack); }, timeoutMs);
}

bool HostTestBench::waitForRackIdle (int rack, int timeoutMs)
{
    return pumpMessagesUntil ([this, rack] { return ! racks().isLoading (rack); }, timeoutMs);
}

HostTestBench::Strip HostTestBench::rackStrip (int rack) const
{
    // Slot -1 is the default for strip members that have no slot index.
    const auto named = [rack] (const char* member, int slot = -1) { return MainWindowView::stripWidgetName (rack, member, slot); };

    return { widget<juce::Label> (named ("titleLabel")),
             widget<SearchablePluginSelector> (named ("pluginSelector")),
             widget<juce::TextButton> (named ("settingsButton")),
             { widget<juce::Label> (named ("slotLabels", 0)), widget<juce::Label> (named ("slotLabels", 1)) },
             { widget<juce::TextButton> (named ("slotButtons", 0)), widget<juce::TextButton> (named ("slotButtons", 1)) } };
}

juce::String HostTestBench::statusText() const      { return widget<juce::Label> ("statusLabel").getText(); }
juce::String HostTestBench::statusCaption() const   { return widget<juce::Label> ("statusCaptionLabel").getText(); }

juce::String HostTestBench::jackDeviceSetup()
{
    // A JUCE device-setup XML for JACK's "system" ports at 48000 Hz with 256-sample buffers.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
           "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\""
           " audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>\r\n";
}

bool HostTestBench::ensureDefaultJack()
{
    return defaultJack().start();
}

bool HostTestBench::openJackDevice()
{
    // If JACK cannot start, the device manager is left untouched.
    if (! ensureDefaultJack())
        return false;

    const auto xml = juce::parseXML (jackDeviceSetup());
    // Asks for 2 inputs and 2 outputs and does not fall back to a default device; an empty string
    // means success.
    const auto error = audio().getDeviceManager().initialise (2, 2, xml.get(), false);
    EXPECT_TRUE (error.isEmpty()) << error;
    // The result comes from the host's own view of the device, not from the device manager.
    return host->isAudioDeviceOpen();
}

juce::MemoryBlock HostTestBench::slotState (int rack, int slot)
{
    juce::MemoryBlock state;
    // A failed capture is recorded, and the empty block is returned.
    EXPECT_TRUE (engine().capturePluginState (rack, slot, state));
    return state;
}
