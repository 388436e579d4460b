/*
 * Drives the bridge's preset and control commands end to end through the fixture's send, checking
 * the JSON replies, the engine's slots and the host's status lines. Prepare loads a program into
 * the rack's silent slot and returns a generation. Activate with that generation switches the rack
 * to that slot, and a later prepare makes earlier generations stale. Asynchronous prepares reply
 * at once with the details of their wait and finish through pollUntilFinished. Control routes
 * controller values to the rack's sounding slot, or to the bank preset's slot when the target
 * matches a bank entry. Every test calls start first and stops on a fatal failure from it.
 */
#include "BridgeCommandFixture.h"
#include "support/TestSupport.h"

#include <cmath>

namespace
{
    using PresetCommands = BridgeCommandFixture;

    // extra is spliced in verbatim before the closing brace, so it must begin with a comma:
    // prepareLine ("rack-1", 5, R"(,"ccs":[])") gives
    // {"command":"prepare","targetId":"rack-1","program":5,"ccs":[]}.
    std::string prepareLine (const char* target, int program, const char* extra = "")
    {
        return std::string (R"({"command":"prepare","targetId":")") + target + R"(","program":)" + std::to_string (program) + extra + "}";
    }

    // The generation is written as a bare JSON number, so an activate built here never carries the
    // quoted or missing forms tested further down.
    std::string activateLine (const char* target, juce::int64 generation)
    {
        return std::string (R"({"command":"activate","targetId":")") + target + R"(","generation":)" + std::to_string (generation) + "}";
    }
}

TEST_F (PresetCommands, PrepareWaitsForThePresetThenActivateSwitchesOnce)
{
    start (1, true);
    // start reports setup problems as fatal failures, so the test ends here instead of sending to
    // a server that never came up.
    ASSERT_FALSE (HasFatalFailure());
    auto& engine = host.engine;
    // Set before activate, because the crossfade length in samples is derived from it: 50 ms ×
    // 48000 Hz / 1000 = 2400, as checked after the switch.
    host.crossfadeMs = 50.0;
    // The 2400-sample expectation holds only at this rate, so a different device rate stops the
    // test here instead of failing it with a misleading number.
    ASSERT_EQ (host.getAudioDevice().sampleRate, 48000.0) << "the test server runs at 48 kHz";

    const auto prepared = send (prepareLine ("rack-1", 3));
    ASSERT_TRUE (prepared["ok"].equals (true)) << errorOf (prepared);

    // The synchronous answer is the final one: status, "prepared" and "generation", nothing
    // about waiting.
    auto names = memberNames (prepared);
    // memberNames keeps the reply's property order, so these two lines pin "prepared" and
    // "generation" as the last members of a synchronous reply.
    EXPECT_EQ (names[names.size() - 2], "prepared");
    EXPECT_EQ (names[names.size() - 1], "generation");
    EXPECT_FALSE (prepared.hasProperty ("pending"));
    EXPECT_FALSE (prepared.hasProperty ("waitSlots"));
    EXPECT_TRUE (prepared["prepared"].equals (true));

    // The same value must be sent back to activate. The engine's applied generation for rack 0
    // slot 1 shows the program went to slot B while slot A sounds.
    const auto generation = (juce::int64) prepared["generation"];
    EXPECT_GT (generation, 0);
    EXPECT_EQ ((juce::int64) engine.appliedGenerationOf (0, 1), generation);
    EXPECT_EQ (engine.programOf (0, 1), 3);
    EXPECT_EQ ((int) prepared["programB"], 3);
    EXPECT_EQ (prepared["activeSlot"].toString(), "A");
    EXPECT_EQ (host.lastStatusText(), ru (u8"Пресет подготовлен"));
    EXPECT_EQ (host.getStatusLines().back().colour, StatusColour::green);

    // Activating the generation from prepare is what moves the rack from slot A to slot B.
    auto activated = send (activateLine ("rack-1", generation));
    ASSERT_TRUE (activated["ok"].equals (true)) << errorOf (activated);
    EXPECT_TRUE (activated["activated"].equals (true));
    EXPECT_EQ (memberNames (activated).strings.getLast(), "activated");
    EXPECT_EQ (activated["activeSlot"].toString(), "B");
    EXPECT_EQ (engine.activeSlotOf (0), 1);
    // Crossfade length from the 50 ms setting: 0.05 × 48000 = 2400 samples.
    EXPECT_EQ (engine.crossfadeSamplesOf (0), 2400) << "a 50 ms crossfade at 48 kHz";
    EXPECT_EQ (host.lastStatusText(), ru (u8"Плагин 1: включён слот B"));

    // The same generation again: it already sounds, so nothing switches back.
    const auto linesBefore = host.getStatusLines().size();
    // The crossfade state is set by hand, so a repeated switch would show up as a fresh 2400. The
    // checks below expect the value set here to remain, and no new status line.
    engine.setCrossfadePosition (0, 1.0f, 1);
    activated = send (activateLine ("rack-1", generation));
    EXPECT_TRUE (activated["ok"].equals (true));
    EXPECT_TRUE (activated["activated"].equals (true));
    EXPECT_EQ (activated["activeSlot"].toString(), "B");
    EXPECT_EQ (engine.activeSlotOf (0), 1);
    EXPECT_EQ (engine.crossfadeSamplesOf (0), 1);
    // An activate that changes nothing adds no status line.
    EXPECT_EQ (host.getStatusLines().size(), linesBefore);

    // The next preset goes to the slot now silent, A.
    const auto next = send (prepareLine ("rack-1", 5));
    // With B sounding, the silent slot is A (index 0), and the reply reports it as programA.
    ASSERT_TRUE (next["prepared"].equals (true));
    EXPECT_EQ (engine.programOf (0, 0), 5);
    EXPECT_EQ ((int) next["programA"], 5);
}

TEST_F (PresetCommands, WaitingRepliesOfAsynchronousPrepares)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());

    // rack is the expected waitRack index and settle the expected waitSettleMs. Per these cases,
    // the prepare with an empty ccs list waits 250 ms and the one with a controller waits 0.
    struct Case { const char* target; int program; const char* ccs; int rack; int settle; };
    const Case cases[] {
        { "rack-1", 5, R"(,"ccs":[])", 0, 250 },
        { "rack-2", 6, R"(,"ccs":[{"cc":20,"value":10}])", 1, 0 },
    };

    std::vector<std::pair<juce::String, juce::int64>> started;

    for (const auto& c : cases)
    {
        const auto line = prepareLine (c.target, c.program, c.ccs);
        // Turns prepareLine's output into an asynchronous request by dropping its final brace and
        // appending "async":true.
        const auto reply = send (line.substr (0, line.size() - 1) + R"(,"async":true})");
        SCOPED_TRACE (line);
        ASSERT_TRUE (reply["ok"].equals (true)) << errorOf (reply);

        // Only the last seven names are compared, so the wait fields must follow whatever the
        // reply carries first, in exactly this order.
        const juce::StringArray added { "pending", "waitSlots", "waitTimeoutMs", "waitSettleMs", "waitRack", "generation", "requestId" };
        auto names = memberNames (reply);
        names.removeRange (0, names.size() - added.size());
        EXPECT_EQ (names, added);

        EXPECT_TRUE (reply["pending"].equals (true));
        // The timeout is checked as a double and the settle time as an int, because the var's type
        // is part of the reply format.
        EXPECT_TRUE (reply["waitTimeoutMs"].isDouble());
        EXPECT_EQ ((double) reply["waitTimeoutMs"], 2000.0);
        EXPECT_TRUE (reply["waitSettleMs"].isInt());
        EXPECT_EQ ((int) reply["waitSettleMs"], c.settle);
        EXPECT_EQ ((int) reply["waitRack"], c.rack);
        EXPECT_EQ (reply["targetId"].toString(), c.target);

        // Each prepare waits on exactly one slot: the target rack's silent slot B (index 1).
        ASSERT_EQ (reply["waitSlots"].size(), 1);
        const auto slot = reply["waitSlots"][0];
        EXPECT_EQ (memberNames (slot), juce::StringArray ({ "rack", "slot", "program", "generation" }));
        EXPECT_EQ ((int) slot["rack"], c.rack);
        EXPECT_EQ ((int) slot["slot"], 1);
        EXPECT_EQ ((int) slot["program"], c.program);
        EXPECT_EQ ((juce::int64) slot["generation"], (juce::int64) reply["generation"]);
        // Both requests are started before either is polled, so the two prepares are pending at
        // the same time.
        started.emplace_back (reply["requestId"].toString(), (juce::int64) reply["generation"]);
    }

    // Each final reply must keep the generation and target of its own pending reply. started and
    // cases share the same index.
    for (size_t i = 0; i < started.size(); ++i)
    {
        const auto final = pollUntilFinished (started[i].first);
        EXPECT_TRUE (final["ok"].equals (true)) << errorOf (final);
        EXPECT_TRUE (final["prepared"].equals (true));
        EXPECT_EQ ((juce::int64) final["generation"], started[i].second);
        EXPECT_EQ (final["targetId"].toString(), cases[i].target);
    }
}

TEST_F (PresetCommands, SecondPrepareOvertakesTheFirst)
{
    start (1, true);
    ASSERT_FALSE (HasFatalFailure());

    // The asynchronous prepare is left pending while a synchronous prepare for the same rack goes
    // to the same slot B.
    const auto first = send (R"({"command":"prepare","targetId":"rack-1","program":2,"async":true})");
    ASSERT_TRUE (first["pending"].equals (true));
    const auto second = send (prepareLine ("rack-1", 4));
    ASSERT_TRUE (second["prepared"].equals (true)) << errorOf (second);

    const auto g1 = (juce::int64) first["generation"];
    const auto g2 = (juce::int64) second["generation"];
    // Generations only grow, so the later prepare owns slot B and the first one's generation
    // becomes stale.
    EXPECT_GT (g2, g1);
    EXPECT_EQ ((int) first["waitSlots"][0]["slot"], 1);   // both went to slot B
    EXPECT_EQ ((int) second["programB"], 4);

    // The overtaken request still finishes, as a failure that carries its own generation g1 and
    // adds a red status line.
    const auto final = pollUntilFinished (first["requestId"].toString());
    EXPECT_TRUE (final["ok"].equals (false));
    EXPECT_TRUE (final["prepared"].equals (false));
    EXPECT_EQ (errorOf (final), ru (u8"Пресет не успел загрузиться"));
    EXPECT_EQ ((juce::int64) final["generation"], g1);

    const auto lines = host.getStatusLines();
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.back().text, ru (u8"Пресет не успел загрузиться"));
    EXPECT_EQ (lines.back().colour, StatusColour::red);

    // The stale generation is refused and the rack stays on slot A (index 0). Only g2 switches it
    // to B.
    const auto stale = send (activateLine ("rack-1", g1));
    EXPECT_TRUE (stale["ok"].equals (false));
    EXPECT_EQ (errorOf (stale), ru (u8"Подготовленный пресет устарел или отсутствует"));
    EXPECT_EQ (host.engine.activeSlotOf (0), 0);

    const auto fresh = send (activateLine ("rack-1", g2));
    EXPECT_TRUE (fresh["activated"].equals (true)) << errorOf (fresh);
    EXPECT_EQ (host.engine.activeSlotOf (0), 1);
}

TEST_F (PresetCommands, PrepareRefusesProgramsOutOfRangeAfterEndingTheBanks)
{
    start (1, true);
    ASSERT_FALSE (HasFatalFailure());

    // Out of range (0, 129, -3), null and a string are all refused with the same message.
    for (const auto* program : { "0", "129", "-3", "null", R"("abc")" })
    {
        // A loaded and a staged bank, as Velunor left them.
        ResidentBanks::Bank song, staged;
        // Bank entries read as rack, physical slot, program, target: bank slot 0 is rack 0 slot B,
        // program 4.
        song[0] = { 0, 1, 4, "rack-1" };
        // A load, then placement, a successful finish and activation of bank slot 0 give a ready
        // loaded bank. A staged bank is added after it, so that both exist.
        host.banks.bankLoadStarted ("song");
        host.banks.bankLoadPlaced (song);
        host.banks.bankLoadFinished (true);
        host.banks.activateBankSlot (0);
        host.banks.bankStaged ("next", "L", staged, {});
        const auto revision = host.banks.getBankRevision();
        const auto stagedRevision = host.banks.getStagedBankRevision();
        // Recorded to show that a refused prepare uses up no generation.
        const auto generationBefore = host.engine.getNextGeneration();

        const auto reply = send (std::string (R"({"command":"prepare","targetId":"rack-1","program":)") + program + "}");
        SCOPED_TRACE (program);
        EXPECT_TRUE (reply["ok"].equals (false));
        EXPECT_EQ (errorOf (reply), ru (u8"Номер программы должен быть от 1 до 128"));
        EXPECT_EQ (host.engine.getNextGeneration(), generationBefore);

        // Even a refused prepare ends both banks: each revision advances by one, and the reply
        // reports empty ids, no ready bank and no active slot (-1).
        EXPECT_EQ (host.banks.getBankRevision(), revision + 1);
        EXPECT_EQ (host.banks.getStagedBankRevision(), stagedRevision + 1);
        EXPECT_TRUE (reply["bankId"].toString().isEmpty());
        EXPECT_TRUE (reply["stagedBankId"].toString().isEmpty());
        EXPECT_TRUE (reply["bankReady"].equals (false));
        EXPECT_EQ ((int) reply["activeBankSlot"], -1);
        EXPECT_TRUE (reply["bankSlots"][0]["ready"].equals (false));
    }
}

TEST_F (PresetCommands, ActivateRefusesMissingAndUnknownGenerations)
{
    start (1, true);
    ASSERT_FALSE (HasFatalFailure());

    struct Case { const char* generation; const char* error; };
    // A missing generation, zero, and zero as a string get the error for no generation. An unknown
    // number and a negative one get the stale-or-missing error.
    const Case cases[] {
        { nullptr, u8"Не указано поколение подготовленного пресета" },
        { "0", u8"Не указано поколение подготовленного пресета" },
        { "\"0\"", u8"Не указано поколение подготовленного пресета" },
        { "987654", u8"Подготовленный пресет устарел или отсутствует" },
        { "-1", u8"Подготовленный пресет устарел или отсутствует" },
    };

    for (const auto& c : cases)
    {
        // A null generation in the case table means the request has no generation member at all.
        const auto line = c.generation == nullptr ? std::string (R"({"command":"activate","targetId":"rack-1"})")
                                                  : std::string (R"({"command":"activate","targetId":"rack-1","generation":)") + c.generation + "}";
        const auto reply = send (line);
        EXPECT_TRUE (reply["ok"].equals (false)) << line;
        EXPECT_EQ (errorOf (reply), ru (c.error)) << line;
        EXPECT_FALSE (reply.hasProperty ("activated"));
    }

    // None of the refused activates switched the rack or wrote a status line.
    EXPECT_EQ (host.engine.activeSlotOf (0), 0);
    EXPECT_TRUE (host.getStatusLines().empty());
}

TEST_F (PresetCommands, ControlGoesToTheSoundingSlotOrFollowsTheBankPreset)
{
    start (2, true, false);
    ASSERT_FALSE (HasFatalFailure());
    // loadProbeRack exposes per-slot probes recording the program and the last value of each
    // controller each slot received.
    const auto rack1 = host.loadProbeRack (0);
    const auto rack2 = host.loadProbeRack (1);
    // Fixed order used by seen and arrives: rack 1 A, rack 1 B, rack 2 A, rack 2 B.
    const std::array<const ControllerProbe::Seen*, 4> slots { rack1[0].get(), rack1[1].get(), rack2[0].get(), rack2[1].get() };

    // Controller 20 as each of the four slots last saw it.
    const auto seen = [&slots]
    {
        std::array<int, 4> values {};

        for (size_t i = 0; i < 4; ++i)
            values[i] = slots[i]->controllers[20].load();

        return values;
    };

    const auto arrives = [&slots] (size_t slotIndex, int value)
    {
        // Controller delivery is asynchronous, so the test pumps messages until the probe shows
        // the value, giving up after 5000.
        return brennic::test::pumpMessagesUntil ([&] { return slots[slotIndex]->controllers[20].load() == value; }, 5000);
    };

    // Without a bank: the rack's sounding slot; entries that are not objects are skipped.
    auto before = seen();
    // The bare 7 is not an object and is skipped, while both controller objects reach rack 1's
    // sounding slot A.
    auto reply = send (R"({"command":"control","targetId":"rack-1","ccs":[7,{"cc":20,"value":3},{"cc":21,"value":4}]})");
    EXPECT_TRUE (reply["ok"].equals (true));
    EXPECT_EQ (reply["targetId"].toString(), "rack-1");
    ASSERT_TRUE (arrives (0, 3));
    EXPECT_EQ (slots[0]->controllers[21].load(), 4);
    // Rack 1's silent slot B must not receive the values.
    EXPECT_EQ (seen()[1], before[1]);

    // A bank of three presets for rack 1: its two slots and, spilled over, rack 2's slot A,
    // which also gets the preset's own controller value.
    const auto loaded = send (R"({"command":"loadBank","bankId":"song","slots":[)"
                              R"({"slot":0,"program":2,"targetId":"rack-1"},{"slot":1,"program":3,"targetId":"rack-1"},)"
                              R"({"slot":2,"program":4,"targetId":"rack-1","ccs":[{"cc":20,"value":44}]}]})");
    // Three presets for rack 1: A and B take its two slots, and the third spills onto rack 2. The
    // reply reports rack 2 for bank slot 2, and the probe at index 2 gets program 4 and controller
    // value 44.
    ASSERT_TRUE (loaded["bankReady"].equals (true)) << errorOf (loaded);
    ASSERT_EQ ((int) loaded["bankSlots"][2]["rack"], 2);
    EXPECT_EQ (slots[2]->program.load(), 4);
    EXPECT_TRUE (arrives (2, 44));

    // Activating the bank slot sends its controller values to that slot before the switch.
    reply = send (R"({"command":"activateBankSlot","slot":2,"ccs":[{"cc":20,"value":45}]})");
    ASSERT_TRUE (reply["activated"].equals (true)) << errorOf (reply);
    EXPECT_TRUE (arrives (2, 45));

    before = seen();
    // rack-1 equals the active bank entry's targetId, so the values follow that preset to rack 2,
    // and the reply names rack-2.
    reply = send (R"({"command":"control","targetId":"rack-1","ccs":[{"cc":20,"value":9}]})");
    EXPECT_TRUE (reply["ok"].equals (true));
    EXPECT_EQ (reply["targetId"].toString(), "rack-2");
    ASSERT_TRUE (arrives (2, 9));
    EXPECT_EQ (seen()[0], before[0]);
    EXPECT_EQ (seen()[1], before[1]);

    // The identifier must match the bank's exactly: "default" is rack 1 too, but not "rack-1".
    before = seen();
    // "default" resolves to rack 1 but is not the bank's exact string, so the values go to rack
    // 1's sounding slot A. Rack 2 is untouched.
    reply = send (R"({"command":"control","targetId":"default","ccs":[{"cc":20,"value":50}]})");
    EXPECT_EQ (reply["targetId"].toString(), "rack-1");
    ASSERT_TRUE (arrives (0, 50));
    EXPECT_EQ (seen()[2], before[2]);

    // Another target is not the bank's: its own rack's sounding slot.
    ASSERT_TRUE (send (R"({"command":"activateBankSlot","slot":1})")["activated"].equals (true));
    before = seen();
    // No bank entry uses "rack-2", so the values go to rack 2's own sounding slot (index 2), and
    // rack 1's slot B sees nothing.
    reply = send (R"({"command":"control","targetId":"rack-2","ccs":[{"cc":20,"value":100}]})");
    EXPECT_EQ (reply["targetId"].toString(), "rack-2");
    ASSERT_TRUE (arrives (2, 100));
    EXPECT_EQ (seen()[1], before[1]);
}
