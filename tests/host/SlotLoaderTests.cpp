#include "CountingVst3Format.h"
#include "PartTestSupport.h"
#include "engine/KestrinAudioProcessor.h"
#include "host/RackModel.h"
#include "host/SlotLoader.h"
#include "support/TestPlugins.h"
#include "support/TestSupport.h"
#include "ui/PluginEditorWindows.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace brennic::test;

namespace
{
    /** A loader over a real engine (no device) and its own racks, creating the fixture effect
        through a VST3 format that counts the instances asked for and can refuse one. */
    class SlotLoaderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            const auto found = describeVst3 (fixtureBundle ("BrennicFixturePass"));
            ASSERT_FALSE (found.isEmpty());
            plugin = *found[0];
            formats.addFormat (format);
        }

        /** Loads the rack and waits for the outcome. */
        std::optional<SlotLoader::RackOutcome> loadRack (int rack)
        {
            std::optional<SlotLoader::RackOutcome> outcome;
            loader->loadRack (plugin, rack, [&outcome] (SlotLoader::RackOutcome o) { outcome = o; });
            EXPECT_TRUE (racks.isLoading (rack) || outcome.has_value());
            pumpMessagesUntil ([&outcome] { return outcome.has_value(); }, 20000);
            return outcome;
        }

        juce::MemoryBlock captured (int rack, int slot) const
        {
            juce::MemoryBlock state;
            EXPECT_TRUE (engine.capturePluginState (rack, slot, state));
            return state;
        }

        ScopedTempHome home;
        juce::PluginDescription plugin;
        juce::AudioPluginFormatManager formats;
        CountingVst3Format* format = new CountingVst3Format();   // owned by formats
        KestrinAudioProcessor engine;
        RackModel racks;
        PluginEditorWindows editors { [this] (int rack, int slot, PluginEditorWindows::InstanceFunction function)
                                      {
                                          engine.withPluginInstance (rack, slot, std::move (function));
                                      },
                                      [] {} };
        RecordingStatus status;
        RackSupervisor supervisor { engine, racks, status };
        // No isolation hook: the loader creates the instances in this process, through the format.
        std::unique_ptr<SlotLoader> loader = std::make_unique<SlotLoader> (formats, engine, racks, editors, status, supervisor);
    };

    juce::String text (const char* utf8)   { return juce::String::fromUTF8 (utf8); }
}

// A rack never stays half loaded: slot B is asked for only after slot A, and when either fails
// the rack ends empty, with the failing slot named on the status line.
TEST_F (SlotLoaderTest, ARackEndsWithBothSlotsLoadedOrWithNeither)
{
    struct Case
    {
        const char* name;
        int refusedRequest;   // 0: none
        SlotLoader::RackOutcome outcome;
        int requests;
        const char* failedSlot;
    };

    const Case cases[] = {
        { "both load",        0, SlotLoader::RackOutcome::loaded,      2, nullptr },
        { "slot A refused",   1, SlotLoader::RackOutcome::slotAFailed, 1, u8"слот A" },
        { "slot B refused",   2, SlotLoader::RackOutcome::slotBFailed, 2, u8"слот B" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        format->requests = 0;
        format->refuse = [&c] (int n) { return n == c.refusedRequest; };
        status.messages.clear();

        const auto outcome = loadRack (0);
        ASSERT_TRUE (outcome.has_value());
        EXPECT_EQ (*outcome, c.outcome);
        EXPECT_EQ (format->requests, c.requests);
        EXPECT_FALSE (racks.isLoading (0));

        const bool loaded = c.outcome == SlotLoader::RackOutcome::loaded;
        EXPECT_EQ (racks.isLoaded (0), loaded);
        EXPECT_EQ (engine.isSlotLoaded (0, 0), loaded);
        EXPECT_EQ (engine.isSlotLoaded (0, 1), loaded);

        ASSERT_FALSE (status.messages.empty());
        EXPECT_EQ (status.messages.front().text, text (u8"Плагин 1: загрузка слота A..."));

        if (c.failedSlot != nullptr)
        {
            EXPECT_EQ (status.lastColour(), StatusColour::red);
            EXPECT_EQ (status.lastText(), text (u8"Не удалось загрузить плагин 1, ") + text (c.failedSlot) + ": "
                                              + CountingVst3Format::refusalText);
        }

        for (int slot = 0; slot < 2; ++slot)
            loader->unloadSlotWithoutState (0, slot);

        racks.setLoaded (0, false);
    }
}

// What a slot restores: a saved state the plug-in takes is its state afterwards and stays the
// model's; without a usable one (none, or text that is not a state) the plug-in starts from its
// own, which the model keeps from then on so the next load restores the same.
TEST_F (SlotLoaderTest, ASlotRestoresItsSavedStateOrKeepsThePluginsOwn)
{
    // A state of the plug-in's own that differs from a fresh instance: one parameter moved.
    ASSERT_EQ (loadRack (0), SlotLoader::RackOutcome::loaded);
    const auto fresh = captured (0, 0);
    engine.withPluginInstance (0, 0, [] (juce::AudioPluginInstance& instance)
    {
        auto* parameter = instance.getParameters()[0];
        parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.1f : 0.9f);
    });
    const auto moved = captured (0, 0);
    ASSERT_NE (moved, fresh);
    loader->unloadSlotWithoutState (0, 0);
    loader->unloadSlotWithoutState (0, 1);

    struct Case { const char* name; juce::String saved; const juce::MemoryBlock& expected; };

    for (const auto& c : { Case { "a saved state", moved.toBase64Encoding(), moved },
                           Case { "no saved state", {}, fresh },
                           Case { "text that is no state", "not a state at all", fresh } })
    {
        SCOPED_TRACE (c.name);
        racks.setSlotState (brennic::slotIndex (0, 0), c.saved);
        racks.setSlotState (brennic::slotIndex (0, 1), c.saved);

        ASSERT_EQ (loadRack (0), SlotLoader::RackOutcome::loaded);

        for (int slot = 0; slot < 2; ++slot)
        {
            EXPECT_EQ (captured (0, slot), c.expected) << "slot " << slot;
            EXPECT_EQ (racks.getSlotState (brennic::slotIndex (0, slot)), c.expected.toBase64Encoding()) << "slot " << slot;
        }

        loader->unloadSlotWithoutState (0, 0);
        loader->unloadSlotWithoutState (0, 1);
    }
}

// A plug-in arriving after its rack was removed, or after the loader itself is gone (the window
// closed while a plug-in was starting), reaches no engine slot and calls nobody back.
TEST_F (SlotLoaderTest, APluginArrivingForARemovedRackOrAGoneLoaderIsDropped)
{
    format->answerDelayMs = 50;

    // The rack goes while slot A is being created.
    ASSERT_EQ (racks.addRack(), 1);
    std::optional<SlotLoader::RackOutcome> outcome;
    loader->loadRack (plugin, 1, [&outcome] (SlotLoader::RackOutcome o) { outcome = o; });
    ASSERT_TRUE (racks.removeRack (1));
    ASSERT_TRUE (pumpMessagesUntil ([&outcome] { return outcome.has_value(); }, 20000));
    EXPECT_EQ (*outcome, SlotLoader::RackOutcome::slotAFailed);
    EXPECT_EQ (format->requests, 1);
    EXPECT_FALSE (engine.anySlotLoaded (1));

    // The loader goes while slot A is being created.
    outcome.reset();
    const auto answersBefore = format->answers->load();
    loader->loadRack (plugin, 0, [&outcome] (SlotLoader::RackOutcome o) { outcome = o; });
    loader.reset();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return format->answers->load() > answersBefore; }, 20000));
    EXPECT_FALSE (outcome.has_value());
    EXPECT_FALSE (engine.anySlotLoaded (0));
    EXPECT_EQ (format->requests, 2);
}
