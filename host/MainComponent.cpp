/*
 * Builds and runs the host: the constructor wires each part's callbacks to the others, loads the
 * saved settings and starts one 100 ms timer whose callback drives the deferred start-up, the
 * audio safety checks, stage power, the settings checkpoint, pending MIDI switches, tempo and the
 * window's labels, in that order. Every part's status message goes through showStatus into the
 * status band and from there to the view; postStatus carries messages from other threads through
 * the message queue and guards them with a safe pointer. The destructor stops each source of calls
 * into the parts before it makes the final save with full plug-in states, and only then closes the
 * editors and panels.
 */
#include "host/MainComponent.h"

#include "engine/EngineLimits.h"
#include "engine/AudioBridgeReader.h"
#include "host/RealtimeSetupCheck.h"
#include "host/SettingsLocation.h"
#include "base/Utf8Text.h"
#include "ui/BrennicPalette.h"
#include "ui/BrennicTranslations.h"

namespace
{
    using brennic::text;

    // A new value is drawn on each construction, so a restarted host reports an identifier it did
    // not have before.
    juce::String newInstanceId()
    {
        return juce::Uuid().toString().toLowerCase();
    }

    // Maps the part-neutral StatusColour to the palette; muted breaks out of the switch and shares
    // the fallback return, which also catches any value outside the four cases.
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

// Delegates to the full constructor with default Options, the ones the program itself uses.
MainComponent::MainComponent() : MainComponent (Options()) {}

// C++ builds the members in the header's declaration order, whatever order this list gives; the
// lambdas below capture only this and reach other members later, when they are called.
MainComponent::MainComponent (Options optionsToUse)
    : options (std::move (optionsToUse)),
      instanceId (newInstanceId()),
      audio (*this, options.audioRestoreRetryMs, options.callAfterDelay),
      editorWindows ([this] (int rack, int slot, PluginEditorWindows::InstanceFunction function)
                     {
                         // An editor window reaches a slot's plug-in only through this call into
                         // the engine, by rack and slot.
                         engine.withPluginInstance (rack, slot, std::move (function));
                     },
                     [this] { saveSettings (false); }),
      view (lookAndFeel, { SettingsDocument::minimumGuitarGainDb, SettingsDocument::maximumGuitarGainDb }, viewCallbacks()),
      rackSupervisor (engine, racks, *this),
      slotLoader (formatManager, engine, racks, editorWindows, *this, rackSupervisor, options.rackHost),
      settings (engine, racks, *this, options.checkpointIntervalMs, options.clockMs),
      midi (audio.getDeviceManager(), engine, racks, options.listMidiInputs, options.clockMs),
      tempo (engine, midi.tempoInbox, options.clockMs),
      rackController (engine, racks, slotLoader, view, scanner, settings, audio, editorWindows, banks, *this),
      panels (engine, audio, settings, racks, midi, scanner, formatManager, view, lookAndFeel, rackController, *this),
      stagePower (options.stagePowerRetryDelayMs),
      startup (scanner, audio, racks, *this, options.audioRestoreDelayMs),
      scanner (*this, formatManager, options.scanner)
{
    // Called on the MIDI input thread; a true return means the control change was taken as a stage
    // command.
    midi.takeCommand = [this] (int controller, int value) { return takeStageCommand (controller, value); };
    // Pending program switches are dropped before the panic runs, so a switch queued earlier is
    // not applied after it.
    panicSequence.beforePanic = [this] { midi.dropPendingSwitches(); };
    panicSequence.onFinished = [this] { showStatus (text (u8"Тишина: всё заглушено, звук снова есть"), StatusColour::green); };
    tuner.show = [this] (const TunerView::Reading& reading) { view.showTunerReading (reading); };
    view.showTunerReference (settings.getStageControls().tunerReferenceHz.load());

    midi.onSwitched = [this] (int rack, int program)
    {
        // Racks are counted from 1 on screen, so rack index 0 reads as plug-in 1; the program
        // number is shown as received.
        showStatus ("MIDI: " + text (u8"плагин ") + juce::String (rack + 1) + " PC " + juce::String (program), StatusColour::green);
    };

    tempo.onTempoChanged = [this] (double bpm, TempoControl::Source source) { tempoChanged (bpm, source); };

    // While the audio session is restoring a device, settings writes are blocked, and the audio
    // setup that gets saved comes from the session rather than from whatever device is open.
    settings.isWriteBlocked = [this] { return audio.isRestoring(); };
    settings.currentAudioState = [this] { return audio.setupToKeep(); };

    // The window's view, the look and feel and the first status ("Запуск Brennic...").
    buildWindow();

    // Tests may register their own formats; otherwise VST3 is the only one added, and the format
    // manager takes ownership of the new object.
    if (options.addPluginFormats)
        options.addPluginFormats (formatManager);
    else
        formatManager.addFormat (new juce::VST3PluginFormat());

    // The player feeds the engine from whatever device opens later; nothing is open yet.
    audio.savedSetup = [this] { return settings.getAudioState(); };
    // A device change updates stage power at once instead of waiting for the next tick; every
    // audio hook is set before attach connects the engine.
    audio.onDeviceChanged = [this] { updateStagePower(); };
    audio.keepSetup = [this] { saveSettings (false); };
    audio.onDevicesReopened = [this] { populateMidiSelectors(); };
    audio.onSettled = [this] { startup.evaluateGate(); };
    audio.attach (engine);

    startup.loadRack = [this] (int rack) { rackController.loadSelectedPlugin (rack); };

    rackController.hooks.slotsChanged = [this] { updateSlotLabels(); };
    rackController.hooks.bindingsChanged = [this] { populateMidiSelectors(); };
    rackController.hooks.layoutChanged = [this]
    {
        updateDiagnosticsVisibility();
        applyWindowSize();
    };

    panels.hooks.applyInterfaceScale = [this] (double scale) { applyInterfaceScale (scale); };
    panels.hooks.midiPortChosen = [this] (int rack, int id) { midiSelectionChanged (rack, id); };
    panels.hooks.tempoSourcesChanged = [this] { populateMidiSelectors(); };

    slotLoader.slotChanged = [this] { updateSlotLabels(); };
    slotLoader.isolated = [this] { return settings.getPluginIsolation(); };

    stagePower.onStatus = [this] (const juce::String& message) { showStatus (message, StatusColour::amber); };

    // First fill of the selectors, before the settings are read; loadSettings fills them again
    // when a file was read, so the bindings it restores are shown.
    populateMidiSelectors();

    // Started only after every part and hook is in place, because its requests reach all of them;
    // each request goes to bridgeCommands, which also supplies the callback run when a request
    // finishes.
    bridgeServer = std::make_unique<KestrinServer> (
        [this] (const juce::var& request) { return bridgeCommands.handleBridgeRequest (request); },
        bridgeCommands.makeFinishCallback());

    loadSettings();

    // The layout follows the rack count, which the loaded settings may have changed.
    updateDiagnosticsVisibility();
    applyWindowSize();
    updateSlotLabels();

    // The timer starts last, so its first tick finds the component fully wired.
    startTimer (timerIntervalMs);
}

MainComponent::~MainComponent()
{
    // The timer stops first so no tick runs into parts being torn down.
    stopTimer();
    stagePower.release();

    // The bridge goes first: its commands run under the message-manager lock and use
    // everything below.
    bridgeServer.reset();

    // MIDI input stops here as well, so no MIDI message reaches the engine after it is detached.
    audio.stopListening();
    midi.detach();

    // From here on no audio callback reaches the engine.
    audio.detachProcessor();

    // true asks each loaded plug-in for its full state; this runs once the audio callback no
    // longer touches the engine and before the editors close.
    saveSettings (true);

    editorWindows.destroyAll();

    // The dialog and the call-out use this component's device manager and look and feel.
    panels.closeAll();

    // Undoes the translation table and look and feel that buildWindow installed, since lookAndFeel
    // is a member destroyed right after this body.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    setLookAndFeel (nullptr);

    // The global default is cleared only while it still points at this member; a default set
    // elsewhere is left as it is.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
void MainComponent::timerCallback()
{
    // Called on every tick until the start-up reports itself done.
    if (! startup.isDeferredStartupDone())
        startup.performDeferredStartup();

    watchAudioSafety();
    updateStagePower();
    settings.tick();
    processPendingSwitches();
    tempo.tick();

    // The system announces no change of its MIDI device list here; comparing the list with the
    // last one seen serves the same purpose: a bound port plugged in again is opened again.
    if (++tickCount % juce::jmax (1, options.midiDevicePollTicks) == 0 && midi.inputsChanged())
        populateMidiSelectors();

    // The poll test above advances tickCount on every tick, since the ++ is evaluated before &&
    // checks anything; with the default 5 ticks the MIDI list is compared about every 500 ms, and
    // jmax turns a zero or negative setting into every tick.
    updateSlotLabels();
    refreshStatusLines();
    refreshRigHealth();

    // Once, when the audio device had time to start and its thread to say how it runs.
    if (tickCount == realtimeCheckTick)
        for (const auto& item : RealtimeSetupCheck::runOnThisMachine (engine.getAudioThreadScheduling()))
            if (! item.passed)
                juce::Logger::writeToLog (RealtimeSetupCheck::logLine (item));
    // The beat light is judged at the tempo clock's present time, so it blinks with the tempo at
    // the timer's 100 ms resolution.
    view.showTempo (tempo.getTempo(), tempo.isBeatLit (tempo.nowMs()));
}

double MainComponent::nowMs() const
{
    // Rig health uses this clock, which tests may replace; updateStagePower and watchAudioSafety
    // read the real counter directly, so a test clock does not reach them.
    return options.clockMs ? options.clockMs() : juce::Time::getMillisecondCounterHiRes();
}

void MainComponent::updateStagePower()
{
    StagePowerController::Inputs inputs;

    if (auto* device = audio.getDeviceManager().getCurrentAudioDevice())
        inputs.devicePlaying = device->isOpen() && device->isPlaying();

    // Becomes true at the first rack with a loaded slot; the || stops the engine being asked about
    // later racks once that happens.
    for (int r = 0; r < brennic::numRacks; ++r)
        inputs.pluginsLoaded = inputs.pluginsLoaded || engine.anySlotLoaded (r);

    // The reader is seen only inside the engine's callback and may be null when there is no audio
    // channel; a null reader counts as inactive.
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
    // A non-empty result names what was lost and is both logged and shown in red; an empty one
    // means nothing was lost.
    const auto lost = engine.checkAudioBridge();

    if (lost.isNotEmpty())
    {
        juce::Logger::writeToLog ("Audio channel lost: " + lost);
        showStatus (lost, StatusColour::red);
    }

    // The audio thread only counts; one line now and then is enough to find the plug-in.
    const auto silenced = engine.getNonFiniteOutputSamples();
    const auto now = juce::Time::getMillisecondCounterHiRes();

    // Example: the counter rises from 0 to 480, so one line reports 480 new and 480 in total; any
    // further rise waits until 10 000 ms have passed since that line and is then reported as the
    // difference; a counter that stays still logs nothing.
    if (silenced != reportedNonFiniteSamples && now - lastNonFiniteReportMs >= 10000.0)
    {
        juce::Logger::writeToLog ("Engine output: " + juce::String (silenced - reportedNonFiniteSamples)
                                  + " NaN or infinite samples silenced (" + juce::String (silenced) + " in total)");
        reportedNonFiniteSamples = silenced;
        lastNonFiniteReportMs = now;
    }
}

//==============================================================================
bool MainComponent::isRackLoading (int rack) const
{
    return racks.isLoading (rack);
}

juce::String MainComponent::getMidiPortText (int rack) const
{
    // An out-of-range rack gives empty text, not the no-port text.
    if (! brennic::isRack (rack))
        return {};

    // What the rack's MIDI selector shows: the input its binding found, else "no port".
    const auto index = midi.knownInputIndexOfRack (rack);
    // A negative index means the rack's binding found no known input.
    return index >= 0 ? midi.getKnownInputs().getReference (index).name : MainWindowView::noMidiPortText();
}

BridgeHost::AudioDevice MainComponent::getAudioDevice() const
{
    AudioDevice result;

    // Only an open device fills the result; otherwise it keeps its closed defaults.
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
    // Shown at once, because bridge commands run under the message-manager lock.
    showStatus (message, colour);
}

void MainComponent::postBridgeStatus (const juce::String& message, StatusColour colour)
{
    // Queued through postStatus, so it may be called from any thread and gives way to a scan that
    // is running when it arrives.
    postStatus (message, colourOf (colour));
}

//==============================================================================
// PluginScanOwner

void MainComponent::setScanStatus (const juce::String& message, StatusColour colour)
{
    showStatus (message, colour);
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
    rackController.showPluginChoices (rack, itemTexts, selectedId);
}

void MainComponent::setRackLoadButtonEnabled (int rack, bool enabled)
{
    view.enableLoad (rack, enabled);
}

void MainComponent::startupPluginListApplied()
{
    startup.evaluateGate();
}

//==============================================================================
void MainComponent::loadSettings()
{
    // load returns an optional; when nothing was read the view keeps what it already shows.
    if (const auto values = settings.load())
    {
        view.showGuitarInput (values->guitarGainDb, values->inputMode);
        populateMidiSelectors();
    }
}

//==============================================================================
// MIDI selectors

void MainComponent::populateMidiSelectors()
{
    // The tempo sources are set before refresh, so the rebuilt routing includes the tap-tempo
    // controller and the clock port.
    midi.setTempoSources (settings.getTapTempoCc(), settings.getMidiClockPort());
    midi.refresh();

    const auto& devices = midi.getKnownInputs();
    juce::StringArray names;

    for (const auto& device : devices)
        names.add (device.name);

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        const auto index = midi.knownInputIndexOfRack (rack);
        // Input index 0 becomes item id firstMidiPortId, index 1 the next id, and so on; a rack
        // whose binding found no input selects noMidiPortId.
        view.showMidiChoices (rack, names, index >= 0 ? index + MainWindowView::firstMidiPortId : MainWindowView::noMidiPortId);
    }
}

void MainComponent::midiSelectionChanged (int rack, int id)
{
    if (! brennic::isRack (rack))
        return;

    // The id minus firstMidiPortId is the input's position in the list read here; an id at or
    // below noMidiPortId, or one past the end of the list, binds the rack to an empty device info.
    const auto devices = midi.listInputs();
    const auto index = id - MainWindowView::firstMidiPortId;

    midi.bindRack (rack, (id > MainWindowView::noMidiPortId && index < devices.size()) ? devices[index] : juce::MidiDeviceInfo());

    // Saved first, then the selectors are rebuilt so they show the new binding.
    saveSettings (false);
    populateMidiSelectors();
}

//==============================================================================
// Window

MainWindowView::Callbacks MainComponent::viewCallbacks()
{
    // Members that these lambdas use, such as rackController and panels, are built after the view,
    // so the view must not call them while it is being constructed.
    MainWindowView::Callbacks callbacks;
    callbacks.pluginChosen = [this] (int rack, int id) { rackController.choosePlugin (rack, id); };
    callbacks.openRackSettings = [this] (int rack) { openRackSettings (rack); };
    callbacks.openEditor = [this] (int rack, int slot) { openPluginEditor (rack, slot); };
    callbacks.addRack = [this] { addRack(); };
    callbacks.openSettings = [this] { openAudioSettings(); };
    callbacks.inputModeChosen = [this] (int mode, const juce::String& label)
    {
        engine.setInputMode (mode);
        showStatus (text (u8"Вход гитары: ") + label, StatusColour::green);
        saveSettings (false);
    };
    callbacks.guitarGainChanged = [this] (double db)
    {
        // Each drag step reaches the engine at once but only schedules a save; guitarGainSettled
        // writes the file when the drag ends.
        engine.setGuitarGainDb ((float) db);
        settings.saveSoon();
    };
    callbacks.guitarGainSettled = [this] { saveSettings (false); };
    callbacks.panic = [this] { panic(); };
    callbacks.toggleTuner = [this] { toggleTuner(); };
    callbacks.tempoEntered = [this] (double bpm) { tempo.setTempo (bpm); };
    callbacks.tapPressed = [this] { tempo.tap(); };
    callbacks.tunerReferenceChanged = [this] (double hz)
    {
        // A reference outside the StageControls limits is clamped before it is stored.
        settings.getStageControls().tunerReferenceHz.store (juce::jlimit (StageControls::lowestReferenceHz, StageControls::highestReferenceHz, hz));
        settings.saveSoon();
    };
    return callbacks;
}

void MainComponent::buildWindow()
{
    tooltipWindow.setName ("tooltip");
    tooltipWindow.setAlwaysOnTop (true);

    // Before any dialog of the framework is built: its texts are looked up in this table.
    BrennicTranslations::install();
    setLookAndFeel (&lookAndFeel);
    // Also the look of every window the framework makes on its own (message boxes, the generic
    // parameter editor's rows, built before they are in a window with this look).
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    setOpaque (true);
    // Escape reaches the window's content when nothing inside it has the focus.
    setWantsKeyboardFocus (true);
    addAndMakeVisible (view);

    // This first status stays muted until a part reports something.
    showStatus (text (u8"Запуск Brennic..."), StatusColour::muted);

    editorWindows.setLookAndFeel (&lookAndFeel);
    // settings already exists here, but loadSettings has not run yet; applyInterfaceScale passes
    // any later scale on to the editor windows.
    editorWindows.setInterfaceScale ((float) settings.getInterfaceScale());
}

void MainComponent::resized()
{
    view.setBounds (getLocalBounds());
}

void MainComponent::updateSlotLabels()
{
    const auto activeRack = engine.getActiveRack();

    for (int rack = 0; rack < racks.getRackCount(); ++rack)
    {
        // Each rack's target slot is asked of the engine, but only the active rack's target shows
        // as active.
        const int targetSlot = engine.activeSlotOf (rack);
        MainWindowView::RackState state;

        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        {
            auto& shown = state.slots[(size_t) slot];
            shown.loaded = engine.isSlotLoaded (rack, slot);
            shown.active = shown.loaded && slot == targetSlot && rack == activeRack;
            // Tailing marks a loaded slot that is not active and that the engine still reports as
            // tailing.
            shown.tailing = shown.loaded && ! shown.active && engine.isTailing (rack, slot);
            shown.program = engine.programOf (rack, slot);
        }

        state.active = rack == activeRack;
        state.loading = racks.isLoading (rack);
        state.bothLoaded = engine.bothSlotsLoaded (rack);
        state.pluginChosen = rackController.isPluginChosen (rack);
        view.showRack (rack, state);
    }
}

void MainComponent::updateDiagnosticsVisibility()
{
    view.showRackCount (racks.getRackCount());
}

void MainComponent::applyWindowSize()
{
    // The width is kept as it is; the size rule uses it together with the rack count.
    const auto size = MainWindowLayout::windowSize (getWidth(), racks.getRackCount());
    setSize (size.x, size.y);
}

void MainComponent::applyInterfaceScale (double scale)
{
    settings.setInterfaceScale (scale);
    // The value is read back from settings and that one is applied everywhere, not the raw
    // argument.
    const auto interfaceScale = settings.getInterfaceScale();
    juce::Desktop::getInstance().setGlobalScaleFactor ((float) interfaceScale);
    editorWindows.setInterfaceScale ((float) interfaceScale);

    applyWindowSize();
    view.resized();

    // The window is recentred only when this component sits inside a separate top-level window.
    if (auto* window = getTopLevelComponent(); window != nullptr && window != this)
        window->centreWithSize (window->getWidth(), window->getHeight());

    saveSettings (false);

    // The thresholds sort the three choices: 0.85 falls below 0.93 and is compact, 1.15 lies above
    // 1.07 and is large, and 1.0 falls between and is normal.
    if (interfaceScale < 0.93)
        showStatus (text (u8"Компактный интерфейс, 85%"), StatusColour::green);
    else if (interfaceScale > 1.07)
        showStatus (text (u8"Крупный интерфейс, 115%"), StatusColour::green);
    else
        showStatus (text (u8"Обычный интерфейс, 100%"), StatusColour::green);
}

//==============================================================================
void MainComponent::openAudioSettings()
{
    panels.openSettingsDialog (*this);
}

void MainComponent::openRackSettings (int rack)
{
    panels.openRackPanel (rack);
}

void MainComponent::openPluginEditor (int rack, int slot)
{
    editorWindows.open (rack, slot);
}

void MainComponent::closeEditorWindow (int slotIndex)
{
    // slotIndex counts across racks; with two slots per rack, index 3 gives rack 1, slot 1.
    if (slotIndex >= 0 && slotIndex < brennic::numSlots)
        editorWindows.destroyWindow (slotIndex / brennic::slotsPerRack, slotIndex % brennic::slotsPerRack);
}

//==============================================================================
// Status

void MainComponent::showStatus (const juce::String& message, StatusColour colour)
{
    setStatus (message, colourOf (colour));
}

void MainComponent::setStatus (const juce::String& message, juce::Colour colour)
{
    statusBand.setStatus (message, colour);
    // Message changes pass true to the view, while the periodic refreshStatusLines passes false.
    view.showStatus (statusBand.getState(), true);
}

void MainComponent::postStatus (const juce::String& message, juce::Colour colour)
{
    // The message and colour are copied into the call; the safe pointer becomes null if the
    // component is deleted before the call runs.
    juce::MessageManager::callAsync ([safe = self, message, colour]
    {
        auto* owner = safe.getComponent();

        // A scan's progress owns the status line while it runs.
        if (owner != nullptr && ! owner->scanInProgress())
            owner->setStatus (message, colour);
    });
}

void MainComponent::tempoChanged (double bpm, TempoControl::Source source)
{
    // One decimal place, so 120 becomes "120.0 BPM".
    const auto shown = juce::String (bpm, 1) + " BPM";

    switch (source)
    {
        case TempoControl::Source::field:     showStatus (text (u8"Темп: ") + shown, StatusColour::green); break;
        case TempoControl::Source::tap:       showStatus (text (u8"Тап-темп: ") + shown, StatusColour::green); break;
        case TempoControl::Source::midiTap:   showStatus ("MIDI: " + text (u8"тап-темп ") + shown, StatusColour::green); break;
        case TempoControl::Source::midiClock: showStatus ("MIDI: " + text (u8"клок ") + shown, StatusColour::green); break;
    }

    view.showTempo (bpm, tempo.isBeatLit (tempo.nowMs()));
    settings.saveSoon();
}

void MainComponent::refreshStatusLines()
{
    // Shown as connected only while the server is listening and a client is connected.
    const bool connected = bridgeServer != nullptr && bridgeServer->listening.load() && bridgeServer->clientConnected.load();
    bool everyRackLoaded = true;

    // Requires both slots loaded in each existing rack; with no racks it stays true.
    for (int rack = 0; rack < racks.getRackCount(); ++rack)
        everyRackLoaded = everyRackLoaded && engine.bothSlotsLoaded (rack);

    statusBand.setConnection (connected, isAudioDeviceOpen(), everyRackLoaded);
    view.showStatus (statusBand.getState(), false);
}

//==============================================================================
// Stage tools

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    // Other keys, and Escape while a modal component is open, return false so the key travels on
    // and that dialog can close instead.
    if (key != juce::KeyPress::escapeKey || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        return false;

    panic();
    return true;
}

void MainComponent::toggleTuner()
{
    // With no open device the tuner is given a rate of 0.
    double rate = 0.0;

    if (auto* device = audio.getDeviceManager().getCurrentAudioDevice(); device != nullptr && device->isOpen())
        rate = device->getCurrentSampleRate();

    tuner.setOn (! tuner.isOn(), rate);
    view.showTuner (tuner.isOn());
    // An empty reading clears what the tuner showed before.
    view.showTunerReading ({});
    showStatus (tuner.isOn() ? text (u8"Тюнер включён: стойки приглушены") : text (u8"Тюнер выключен"),
                tuner.isOn() ? StatusColour::amber : StatusColour::green);
}

bool MainComponent::takeStageCommand (int controller, int value)
{
    const auto command = settings.getStageControls().commandFor (controller, value);

    // notBound returns false so the router treats the message as ordinary MIDI; a bound command of
    // none is still taken, but does nothing.
    if (command == StageControls::Command::notBound)
        return false;

    // Called on the MIDI input thread, so the fade does not wait for the message queue.
    if (command == StageControls::Command::panic)
        engine.panic();   // the fade starts now; the rest follows on the message thread

    if (command != StageControls::Command::none)
        juce::MessageManager::callAsync ([safe = self, command]
        {
            if (auto* owner = safe.getComponent())
            {
                // Every command that gets this far and is not the panic toggles the tuner.
                if (command == StageControls::Command::panic)
                    owner->panic();
                else
                    owner->toggleTuner();
            }
        });

    return true;
}

void MainComponent::refreshRigHealth()
{
    RigHealth::Inputs inputs;
    inputs.nowMs = nowMs();
    // A reading is taken from the load meter on each tick.
    inputs.load = engine.getLoadMeter().takeReading();

    if (auto* device = audio.getDeviceManager().getCurrentAudioDevice(); device != nullptr && device->isOpen())
    {
        inputs.deviceOpen = true;
        inputs.dropouts = device->getXRunCount();
        inputs.inputLatencySamples = device->getInputLatencyInSamples();
        inputs.outputLatencySamples = device->getOutputLatencyInSamples();
        inputs.blockSize = device->getCurrentBufferSizeSamples();
        inputs.sampleRate = device->getCurrentSampleRate();
    }

    // The tuner follows the device's rate on each tick; with no open device the rate keeps its
    // default.
    tuner.followSampleRate (inputs.sampleRate);
    const auto logLine = rigHealth.update (inputs);

    // An empty line means this update had nothing new to log.
    if (logLine.isNotEmpty())
        juce::Logger::writeToLog (logLine);

    view.showRigHealth (rigHealth.getText(), rigHealth.getColour());
}
