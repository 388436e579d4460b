/*
 * Carries out the performer's rack actions by driving the RackModel, the SlotLoader, the engine,
 * the view and the settings. selectedPluginIds is the state the methods share: choosePlugin and
 * showPluginChoices set it, and loadSelectedPlugin reads it to pick what to load. A load runs
 * asynchronously, with the rack's controls disabled until the loader's callback re-enables them,
 * records the plug-in and saves. Unloading and removing capture or drop slot states, move the
 * active rack when needed and then fire the hooks.
 */
#include "host/RackController.h"

#include "engine/EngineLimits.h"
#include "base/Utf8Text.h"

namespace
{
    using brennic::text;
}

RackController::RackController (KestrinAudioProcessor& engineToUse, RackModel& rackModel, SlotLoader& loader,
                                MainWindowView& windowView, const PluginScanner& pluginScanner,
                                SettingsStore& settingsStore, const AudioSession& audioSession,
                                PluginEditorWindows& editors, ResidentBanks& residentBanks, StatusSink& statusSink)
    : engine (engineToUse),
      racks (rackModel),
      slotLoader (loader),
      view (windowView),
      scanner (pluginScanner),
      settings (settingsStore),
      audio (audioSession),
      editorWindows (editors),
      banks (residentBanks),
      status (statusSink)
{
}

void RackController::report (const juce::String& message, StatusColour colour) const
{
    status.showStatus (message, colour);
}

void RackController::storeRackSwitchSamples()
{
    // Converts the crossfade setting in ms to samples at the engine's current sample rate; called
    // just before each switchToRack.
    engine.setRackFadeSamples (brennic::samplesForMilliseconds (settings.getCrossfadeMs(), engine.getSampleRate()));
}

void RackController::showSelectedPlugin (int rack, int selectedId)
{
    selectedPluginIds[(size_t) rack] = selectedId;
    view.showSelectedPlugin (rack, selectedId);
}

int RackController::getSelectedPluginId (int rack) const
{
    return brennic::isRack (rack) ? selectedPluginIds[(size_t) rack] : 0;
}

bool RackController::isPluginChosen (int rack) const
{
    const auto selected = getSelectedPluginId (rack);
    // Ids are 1-based positions in the scanner's known list, so 1..size names a real plug-in; 0,
    // or an id past a shorter list, names none.
    return selected >= 1 && selected <= scanner.getKnownPlugins().size();
}

void RackController::showPluginChoices (int rack, const juce::StringArray& itemTexts, int selectedId)
{
    if (! brennic::isRack (rack))
        return;

    // As the selector reports it: an id that names no item selects nothing.
    selectedPluginIds[(size_t) rack] = selectedId >= 1 && selectedId <= itemTexts.size() ? selectedId : 0;
    view.showPluginChoices (rack, itemTexts, selectedId);
}

//==============================================================================
void RackController::loadSelectedPlugin (int rack)
{
    if (! brennic::isRack (rack) || racks.isLoading (rack))
        return;

    // The resident bank is cleared before the id check, so even a load that returns for a bad id
    // clears it.
    banks.clearLoadedBank();

    const auto& known = scanner.getKnownPlugins();
    const auto id = selectedPluginIds[(size_t) rack];

    if (id < 1 || id > known.size())
        return;

    const auto description = known[id - 1];

    editorWindows.destroyRack (rack);

    // Both controls stay disabled until the loader's callback; the plug-in choice comes back only
    // when slot A failed.
    view.enableLoad (rack, false);
    view.enablePluginChoice (rack, false);

    slotLoader.loadRack (description, rack, [this, rack] (SlotLoader::RackOutcome outcome)
    {
        view.enableLoad (rack, true);

        if (outcome == SlotLoader::RackOutcome::slotAFailed)
        {
            view.enablePluginChoice (rack, true);
        }
        else if (outcome == SlotLoader::RackOutcome::loaded)
        {
            // The rack names the plug-in its selector shows now.
            if (isPluginChosen (rack))
                racks.setPluginIdentifier (rack, scanner.getKnownPlugins()[selectedPluginIds[(size_t) rack] - 1].fileOrIdentifier);

            for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
                view.enableSlotButton (rack, slot, true);

            if (audio.isDeviceOpen())
                report (text (u8"Стойка ") + juce::String (rack + 1) + text (u8" загружена"), StatusColour::green);
            else
                report (text (u8"Плагин загружен. Выберите аудиовход и выход"), StatusColour::amber);

            settings.save (false);
        }

        // Runs for every outcome, failed ones included, so the strips always follow the engine.
        call (hooks.slotsChanged);
    });
}

void RackController::choosePlugin (int rack, int id)
{
    if (! brennic::isRack (rack))
        return;

    // The selector shows the new id at once; the branch below may move it back to the rack's
    // plug-in.
    showSelectedPlugin (rack, id);

    const auto& known = scanner.getKnownPlugins();

    // A choice reaches only a rack that holds no plug-in and is not loading one (a bubble opened
    // before the rack was loaded can still be answered): otherwise it would wipe the playing
    // plug-in's saved states and record another plug-in for it. The selector goes back to the
    // rack's plug-in.
    if (racks.isLoading (rack) || engine.anySlotLoaded (rack))
    {
        int currentId = 0;

        // The later entry wins when one bundle holds several effects, as when the list is filled.
        for (int k = known.size(); --k >= 0;)
            if (known.getReference (k).fileOrIdentifier == racks.getPluginIdentifier (rack))
            {
                // Example: known ids 2 and 3 share the rack's identifier; the loop starts at k =
                // 2, matches, and shows id 3.
                currentId = k + 1;
                break;
            }

        showSelectedPlugin (rack, currentId);
        return;
    }

    // An invalid id such as 0 names no plug-in: the rack's identifier becomes empty, a previously
    // named plug-in's saved states are forgotten, and nothing loads.
    const bool valid = id >= 1 && id <= known.size();

    racks.choosePlugin (rack, valid ? known[id - 1].fileOrIdentifier : juce::String());
    settings.save (false);

    if (valid)
        loadSelectedPlugin (rack);
}

void RackController::loadOrUnload (int rack)
{
    if (! brennic::isRack (rack))
        return;

    if (! engine.anySlotLoaded (rack))
    {
        loadSelectedPlugin (rack);
        return;
    }

    banks.clearLoadedBank();
    racks.setLoading (rack, false);

    for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
    {
        const auto i = brennic::slotIndex (rack, slot);

        editorWindows.destroyWindow (rack, slot);

        juce::MemoryBlock state;

        // Only a slot whose state was captured stores it; a failed capture leaves the model's
        // earlier saved state for that slot.
        if (engine.removePluginAndCaptureState (rack, slot, state))
        {
            racks.keepUnloadedState (i, state.toBase64Encoding());
            settings.save (false);
        }

        view.enableSlotButton (rack, slot, false);
    }

    racks.setLoaded (rack, false);

    // If the unloaded rack was active, the first other rack with both slots loaded becomes active;
    // if none has both, the active rack stays as it is.
    if (engine.getActiveRack() == rack)
    {
        for (int other = 0; other < racks.getRackCount(); ++other)
        {
            if (other != rack && engine.bothSlotsLoaded (other))
            {
                storeRackSwitchSamples();
                engine.switchToRack (other);
                break;
            }
        }
    }

    report (text (u8"Плагин ") + juce::String (rack + 1) + text (u8" выгружен"), StatusColour::muted);
    call (hooks.slotsChanged);
    settings.save (false);
}

void RackController::addRack()
{
    const int rack = racks.addRack();

    if (rack < 0)
        return;

    showSelectedPlugin (rack, 0);
    view.showSelectedMidiPort (rack, MainWindowView::noMidiPortId);
    view.enableLoad (rack, false);

    call (hooks.bindingsChanged);
    call (hooks.layoutChanged);
    settings.save (false);

    report (text (u8"Добавлен плагин ") + juce::String (racks.getRackCount())
                + text (u8". Выберите VST3 — он загрузится автоматически."),
            StatusColour::green);
}

void RackController::removeRack (int rack)
{
    if (! racks.canRemoveRack (rack))
        return;

    banks.clearLoadedBank();

    // Slots are unloaded without capturing state, since removeRack below empties the rack in the
    // model anyway.
    for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        slotLoader.unloadSlotWithoutState (rack, slot);

    racks.removeRack (rack);

    showSelectedPlugin (rack, 0);
    view.showSelectedMidiPort (rack, MainWindowView::noMidiPortId);

    call (hooks.bindingsChanged);

    // E.g. with 3 racks and rack 2 active, removing rack 2 leaves a count of 2, so 2 >= 2 moves
    // the active role to rack 0.
    if (engine.getActiveRack() >= racks.getRackCount())
    {
        storeRackSwitchSamples();
        engine.switchToRack (0);
    }

    call (hooks.layoutChanged);
    settings.save (false);
}
