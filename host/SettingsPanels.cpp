/*
 * Builds and shows the settings dialog and the per-rack call-out, and wires each panel callback to
 * the engine, SettingsStore, scanner, rack controller or the owner's hooks. Every callback
 * captures a WeakReference to this object and does nothing once the object is gone. In the dialog,
 * an answer first applies its change and then writes: through an immediate save for toggles,
 * through saveSoon for slider values. The shown windows are held in SafePointers, so closeAll only
 * reaches a panel that still exists.
 */
#include "host/SettingsPanels.h"

#include "bridge/RackMuteStatus.h"
#include "engine/EngineLimits.h"
#include "host/RealtimeSetupCheck.h"
#include "base/Utf8Text.h"
#include "ui/BrennicSettingsPanel.h"
#include "ui/PluginIsolationSection.h"
#include "ui/RealtimeCheckSection.h"
#include "ui/StageControlsSection.h"
#include "ui/RackSettingsPanel.h"

#include <cmath>

namespace
{
    using brennic::text;

    /** This machine's real-time checks as the settings dialog shows them. */
    std::vector<RealtimeCheckSection::Row> realtimeCheckRows (const KestrinAudioProcessor& engine)
    {
        std::vector<RealtimeCheckSection::Row> rows;

        // Runs the checks against the engine's audio-thread scheduling and copies each result into
        // a row.
        for (const auto& item : RealtimeSetupCheck::runOnThisMachine (engine.getAudioThreadScheduling()))
            rows.push_back ({ item.title, item.detail, item.fix, item.passed });

        return rows;
    }
}

SettingsPanels::SettingsPanels (KestrinAudioProcessor& engineToUse, AudioSession& audioSession, SettingsStore& settingsStore,
                                const RackModel& rackModel, const MidiRouter& midiRouter, PluginScanner& pluginScanner, juce::AudioPluginFormatManager& formats,
                                MainWindowView& windowView, juce::LookAndFeel& windowLook, RackController& controller,
                                StatusSink& statusSink)
    : engine (engineToUse),
      audio (audioSession),
      settings (settingsStore),
      racks (rackModel),
      midi (midiRouter),
      scanner (pluginScanner),
      formatManager (formats),
      view (windowView),
      lookAndFeel (windowLook),
      rackController (controller),
      status (statusSink)
{
}

void SettingsPanels::report (const juce::String& message, StatusColour colour) const
{
    status.showStatus (message, colour);
}

//==============================================================================
void SettingsPanels::openSettingsDialog (juce::Component& over)
{
    juce::StringArray standardFolders;

    // Only the VST3 format contributes, and its search paths are listed as the panel's standard
    // folders.
    for (auto* format : formatManager.getFormats())
    {
        if (format->getName() != "VST3")
            continue;

        const auto paths = PluginScanner::getVst3SearchPaths (*format, {});

        for (int i = 0; i < paths.getNumPaths(); ++i)
            standardFolders.add (paths[i].getFullPathName());
    }

    // Each callback captures this weak reference, because a panel may answer after this object has
    // been destroyed.
    const auto safe = juce::WeakReference<SettingsPanels> (this);

    // A panel answer: the change, then the write. Toggles are written at once; the sliders'
    // values arrive at every step of a drag, so they are written once the drag settles.
    const auto thenWrite = [safe] (void (*write) (SettingsStore&))
    {
        return [safe, write] (auto&& change)
        {
            return [safe, write, change] (auto value)
            {
                if (auto* panels = safe.get())
                {
                    change (*panels, value);
                    write (panels->settings);
                }
            };
        };
    };

    const auto saved = thenWrite ([] (SettingsStore& store) { store.save (false); });
    const auto savedSoon = thenWrite ([] (SettingsStore& store) { store.saveSoon(); });

    auto panel = std::make_unique<BrennicSettingsPanel> (
        audio.getDeviceManager(), engine.getMuteInactiveRacks(), engine.getPreserveTails(), engine.getMaximumTailSeconds(),
        settings.getCrossfadeMs(), settings.getBankCrossfadeMs(), (float) settings.getInterfaceScale(), standardFolders,
        settings.getPluginFolders(),
        saved ([] (SettingsPanels& panels, bool enabled)
        {
            panels.engine.setMuteInactiveRacks (enabled);
            // The status text and its colour both come from RackMuteStatus for the new state.
            const auto muteStatus = RackMuteStatus::of (enabled);
            panels.report (muteStatus.text, muteStatus.colour);
        }),
        saved ([] (SettingsPanels& panels, bool enabled)
        {
            panels.engine.setPreserveTails (enabled);
            if (enabled)
                panels.report (text (u8"Хвосты эффектов сохраняются"), StatusColour::green);
            else
                panels.report (text (u8"Обычный A/B-кроссфейд без хвостов"), StatusColour::amber);
        }),
        savedSoon ([] (SettingsPanels& panels, double seconds)
        {
            // A non-finite slider value changes nothing, although the wrapper still schedules a
            // save.
            if (std::isfinite (seconds))
                panels.engine.setMaximumTailSeconds (juce::jlimit (SettingsDocument::shortestTailSeconds, SettingsDocument::longestTailSeconds, seconds));
        }),
        savedSoon ([] (SettingsPanels& panels, double ms)
        {
            panels.settings.setCrossfadeMs (ms);
        }),
        savedSoon ([] (SettingsPanels& panels, double ms)
        {
            panels.settings.setBankCrossfadeMs (ms);
        }),
        [safe] (float scale)
        {
            // Applying the scale saves the settings itself. The panel speaks float; the file
            // keeps the sizes as written (0.85, not 0.8500000238).
            if (auto* panels = safe.get())
                if (panels->hooks.applyInterfaceScale)
                    panels->hooks.applyInterfaceScale (std::round ((double) scale * 100.0) / 100.0);
        },
        [safe] (const juce::StringArray& folders)
        {
            // Stores the folders, drops the cache, saves and tells the user to rescan.
            if (auto* panels = safe.get())
                panels->scanner.changePluginFolders (folders);
        },
        [safe]
        {
            // A rescan request goes straight to the scanner with nothing written here.
            if (auto* panels = safe.get())
                panels->scanner.scanForPlugins (false);
        });

    const auto& stage = settings.getStageControls();
    // Turns a pointer to one of StageControls' atomic members into a change that stores the
    // sanitised number, so the panic and tuner sections share one setter.
    const auto chooseController = [] (std::atomic<int> StageControls::* controller)
    {
        return [controller] (SettingsPanels& panels, int number)
        {
            (panels.settings.getStageControls().*controller).store (StageControls::sanitiseController (number));
        };
    };

    // The sections start from the current atomic values.
    panel->addSection (std::make_unique<StageControlsSection> (stage.panicController.load(), stage.tunerController.load(),
                                                               saved (chooseController (&StageControls::panicController)),
                                                               saved (chooseController (&StageControls::tunerController)),
                                                               BrennicSettingsPanel::panelWidth - 56));
    const auto isolationChanged = saved ([] (SettingsPanels& panels, bool isolated)
    {
        // Read by the next load: a playing rack keeps its sound rather than being reloaded.
        panels.settings.setPluginIsolation (isolated);
        // The message states that the change applies only to racks loaded afterwards.
        panels.report (isolated ? text (u8"Изоляция плагинов включена: для стоек, загруженных после этого")
                                : text (u8"Изоляция плагинов выключена: для стоек, загруженных после этого"),
                       isolated ? StatusColour::green : StatusColour::amber);
    });
    panel->addSection (std::make_unique<PluginIsolationSection> (settings.getPluginIsolation(), isolationChanged,
                                                                 BrennicSettingsPanel::panelWidth - 56));
    // The real-time checks run once, when the dialog opens.
    panel->addSection (std::make_unique<RealtimeCheckSection> (realtimeCheckRows (engine), BrennicSettingsPanel::panelWidth - 56));
    auto& tempoSources = panel->getTempoSources();
    tempoSources.show (settings.getTapTempoCc(), settings.getMidiClockPort(),
                       midiInputNames());
    // Tempo sources bypass the saved wrapper, because the owner's hook must run before the save.
    tempoSources.onTapControllerChanged = [safe] (int controller)
    {
        if (auto* panels = safe.get())
        {
            panels->settings.setTapTempoCc (controller);
            panels->tempoSourcesChanged();
        }
    };
    tempoSources.onClockPortChanged = [safe] (const juce::String& portName)
    {
        if (auto* panels = safe.get())
        {
            panels->settings.setMidiClockPort (portName);
            panels->tempoSourcesChanged();
        }
    };

    // The SafePointer goes null once the dialog closes itself, which closeAll relies on.
    settingsDialog = BrennicSettingsPanel::showDialog (std::move (panel), over);
}

juce::StringArray SettingsPanels::midiInputNames() const
{
    juce::StringArray names;

    for (const auto& input : midi.listInputs())
        names.add (input.name);

    return names;
}

void SettingsPanels::tempoSourcesChanged()
{
    // The hook runs first, so the owner reopens its inputs from values the settings already hold;
    // the save follows.
    if (hooks.tempoSourcesChanged)
        hooks.tempoSourcesChanged();

    settings.save (false);
}

void SettingsPanels::openRackPanel (int rack)
{
    // An index with no rack opens nothing.
    if (! racks.exists (rack))
        return;

    const bool slotLoaded = engine.anySlotLoaded (rack);
    const bool loading = racks.isLoading (rack);
    // Removing is offered only when the model allows it and no load is running.
    const bool canRemove = racks.canRemoveRack (rack) && ! loading;
    const int activeSlot = engine.activeSlotOf (rack);
    // The call-out shows the program of the rack's active slot.
    const int program = engine.programOf (rack, activeSlot);
    const auto safe = juce::WeakReference<SettingsPanels> (this);

    auto panel = std::make_unique<RackSettingsPanel> (
        rack, view.getMidiChoices (rack), slotLoaded, view.isLoadEnabled (rack), loading, canRemove,
        [safe, rack] (int id)
        {
            if (auto* panels = safe.get())
                if (panels->hooks.midiPortChosen)
                    panels->hooks.midiPortChosen (rack, id);
        },
        [safe, rack]
        {
            if (auto* panels = safe.get())
                panels->rackController.loadOrUnload (rack);
        },
        [safe, rack]
        {
            if (auto* panels = safe.get())
                panels->rackController.removeRack (rack);
        },
        program,
        [safe, rack] (int p)
        {
            auto* panels = safe.get();
            // Once this object is gone, the gain reads as 0 dB.
            return panels != nullptr ? panels->settings.getPresetGain (rack, p) : 0.0f;
        },
        [safe, rack] (int p, float db)
        {
            if (auto* panels = safe.get())
                panels->settings.setPresetGain (rack, p, db, false);
        });

    // The call-out lives in the window's top-level component and points at the rack's gear button.
    auto& parent = *view.getTopLevelComponent();
    // Converts the gear area from the view's coordinates into the top-level parent's.
    const auto gearButton = parent.getLocalArea (&view, view.getRackSettingsArea (rack));
    rackCallOut = &RackSettingsPanel::showCallOut (std::move (panel), parent, gearButton, lookAndFeel);
}

void SettingsPanels::closeAll()
{
    // Deleting the dialog window clears the SafePointer.
    if (settingsDialog != nullptr)
        delete settingsDialog.getComponent();

    // The call-out belongs to the framework's modal manager, which deletes it once dismissed.
    if (auto* callOut = rackCallOut.getComponent())
    {
        // The dismissed call-out lives on in the modal manager, so its content drops the window's
        // LookAndFeel before that LookAndFeel can go.
        for (auto* content : callOut->getChildren())
            content->setLookAndFeel (nullptr);

        callOut->dismiss();
    }
}
