/*
 * Tests the resident-bank pieces without a server: ResidentBankPlanner::planBank validates a JSON
 * bank and places each preset on a physical rack slot, place chooses one slot per call,
 * ResidentBanks moves between its loaded and staged states, and BridgeCommands::resolveTarget maps
 * identifiers to racks. Table-driven parameterised suites build the physical slots from RackOffer
 * rows. planBank takes the resolver as a callback, so tests pass resolveTarget bound to the case's
 * rack count. Placement cases run the same targets through place one by one and through planBank
 * as a whole bank, and the two must agree. Refusals compare the planner's error out-parameter with
 * the message constants.
 */
#include "bridge/BridgeCommands.h"
#include "bridge/ResidentBankPlanner.h"
#include "bridge/ResidentBanks.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <vector>

namespace
{
    // Turns a UTF-8 literal into a juce::String, so expected messages compare equal to the
    // planner's error text.
    juce::String ru (const char* utf8)   { return juce::String::fromUTF8 (utf8); }

    /** A case's description as a GoogleTest name: letters and digits, the rest underscores. */
    std::string caseName (const std::string& description)
    {
        // GoogleTest parameter names allow only letters, digits and underscores. For example,
        // "slot -1" becomes "slot__1", because both the space and the minus turn into underscores.
        std::string name;

        for (auto ch : description)
            name += std::isalnum ((unsigned char) ch) ? ch : '_';

        return name;
    }

    /** What a rack offers the planner: its plug-in ("" when none is loaded) and whether slots A
        and B may be used. */
    struct RackOffer
    {
        const char* plugin;
        bool availableA, availableB;
    };

    // Each rack yields two physical slots, A (0) then B (1), in rack order. Two racks give (0,0),
    // (0,1), (1,0), (1,1), all sharing their rack's plug-in name.
    std::vector<ResidentBankPhysicalSlot> offers (const std::vector<RackOffer>& racks)
    {
        std::vector<ResidentBankPhysicalSlot> slots;

        for (int r = 0; r < (int) racks.size(); ++r)
        {
            slots.push_back ({ r, 0, racks[(size_t) r].plugin, racks[(size_t) r].availableA });
            slots.push_back ({ r, 1, racks[(size_t) r].plugin, racks[(size_t) r].availableB });
        }

        return slots;
    }

    /** (bank slot, rack, physical slot, program) of a planned preset. */
    using Placement = std::tuple<int, int, int, int>;

    // error is the exact expected message, or nullptr for a plan that succeeds. placements lists
    // the presets in the order the plan returns them.
    struct PlanCase
    {
        const char* name;
        std::string slotsJson;
        std::vector<RackOffer> racks;
        const char* error;                       // nullptr: the plan succeeds
        std::vector<Placement> placements;
    };

    // Entry i has controller i % 128 and value 127 - i % 128, so every entry is valid. With 129
    // entries the last is controller 0 value 127, which leaves only the count to trigger the
    // refusal. extra is appended inside the closing bracket.
    std::string manyControllers (int count, const char* extra = "")
    {
        std::string list = "[";

        for (int i = 0; i < count; ++i)
            list += (i > 0 ? "," : "") + std::string (R"({"cc":)") + std::to_string (i % 128) + R"(,"value":)" + std::to_string (127 - i % 128) + "}";

        return list + extra + "]";
    }

    // The planner's exact refusal texts. The tests compare whole strings, so any change to a
    // message must be made here too.
    const char* const wrongCount     = u8"Банк должен содержать от одного до четырёх пресетов";
    const char* const wrongPreset    = u8"Некорректный пресет банка";
    const char* const wrongNumber    = u8"Некорректный номер слота или программы банка";
    const char* const noPlugin       = u8"Плагин банка не загружен";
    const char* const wrongCcs       = u8"Некорректные контроллеры банка";
    const char* const tooManyCcs     = u8"Слишком много контроллеров банка";
    const char* const wrongCc        = u8"Некорректный контроллер банка";
    const char* const noFreeSlots    = u8"Не хватает свободных слотов для подготовки следующего банка.";

    // oneFreeRack offers both slots of a single "delay" rack. threeRacks has two "delay" racks and
    // one "reverb" rack, all slots free.
    const std::vector<RackOffer> oneFreeRack { { "delay", true, true } };
    const std::vector<RackOffer> threeRacks { { "delay", true, true }, { "delay", true, true }, { "reverb", true, true } };

    // Refusals first, then successes. Presets are placed in input order, not bank-slot order: in
    // "two presets for one rack take A then B", bank slot 3 gets rack 0 slot A, and bank slot 1
    // ("default", also rack 0) gets slot B. In the spill case, rack 0 is busy and rack 1 runs
    // another plug-in, so only rack 2's free slot B fits: (2, 2, 1, 5).
    const std::vector<PlanCase> planCases {
        { "no entries", "[]", oneFreeRack, wrongCount, {} },
        { "five entries",
          R"([{"slot":0,"program":1,"targetId":"rack-1"},{"slot":1,"program":1,"targetId":"rack-1"},{"slot":2,"program":1,"targetId":"rack-1"},{"slot":3,"program":1,"targetId":"rack-1"},{"slot":0,"program":1,"targetId":"rack-1"}])",
          threeRacks, wrongCount, {} },
        { "not an array", R"({"slot":0,"program":1,"targetId":"rack-1"})", oneFreeRack, wrongCount, {} },
        { "entry not an object", R"([{"slot":0,"program":1,"targetId":"rack-1"}, 7])", oneFreeRack, wrongPreset, {} },
        { "repeated slot", R"([{"slot":1,"program":1,"targetId":"rack-1"},{"slot":1,"program":2,"targetId":"rack-1"}])", oneFreeRack, wrongNumber, {} },
        { "program with a decimal point", R"([{"slot":0,"program":5.0,"targetId":"rack-1"}])", oneFreeRack, wrongNumber, {} },
        { "program 0", R"([{"slot":0,"program":0,"targetId":"rack-1"}])", oneFreeRack, wrongNumber, {} },
        { "program 129", R"([{"slot":0,"program":129,"targetId":"rack-1"}])", oneFreeRack, wrongNumber, {} },
        { "program as text", R"([{"slot":0,"program":"5","targetId":"rack-1"}])", oneFreeRack, wrongNumber, {} },
        { "slot 4", R"([{"slot":4,"program":1,"targetId":"rack-1"}])", oneFreeRack, wrongNumber, {} },
        { "slot -1", R"([{"slot":-1,"program":1,"targetId":"rack-1"}])", oneFreeRack, wrongNumber, {} },
        { "slot as a boolean", R"([{"slot":true,"program":1,"targetId":"rack-1"}])", oneFreeRack, wrongNumber, {} },
        { "slot missing", R"([{"program":1,"targetId":"rack-1"}])", oneFreeRack, wrongNumber, {} },
        { "targetId missing", R"([{"slot":0,"program":1}])", oneFreeRack, wrongNumber, {} },
        { "targetId empty", R"([{"slot":0,"program":1,"targetId":""}])", oneFreeRack, wrongNumber, {} },
        { "targetId a number", R"([{"slot":0,"program":1,"targetId":1}])", oneFreeRack, wrongNumber, {} },
        { "target rack does not exist", R"([{"slot":0,"program":1,"targetId":"rack-2"}])", oneFreeRack, noPlugin, {} },
        { "target rack has no plug-in", R"([{"slot":0,"program":1,"targetId":"rack-2"}])", { { "delay", true, true }, { "", false, false } }, noPlugin, {} },
        { "ccs not an array", R"([{"slot":0,"program":1,"targetId":"rack-1","ccs":{"cc":1,"value":2}}])", oneFreeRack, wrongCcs, {} },
        { "129 controllers", R"([{"slot":0,"program":1,"targetId":"rack-1","ccs":)" + manyControllers (129) + "}]", oneFreeRack, tooManyCcs, {} },
        { "controller without value", R"([{"slot":0,"program":1,"targetId":"rack-1","ccs":[{"cc":7}]}])", oneFreeRack, wrongCc, {} },
        { "controller 128", R"([{"slot":0,"program":1,"targetId":"rack-1","ccs":[{"cc":128,"value":0}]}])", oneFreeRack, wrongCc, {} },
        { "controller value -1", R"([{"slot":0,"program":1,"targetId":"rack-1","ccs":[{"cc":1,"value":-1}]}])", oneFreeRack, wrongCc, {} },
        { "controller with a decimal point", R"([{"slot":0,"program":1,"targetId":"rack-1","ccs":[{"cc":1.0,"value":3}]}])", oneFreeRack, wrongCc, {} },
        { "controller entry not an object", R"([{"slot":0,"program":1,"targetId":"rack-1","ccs":[3]}])", oneFreeRack, wrongCc, {} },
        { "own rack busy, the other runs another plug-in",
          R"([{"slot":0,"program":1,"targetId":"rack-1"}])", { { "delay", false, false }, { "reverb", true, true } }, noFreeSlots, {} },
        { "third preset finds no slot",
          R"([{"slot":0,"program":1,"targetId":"rack-1"},{"slot":1,"program":2,"targetId":"rack-1"},{"slot":2,"program":3,"targetId":"rack-1"}])",
          { { "delay", true, true }, { "reverb", true, true } }, noFreeSlots, {} },
        { "a later bad entry fails the whole plan",
          R"([{"slot":0,"program":1,"targetId":"rack-1"},{"slot":1,"program":200,"targetId":"rack-1"}])", oneFreeRack, wrongNumber, {} },

        { "two presets for one rack take A then B",
          R"([{"slot":3,"program":9,"targetId":"rack-1"},{"slot":1,"program":4,"targetId":"default"}])", oneFreeRack, nullptr,
          { { 3, 0, 0, 9 }, { 1, 0, 1, 4 } } },
        { "own rack first, even when an earlier rack is free",
          R"([{"slot":0,"program":7,"targetId":"rack-2"}])", threeRacks, nullptr, { { 0, 1, 0, 7 } } },
        { "spills to another rack with the same plug-in, never to another plug-in",
          R"([{"slot":2,"program":5,"targetId":"rack-1"}])",
          { { "delay", false, false }, { "reverb", true, true }, { "delay", false, true } }, nullptr, { { 2, 2, 1, 5 } } },
        { "a full rack spills its third preset",
          R"([{"slot":0,"program":1,"targetId":"rack-1"},{"slot":1,"program":2,"targetId":"rack-1"},{"slot":2,"program":3,"targetId":"rack-1"}])",
          threeRacks, nullptr, { { 0, 0, 0, 1 }, { 1, 0, 1, 2 }, { 2, 1, 0, 3 } } },
        { "an unavailable slot A leaves slot B",
          R"([{"slot":0,"program":128,"targetId":"rack-1"}])", { { "delay", false, true } }, nullptr, { { 0, 0, 1, 128 } } },
        { "128 controllers are fine",
          R"([{"slot":0,"program":1,"targetId":"rack-1","ccs":)" + manyControllers (128) + "}]", oneFreeRack, nullptr, { { 0, 0, 0, 1 } } },
    };

    // Makes GoogleTest print a failing case by its name rather than as raw bytes.
    void PrintTo (const PlanCase& c, std::ostream* os)   { *os << c.name; }

    class PlanResidentBank : public ::testing::TestWithParam<PlanCase> {};
}

TEST_P (PlanResidentBank, PlansOrRefuses)
{
    const auto& c = GetParam();
    const auto slots = juce::JSON::parse (juce::String (c.slotsJson));
    const auto physical = offers (c.racks);
    const auto rackCount = (int) c.racks.size();
    // Preset to a non-empty text, so the test shows that a success clears the error and a refusal
    // overwrites it.
    juce::String error = "left over";

    // The resolver is passed as a callback. Capturing rackCount makes "rack-N" beyond the case's
    // racks resolve to -1, which the planner reports as a missing plug-in.
    const auto plan = ResidentBankPlanner::planBank (slots, physical,
                                                     [rackCount] (const juce::String& id) { return BridgeCommands::resolveTarget (id, rackCount); },
                                                     error);

    if (c.error != nullptr)
    {
        EXPECT_FALSE (plan.has_value());
        EXPECT_EQ (error, ru (c.error));
        return;
    }

    ASSERT_TRUE (plan.has_value()) << error;
    EXPECT_TRUE (error.isEmpty());
    std::vector<Placement> placed;

    // Flattened to (bank slot, rack, physical slot, program) tuples, to compare with the table in
    // plan order.
    for (const auto& preset : *plan)
        placed.emplace_back (preset.slot, preset.rack, preset.physicalSlot, preset.program);

    EXPECT_EQ (placed, c.placements);
}

// Cases are named after their descriptions through caseName, so every description must stay unique
// after conversion.
INSTANTIATE_TEST_SUITE_P (Cases, PlanResidentBank, ::testing::ValuesIn (planCases),
                          [] (const auto& testInfo) { return caseName (testInfo.param.name); });

TEST (PlanResidentBankDetails, KeepsTargetAndControllersInOrder)
{
    // "rack-2junk" still resolves to rack index 1, because resolveTarget ignores text after the
    // number. The controllers are deliberately unsorted.
    const auto slots = juce::JSON::parse (R"([{"slot":2,"program":3,"targetId":"rack-2junk","ccs":[{"cc":20,"value":5},{"cc":7,"value":127},{"cc":0,"value":0}]}])");
    juce::String error;
    const auto plan = ResidentBankPlanner::planBank (slots, offers ({ { "delay", true, true }, { "delay", true, true } }),
                                                     [] (const juce::String& id) { return BridgeCommands::resolveTarget (id, 2); }, error);

    ASSERT_TRUE (plan.has_value()) << error;
    ASSERT_EQ (plan->size(), 1u);
    // The plan keeps the targetId verbatim instead of normalising it, and keeps the controllers in
    // input order.
    EXPECT_EQ (plan->front().targetId, "rack-2junk");
    EXPECT_EQ (plan->front().rack, 1);
    EXPECT_EQ (plan->front().ccs, (std::vector<std::pair<int, int>> { { 20, 5 }, { 7, 127 }, { 0, 0 } }));
}

namespace
{
    /** Presets placed one after another, as loading a bank places them, on the slots one kind of
        request offers. */
    struct PlaceCase
    {
        const char* name;
        std::vector<RackOffer> racks;
        std::vector<int> targetRacks;                    // one preset each, in order
        std::vector<std::pair<int, int>> chosen;         // (rack, slot); (-1, -1) when none is left
    };

    // Loading offers every loaded slot, the sounding ones too; staging offers only the slots of
    // silent racks the current song does not use.
    const std::vector<PlaceCase> placeCases {
        { "loading: own rack A then B, then the next rack with the same plug-in",
          { { "delay", true, true }, { "delay", true, true } }, { 0, 0, 0, 0, 0 },
          { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 }, { -1, -1 } } },
        { "loading: a preset for rack 2 of 3 spills to rack 1 before rack 3",
          { { "delay", true, true }, { "delay", true, true }, { "delay", true, true } }, { 1, 1, 1, 1, 1 },
          { { 1, 0 }, { 1, 1 }, { 0, 0 }, { 0, 1 }, { 2, 0 } } },
        { "loading: each rack's own presets first, whatever the order",
          { { "delay", true, true }, { "delay", true, true } }, { 1, 0, 1, 0 },
          { { 1, 0 }, { 0, 0 }, { 1, 1 }, { 0, 1 } } },
        { "loading: another plug-in is never used",
          { { "delay", true, true }, { "reverb", true, true } }, { 0, 0, 0 },
          { { 0, 0 }, { 0, 1 }, { -1, -1 } } },
        { "loading: a plug-in without identifier shares only with racks that have none",
          { { "", true, true }, { "delay", true, true }, { "", true, false } }, { 0, 0, 0, 0 },
          { { 0, 0 }, { 0, 1 }, { 2, 0 }, { -1, -1 } } },
        { "staging: the active rack's slots are not offered, so the preset spills",
          { { "delay", false, false }, { "delay", true, true } }, { 0, 0 },
          { { 1, 0 }, { 1, 1 } } },
        { "staging: an unavailable slot A leaves slot B",
          { { "delay", false, true }, { "delay", false, false } }, { 0, 0 },
          { { 0, 1 }, { -1, -1 } } },
        { "staging: nothing offered",
          { { "delay", false, false }, { "delay", false, false } }, { 1 },
          { { -1, -1 } } },
    };

    void PrintTo (const PlaceCase& c, std::ostream* os)   { *os << c.name; }

    class PlaceResidentBankPresets : public ::testing::TestWithParam<PlaceCase> {};
}

TEST_P (PlaceResidentBankPresets, OneRuleForLoadingAndStaging)
{
    const auto& c = GetParam();
    // Each successful place uses up the slot it returns. Repeated calls for rack 0 on two free
    // racks yield A, then B, then the next rack's slots, then null.
    ResidentBankPlanner planner (offers (c.racks));
    std::vector<std::pair<int, int>> chosen;

    for (const auto targetRack : c.targetRacks)
    {
        // Loading names the plug-in the preset's rack runs.
        const auto* slot = planner.place (targetRack, c.racks[(size_t) targetRack].plugin);
        // A null result, meaning no slot is left, is recorded as (-1, -1) to match the table.
        chosen.emplace_back (slot != nullptr ? slot->rack : -1, slot != nullptr ? slot->slot : -1);
    }

    EXPECT_EQ (chosen, c.chosen);

    // A whole bank staged on the same offer lands on the same slots, or fails when one of them
    // cannot be placed (staging also refuses a rack without a plug-in).
    if (c.targetRacks.size() > (size_t) ResidentBanks::numBankSlots)
        return;

    juce::Array<juce::var> entries;

    for (size_t i = 0; i < c.targetRacks.size(); ++i)
    {
        // Bank slot i gets program i + 1 and the 1-based "rack-<r+1>" identifier resolveTarget
        // expects. The var added to entries holds the object by reference count.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("slot", (int) i);
        entry->setProperty ("program", (int) i + 1);
        entry->setProperty ("targetId", "rack-" + juce::String (c.targetRacks[i] + 1));
        entries.add (entry);
    }

    const auto rackCount = (int) c.racks.size();
    juce::String error;
    const auto plan = ResidentBankPlanner::planBank (entries, offers (c.racks),
                                                     [rackCount] (const juce::String& id) { return BridgeCommands::resolveTarget (id, rackCount); },
                                                     error);
    // planBank must succeed exactly when every single placement succeeded and every target rack
    // has a plug-in. The case where racks have no plug-in identifier places all four presets one
    // by one, yet the whole bank is refused.
    const auto everyPresetPlaced = std::none_of (c.chosen.begin(), c.chosen.end(), [] (const auto& p) { return p.first < 0; });
    const auto everyRackHasAPlugin = std::all_of (c.targetRacks.begin(), c.targetRacks.end(),
                                                  [&c] (int r) { return juce::String (c.racks[(size_t) r].plugin).isNotEmpty(); });

    ASSERT_EQ (plan.has_value(), everyPresetPlaced && everyRackHasAPlugin) << error;

    if (plan.has_value())
    {
        std::vector<std::pair<int, int>> planned;

        for (const auto& preset : *plan)
            planned.emplace_back (preset.rack, preset.physicalSlot);

        // When the plan succeeds, it must land on the same (rack, slot) pairs as the one-by-one
        // placement.
        EXPECT_EQ (planned, c.chosen);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, PlaceResidentBankPresets, ::testing::ValuesIn (placeCases),
                          [] (const auto& testInfo) { return caseName (testInfo.param.name); });

namespace
{
    /** A loaded bank "song" (adopted under lease "lease", bank slot B on rack 1 slot B, active)
        and a ready staged bank "next" (bank slot A on rack 2 slot A, generation 42), reached
        through the transitions Velunor's commands use. */
    void makeBothBanksResident (ResidentBanks& banks)
    {
        // Entries read as rack, physical slot, program, target: song's bank slot 1 is rack 0 slot
        // B with program 5, and next's bank slot 0 is rack 1 slot A with program 3.
        ResidentBanks::Bank song, next;
        song[1] = { 0, 1, 5, "rack-1" };
        next[0] = { 1, 0, 3, "rack-2" };

        // The loaded bank is reached by staging, finishing and adopting it, then activating bank
        // slot 1. Only after that is "next" staged and finished, so both banks are resident and
        // ready.
        banks.bankStaged ("song", "lease", song, { 0, 17 });
        banks.stagedBankFinished (true);
        banks.adoptStagedBank();
        banks.activateBankSlot (1);
        banks.bankStaged ("next", "L", next, { 42 });
        banks.stagedBankFinished (true);
    }
}

TEST (ResidentBanksTransitions, AdoptingMakesTheStagedBankTheLoadedOne)
{
    // A staged bank with generation 99 on bank slot 2 is adopted, to check what moves and what
    // resets.
    ResidentBanks banks;
    ResidentBanks::Bank staged;
    staged[2] = { 2, 1, 7, "rack-3" };
    banks.bankStaged ("next", "L", staged, { 0, 0, 99 });
    banks.stagedBankFinished (true);
    const auto revision = banks.getBankRevision();
    const auto stagedRevision = banks.getStagedBankRevision();

    // Adopting advances both revisions by one. It moves the id, lease, readiness and entries to
    // the loaded bank, sets the active slot to -1, and leaves the staged side empty with zeroed
    // generations.
    banks.adoptStagedBank();

    EXPECT_EQ (banks.getBankRevision(), revision + 1);
    EXPECT_EQ (banks.getStagedBankRevision(), stagedRevision + 1);
    EXPECT_EQ (banks.getBankId(), "next");
    EXPECT_EQ (banks.getBankLease(), "L");
    EXPECT_TRUE (banks.isBankReady());
    EXPECT_EQ (banks.getActiveBankSlot(), -1);
    EXPECT_EQ (banks.getLoadedBank()[2].rack, 2);
    EXPECT_EQ (banks.getLoadedBank()[2].slot, 1);
    EXPECT_EQ (banks.getLoadedBank()[2].program, 7);
    EXPECT_EQ (banks.getLoadedBank()[2].targetId, "rack-3");
    EXPECT_FALSE (banks.getStagedBank()[2].isAssigned());
    EXPECT_EQ (banks.getStagedGenerations()[2], 0u);
    EXPECT_TRUE (banks.getStagedBankId().isEmpty() && banks.getStagedBankLease().isEmpty());
    EXPECT_FALSE (banks.isStagedBankReady());
}

TEST (ResidentBanksClearing, LoadedClearAdvancesBothRevisionsAndForgetsBothBanks)
{
    ResidentBanks banks;
    makeBothBanksResident (banks);
    const auto revision = banks.getBankRevision();
    const auto stagedRevision = banks.getStagedBankRevision();

    // Clearing the loaded bank also forgets the staged one, advances both revisions and resets the
    // active slot to -1.
    banks.clearLoadedBank();

    EXPECT_EQ (banks.getBankRevision(), revision + 1);
    EXPECT_EQ (banks.getStagedBankRevision(), stagedRevision + 1);
    EXPECT_EQ (banks.getActiveBankSlot(), -1);
    EXPECT_FALSE (banks.isBankReady());
    EXPECT_FALSE (banks.isStagedBankReady());
    EXPECT_TRUE (banks.getBankId().isEmpty() && banks.getBankLease().isEmpty() && banks.getStagedBankId().isEmpty()
                 && banks.getStagedBankLease().isEmpty());

    for (int i = 0; i < ResidentBanks::numBankSlots; ++i)
    {
        // A cleared entry in either bank reads rack -1, slot -1, program 0 and an empty target,
        // and counts as unassigned.
        for (const auto* entry : { &banks.getLoadedBank()[(size_t) i], &banks.getStagedBank()[(size_t) i] })
        {
            EXPECT_EQ (entry->rack, -1);
            EXPECT_EQ (entry->slot, -1);
            EXPECT_EQ (entry->program, 0);
            EXPECT_TRUE (entry->targetId.isEmpty());
            EXPECT_FALSE (entry->isAssigned());
        }

        EXPECT_EQ (banks.getStagedGenerations()[(size_t) i], 0u);
    }
}

TEST (ResidentBanksClearing, StagedClearLeavesTheLoadedBank)
{
    ResidentBanks banks;
    makeBothBanksResident (banks);
    const auto revision = banks.getBankRevision();
    const auto stagedRevision = banks.getStagedBankRevision();

    // Only the staged side changes: its revision advances and its entries and id are emptied. The
    // loaded bank, its revision and active slot 1 stay as they were.
    banks.clearStagedBank();

    EXPECT_EQ (banks.getStagedBankRevision(), stagedRevision + 1);
    EXPECT_FALSE (banks.getStagedBank()[0].isAssigned());
    EXPECT_TRUE (banks.getStagedBankId().isEmpty());
    EXPECT_EQ (banks.getBankRevision(), revision);
    EXPECT_TRUE (banks.getLoadedBank()[1].isAssigned());
    EXPECT_EQ (banks.getBankId(), "song");
    EXPECT_EQ (banks.getActiveBankSlot(), 1);
    EXPECT_TRUE (banks.isBankReady());
}

TEST (ResolveTarget, FollowsTheRackIdentifierRule)
{
    struct Case { const char* id; int rackCount; int rack; };

    // Expected behaviour: "" and "default" give rack 0, and "rack-N" is 1-based, with a
    // case-sensitive exact prefix. The number after the prefix is read leniently: a leading space,
    // a plus and leading zeros are accepted, and trailing text or a fraction is ignored, so
    // "rack-1.9" gives 0. Zero, negative, out-of-range and overflowing numbers give -1, including
    // 4294967297, which wrapped to 32 bits would be 1.
    const Case cases[] {
        { "", 1, 0 }, { "default", 3, 0 }, { "rack-1", 1, 0 }, { "rack-3", 3, 2 }, { "rack-2", 2, 1 },
        { "rack-3", 2, -1 }, { "rack-0", 3, -1 }, { "rack-4", 3, -1 }, { "Rack-1", 3, -1 }, { "RACK-1", 3, -1 },
        { "DEFAULT", 3, -1 }, { " rack-1", 3, -1 }, { "rack-", 3, -1 }, { "rack-x", 3, -1 }, { "rack", 3, -1 },
        { "rack-2abc", 2, 1 }, { "rack- 2", 3, 1 }, { "rack-+2", 3, 1 }, { "rack--1", 3, -1 }, { "rack-02", 3, 1 },
        { "rack-1.9", 3, 0 }, { "rack-99999999999999999999999", 3, -1 }, { "rack-4294967297", 3, -1 }, { "garbage", 3, -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (BridgeCommands::resolveTarget (c.id, c.rackCount), c.rack) << "\"" << c.id << "\" with " << c.rackCount << " racks";
}
