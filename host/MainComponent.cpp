#include "host/MainComponent.h"

#include "engine/EngineLimits.h"
#include "engine/AudioBridgeReader.h"
#include "host/SettingsLocation.h"
#include "resources/Utf8Text.h"
#include "ui/BrennicTranslations.h"
#include "ui/BrennicPalette.h"

namespace
{
    using brennic::text;

    juce::String newInstanceId()
    {
        return juce::Uuid().toString().toLowerCase();
    }

    juce::Colour colourOf (StatusColour colour)
    {
        switch (colour)
        {
            case StatusColour::green: return BrennicPalette::green;
            case StatusColour::amber: return BrennicPalette::amber;
            case StatusColour::red:   return BrennicPalette::red;
            case StatusColour::muted: break;
        }

        return BrennicPalette::muted;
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
      audio (options.audioRestoreRetryMs, options.callAfterDelay),
      slotLoader (formatManager, engine, racks),
      editorWindows ([this] (int rack, int slot, PluginEditorWindows::InstanceFunction function)
                     {
                         engine.withPluginInstance (rack, slot, std::move (function));
                     },
                     [this] { saveSettings (false); }),
      settings (engine, racks, options.checkpointIntervalMs, options.clockMs),
      midi (audio.getDeviceManager(), engine, racks, options.listMidiInputs, options.clockMs),
      stagePower (options.stagePowerRetryDelayMs),
      startup (scanner, audio, racks, options.audioRestoreDelayMs, options.callAfterDelay),
      scanner (*this, formatManager, options.scanner)
{
    midi.onSwitched = [this] (int rack, int program)
    {
        setStatus ("MIDI: " + text (u8"плагин ") + juce::String (rack + 1) + " PC " + juce::String (program), greenColour());
    };

    settings.isWriteBlocked = [this] { return audio.isRestoring(); };
    settings.currentAudioState = [this] { return audio.setupToKeep(); };
    settings.onSaveFailed = [this] (const juce::String& error)
    {
        setStatus (text (u8"Не удалось сохранить настройки Brennic: ") + error, redColour());
    };

    // The window's widgets, the look and feel and the first status ("Запуск Brennic...").
    buildWidgets();

    if (options.addPluginFormats)
        options.addPluginFormats (formatManager);
    else
        formatManager.addFormat (new juce::VST3PluginFormat());

    // The player feeds the engine from whatever device opens later; nothing is open yet.
    audio.savedSetup = [this] { return settings.getAudioState(); };
    audio.showStatus = [this] (const juce::String& message, StatusColour colour) { setStatus (message, colourOf (colour)); };
    audio.onDeviceChanged = [this] { updateStagePower(); };
    audio.keepSetup = [this] { saveSettings (false); };
    audio.onDevicesReopened = [this] { populateMidiSelectors(); };
    audio.onSettled = [this] { evaluateStartupGate(); };
    audio.attach (engine);

    startup.showStatus = [this] (const juce::String& message, StatusColour colour) { setStatus (message, colourOf (colour)); };
    startup.loadRack = [this] (int rack) { loadSelectedPluginIntoRack (rack); };

    slotLoader.closeEditorWindow = [this] (int slotIndex) { closeEditorWindow (slotIndex); };
    slotLoader.showStatus = [this] (const juce::String& message, StatusColour colour) { setStatus (message, colourOf (colour)); };
    slotLoader.slotChanged = [this] { updateSlotLabels(); };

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

    audio.stopListening();
    midi.detach();

    // From here on no audio callback reaches the engine.
    audio.detachProcessor();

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
    if (! startup.isDeferredStartupDone())
        performDeferredStartup();

    watchAudioSafety();
    updateStagePower();
    settings.tick();
    processPendingSwitches();

    // The system announces no change of its MIDI device list here; comparing the list with the
    // last one seen serves the same purpose: a bound port plugged in again is opened again.
    if (++tickCount % juce::jmax (1, options.midiDevicePollTicks) == 0 && midi.inputsChanged())
        populateMidiSelectors();

    updateSlotLabels();
    refreshStatusLines();
}

double MainComponent::nowMs() const
{
    return options.clockMs ? options.clockMs() : juce::Time::getMillisecondCounterHiRes();
}

void MainComponent::updateStagePower()
{
    StagePowerController::Inputs inputs;

    if (auto* device = audio.getDeviceManager().getCurrentAudioDevice())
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
    return racks.isLoading (rack);
}

juce::String MainComponent::getMidiPortText (int rack) const
{
    return rack >= 0 && rack < brennic::numRacks ? rackControls[(size_t) rack].midiSelector.getText() : juce::String();
}

BridgeHost::AudioDevice MainComponent::getAudioDevice() const
{
    AudioDevice result;

    if (auto* device = audio.getDeviceManager().getCurrentAudioDevice(); device != nullptr && device->isOpen())
    {
        result.open = true;
        result.sampleRate = device->getCurrentSampleRate();
        result.blockSize = device->getCurrentBufferSizeSamples();
    }

    return result;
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
juce::StringArray MainComponent::getPluginFolders()                 { return settings.getPluginFolders(); }
void MainComponent::setPluginFolders (const juce::StringArray& f)   { settings.setPluginFolders (f); }

juce::String MainComponent::getRackPluginIdentifier (int rack)
{
    return racks.getPluginIdentifier (rack);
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

//==============================================================================
// Racks

void MainComponent::storeRackSwitchSamples()
{
    engine.rackSwitchSamples.store (brennic::samplesForMilliseconds (settings.getCrossfadeMs(), engine.getSampleRate()));
}

void MainComponent::loadSelectedPluginIntoRack (int rack)
{
    if (! brennic::isRack (rack) || racks.isLoading (rack))
        return;

    clearLoadedBank();

    auto& controls = rackControls[(size_t) rack];
    const auto id = controls.pluginSelector.getSelectedId();

    if (id < 1 || id > knownPlugins().size())
        return;

    const auto description = knownPlugins()[id - 1];

    closeEditorWindow (brennic::slotIndex (rack, 0));
    closeEditorWindow (brennic::slotIndex (rack, 1));

    controls.loadButton.setEnabled (false);
    controls.pluginSelector.setEnabled (false);

    slotLoader.loadRack (description, rack, [this, rack] (SlotLoader::RackOutcome outcome)
    {
        auto& strip = rackControls[(size_t) rack];
        strip.loadButton.setEnabled (true);

        if (outcome == SlotLoader::RackOutcome::slotAFailed)
        {
            strip.pluginSelector.setEnabled (true);
        }
        else if (outcome == SlotLoader::RackOutcome::loaded)
        {
            // The rack names the plug-in its selector shows now.
            const auto selected = strip.pluginSelector.getSelectedId();

            if (selected >= 1 && selected <= knownPlugins().size())
                racks.setPluginIdentifier (rack, knownPlugins()[selected - 1].fileOrIdentifier);

            for (auto& button : strip.slotButtons)
                button.setEnabled (true);

            if (isAudioDeviceOpen())
                setStatus (text (u8"Стойка ") + juce::String (rack + 1) + text (u8" загружена"), greenColour());
            else
                setStatus (text (u8"Плагин загружен. Выберите аудиовход и выход"), amberColour());

            saveSettings (false);
        }

        updateSlotLabels();
    });
}

void MainComponent::instantiateSlot (const juce::PluginDescription& description, int rack, int slot,
                                     std::function<void (bool)> onDone)
{
    slotLoader.instantiateSlot (description, rack, slot, std::move (onDone));
}

void MainComponent::pluginSelectionChanged (int rack)
{
    if (! brennic::isRack (rack))
        return;

    auto& selector = rackControls[(size_t) rack].pluginSelector;

    // A choice reaches only a rack that holds no plug-in and is not loading one (a bubble opened
    // before the rack was loaded can still be answered): otherwise it would wipe the playing
    // plug-in's saved states and record another plug-in for it. The selector goes back to the
    // rack's plug-in.
    if (racks.isLoading (rack)
        || engine.loaded[(size_t) brennic::slotIndex (rack, 0)].load()
        || engine.loaded[(size_t) brennic::slotIndex (rack, 1)].load())
    {
        int currentId = 0;

        // The later entry wins when one bundle holds several effects, as when the list is filled.
        for (int k = knownPlugins().size(); --k >= 0;)
            if (knownPlugins().getReference (k).fileOrIdentifier == racks.getPluginIdentifier (rack))
            {
                currentId = k + 1;
                break;
            }

        selector.setSelectedId (currentId, juce::dontSendNotification);
        return;
    }

    const auto id = selector.getSelectedId();
    const bool valid = id >= 1 && id <= knownPlugins().size();

    racks.choosePlugin (rack, valid ? knownPlugins()[id - 1].fileOrIdentifier : juce::String());
    saveSettings (false);

    if (valid)
        loadSelectedPluginIntoRack (rack);
}

void MainComponent::loadOrUnloadRack (int rack)
{
    if (! brennic::isRack (rack))
        return;

    const bool anyLoaded = engine.loaded[(size_t) brennic::slotIndex (rack, 0)].load()
                        || engine.loaded[(size_t) brennic::slotIndex (rack, 1)].load();

    if (! anyLoaded)
    {
        loadSelectedPluginIntoRack (rack);
        return;
    }

    clearLoadedBank();
    racks.setLoading (rack, false);

    for (int slot = 0; slot < 2; ++slot)
    {
        const auto i = brennic::slotIndex (rack, slot);
        closeEditorWindow (i);

        juce::MemoryBlock state;

        if (engine.removePluginAndCaptureState (rack, slot, state))
        {
            racks.keepUnloadedState (i, state.toBase64Encoding());
            saveSettings (false);
        }

        rackControls[(size_t) rack].slotButtons[(size_t) slot].setEnabled (false);
    }

    racks.setLoaded (rack, false);

    if (engine.activeRack.load() == rack)
    {
        for (int other = 0; other < racks.getRackCount(); ++other)
        {
            if (other != rack && bothSlotsLoaded (other))
            {
                storeRackSwitchSamples();
                engine.activeRack.store (other);
                break;
            }
        }
    }

    setStatus (text (u8"Плагин ") + juce::String (rack + 1) + text (u8" выгружен"), mutedColour());
    updateSlotLabels();
    saveSettings (false);
}

void MainComponent::addRack()
{
    const int rack = racks.addRack();

    if (rack < 0)
        return;

    auto& controls = rackControls[(size_t) rack];
    controls.pluginSelector.setSelectedId (0, juce::dontSendNotification);
    controls.midiSelector.setSelectedId (1, juce::dontSendNotification);
    controls.loadButton.setEnabled (false);

    populateMidiSelectors();
    updateDiagnosticsVisibility();
    applyWindowSize();
    saveSettings (false);

    setStatus (text (u8"Добавлен плагин ") + juce::String (racks.getRackCount())
                   + text (u8". Выберите VST3 — он загрузится автоматически."),
               greenColour());
}

void MainComponent::removeRack (int rack)
{
    if (rack < 1 || rack != racks.getRackCount() - 1)
        return;

    clearLoadedBank();

    for (int slot = 0; slot < 2; ++slot)
        slotLoader.unloadSlotWithoutState (rack, slot);

    racks.removeRack (rack);

    auto& controls = rackControls[(size_t) rack];
    controls.pluginSelector.setSelectedId (0, juce::dontSendNotification);
    controls.midiSelector.setSelectedId (1, juce::dontSendNotification);

    populateMidiSelectors();

    if (engine.activeRack.load() >= racks.getRackCount())
    {
        storeRackSwitchSamples();
        engine.activeRack.store (0);
    }

    updateDiagnosticsVisibility();
    applyWindowSize();
    saveSettings (false);
}

void MainComponent::clearStagedBank()
{
    banks.clearStagedBank();
}

void MainComponent::clearLoadedBank()
{
    banks.clearLoadedBank();
}

//==============================================================================
void MainComponent::loadSettings()
{
    if (const auto values = settings.load())
    {
        guitarGainSlider.setValue (values->guitarGainDb, juce::dontSendNotification);
        inputModeBox.setSelectedId (values->inputMode + 1, juce::dontSendNotification);
        populateMidiSelectors();
    }
}

//==============================================================================
// MIDI selectors

namespace
{
    constexpr int noPortId = 1;
    constexpr int firstDeviceId = 2;
}

void MainComponent::populateMidiSelectors()
{
    midi.refresh();

    const auto& devices = midi.getKnownInputs();

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& selector = rackControls[(size_t) rack].midiSelector;
        selector.clear (juce::dontSendNotification);
        selector.addItem (text (u8"Без MIDI-порта"), noPortId);

        const auto& input = midi.getInputOfRack (rack);
        int selectedId = noPortId;

        for (int k = 0; k < devices.size(); ++k)
        {
            const auto& device = devices.getReference (k);

            if (device.name.isNotEmpty())
                selector.addItem (device.name, k + firstDeviceId);

            if (input.isNotEmpty() && device.identifier == input)
                selectedId = k + firstDeviceId;
        }

        selector.setSelectedId (selectedId, juce::dontSendNotification);
    }
}

void MainComponent::midiSelectionChanged (int rack)
{
    if (rack < 0 || rack >= brennic::numRacks)
        return;

    const auto id = rackControls[(size_t) rack].midiSelector.getSelectedId();
    const auto devices = midi.listInputs();
    const auto index = id - firstDeviceId;

    midi.bindRack (rack, (id > noPortId && index < devices.size()) ? devices[index] : juce::MidiDeviceInfo());

    saveSettings (false);
    populateMidiSelectors();
}
