#include "host/SlotLoader.h"

#include "engine/EngineLimits.h"
#include "base/Utf8Text.h"

namespace
{
    using brennic::text;

    juce::String slotLetter (int slot)     { return slot == 0 ? "A" : "B"; }
}

SlotLoader::SlotLoader (juce::AudioPluginFormatManager& formats, KestrinAudioProcessor& engineToUse, RackModel& rackModel,
                        PluginEditorWindows& editors, StatusSink& statusSink)
    : formatManager (formats), engine (engineToUse), racks (rackModel), editorWindows (editors), status (statusSink)
{
}

void SlotLoader::report (const juce::String& message, StatusColour colour) const
{
    status.showStatus (message, colour);
}

void SlotLoader::loadRack (const juce::PluginDescription& description, int rack, std::function<void (RackOutcome)> onDone)
{
    racks.setLoading (rack, true);

    const auto rackNumber = juce::String (rack + 1);
    report (text (u8"Плагин ") + rackNumber + text (u8": загрузка слота A..."), StatusColour::amber);

    instantiateSlot (description, rack, 0,
                     [safe = juce::WeakReference<SlotLoader> (this), description, rack, rackNumber, onDone] (bool slotALoaded)
    {
        auto* loader = safe.get();

        if (loader == nullptr)
            return;

        if (! slotALoaded)
        {
            // The failure was shown already; slot B is not tried.
            loader->racks.setLoading (rack, false);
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

void SlotLoader::instantiateSlot (const juce::PluginDescription& description, int rack, int slot,
                                  std::function<void (bool)> onDone)
{
    const auto engineRate = engine.getSampleRate();
    const auto engineBlock = engine.getBlockSize();
    const double sampleRate = engineRate > 0.0 ? engineRate : 44100.0;
    const int blockSize = engineBlock >= 1 ? engineBlock : 512;

    formatManager.createPluginInstanceAsync (description, sampleRate, blockSize,
        [safe = juce::WeakReference<SlotLoader> (this), identifier = description.fileOrIdentifier, rack, slot, onDone = std::move (onDone)]
        (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            auto* loader = safe.get();

            // The instance dies with this call when the host has gone.
            if (loader == nullptr)
                return;

            if (instance == nullptr)
            {
                loader->report (text (u8"Не удалось загрузить плагин ") + juce::String (rack + 1) + text (u8", слот ")
                                    + slotLetter (slot) + ": " + error,
                                StatusColour::red);
                onDone (false);
                return;
            }

            // A rack removed while its plug-in was being created gets nothing.
            if (! loader->racks.exists (rack))
            {
                instance.reset();
                onDone (false);
                return;
            }

            const auto i = brennic::slotIndex (rack, slot);
            const auto& savedState = loader->racks.getSlotState (i);
            juce::MemoryBlock state, captured;
            const bool hasState = savedState.isNotEmpty()
                               && state.fromBase64Encoding (savedState)
                               && state.getSize() > 0;

            loader->editorWindows.destroyWindow (rack, slot);

            juce::String refusal;

            if (! loader->engine.setPlugin (rack, slot, std::move (instance), hasState ? &state : nullptr,
                                            loader->racks.getSlotParameters (i), identifier, hasState ? nullptr : &captured, &refusal))
            {
                juce::Logger::writeToLog ("Plug-in refused for rack " + juce::String (rack + 1) + ": " + refusal);
                loader->report (text (u8"Не удалось загрузить плагин ") + juce::String (rack + 1) + text (u8", слот ")
                                    + slotLetter (slot) + ": " + refusal,
                                StatusColour::red);
                onDone (false);
                return;
            }

            // A plug-in without a usable saved state starts from its own, which is kept from now on.
            if (captured.getSize() > 0)
                loader->racks.setSlotState (i, captured.toBase64Encoding());

            loader->racks.resetSavedRevision (i);

            if (loader->slotChanged)
                loader->slotChanged();

            onDone (true);
        });
}

void SlotLoader::unloadSlotWithoutState (int rack, int slot)
{
    editorWindows.destroyWindow (rack, slot);

    engine.setPlugin (rack, slot, nullptr, nullptr, juce::var(), {}, nullptr);
}
