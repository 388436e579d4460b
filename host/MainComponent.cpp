#include "host/MainComponent.h"

#include "engine/EngineLimits.h"
#include "engine/AudioBridgeReader.h"
#include "host/SettingsLocation.h"
#include "ui/BrennicTranslations.h"
#include "ui/BrennicPalette.h"

namespace
{
    juce::String newInstanceId()
    {
        return juce::Uuid().toString().toLowerCase();
    }
}

juce::Colour MainComponent::textColour()    { return BrennicPalette::text; }
juce::Colour MainComponent::mutedColour()   { return BrennicPalette::muted; }
juce::Colour MainComponent::amberColour()   { return BrennicPalette::amber; }
juce::Colour MainComponent::greenColour()   { return BrennicPalette::green; }
juce::Colour MainComponent::redColour()     { return BrennicPalette::red; }

MainComponent::MainComponent() : MainComponent (Options()) {}

MainComponent::MainComponent (Options optionsToUse)
    : options (std::move (optionsToUse)),
      instanceId (newInstanceId()),
      editorWindows ([this] (int rack, int slot, PluginEditorWindows::InstanceFunction function)
                     {
                         engine.withPluginInstance (rack, slot, std::move (function));
                     },
                     [this] { saveSettings (false); }),
      stagePower (options.stagePowerRetryDelayMs),
      scanner (*this, formatManager, options.scanner)
{
    // The window's widgets, the look and feel and the first status ("Запуск Brennic...").
    buildWidgets();

    if (options.addPluginFormats)
        options.addPluginFormats (formatManager);
    else
        formatManager.addFormat (new juce::VST3PluginFormat());

    // The player feeds the engine from whatever device opens later; nothing is open yet.
    player.setProcessor (&engine);
    deviceManager.addAudioCallback (&player);
    deviceManager.addChangeListener (this);

    stagePower.onStatus = [this] (const juce::String& message) { setStatus (message, amberColour()); };

    populateMidiSelectors();

    bridgeServer = std::make_unique<KestrinServer> (
        [this] (const juce::var& request) { return handleBridgeRequest (request); },
        bridgeCommands.makeFinishCallback());

    loadSettings();

    updateDiagnosticsVisibility();
    applyWindowSize();
    updateSlotLabels();

    startTimer (timerIntervalMs);
}

MainComponent::~MainComponent()
{
    stopTimer();
    stagePower.release();

    // The bridge goes first: its commands run under the message-manager lock and use
    // everything below.
    bridgeServer.reset();

    deviceManager.removeChangeListener (this);

    for (const auto& identifier : openedMidiInputs)
        deviceManager.removeMidiInputDeviceCallback (identifier, this);

    openedMidiInputs.clear();

    // From here on no audio callback reaches the engine.
    deviceManager.removeAudioCallback (&player);
    player.setProcessor (nullptr);

    saveSettings (true);

    editorWindows.destroyAll();

    // The dialog and the call-out use this component's device manager and look and feel.
    if (settingsDialog != nullptr)
        delete settingsDialog.getComponent();

    // The call-out belongs to the framework's modal manager, which deletes it once dismissed.
    if (auto* callOut = rackSettingsCallOut.getComponent())
    {
        for (auto* content : callOut->getChildren())
            content->setLookAndFeel (nullptr);

        callOut->dismiss();
    }

    juce::LocalisedStrings::setCurrentMappings (nullptr);
    setLookAndFeel (nullptr);

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
void MainComponent::timerCallback()
{
    if (! deferredStartupDone)
        performDeferredStartup();

    watchAudioSafety();
    updateStagePower();
    writePendingSave();
    runParameterCheckpoint();
    processPendingSwitches();

    if (++tickCount % juce::jmax (1, options.midiDevicePollTicks) == 0)
        pollMidiInputs();

    updateSlotLabels();
    refreshStatusLines();
}

double MainComponent::nowMs() const
{
    return options.clockMs ? options.clockMs() : juce::Time::getMillisecondCounterHiRes();
}

void MainComponent::callAfterDelay (int delayMs, std::function<void()> call)
{
    if (options.callAfterDelay)
        options.callAfterDelay (delayMs, std::move (call));
    else
        juce::Timer::callAfterDelay (delayMs, std::move (call));
}

void MainComponent::updateStagePower()
{
    StagePowerController::Inputs inputs;

    if (auto* device = deviceManager.getCurrentAudioDevice())
        inputs.devicePlaying = device->isOpen() && device->isPlaying();

    for (int i = 0; i < brennic::numSlots; ++i)
        inputs.pluginsLoaded = inputs.pluginsLoaded || engine.loaded[(size_t) i].load();

    engine.withAudioBridgeReader ([&inputs] (const AudioBridgeReader* reader)
    {
        inputs.audioChannelActive = reader != nullptr && reader->readStatus().active;
    });

    inputs.nowMs = juce::Time::getMillisecondCounterHiRes();

    lastStagePowerInputs = inputs;
    ++stagePowerUpdates;
    stagePower.update (inputs);
}

void MainComponent::watchAudioSafety()
{
    const auto lost = engine.checkAudioBridge();

    if (lost.isNotEmpty())
    {
        juce::Logger::writeToLog ("Audio channel lost: " + lost);
        setStatus (lost, redColour());
    }

    // The audio thread only counts; one line now and then is enough to find the plug-in.
    const auto silenced = engine.nonFiniteOutputSamples.load();
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (silenced != reportedNonFiniteSamples && now - lastNonFiniteReportMs >= 10000.0)
    {
        juce::Logger::writeToLog ("Engine output: " + juce::String (silenced - reportedNonFiniteSamples)
                                  + " NaN or infinite samples silenced (" + juce::String (silenced) + " in total)");
        reportedNonFiniteSamples = silenced;
        lastNonFiniteReportMs = now;
    }
}

bool MainComponent::bothSlotsLoaded (int rack) const noexcept
{
    if (rack < 0 || rack >= brennic::numRacks)
        return false;

    return engine.loaded[(size_t) brennic::slotIndex (rack, 0)].load()
        && engine.loaded[(size_t) brennic::slotIndex (rack, 1)].load();
}

//==============================================================================
juce::var MainComponent::handleBridgeRequest (const juce::var& request)
{
    return bridgeCommands.handleBridgeRequest (request);
}

bool MainComponent::isRackLoading (int rack) const
{
    return rack >= 0 && rack < brennic::numRacks && rackLoading[(size_t) rack];
}

juce::String MainComponent::getMidiPortText (int rack) const
{
    return rack >= 0 && rack < brennic::numRacks ? rackControls[(size_t) rack].midiSelector.getText() : juce::String();
}

BridgeHost::AudioDevice MainComponent::getAudioDevice() const
{
    AudioDevice result;

    if (auto* device = deviceManager.getCurrentAudioDevice(); device != nullptr && device->isOpen())
    {
        result.open = true;
        result.sampleRate = device->getCurrentSampleRate();
        result.blockSize = device->getCurrentBufferSizeSamples();
    }

    return result;
}

static juce::Colour colourOf (StatusColour colour)
{
    switch (colour)
    {
        case StatusColour::green: return MainComponent::greenColour();
        case StatusColour::amber: return MainComponent::amberColour();
        case StatusColour::red:   return MainComponent::redColour();
        case StatusColour::muted: break;
    }

    return MainComponent::mutedColour();
}

void MainComponent::setBridgeStatus (const juce::String& message, StatusColour colour)
{
    setStatus (message, colourOf (colour));
}

void MainComponent::postBridgeStatus (const juce::String& message, StatusColour colour)
{
    postStatus (message, colourOf (colour));
}

//==============================================================================
// PluginScanOwner

void MainComponent::setScanStatus (const juce::String& message, StatusColour colour)
{
    setStatus (message, colourOf (colour));
}

juce::File MainComponent::getSettingsFile()                         { return SettingsLocation::getSettingsFile(); }
juce::StringArray MainComponent::getPluginFolders()                 { return pluginFolders; }
void MainComponent::setPluginFolders (const juce::StringArray& f)   { pluginFolders = SettingsDocument::cleanPluginFolders (f); }

juce::String MainComponent::getRackPluginIdentifier (int rack)
{
    return rack >= 0 && rack < brennic::numRacks ? rackPluginIdentifiers[(size_t) rack] : juce::String();
}

void MainComponent::setRackPluginChoices (int rack, const juce::StringArray& itemTexts, int selectedId)
{
    if (rack < 0 || rack >= brennic::numRacks)
        return;

    auto& selector = rackControls[(size_t) rack].pluginSelector;
    selector.clear (juce::dontSendNotification);

    for (int k = 0; k < itemTexts.size(); ++k)
        selector.addItem (itemTexts[k], k + 1);

    selector.setSelectedId (selectedId, juce::dontSendNotification);
}

void MainComponent::setRackLoadButtonEnabled (int rack, bool enabled)
{
    if (rack >= 0 && rack < brennic::numRacks)
        rackControls[(size_t) rack].loadButton.setEnabled (enabled);
}

void MainComponent::startupPluginListApplied()
{
    evaluateStartupGate();
}
