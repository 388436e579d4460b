/*
 * Loads a rack's plug-in into both of its slots, either in this process through the format
 * manager's asynchronous creation or, when isolated() says so, through a separate rack process
 * whose connection supplies slot proxies. Both paths end in handOver. handOver closes the slot's
 * editor, gives the instance to the engine with the model's saved state and parameter snapshot,
 * and keeps the plug-in's own state when none was saved. Slot A is loaded before slot B, and a
 * failure on B unloads A again, so the model records a rack as loaded only when both slots hold
 * it. Callbacks go through a weak reference and do nothing once the loader is gone.
 */
#include "host/SlotLoader.h"

#include "rackhost/IsolatedChildProcess.h"

#include "engine/EngineLimits.h"
#include "base/Utf8Text.h"

namespace
{
    using brennic::text;

    // Slot 0 is shown as A, and any other slot as B.
    juce::String slotLetter (int slot)     { return slot == 0 ? "A" : "B"; }
}

SlotLoader::SlotLoader (juce::AudioPluginFormatManager& formats, KestrinAudioProcessor& engineToUse, RackModel& rackModel,
                        PluginEditorWindows& editors, StatusSink& statusSink, RackSupervisor& rackSupervisor,
                        RackConnection::Options rackHost)
    : formatManager (formats), engine (engineToUse), racks (rackModel), editorWindows (editors), status (statusSink),
      supervisor (rackSupervisor), rackHostOptions (std::move (rackHost))
{
}

juce::File SlotLoader::getRackHostExecutable()
{
    return getRackHostExecutable (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::File SlotLoader::getRackHostExecutable (const juce::File& runningExecutable)
{
    return IsolatedChildProcess::helperExecutable (runningExecutable, "BrennicRackHost");
}

void SlotLoader::report (const juce::String& message, StatusColour colour) const
{
    status.showStatus (message, colour);
}

void SlotLoader::reportLoadFailure (int rack, int slot, const juce::String& reason) const
{
    // Rack numbers are shown 1-based; for example, rack 0, slot 1 reads as rack 1, slot B.
    report (text (u8"Не удалось загрузить плагин ") + juce::String (rack + 1) + text (u8", слот ") + slotLetter (slot) + ": " + reason,
            StatusColour::red);
}

double SlotLoader::sampleRateToUse() const
{
    const auto engineRate = engine.getSampleRate();
    // A sample rate of 0 or less falls back to 44100 Hz.
    return engineRate > 0.0 ? engineRate : 44100.0;
}

int SlotLoader::blockSizeToUse() const
{
    const auto engineBlock = engine.getBlockSize();
    // A block size below 1 falls back to 512.
    return engineBlock >= 1 ? engineBlock : 512;
}

void SlotLoader::loadRack (const juce::PluginDescription& description, int rack, std::function<void (RackOutcome)> onDone)
{
    // Loading is set before either path starts, and every outcome path that reaches the model
    // clears it again.
    racks.setLoading (rack, true);

    const auto rackNumber = juce::String (rack + 1);

    // An empty isolated callback means the rack is loaded in this process.
    if (isolated && isolated())
    {
        loadIsolatedRack (description, rack, std::move (onDone));
        return;
    }

    report (text (u8"Плагин ") + rackNumber + text (u8": загрузка слота A..."), StatusColour::amber);

    // description and rackNumber are captured by value because this call returns before the slot A
    // result arrives.
    instantiateSlot (description, rack, 0,
                     [safe = juce::WeakReference<SlotLoader> (this), description, rack, rackNumber, onDone] (bool slotALoaded)
    {
        // If the loader was destroyed in the meantime, the result is dropped and onDone is never
        // called.
        auto* loader = safe.get();

        if (loader == nullptr)
            return;

        if (! slotALoaded)
        {
            // The failure was shown already; slot B is not tried.
            loader->racks.setLoading (rack, false);
            // The rack's loaded flag is left as it was.
            onDone (RackOutcome::slotAFailed);
            return;
        }

        loader->report (text (u8"Плагин ") + rackNumber + text (u8": загрузка слота B..."), StatusColour::amber);

        loader->instantiateSlot (description, rack, 1, [safe, rack, onDone] (bool slotBLoaded)
        {
            auto* self = safe.get();

            if (self == nullptr)
                return;

            self->racks.setLoading (rack, false);

            if (slotBLoaded)
            {
                self->racks.setLoaded (rack, true);
                onDone (RackOutcome::loaded);
                return;
            }

            // A rack never stays half loaded: slot A goes again.
            self->unloadSlotWithoutState (rack, 0);
            self->racks.setLoaded (rack, false);
            onDone (RackOutcome::slotBFailed);
        });
    });
}

void SlotLoader::loadIsolatedRack (const juce::PluginDescription& description, int rack, std::function<void (RackOutcome)> onDone)
{
    report (text (u8"Плагин ") + juce::String (rack + 1) + text (u8": запуск процесса стойки..."), StatusColour::amber);

    // Starting the process waits for it on the message thread; posted, so the window shows the
    // rack loading first and the caller gets its answer later, as with an in-process load.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<SlotLoader> (this), description, rack, onDone = std::move (onDone)]
    {
        auto* loader = safe.get();

        if (loader == nullptr)
            return;

        // Every path of the posted call ends through finish. finish clears loading and, unless
        // slot A failed, sets loaded to whether both slots were handed over.
        const auto finish = [loader, rack, &onDone] (RackOutcome outcome)
        {
            // As an in-process load: a failed slot A leaves the rack's "loaded" as it was, so
            // the next start tries it again.
            loader->racks.setLoading (rack, false);

            if (outcome != RackOutcome::slotAFailed)
                loader->racks.setLoaded (rack, outcome == RackOutcome::loaded);

            onDone (outcome);
        };

        // A rack removed while it waited gets nothing.
        if (! loader->racks.exists (rack))
        {
            finish (RackOutcome::slotAFailed);
            return;
        }

        // rackHostOptions is const, so a copy takes the default executable when none was
        // configured.
        auto options = loader->rackHostOptions;

        if (options.executable == juce::File())
            options.executable = getRackHostExecutable();

        auto connection = RackConnection::create (options);
        juce::String error;

        // The rack process starts with the engine's current rate and block size, using the same
        // fallbacks as in-process loading.
        if (! connection->start (description, loader->sampleRateToUse(), loader->blockSizeToUse(), error))
        {
            juce::Logger::writeToLog ("Rack " + juce::String (rack + 1) + ": the rack process for \"" + description.name
                                      + "\" did not start: " + error);
            loader->reportLoadFailure (rack, 0, error);
            finish (RackOutcome::slotAFailed);
            return;
        }

        const auto noProxy = text (u8"процесс стойки не отдал слот");

        // A null proxy reaches handOver as a null instance and is reported with noProxy as its
        // reason.
        if (! loader->handOver (connection->createSlotInstance (0), description.fileOrIdentifier, rack, 0, noProxy))
        {
            finish (RackOutcome::slotAFailed);
            return;
        }

        if (! loader->handOver (connection->createSlotInstance (1), description.fileOrIdentifier, rack, 1, noProxy))
        {
            // A rack never stays half loaded: slot A goes again, and its process with it.
            loader->unloadSlotWithoutState (rack, 0);
            finish (RackOutcome::slotBFailed);
            return;
        }

        // The supervisor is given the connection only when both slots were handed over; every
        // earlier return keeps it from the supervisor.
        loader->supervisor.watch (rack, std::move (connection));
        finish (RackOutcome::loaded);
    });
}

void SlotLoader::instantiateSlot (const juce::PluginDescription& description, int rack, int slot,
                                  std::function<void (bool)> onDone)
{
    // Only the identifier is captured from the description, so the description need not outlive
    // this call.
    formatManager.createPluginInstanceAsync (description, sampleRateToUse(), blockSizeToUse(),
        [safe = juce::WeakReference<SlotLoader> (this), identifier = description.fileOrIdentifier, rack, slot, onDone = std::move (onDone)]
        (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            auto* loader = safe.get();

            // The instance dies with this call when the host has gone.
            if (loader == nullptr)
                return;

            // A creation error travels to handOver, which reports it when the instance is null.
            onDone (loader->handOver (std::move (instance), identifier, rack, slot, error));
        });
}

bool SlotLoader::handOver (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& identifier, int rack, int slot,
                           const juce::String& creationError)
{
    if (instance == nullptr)
    {
        reportLoadFailure (rack, slot, creationError);
        return false;
    }

    // A rack removed while its plug-in was being created gets nothing.
    if (! racks.exists (rack))
        return false;

    const auto i = brennic::slotIndex (rack, slot);
    const auto& savedState = racks.getSlotState (i);
    juce::MemoryBlock state, captured;
    // A saved state counts only when it is non-empty, valid base64 and decodes to at least one
    // byte. Otherwise the engine is asked to capture the plug-in's own state into captured.
    const bool hasState = savedState.isNotEmpty()
                       && state.fromBase64Encoding (savedState)
                       && state.getSize() > 0;

    editorWindows.destroyWindow (rack, slot);

    juce::String refusal;

    // Exactly one of the two buffers is passed: the saved state to restore, or the empty buffer
    // that receives the plug-in's initial state.
    if (! engine.setPlugin (rack, slot, std::move (instance), hasState ? &state : nullptr,
                            racks.getSlotParameters (i), identifier, hasState ? nullptr : &captured, &refusal))
    {
        juce::Logger::writeToLog ("Plug-in refused for rack " + juce::String (rack + 1) + ": " + refusal);
        reportLoadFailure (rack, slot, refusal);
        return false;
    }

    // A plug-in without a usable saved state starts from its own, which is kept from now on.
    if (captured.getSize() > 0)
        racks.setSlotState (i, captured.toBase64Encoding());

    // The revision recorded for this slot belonged to the replaced instance, so it is reset here.
    racks.resetSavedRevision (i);

    if (slotChanged)
        slotChanged();

    return true;
}

void SlotLoader::unloadSlotWithoutState (int rack, int slot)
{
    editorWindows.destroyWindow (rack, slot);

    // No state is captured from the outgoing plug-in, and the rack model's stored state for the
    // slot is not changed here.
    engine.setPlugin (rack, slot, nullptr, nullptr, juce::var(), {}, nullptr);
}
