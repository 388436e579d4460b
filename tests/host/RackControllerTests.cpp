#include "CountingVst3Format.h"
#include "PartTestSupport.h"
#include "bridge/ResidentBanks.h"
#include "engine/KestrinAudioProcessor.h"
#include "host/AudioSession.h"
#include "host/RackController.h"
#include "host/RackModel.h"
#include "host/SettingsCheckpoint.h"
#include "host/SettingsLocation.h"
#include "host/SettingsStore.h"
#include "host/SlotLoader.h"
#include "scanning/PluginCache.h"
#include "scanning/PluginScanner.h"
#include "support/TestPlugins.h"
#include "support/TestSupport.h"
#include "ui/BrennicLookAndFeel.h"
#include "ui/MainWindowView.h"
#include "ui/PluginEditorWindows.h"

#include <gtest/gtest.h>

using namespace brennic::test;

namespace
{
    juce::String text (const char* utf8)   { return juce::String::fromUTF8 (utf8); }

    /** The performer's rack actions over the real parts they drive, without a window on screen or
        an audio device: a real engine, racks, settings file (in a private HOME), plug-in list
        (from a cache holding the fixture effects) and resident banks, and the window's view as a
        component of its own. Plug-ins are the fixture effects, created through a VST3 format that
        counts the instances asked for and can answer late. */
    class RackControllerTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            for (const auto* name : { "BrennicFixturePass", "BrennicFixtureDelay" })
            {
                const auto found = describeVst3 (fixtureBundle (name));
                ASSERT_FALSE (found.isEmpty()) << name;
                plugins.add (*found[0]);
                identifiers.set (name, found[0]->fileOrIdentifier);
            }

            ASSERT_TRUE (home.getDataFolder().createDirectory().wasOk());
            ASSERT_TRUE (PluginCache::write (PluginCache::getCacheFile (owner.getSettingsFile()), plugins));
            formats.addFormat (format);

            owner.showPluginChoices = [this] (int rack, const juce::StringArray& items, int selected)
            {
                controller.showPluginChoices (rack, items, selected);
            };
            controller.hooks.slotsChanged = [this] { ++slotsChanges; };
            controller.hooks.bindingsChanged = [this] { ++bindingsChanges; };
            controller.hooks.layoutChanged = [this] { ++layoutChanges; };

            scanner.loadCacheOrScan();
            ASSERT_TRUE (scanner.isPluginListReady());
            ASSERT_EQ (scanner.getKnownPlugins().size(), 2);
        }

        juce::String identifierOf (const char* bundleName) const
        {
            return identifiers[bundleName];
        }

        /** The selector id of a fixture in the scanner's sorted list. */
        int pluginId (const char* bundleName) const
        {
            const auto& known = scanner.getKnownPlugins();

            for (int k = 0; k < known.size(); ++k)
                if (known.getReference (k).fileOrIdentifier == identifierOf (bundleName))
                    return k + 1;

            ADD_FAILURE() << bundleName << " is not in the list";
            return 0;
        }

        /** The performer chooses a plug-in for the rack; true once the rack holds it. */
        bool chooseAndLoad (int rack, const char* name)
        {
            controller.choosePlugin (rack, pluginId (name));
            return pumpMessagesUntil ([this, rack] { return ! racks.isLoading (rack) && engine.bothSlotsLoaded (rack); }, 20000);
        }

        juce::MemoryBlock captured (int rack, int slot) const
        {
            juce::MemoryBlock state;
            EXPECT_TRUE (engine.capturePluginState (rack, slot, state));
            return state;
        }

        /** Velunor loaded a bank onto rack 0's slots. */
        void loadABank()
        {
            ResidentBanks::Bank bank;
            bank[0] = { 0, 0, 1, "rack-1" };
            banks.bankLoadStarted ("song");
            banks.bankLoadPlaced (bank);
            banks.bankLoadFinished (true);
            ASSERT_EQ (banks.getBankId(), "song");
        }

        juce::var savedRack (int rack) const
        {
            return SettingsCheckpoint::read (SettingsLocation::getSettingsFile())["racks"][rack];
        }

        ScopedTempHome home;
        juce::Array<juce::PluginDescription> plugins;
        juce::StringPairArray identifiers;   // bundle name -> the plug-in's identifier
        FixtureScanOwner owner { home.getDataFolder().getChildFile ("settings.json") };
        juce::AudioPluginFormatManager formats;
        CountingVst3Format* format = new CountingVst3Format();   // owned by formats
        PluginScanner scanner { owner, formats };
        KestrinAudioProcessor engine;
        RackModel racks;
        RecordingStatus status;
        PluginEditorWindows editors { [this] (int rack, int slot, PluginEditorWindows::InstanceFunction function)
                                      {
                                          engine.withPluginInstance (rack, slot, std::move (function));
                                      },
                                      [] {} };
        RackSupervisor supervisor { engine, racks, status };
        SlotLoader loader { formats, engine, racks, editors, status, supervisor };
        SettingsStore settings { engine, racks, status, 2000.0, {} };
        AudioSession audio { status, 750, [] (int, std::function<void()>) {} };
        ResidentBanks banks;
        BrennicLookAndFeel look;
        MainWindowView view { look, { -60.0, 12.0 }, {} };
        RackController controller { engine, racks, loader, view, scanner, settings, audio, editors, banks, status };
        int slotsChanges = 0, bindingsChanges = 0, layoutChanges = 0;
    };
}

// A choice on an empty rack names the plug-in, saves it and loads both slots; a choice reaching a
// rack that holds a plug-in or is loading one (a list opened before) changes nothing and puts the
// selector back on the rack's plug-in.
TEST_F (RackControllerTest, AChoiceLoadsAnEmptyRackAndIsTurnedAwayByABusyOne)
{
    loadABank();
    ASSERT_TRUE (chooseAndLoad (0, "BrennicFixturePass"));

    EXPECT_EQ (racks.getPluginIdentifier (0), identifierOf ("BrennicFixturePass"));
    EXPECT_TRUE (racks.isLoaded (0));
    EXPECT_EQ (savedRack (0)["pluginIdentifier"].toString(), identifierOf ("BrennicFixturePass"));
    EXPECT_TRUE ((bool) savedRack (0)["loaded"]);
    EXPECT_TRUE (view.isLoadEnabled (0));
    EXPECT_TRUE (controller.isPluginChosen (0));
    EXPECT_TRUE (banks.getBankId().isEmpty()) << "the bank's slots were replaced, the bank stayed";
    EXPECT_GT (slotsChanges, 0);
    // No device is open: the performer is asked for one.
    EXPECT_EQ (status.lastText(), text (u8"Плагин загружен. Выберите аудиовход и выход"));
    EXPECT_EQ (status.lastColour(), StatusColour::amber);

    struct Case { const char* name; int rack; bool loading; };

    for (const auto& c : { Case { "a loaded rack", 0, false }, Case { "a loading rack", 1, true } })
    {
        SCOPED_TRACE (c.name);

        if (c.loading)
        {
            ASSERT_EQ (racks.addRack(), 1);
            format->answerDelayMs = 200;
            controller.choosePlugin (1, pluginId ("BrennicFixturePass"));
            ASSERT_TRUE (racks.isLoading (1));
        }

        const auto requests = format->requests;
        const auto writes = settings.getWriteCount();
        controller.choosePlugin (c.rack, pluginId ("BrennicFixtureDelay"));

        EXPECT_EQ (controller.getSelectedPluginId (c.rack), pluginId ("BrennicFixturePass"));
        EXPECT_EQ (format->requests, requests);
        EXPECT_EQ (settings.getWriteCount(), writes);

        if (c.loading)
        {
            ASSERT_TRUE (pumpMessagesUntil ([this] { return ! racks.isLoading (1); }, 20000));
            EXPECT_EQ (racks.getPluginIdentifier (1), identifierOf ("BrennicFixturePass"));
        }
        else
        {
            EXPECT_EQ (racks.getPluginIdentifier (0), identifierOf ("BrennicFixturePass"));
        }
    }
}

// Unloading keeps both slots' states for the next load, hands the active role to another loaded
// rack and forgets Velunor's bank; loading again restores exactly what was kept.
TEST_F (RackControllerTest, UnloadingKeepsBothStatesForTheNextLoadAndHandsTheActiveRoleOn)
{
    ASSERT_EQ (racks.addRack(), 1);
    ASSERT_TRUE (chooseAndLoad (0, "BrennicFixtureDelay"));
    ASSERT_TRUE (chooseAndLoad (1, "BrennicFixturePass"));
    engine.switchToRack (0);

    // Slot B's plug-in differs from a fresh one.
    engine.withPluginInstance (0, 1, [] (juce::AudioPluginInstance& instance)
    {
        auto* parameter = instance.getParameters()[0];
        parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.1f : 0.9f);
    });
    const juce::MemoryBlock before[] = { captured (0, 0), captured (0, 1) };
    ASSERT_NE (before[0], before[1]);
    loadABank();

    controller.loadOrUnload (0);

    EXPECT_FALSE (engine.anySlotLoaded (0));
    EXPECT_FALSE (racks.isLoaded (0));
    EXPECT_EQ (engine.getActiveRack(), 1);
    EXPECT_TRUE (banks.getBankId().isEmpty());
    EXPECT_EQ (status.lastText(), text (u8"Плагин 1 выгружен"));
    EXPECT_FALSE ((bool) savedRack (0)["loaded"]);

    for (int slot = 0; slot < 2; ++slot)
        EXPECT_EQ (racks.getSlotState (brennic::slotIndex (0, slot)), before[slot].toBase64Encoding()) << "slot " << slot;

    controller.loadOrUnload (0);
    ASSERT_TRUE (pumpMessagesUntil ([this] { return ! racks.isLoading (0) && engine.bothSlotsLoaded (0); }, 20000));
    EXPECT_TRUE (racks.isLoaded (0));

    for (int slot = 0; slot < 2; ++slot)
        EXPECT_EQ (captured (0, slot), before[slot]) << "slot " << slot;
}

// Racks come and go at the end only: the first never goes, nor one before the last. A removed
// rack's plug-ins go without their states, the active role falls back to the first rack, and
// whoever follows the bindings and the layout hears of each change.
TEST_F (RackControllerTest, OnlyTheLastRackButTheFirstGoesAndTheActiveRoleFallsBackToTheFirst)
{
    for (int added = 1; added < brennic::numRacks; ++added)
        controller.addRack();

    ASSERT_EQ (racks.getRackCount(), brennic::numRacks);
    EXPECT_EQ (bindingsChanges, brennic::numRacks - 1);
    EXPECT_EQ (layoutChanges, brennic::numRacks - 1);
    EXPECT_EQ (status.lastText(), text (u8"Добавлен плагин 3. Выберите VST3 — он загрузится автоматически."));

    // A fourth rack does not exist.
    controller.addRack();
    EXPECT_EQ (racks.getRackCount(), brennic::numRacks);
    EXPECT_EQ (layoutChanges, brennic::numRacks - 1);

    ASSERT_TRUE (chooseAndLoad (2, "BrennicFixturePass"));
    engine.switchToRack (2);
    loadABank();

    struct Case { const char* name; int rack; bool removed; };

    for (const auto& c : { Case { "the first rack", 0, false },
                           Case { "a rack before the last", 1, false },
                           Case { "the last rack", 2, true } })
    {
        SCOPED_TRACE (c.name);
        const auto layoutBefore = layoutChanges;
        const auto countBefore = racks.getRackCount();

        controller.removeRack (c.rack);

        EXPECT_EQ (racks.getRackCount(), c.removed ? countBefore - 1 : countBefore);
        EXPECT_EQ (layoutChanges, c.removed ? layoutBefore + 1 : layoutBefore);
    }

    EXPECT_FALSE (engine.anySlotLoaded (2));
    EXPECT_EQ (engine.getActiveRack(), 0);
    EXPECT_TRUE (banks.getBankId().isEmpty());
    EXPECT_TRUE (racks.getSlotState (brennic::slotIndex (2, 0)).isEmpty());
    EXPECT_EQ ((int) SettingsCheckpoint::read (SettingsLocation::getSettingsFile())["rackCount"], 2);
}
