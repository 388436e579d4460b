/*
 * Loads, unloads, adds and removes racks, each holding one plug-in in two slots, A and B. Loading
 * is asynchronous and chained: slot A is created first and slot B only after A succeeds, and each
 * callback reaches the component through a safe pointer. If slot B fails, slot A is unloaded, so a
 * rack ends up loaded in both slots or in neither. Saved base64 states and parameters for each
 * slot are restored on load, captured on unload and wiped when a different plug-in is chosen, and
 * most changes end with saveSettings. Racks are added and removed only at the end of the list, and
 * the active rack moves when the playing rack loses its plug-ins.
 */
#include "resources/Utf8Text.h"
#include "engine/EngineLimits.h"
#include "host/MainComponent.h"

#include <cmath>

namespace
{
    using brennic::text;

    // Slot 0 is shown as A, and any other value as B.
    juce::String slotLetter (int slot)     { return slot == 0 ? "A" : "B"; }

}

void MainComponent::storeRackSwitchSamples()
{
    // Converts the crossfade length from milliseconds to samples at the engine's current rate. It
    // runs before each change of the active rack below, so the switch uses the current setting.
    engine.rackSwitchSamples.store (brennic::samplesForMilliseconds (crossfadeMs, engine.getSampleRate()));
}

//==============================================================================
void MainComponent::loadSelectedPluginIntoRack (int rack)
{
    // A request for a rack that is already loading is ignored.
    if (! brennic::isRack (rack) || rackLoading[(size_t) rack])
        return;

    // The loaded bank is cleared before the selection is checked, so it is cleared even when the
    // selection turns out to be invalid.
    clearLoadedBank();

    auto& controls = rackControls[(size_t) rack];
    const auto id = controls.pluginSelector.getSelectedId();

    // Selector ids are 1-based positions in knownPlugins(), so id 3 is entry 2; id 0 means nothing
    // is selected.
    if (id < 1 || id > knownPlugins().size())
        return;

    const auto description = knownPlugins()[id - 1];

    // Set before the asynchronous work begins and cleared on every completion path below. While it
    // is set, this method and pluginSelectionChanged both refuse the rack.
    rackLoading[(size_t) rack] = true;
    closeEditorWindow (brennic::slotIndex (rack, 0));
    closeEditorWindow (brennic::slotIndex (rack, 1));

    controls.loadButton.setEnabled (false);
    controls.pluginSelector.setEnabled (false);

    const auto rackNumber = juce::String (rack + 1);
    setStatus (text (u8"Плагин ") + rackNumber + text (u8": загрузка слота A..."), amberColour());

    // The callback can run after the component has gone, so it reaches the component only through
    // the captured safe pointer and stops on null.
    instantiateSlot (description, rack, 0, [safe = self, description, rack, rackNumber] (bool slotALoaded)
    {
        auto* owner = safe.getComponent();

        if (owner == nullptr)
            return;

        auto& strip = owner->rackControls[(size_t) rack];

        if (! slotALoaded)
        {
            // The failure was shown already; slot B is not tried.
            owner->rackLoading[(size_t) rack] = false;
            strip.loadButton.setEnabled (true);
            strip.pluginSelector.setEnabled (true);
            owner->updateSlotLabels();
            return;
        }

        owner->setStatus (text (u8"Плагин ") + rackNumber + text (u8": загрузка слота B..."), amberColour());

        // Slot B is created only after slot A has finished, so the two creations never overlap.
        owner->instantiateSlot (description, rack, 1, [safe, rack, rackNumber] (bool slotBLoaded)
        {
            auto* component = safe.getComponent();

            if (component == nullptr)
                return;

            auto& controlsOfRack = component->rackControls[(size_t) rack];
            component->rackLoading[(size_t) rack] = false;
            controlsOfRack.loadButton.setEnabled (true);

            if (slotBLoaded)
            {
                // The identifier is recorded only once both slots hold the plug-in, and it is read
                // from the selector as it stands at that moment.
                const auto selected = controlsOfRack.pluginSelector.getSelectedId();

                if (selected >= 1 && selected <= component->knownPlugins().size())
                    component->rackPluginIdentifiers[(size_t) rack] = component->knownPlugins()[selected - 1].fileOrIdentifier;

                // The rack counts as loaded, and its slot buttons are enabled, only on this path.
                component->rackLoaded[(size_t) rack] = true;

                for (auto& button : controlsOfRack.slotButtons)
                    button.setEnabled (true);

                // Without an open audio device, the status asks the user to choose an input and
                // output instead of reporting success.
                if (component->isAudioDeviceOpen())
                    component->setStatus (text (u8"Стойка ") + rackNumber + text (u8" загружена"), greenColour());
                else
                    component->setStatus (text (u8"Плагин загружен. Выберите аудиовход и выход"), amberColour());

                component->saveSettings (false);
            }
            else
            {
                // A rack never stays half loaded: slot A goes again.
                component->unloadSlotWithoutState (rack, 0);
                component->rackLoaded[(size_t) rack] = false;
            }

            component->updateSlotLabels();
        });
    });
}

void MainComponent::instantiateSlot (const juce::PluginDescription& description, int rack, int slot,
                                     std::function<void (bool)> onDone)
{
    const auto engineRate = engine.getSampleRate();
    const auto engineBlock = engine.getBlockSize();
    // When the engine has no rate or block size yet, the plug-in is created at 44100 Hz with
    // 512-sample blocks.
    const double sampleRate = engineRate > 0.0 ? engineRate : 44100.0;
    const int blockSize = engineBlock >= 1 ? engineBlock : 512;

    formatManager.createPluginInstanceAsync (description, sampleRate, blockSize,
        [safe = self, identifier = description.fileOrIdentifier, rack, slot, onDone = std::move (onDone)]
        (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            auto* owner = safe.getComponent();

            // The instance dies with this call when the window has gone.
            if (owner == nullptr)
                return;

            if (instance == nullptr)
            {
                owner->setStatus (text (u8"Не удалось загрузить плагин ") + juce::String (rack + 1) + text (u8", слот ")
                                      + slotLetter (slot) + ": " + error,
                                  redColour());
                onDone (false);
                return;
            }

            // A rack removed while its plug-in was being created gets nothing.
            if (rack >= owner->rackCount)
            {
                instance.reset();
                onDone (false);
                return;
            }

            // Rack and slot map to one index into the per-slot arrays pluginStates,
            // pluginParameters and savedParameterRevisions.
            const auto i = (size_t) brennic::slotIndex (rack, slot);
            juce::MemoryBlock state, captured;
            // A saved state is used only when its string is non-empty, decodes from base64 and
            // yields at least one byte. Otherwise null is passed and captured receives the
            // plug-in's own state.
            const bool hasState = owner->pluginStates[i].isNotEmpty()
                               && state.fromBase64Encoding (owner->pluginStates[i])
                               && state.getSize() > 0;

            owner->closeEditorWindow ((int) i);
            juce::String refusal;

            // setPlugin gets either a saved state to restore or a block to fill, never both, and
            // on refusal it writes the reason into refusal.
            if (! owner->engine.setPlugin (rack, slot, std::move (instance), hasState ? &state : nullptr,
                                           owner->pluginParameters[i], identifier, hasState ? nullptr : &captured, &refusal))
            {
                juce::Logger::writeToLog ("Plug-in refused for rack " + juce::String (rack + 1) + ": " + refusal);
                owner->setStatus (text (u8"Не удалось загрузить плагин ") + juce::String (rack + 1) + text (u8", слот ")
                                      + slotLetter (slot) + ": " + refusal,
                                  redColour());
                onDone (false);
                return;
            }

            // A plug-in without a usable saved state starts from its own, which is kept from now on.
            if (captured.getSize() > 0)
                owner->pluginStates[i] = captured.toBase64Encoding();

            owner->savedParameterRevisions[i] = 0;
            owner->updateSlotLabels();
            onDone (true);
        });
}

void MainComponent::unloadSlotWithoutState (int rack, int slot)
{
    closeEditorWindow (brennic::slotIndex (rack, slot));
    // A null instance empties the slot; no state is captured, unlike in loadOrUnloadRack.
    engine.setPlugin (rack, slot, nullptr, nullptr, juce::var(), {}, nullptr);
}

//==============================================================================
void MainComponent::pluginSelectionChanged (int rack)
{
    if (! brennic::isRack (rack))
        return;

    auto& selector = rackControls[(size_t) rack].pluginSelector;

    // A choice reaches only a rack that holds no plug-in and is not loading one (a bubble opened
    // before the rack was loaded can still be answered): otherwise it would wipe the playing
    // plug-in's saved states and record another plug-in for it. The selector goes back to the
    // rack's plug-in.
    if (rackLoading[(size_t) rack]
        || engine.loaded[(size_t) brennic::slotIndex (rack, 0)].load()
        || engine.loaded[(size_t) brennic::slotIndex (rack, 1)].load())
    {
        // Stays 0, leaving the selector empty, when no known plug-in matches the rack's
        // identifier.
        int currentId = 0;

        // The later entry wins when one bundle holds several effects, as when the list is filled.
        for (int k = knownPlugins().size(); --k >= 0;)
            if (knownPlugins().getReference (k).fileOrIdentifier == rackPluginIdentifiers[(size_t) rack])
            {
                currentId = k + 1;
                break;
            }

        selector.setSelectedId (currentId, juce::dontSendNotification);
        return;
    }

    const auto id = selector.getSelectedId();
    const bool valid = id >= 1 && id <= knownPlugins().size();
    const auto identifier = valid ? knownPlugins()[id - 1].fileOrIdentifier : juce::String();

    // Saved states belong to the plug-in they came from.
    if (identifier != rackPluginIdentifiers[(size_t) rack])
    {
        // Choosing the same plug-in again keeps both slots' states; otherwise the states,
        // parameters and revisions of both slots are cleared.
        for (int slot = 0; slot < 2; ++slot)
        {
            const auto i = (size_t) brennic::slotIndex (rack, slot);
            pluginStates[i] = {};
            pluginParameters[i] = juce::var();
            savedParameterRevisions[i] = 0;
        }
    }

    // The choice is recorded and saved even when it is invalid, which leaves the rack with an
    // empty identifier.
    rackPluginIdentifiers[(size_t) rack] = identifier;
    saveSettings (false);

    if (valid)
        loadSelectedPluginIntoRack (rack);
}

void MainComponent::loadOrUnloadRack (int rack)
{
    if (! brennic::isRack (rack))
        return;

    // A single loaded slot is enough, so pressing the button on a half-loaded rack unloads it
    // rather than loading again.
    const bool anyLoaded = engine.loaded[(size_t) brennic::slotIndex (rack, 0)].load()
                        || engine.loaded[(size_t) brennic::slotIndex (rack, 1)].load();

    if (! anyLoaded)
    {
        loadSelectedPluginIntoRack (rack);
        return;
    }

    clearLoadedBank();
    // Cleared so that the rack accepts a new load afterwards.
    rackLoading[(size_t) rack] = false;

    for (int slot = 0; slot < 2; ++slot)
    {
        const auto i = (size_t) brennic::slotIndex (rack, slot);
        closeEditorWindow ((int) i);

        juce::MemoryBlock state;

        // Only a slot whose state was captured overwrites its saved state, and each capture is
        // written at once. A slot that held nothing keeps its previous saved state.
        if (engine.removePluginAndCaptureState (rack, slot, state))
        {
            // What the next load restores; the snapshot is part of this state now.
            pluginStates[i] = state.toBase64Encoding();
            pluginParameters[i] = juce::var();
            savedParameterRevisions[i] = 0;
            saveSettings (false);
        }

        rackControls[(size_t) rack].slotButtons[(size_t) slot].setEnabled (false);
    }

    rackLoaded[(size_t) rack] = false;

    // If the rack being unloaded is the one playing, the first other rack with both slots loaded
    // takes over. With no such rack, the active rack stays as it is.
    if (engine.activeRack.load() == rack)
    {
        for (int other = 0; other < rackCount; ++other)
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

// Clears everything saved for the rack and shows an empty plug-in selection and the no-port entry
// (id 1). It neither unloads the slots nor saves.
void MainComponent::resetRack (int rack)
{
    rackPluginIdentifiers[(size_t) rack] = {};
    midiIdentifiers[(size_t) rack] = {};
    midiPortNames[(size_t) rack] = {};
    rackLoaded[(size_t) rack] = false;

    for (int slot = 0; slot < 2; ++slot)
    {
        const auto i = (size_t) brennic::slotIndex (rack, slot);
        pluginStates[i] = {};
        pluginParameters[i] = juce::var();
        savedParameterRevisions[i] = 0;
    }

    auto& controls = rackControls[(size_t) rack];
    controls.pluginSelector.setSelectedId (0, juce::dontSendNotification);
    controls.midiSelector.setSelectedId (1, juce::dontSendNotification);
}

void MainComponent::addRack()
{
    if (rackCount >= brennic::numRacks)
        return;

    const int rack = rackCount;
    resetRack (rack);
    rackLoading[(size_t) rack] = false;
    // The load button stays disabled because choosing a plug-in loads it through
    // pluginSelectionChanged.
    rackControls[(size_t) rack].loadButton.setEnabled (false);

    ++rackCount;
    // Repopulating fills the new rack's MIDI selector and publishes a snapshot with the larger
    // rack count.
    populateMidiSelectors();
    updateDiagnosticsVisibility();
    applyWindowSize();
    saveSettings (false);

    setStatus (text (u8"Добавлен плагин ") + juce::String (rackCount)
                   + text (u8". Выберите VST3 — он загрузится автоматически."),
               greenColour());
}

void MainComponent::removeRack (int rack)
{
    // Only the last rack can be removed, and never rack 0, so the racks stay numbered 0 to
    // rackCount - 1. With 3 racks, only rack 2 qualifies.
    if (rack < 1 || rack != rackCount - 1)
        return;

    clearLoadedBank();

    // The slots are unloaded without capture, since resetRack wipes the saved states next anyway.
    for (int slot = 0; slot < 2; ++slot)
        unloadSlotWithoutState (rack, slot);

    resetRack (rack);

    --rackCount;
    populateMidiSelectors();

    // When the active rack index is no longer below the new count, rack 0 becomes active.
    if (engine.activeRack.load() >= rackCount)
    {
        storeRackSwitchSamples();
        engine.activeRack.store (0);
    }

    updateDiagnosticsVisibility();
    applyWindowSize();
    saveSettings (false);
}

//==============================================================================
void MainComponent::clearStagedBank()
{
    banks.clearStagedBank();
}

void MainComponent::clearLoadedBank()
{
    banks.clearLoadedBank();
}
