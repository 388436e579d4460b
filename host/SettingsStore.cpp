/*
 * Keeps the persistent values that live outside the engine and the rack model, and moves them and
 * the engine's settings to and from a SettingsDocument stored in the settings file. save collects
 * the current values through currentSettings, folds in each slot's parameter journal snapshot,
 * writes the file, and records the journal revisions only when the write succeeds. saveSoon only
 * marks a write as pending. The periodic tick performs that write after a quiet spell or a maximum
 * wait, then runs the parameter checkpoint. load reads the file into a document seeded from
 * currentSettings and pushes every value back into the engine, the racks and this store.
 */
#include "host/SettingsStore.h"

#include "engine/EngineLimits.h"
#include "host/SettingsCheckpoint.h"
#include "host/SettingsLocation.h"
#include "base/Utf8Text.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <cmath>
#include <iostream>

SettingsStore::SettingsStore (KestrinAudioProcessor& engineToUse, RackModel& rackModel, StatusSink& statusSink,
                              double checkpointInterval, std::function<double()> clockMs)
    : engine (engineToUse),
      racks (rackModel),
      status (statusSink),
      checkpointIntervalMs (checkpointInterval),
      clock (std::move (clockMs)),
      // The scale the desktop runs at until the file says otherwise.
      interfaceScale (juce::Desktop::getInstance().getGlobalScaleFactor())
{
}

// When an injected clock is given, it replaces the high-resolution millisecond counter for both
// the saveSoon wait and the checkpoint period.
double SettingsStore::nowMs() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

//==============================================================================
void SettingsStore::save (bool captureStates)
{
    // The device manager is half-initialised while a restore runs; its state must not be
    // mistaken for the user's set-up.
    if (isWriteBlocked && isWriteBlocked())
        return;

    // Each slot's full state is stored in the rack model as base64, then the method calls itself
    // with false, so every write follows the non-capturing path below. A slot whose capture fails
    // keeps whatever state the model already held.
    if (captureStates)
    {
        for (int rack = 0; rack < brennic::numRacks; ++rack)
        {
            for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
            {
                juce::MemoryBlock state;

                if (engine.capturePluginState (rack, slot, state))
                {
                    racks.setSlotState (brennic::slotIndex (rack, slot), state.toBase64Encoding());
                    // Written at once: a plug-in that hangs or crashes while the next one is
                    // asked for its state must not cost the states already captured.
                    save (false);
                }
            }
        }

        // This guarantees one write even when no plug-in returned a state.
        save (false);
        return;
    }

    // This write carries every change so far, including one that was waiting for its turn.
    savePending = false;

    // An empty string from the callback keeps the last stored device XML rather than erasing it.
    if (currentAudioState)
        if (const auto audioState = currentAudioState(); audioState.isNotEmpty())
            audioStateXml = audioState;

    // The engine gets the linear gains again on every save, so it stays in step with
    // presetGainsDb; setPresetGain with saveAtOnce relies on this.
    syncPresetGains();

    auto document = currentSettings();
    // Revisions start from those last written and are committed only after a successful write. A
    // failed write therefore leaves every changed slot counted as unsaved, and the checkpoint
    // tries again.
    auto pendingRevisions = racks.getSavedRevisions();

    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        auto& entry = document.racks[(size_t) rack];

        for (int slot = 0; slot < brennic::slotsPerRack; ++slot)
        {
            const auto i = brennic::slotIndex (rack, slot);

            if (auto journal = engine.getParameterJournal (rack, slot))
            {
                const auto snapshot = journal->snapshot();

                // A snapshot is taken only when it carries the identifier of the plug-in the rack
                // names now. For example, a journal still holding a previous plug-in's parameters
                // is not written into the new plug-in's entry.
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

            // Every slot's entry is read back from the model, so a slot without a journal still
            // writes the parameters stored earlier.
            entry.pluginParameters[(size_t) slot] = racks.getSlotParameters (i);
        }
    }

    const auto result = SettingsDocument::save (SettingsLocation::getSettingsFile(), document.toVar());

    saveFailed = result.failed();

    if (result.failed())
    {
        lastSaveError = result.getErrorMessage();

        const auto line = "Settings checkpoint failed: " + lastSaveError;

        // When no JUCE logger is installed, the message goes to standard error so the failure is
        // still recorded.
        if (juce::Logger::getCurrentLogger() != nullptr)
            juce::Logger::writeToLog (line);
        else
            std::cerr << line << std::endl;

        status.showStatus (brennic::text (u8"Не удалось сохранить настройки Brennic: ") + lastSaveError, StatusColour::red);

        return;
    }

    racks.setSavedRevisions (pendingRevisions);
    lastSaveError = {};
    ++settingsWrites;
}

void SettingsStore::saveSoon()
{
    const auto now = nowMs();

    // The first change of a burst fixes pendingSaveFirstMs; later changes only move
    // pendingSaveLastMs. Together the two bound the wait in writePendingSave.
    if (! savePending)
        pendingSaveFirstMs = now;

    savePending = true;
    pendingSaveLastMs = now;
}

void SettingsStore::tick()
{
    writePendingSave();
    runParameterCheckpoint();
}

void SettingsStore::writePendingSave()
{
    if (! savePending)
        return;

    const auto now = nowMs();

    // Example: with changes at 0, 200, 400 and 600 ms, a tick at 760 ms writes. The quiet rule is
    // not met (760 - 600 = 160 < 250), but the latest rule is (760 - 0 >= 750).
    if (now - pendingSaveLastMs >= saveQuietMs || now - pendingSaveFirstMs >= saveLatestMs)
        save (false);
}

void SettingsStore::runParameterCheckpoint()
{
    const auto now = nowMs();

    // nextCheckpointMs starts at 0, so the first tick checks at once.
    if (now < nextCheckpointMs)
        return;

    // The next deadline counts from now rather than from the old deadline, so a late tick does not
    // trigger a run of catch-up checks.
    nextCheckpointMs = now + checkpointIntervalMs;

    // A journal whose revision was written already is not written again, even while it says a
    // full capture is pending: only a capture clears that flag, and capturing on stage would
    // silence the slot, so the flag alone would otherwise rewrite the same file every period.
    bool needed = saveFailed || savePending;

    // The scan stops at the first slot whose journal revision differs from the one recorded at the
    // last successful write. Slots without a journal are never considered.
    for (int rack = 0; rack < brennic::numRacks && ! needed; ++rack)
        for (int slot = 0; slot < brennic::slotsPerRack && ! needed; ++slot)
            if (auto journal = engine.getParameterJournal (rack, slot))
                needed = (juce::int64) journal->revision.load() != racks.getSavedRevision (brennic::slotIndex (rack, slot));

    if (needed)
        save (false);
}

//==============================================================================
juce::File SettingsStore::findSettingsFileToRead()
{
    const auto file = SettingsLocation::getSettingsFile();
    const auto legacy = SettingsLocation::getLegacySettingsFile();

    // The legacy file is read only when neither the current file nor its checkpoint backup exists,
    // so an existing backup takes precedence over the legacy file.
    if (! file.existsAsFile() && ! SettingsCheckpoint::backupFileFor (file).existsAsFile() && legacy.existsAsFile())
        return legacy;

    return file;
}

SettingsDocument SettingsStore::currentSettings() const
{
    SettingsDocument values;
    values.guitarGainDb = engine.getGuitarGainDb();
    values.presetGainsDb = presetGainsDb;
    values.inputMode = engine.getInputMode();
    values.muteInactiveRacks = engine.getMuteInactiveRacks();
    values.preserveTails = engine.getPreserveTails();
    values.maximumTailSeconds = engine.getMaximumTailSeconds();
    values.crossfadeMs = crossfadeMs;
    values.bankCrossfadeMs = bankCrossfadeMs;
    values.interfaceScale = interfaceScale;
    values.pluginFolders = pluginFolders;
    values.audioState = audioStateXml;
    values.panicController = stageControls.panicController.load();
    values.tunerController = stageControls.tunerController.load();
    values.tunerReferenceHz = stageControls.tunerReferenceHz.load();
    values.tempoBpm = engine.getTempo();
    values.tapTempoCc = tapTempoCc;
    values.midiClockPort = midiClockPort;
    values.pluginIsolation = pluginIsolation;
    // The rack model fills in its own part of the document.
    racks.writeTo (values);
    return values;
}

std::optional<SettingsDocument> SettingsStore::load()
{
    const auto document = SettingsCheckpoint::load (findSettingsFileToRead());

    // A result without a dynamic object leaves the engine, the racks and this store untouched and
    // returns no value.
    if (document.getDynamicObject() == nullptr)
        return {};

    // Start from the current values, so keys the file leaves out keep them where the format says so.
    auto values = currentSettings();
    values.readFrom (document);

    engine.setGuitarGainDb ((float) values.guitarGainDb);
    presetGainsDb = values.presetGainsDb;
    engine.setInputMode (values.inputMode);
    engine.setMuteInactiveRacks (values.muteInactiveRacks);
    engine.setPreserveTails (values.preserveTails);
    engine.setMaximumTailSeconds (values.maximumTailSeconds);
    crossfadeMs = values.crossfadeMs;
    bankCrossfadeMs = values.bankCrossfadeMs;
    interfaceScale = values.interfaceScale;
    pluginFolders = values.pluginFolders;
    audioStateXml = values.audioState;
    // Controller numbers outside 0..127 become noController before the MIDI thread can read them.
    stageControls.panicController.store (StageControls::sanitiseController (values.panicController));
    stageControls.tunerController.store (StageControls::sanitiseController (values.tunerController));
    stageControls.tunerReferenceHz.store (values.tunerReferenceHz);
    engine.setTempo (values.tempoBpm);
    tapTempoCc = values.tapTempoCc;
    midiClockPort = values.midiClockPort;
    pluginIsolation = values.pluginIsolation;
    racks.readFrom (values);

    // Preset gains are keyed by each rack's plug-in identifier, so they are pushed only after
    // racks.readFrom has set those identifiers.
    syncPresetGains();
    return values;
}

//==============================================================================
void SettingsStore::syncPresetGains()
{
    for (int rack = 0; rack < brennic::numRacks; ++rack)
    {
        // A rack whose plug-in has no gain entry gets unity gain for every program.
        const auto found = presetGainsDb.find (racks.getPluginIdentifier (rack));

        for (int program = 1; program <= brennic::numPrograms; ++program)
        {
            const double db = found != presetGainsDb.end() ? (double) found->second[(size_t) program - 1] : 0.0;
            // The dB value is converted to linear after sanitising. For example, 6 dB gives
            // 10^(6/20) ≈ 1.995, 0 dB gives 1, and -18 dB gives ≈ 0.126.
            const auto linear = std::pow (10.0, (double) SettingsDocument::sanitisePresetGainDb (db) / 20.0);
            engine.setPresetGain (rack, program, (float) linear);
        }
    }
}

float SettingsStore::getPresetGain (int rack, int program) const
{
    // An out-of-range rack or program, an empty identifier, or a missing entry all read as 0 dB.
    if (! brennic::isRack (rack) || program < 1 || program > brennic::numPrograms)
        return 0.0f;

    const auto& identifier = racks.getPluginIdentifier (rack);
    const auto found = presetGainsDb.find (identifier);

    if (identifier.isEmpty() || found == presetGainsDb.end())
        return 0.0f;

    return found->second[(size_t) program - 1];
}

void SettingsStore::setPresetGain (int rack, int program, float db, bool saveAtOnce)
{
    // Gains are keyed by plug-in identifier, so a rack naming no plug-in has nowhere to keep one.
    // Racks naming the same plug-in share one entry.
    if (! brennic::isRack (rack) || program < 1 || program > brennic::numPrograms || racks.getPluginIdentifier (rack).isEmpty())
        return;

    // try_emplace adds an entry only when none exists. A new array is zero-filled so the other
    // programs read as 0 dB.
    auto entry = presetGainsDb.try_emplace (racks.getPluginIdentifier (rack));

    if (entry.second)
        entry.first->second.fill (0.0f);

    entry.first->second[(size_t) program - 1] = SettingsDocument::sanitisePresetGainDb (db);

    if (saveAtOnce)
    {
        save (false);   // hands the engine the gains too
    }
    else
    {
        // A deferred write still updates the engine immediately, so the change is heard while the
        // save waits.
        syncPresetGains();
        saveSoon();
    }
}

//==============================================================================
void SettingsStore::setCrossfadeMs (double ms)
{
    // Non-finite values such as NaN or infinity keep the previous time; finite ones are clamped to
    // the document's range.
    if (std::isfinite (ms))
        crossfadeMs = juce::jlimit (SettingsDocument::minimumCrossfadeMs, SettingsDocument::maximumCrossfadeMs, ms);
}

void SettingsStore::setBankCrossfadeMs (double ms)
{
    if (std::isfinite (ms))
        bankCrossfadeMs = juce::jlimit (SettingsDocument::minimumBankCrossfadeMs, SettingsDocument::maximumBankCrossfadeMs, ms);
}

void SettingsStore::setInterfaceScale (double scale)
{
    interfaceScale = juce::jlimit (SettingsDocument::minimumInterfaceScale, SettingsDocument::maximumInterfaceScale, scale);
}

void SettingsStore::setPluginFolders (const juce::StringArray& folders)
{
    // cleanPluginFolders decides which entries are kept; the store holds only its result.
    pluginFolders = SettingsDocument::cleanPluginFolders (folders);
}
