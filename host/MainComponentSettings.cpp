#include "resources/Utf8Text.h"
#include "engine/EngineLimits.h"
#include "host/MainComponent.h"

#include "host/SettingsCheckpoint.h"
#include "host/SettingsLocation.h"

#include <cmath>
#include <iostream>

namespace
{
    using brennic::text;
}

//==============================================================================
void MainComponent::saveSettings (bool captureStates)
{
    // The device manager is half-initialised while a restore runs; its state must not be
    // mistaken for the user's set-up.
    if (restoringAudioSettings)
        return;

    if (captureStates)
    {
        for (int rack = 0; rack < brennic::numRacks; ++rack)
        {
            for (int slot = 0; slot < 2; ++slot)
            {
                juce::MemoryBlock state;

                if (engine.capturePluginState (rack, slot, state))
                {
                    racks.setSlotState (brennic::slotIndex (rack, slot), state.toBase64Encoding());
                    // Written at once: a plug-in that hangs or crashes while the next one is
                    // asked for its state must not cost the states already captured.
                    saveSettings (false);
                }
            }
        }

        saveSettings (false);
        return;
    }

    // This write carries every change so far, including one that was waiting for its turn.
    savePending = false;

    if (audioReady && isAudioDeviceOpen())
        if (auto xml = deviceManager.createStateXml())
            audioStateXml = xml->toString();

    syncPresetGains();

    auto document = currentSettings();
    document.inputMode = juce::jlimit (0, 2, inputModeBox.getSelectedId() - 1);

    auto pendingRevisions = racks.getSavedRevisions();

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& entry = document.racks[(size_t) rack];

        for (int slot = 0; slot < 2; ++slot)
        {
            const auto i = brennic::slotIndex (rack, slot);

            if (auto journal = engine.getParameterJournal (rack, slot))
            {
                const auto snapshot = journal->snapshot();

                if (! snapshot.isVoid() && snapshot["pluginIdentifier"].toString() == racks.getPluginIdentifier (rack))
                {
                    racks.setSlotParameters (i, snapshot);
                    pendingRevisions[(size_t) i] = static_cast<juce::int64> (snapshot["revision"]);
                }
                else
                {
                    // Nothing of this journal can be written (its snapshot was rejected at load,
                    // or it belongs to a plug-in the rack no longer names); noting its revision
                    // keeps the checkpoint from rewriting the same file every period.
                    pendingRevisions[(size_t) i] = (juce::int64) journal->revision.load();
                }
            }

            entry.pluginParameters[(size_t) slot] = racks.getSlotParameters (i);
        }
    }

    const auto result = SettingsDocument::save (getSettingsFile(), document.toVar());

    lastSaveFailed = result.failed();

    if (result.failed())
    {
        lastSaveError = result.getErrorMessage();
        showSaveFailure (lastSaveError);
        return;
    }

    racks.setSavedRevisions (pendingRevisions);
    lastSaveError = {};
    ++settingsWrites;
}

void MainComponent::showSaveFailure (const juce::String& error)
{
    const auto line = "Settings checkpoint failed: " + error;

    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog (line);
    else
        std::cerr << line << std::endl;

    setStatus (text (u8"Не удалось сохранить настройки Brennic: ") + error, redColour());
}

void MainComponent::saveSettingsSoon()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (! savePending)
        pendingSaveFirstMs = now;

    savePending = true;
    pendingSaveLastMs = now;
}

void MainComponent::writePendingSave()
{
    if (! savePending)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (now - pendingSaveLastMs >= saveQuietMs || now - pendingSaveFirstMs >= saveLatestMs)
        saveSettings (false);
}

void MainComponent::runParameterCheckpoint()
{
    const auto now = nowMs();

    if (now < nextCheckpointMs)
        return;

    nextCheckpointMs = now + options.checkpointIntervalMs;

    // A journal whose revision was written already is not written again, even while it says a
    // full capture is pending: only a capture clears that flag, and capturing on stage would
    // silence the slot, so the flag alone would otherwise rewrite the same file every period.
    bool needed = lastSaveFailed || savePending;

    for (int rack = 0; rack < brennic::numRacks && ! needed; ++rack)
        for (int slot = 0; slot < 2 && ! needed; ++slot)
            if (auto journal = engine.getParameterJournal (rack, slot))
                needed = (juce::int64) journal->revision.load()
                             != racks.getSavedRevision (brennic::slotIndex (rack, slot));

    if (needed)
        saveSettings (false);
}

//==============================================================================
juce::File MainComponent::findSettingsFileToRead() const
{
    const auto file = SettingsLocation::getSettingsFile();
    const auto legacy = SettingsLocation::getLegacySettingsFile();

    if (! file.existsAsFile() && ! SettingsCheckpoint::backupFileFor (file).existsAsFile() && legacy.existsAsFile())
        return legacy;

    return file;
}

SettingsDocument MainComponent::currentSettings() const
{
    SettingsDocument values;
    values.guitarGainDb = engine.guitarGainDb.load();
    values.presetGainsDb = presetGainsDb;
    values.inputMode = engine.inputMode.load();
    values.muteInactiveRacks = engine.muteInactiveRacks.load();
    values.preserveTails = engine.preserveTails.load();
    values.maximumTailSeconds = engine.maximumTailSeconds.load();
    values.crossfadeMs = crossfadeMs;
    values.bankCrossfadeMs = bankCrossfadeMs;
    values.interfaceScale = interfaceScale;
    values.pluginFolders = pluginFolders;
    values.audioState = audioStateXml;
    racks.writeTo (values);

    return values;
}

void MainComponent::loadSettings()
{
    const auto document = SettingsCheckpoint::load (findSettingsFileToRead());

    if (document.getDynamicObject() == nullptr)
        return;

    // Start from the current values, so keys the file leaves out keep them where the format says so.
    auto values = currentSettings();
    values.readFrom (document);

    engine.guitarGainDb.store ((float) values.guitarGainDb);
    guitarGainSlider.setValue (values.guitarGainDb, juce::dontSendNotification);
    presetGainsDb = values.presetGainsDb;
    inputModeBox.setSelectedId (values.inputMode + 1, juce::dontSendNotification);
    engine.inputMode.store (values.inputMode);
    engine.muteInactiveRacks.store (values.muteInactiveRacks);
    engine.preserveTails.store (values.preserveTails);
    engine.maximumTailSeconds.store (values.maximumTailSeconds);
    crossfadeMs = values.crossfadeMs;
    bankCrossfadeMs = values.bankCrossfadeMs;
    interfaceScale = values.interfaceScale;
    pluginFolders = values.pluginFolders;
    audioStateXml = values.audioState;
    racks.readFrom (values);

    syncPresetGains();
    populateMidiSelectors();
}

void MainComponent::syncPresetGains()
{
    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        const auto found = presetGainsDb.find (racks.getPluginIdentifier (rack));

        for (int program = 1; program <= brennic::numPrograms; ++program)
        {
            const double db = found != presetGainsDb.end() ? (double) found->second[(size_t) program - 1] : 0.0;
            const auto linear = std::pow (10.0, (double) SettingsDocument::sanitisePresetGainDb (db) / 20.0);
            engine.rackPresetGains[(size_t) rack][(size_t) program - 1].store ((float) linear);
        }
    }
}
