/*
 * Exercises the bridge's bank commands: loadBank, stageBank, adoptStagedBank, activateBankSlot and
 * discardStagedBank. Each test calls start from BridgeCommandFixture and sends JSON lines through
 * send, then reads the parsed reply alongside host.engine and host.banks. The first argument of
 * start is the rack count, and a false second argument leaves the engine without an audio device,
 * as the device tests show. Async requests answer "pending" with a requestId, and
 * pollUntilFinished fetches their final reply. The bank and staged-bank revision counters are read
 * before and after a command to show whether it changed anything.
 */
#include "BridgeCommandFixture.h"
#include "support/TestSupport.h"

#include <cmath>

namespace
{
    using BankCommands = BridgeCommandFixture;

    /** (rack number as reported, physical slot letter, program, targetId) of a "bankSlots" entry;
        rack 0 and "" for an unassigned one. */
    struct BankSlot
    {
        // Reply rack numbers start at 1, while engine calls such as programOf take a 0-based rack
        // index.
        int rack;
        const char* physicalSlot;
        int program;
        const char* targetId;
    };

    // Checks the whole "bankSlots" array against the expectation, entry by entry, in bank-slot
    // order. Entry i must report "slot" i, whatever order the request listed its slots in.
    void expectBankSlots (const juce::var& reply, const std::vector<BankSlot>& expected)
    {
        // An ASSERT inside a void helper returns only from this helper, so the caller goes on with
        // its own checks.
        ASSERT_EQ (reply["bankSlots"].size(), (int) expected.size());

        for (int i = 0; i < (int) expected.size(); ++i)
        {
            const auto slot = reply["bankSlots"][i];
            const auto& e = expected[(size_t) i];
            SCOPED_TRACE ("bank slot " + std::to_string (i));
            EXPECT_EQ ((int) slot["slot"], i);
            // Readiness is not listed separately in BankSlot: a slot must be ready exactly when it
            // has a rack number above 0.
            EXPECT_TRUE (slot["ready"].equals (e.rack > 0));
            EXPECT_EQ ((int) slot["rack"], e.rack);
            EXPECT_EQ (slot["physicalSlot"].toString(), e.physicalSlot);
            EXPECT_EQ ((int) slot["program"], e.program);
            EXPECT_EQ (slot["targetId"].toString(), e.targetId);
        }
    }

    // The reply after a failed load or a forgotten bank: all four bank slots unassigned.
    const std::vector<BankSlot> emptyBank (4, BankSlot { 0, "", 0, "" });

    // memberNames returns the reply's member names in order, and removing all but the last count
    // leaves the members a command appends at the end. For example, with 12 members and count 5,
    // the first 7 are removed.
    juce::StringArray addedMembers (const juce::var& reply, int count)
    {
        auto names = memberNames (reply);
        names.removeRange (0, names.size() - count);
        return names;
    }

    // Builds the request by plain concatenation with no escaping, so slots must already be JSON
    // array text. extra is appended right after slots and must start with a comma. For example,
    // stageLine ("next", "L", "[]") gives
    // {"command":"stageBank","bankId":"next","leaseId":"L","slots":[]}.
    std::string stageLine (const std::string& bankId, const std::string& leaseId, const std::string& slots,
                           const std::string& extra = "")
    {
        return R"({"command":"stageBank","bankId":")" + bankId + R"(","leaseId":")" + leaseId + R"(","slots":)" + slots + extra + "}";
    }
}

// Three presets aim at rack-1, but rack 1 holds only slots A and B. Rack 2 gives slot A to its own
// preset (bank slot 3), and the spill from rack 1 (bank slot 2) gets B while keeping targetId
// "rack-1".
TEST_F (BankCommands, LoadBankPlacesPresetsOnOwnRackFirstThenSpills)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());

    // Slots are listed as 0, 3, 1, 2 on purpose; the reply still comes back ordered by bank slot.
    const auto reply = send (R"({"command":"loadBank","bankId":"song-1","slots":[)"
                             R"({"slot":0,"program":2,"targetId":"rack-1"},)"
                             R"({"slot":3,"program":4,"targetId":"rack-2","ccs":[{"cc":20,"value":5}]},)"
                             R"({"slot":1,"program":3,"targetId":"rack-1"},)"
                             R"({"slot":2,"program":6,"targetId":"rack-1"}]})");

    ASSERT_TRUE (reply["ok"].equals (true)) << errorOf (reply);
    EXPECT_FALSE (reply.hasProperty ("error"));
    EXPECT_TRUE (reply["bankReady"].equals (true));
    EXPECT_EQ (reply["bankId"].toString(), "song-1");
    // No leaseId was sent, so the lease is empty, and activeBankSlot is -1 because loading never
    // activates a slot.
    EXPECT_EQ (reply["bankLease"].toString(), "");
    EXPECT_EQ ((int) reply["activeBankSlot"], -1);
    expectBankSlots (reply, { { 1, "A", 2, "rack-1" }, { 1, "B", 3, "rack-1" }, { 2, "B", 6, "rack-1" }, { 2, "A", 4, "rack-2" } });

    // These are the same four placements in 0-based engine terms: rack 1 holds programs 2 and 3,
    // and rack 2 holds 4 in A and 6 in B.
    const auto& engine = host.engine;
    EXPECT_EQ (engine.programOf (0, 0), 2);
    EXPECT_EQ (engine.programOf (0, 1), 3);
    EXPECT_EQ (engine.programOf (1, 0), 4);
    EXPECT_EQ (engine.programOf (1, 1), 6);

    // Nothing moved: loading a bank does not switch.
    EXPECT_EQ (engine.getActiveRack(), 0);
    EXPECT_EQ (engine.activeSlotOf (0), 0);

    const auto lines = host.getStatusLines();
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.back().text, ru (u8"Загруженный банк готов: 4 пресета"));
    EXPECT_EQ (lines.back().colour, StatusColour::green);
}

// An async load answers at once with what it is waiting for. Invalid entries are dropped before
// counting: the bare string and bank slot 9, which is out of range. That is why requestedCount is
// 1.
TEST_F (BankCommands, LoadBankWaitingReply)
{
    start (1, true);
    ASSERT_FALSE (HasFatalFailure());
    // The pending reply already carries this revision plus one, so the load moves the revision
    // when it starts, not when it finishes.
    const auto revisionBefore = host.banks.getBankRevision();

    const auto reply = send (R"({"command":"loadBank","bankId":"song-2","async":true,"slots":[)"
                             R"({"slot":1,"program":7,"targetId":"rack-1"},"skipped",{"slot":9,"program":1,"targetId":"rack-1"}]})");
    ASSERT_TRUE (reply["pending"].equals (true)) << errorOf (reply);
    // These are the five members an async loadBank appends, in this order. An async stageBank adds
    // waitSettleMs and leaseId as well.
    EXPECT_EQ (addedMembers (reply, 5), juce::StringArray ({ "pending", "waitSlots", "waitTimeoutMs", "requestedCount", "requestId" }));
    EXPECT_FALSE (reply.hasProperty ("waitSettleMs"));
    EXPECT_TRUE (reply["waitTimeoutMs"].isDouble());
    // Loads wait up to 800 ms for the presets to be applied; staging waits 5000 ms.
    EXPECT_EQ ((double) reply["waitTimeoutMs"], 800.0);
    EXPECT_EQ ((int) reply["requestedCount"], 1);
    EXPECT_EQ (reply["bankId"].toString(), "song-2");
    EXPECT_EQ ((juce::int64) reply["bankRevision"], revisionBefore + 1);
    EXPECT_TRUE (reply["bankReady"].equals (false));

    // waitSlots uses 0-based engine indices. Bank slot 1 is placed on the first free slot of rack
    // 1, which is rack 0, slot 0 here.
    ASSERT_EQ (reply["waitSlots"].size(), 1);
    const auto slot = reply["waitSlots"][0];
    EXPECT_EQ ((int) slot["rack"], 0);
    EXPECT_EQ ((int) slot["slot"], 0);
    EXPECT_EQ ((int) slot["program"], 7);
    // The generation identifies the queued preset change whose application completes the request.
    EXPECT_GT ((juce::int64) slot["generation"], 0);

    const auto final = pollUntilFinished (reply["requestId"].toString());
    EXPECT_TRUE (final["ok"].equals (true)) << errorOf (final);
    EXPECT_TRUE (final["bankReady"].equals (true));
    EXPECT_EQ (host.lastStatusText(), ru (u8"Загруженный банк готов: 1 пресета"));
}

// The cases expect plug-ins only on rack 1. The "rack without plug-ins" case relies on rack 2
// having none, and the instance shortage relies on rack 1 holding just two.
TEST_F (BankCommands, LoadBankFailures)
{
    start (2, true, false);
    ASSERT_FALSE (HasFatalFailure());
    host.loadRack (0);

    // postsStatus splits the two kinds of refusal. Requests with no valid preset keep the bankId
    // and post nothing. Placement failures clear the bankId and post the error as a red status
    // line.
    struct Case { const char* name; std::string slots; std::string error; bool postsStatus; };
    // In "nothing valid" every entry is rejected: slot 4 is out of range, program 0 is refused,
    // one entry has no targetId and one is a bare number. A null slots value is treated the same
    // way.
    const Case cases[] {
        { "nothing valid", R"([{"slot":4,"program":1,"targetId":"rack-1"},{"slot":0,"program":0,"targetId":"rack-1"},{"slot":0,"program":1},3])",
          u8"Банк не содержит пресетов", false },
        { "no slots at all", "null", u8"Банк не содержит пресетов", false },
        { "rack without plug-ins", R"([{"slot":0,"program":1,"targetId":"rack-1"},{"slot":2,"program":1,"targetId":"rack-2"}])",
          u8"Плагин для слота C не загружен", true },
        { "no such rack", R"([{"slot":3,"program":1,"targetId":"rack-7"}])", u8"Плагин для слота D не загружен", true },
        { "more presets than instances",
          R"([{"slot":0,"program":1,"targetId":"rack-1"},{"slot":1,"program":2,"targetId":"rack-1"},{"slot":2,"program":3,"targetId":"rack-1"}])",
          u8"Не хватает загруженных экземпляров Brennic Fixture Effect для четырёх пресетов банка", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A ready bank from before; every load forgets it first.
        ResidentBanks::Bank before;
        // Puts a ready bank in place through the same started, placed, finished(true) sequence a
        // real load uses, with only bank slot 0 assigned.
        before[0] = { 0, 0, 9, "rack-1" };
        host.banks.bankLoadStarted ("before");
        host.banks.bankLoadPlaced (before);
        host.banks.bankLoadFinished (true);
        // The revision and the line count are taken inside the loop, so each case is measured
        // against its own starting point.
        const auto revision = host.banks.getBankRevision();
        const auto lines = host.getStatusLines().size();

        const auto reply = send (R"({"command":"loadBank","bankId":"song","slots":)" + c.slots + "}");
        EXPECT_TRUE (reply["ok"].equals (false));
        EXPECT_EQ (errorOf (reply), ru (c.error.c_str()));
        EXPECT_FALSE (reply.hasProperty ("pending"));
        EXPECT_TRUE (reply["bankReady"].equals (false));
        expectBankSlots (reply, emptyBank);
        // Even refused loads move the revision, because the earlier bank is forgotten before
        // validation.
        EXPECT_GT ((juce::int64) reply["bankRevision"], revision);

        if (c.postsStatus)
        {
            // The bank is forgotten again, identifier and all, and the window says why.
            EXPECT_EQ (reply["bankId"].toString(), "");
            ASSERT_EQ (host.getStatusLines().size(), lines + 1);
            EXPECT_EQ (host.getStatusLines().back().text, ru (c.error.c_str()));
            EXPECT_EQ (host.getStatusLines().back().colour, StatusColour::red);
        }
        else
        {
            EXPECT_EQ (reply["bankId"].toString(), "song");
            EXPECT_EQ (host.getStatusLines().size(), lines);
        }
    }
}

// With no device the synchronous load waits until it gives up. Unlike a placement failure, this
// keeps the bankId while still posting a red line.
TEST_F (BankCommands, LoadBankThatIsNotAppliedInTime)
{
    // No audio device: nothing plays the engine, so the presets are never applied.
    start (1, false);
    ASSERT_FALSE (HasFatalFailure());

    const auto reply = send (R"({"command":"loadBank","bankId":"song","slots":[{"slot":0,"program":3,"targetId":"rack-1"}]})");
    EXPECT_TRUE (reply["ok"].equals (false));
    EXPECT_EQ (errorOf (reply), ru (u8"Банк не успел загрузиться"));
    EXPECT_TRUE (reply["bankReady"].equals (false));
    EXPECT_EQ (reply["bankId"].toString(), "song");
    EXPECT_EQ (host.lastStatusText(), ru (u8"Не удалось полностью подготовить загруженный банк"));
    EXPECT_EQ (host.getStatusLines().back().colour, StatusColour::red);
}

// The async load of A completes after B has replaced it. Its final reply fails with the "presets
// changed" text, but it reports B's ready state and leaves B unharmed.
TEST_F (BankCommands, LoadBankCompletionAfterTheBankWasReplaced)
{
    start (1, true);
    ASSERT_FALSE (HasFatalFailure());

    const auto first = send (R"({"command":"loadBank","bankId":"A","async":true,"slots":[{"slot":0,"program":3,"targetId":"rack-1"}]})");
    ASSERT_TRUE (first["pending"].equals (true));
    const auto second = send (R"({"command":"loadBank","bankId":"B","slots":[{"slot":0,"program":5,"targetId":"rack-1"}]})");
    ASSERT_TRUE (second["bankReady"].equals (true)) << errorOf (second);

    const auto final = pollUntilFinished (first["requestId"].toString());
    EXPECT_TRUE (final["ok"].equals (false));
    EXPECT_EQ (errorOf (final), ru (u8"Пресеты банка изменились. Подготовьте банк заново."));
    EXPECT_TRUE (final["bankReady"].equals (true));   // the newer bank's, untouched
    EXPECT_EQ (final["bankId"].toString(), "B");
}

// stageBank refuses every precondition with one text: a missing audio device, mute of inactive
// racks off, or an empty or over-long id. A refusal carries no "retryable" member and leaves the
// staged revision alone.
TEST_F (BankCommands, StageBankPreconditions)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());
    const std::string slots = R"([{"slot":0,"program":3,"targetId":"rack-2"}])";
    const auto refused = ru (u8"Для подготовки следующего банка настройте аудиовыход и включите заглушение неактивных стоек.");

    struct Case { const char* name; std::string bankId, leaseId; bool mute; bool accepted; };
    // The limits are 4096 for bankId and 128 for leaseId. The accepted case uses 4096 two-byte
    // characters (8192 UTF-8 bytes), which shows the bankId limit counts characters, not bytes.
    const Case cases[] {
        { "empty bankId", "", "L", true, false },
        { "empty leaseId", "next", "", true, false },
        { "bankId of 4097 characters", std::string (4097, 'b'), "L", true, false },
        { "leaseId of 129 characters", "next", std::string (129, 'l'), true, false },
        { "bankId of 4096 two-byte characters and leaseId of 128", juce::String::repeatedString (ru (u8"я"), 4096).toStdString(),
          std::string (128, 'l'), true, true },
        // Last: with the mute off every rack sounds, and the next case would find no silent slot.
        { "mute off", "next", "L", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The mute setting is applied before each send because the last case switches it off.
        host.engine.setMuteInactiveRacks (c.mute);
        const auto revision = host.banks.getStagedBankRevision();
        const auto reply = send (stageLine (c.bankId, c.leaseId, slots));

        if (c.accepted)
        {
            EXPECT_TRUE (reply["ok"].equals (true)) << errorOf (reply);
            // Converting through fromUTF8 keeps the multi-byte id comparable with the juce::String
            // in the reply.
            EXPECT_EQ (reply["stagedBankId"].toString(), juce::String::fromUTF8 (c.bankId.c_str()));
            EXPECT_TRUE (reply["stagedBankReady"].equals (true));
        }
        else
        {
            EXPECT_TRUE (reply["ok"].equals (false));
            EXPECT_EQ (errorOf (reply), refused);
            EXPECT_FALSE (reply.hasProperty ("retryable"));
            EXPECT_EQ (host.banks.getStagedBankRevision(), revision);
        }
    }
}

TEST_F (BankCommands, StageBankNeedsAnAudioDevice)
{
    start (2, false);
    ASSERT_FALSE (HasFatalFailure());

    const auto reply = send (stageLine ("next", "L", R"([{"slot":0,"program":3,"targetId":"rack-2"}])"));
    EXPECT_TRUE (reply["ok"].equals (false));
    EXPECT_EQ (errorOf (reply), ru (u8"Для подготовки следующего банка настройте аудиовыход и включите заглушение неактивных стоек."));
    // A next generation still at 1 shows the refused request queued nothing to the engine.
    EXPECT_EQ (host.engine.getNextGeneration(), 1u);
}

// Three racks: rack 1 plays the current bank and rack 2 is declared protected, so staging may only
// use rack 3. Adopting then swaps the staged bank in without touching the engine. Activating a
// bank slot switches racks with the bank crossfade.
TEST_F (BankCommands, StageAdoptAndActivateAcrossRacks)
{
    start (3, true);
    ASSERT_FALSE (HasFatalFailure());
    auto& engine = host.engine;
    auto& banks = host.banks;

    // The current song plays from rack 1, slot A.
    const auto current = send (R"({"command":"loadBank","bankId":"now","slots":[{"slot":0,"program":2,"targetId":"rack-1"}]})");
    ASSERT_TRUE (current["bankReady"].equals (true)) << errorOf (current);

    // The next song: rack 2 is protected although it is silent, so both presets land on rack 3.
    const auto staged = send (stageLine ("next", "L1", R"([{"slot":0,"program":3,"targetId":"rack-2"},{"slot":2,"program":5,"targetId":"rack-1","ccs":[{"cc":20,"value":11}]}])",
                                         R"(,"protectedTargets":["rack-2"],"async":true)"));
    ASSERT_TRUE (staged["pending"].equals (true)) << errorOf (staged);
    // These are the six members an async stage appends, in this order.
    EXPECT_EQ (addedMembers (staged, 6), juce::StringArray ({ "pending", "waitSlots", "waitTimeoutMs", "waitSettleMs", "leaseId", "requestId" }));
    EXPECT_TRUE (staged["waitTimeoutMs"].isDouble());
    EXPECT_EQ ((double) staged["waitTimeoutMs"], 5000.0);
    EXPECT_EQ ((int) staged["waitSettleMs"], 0);
    EXPECT_EQ (staged["leaseId"].toString(), "L1");
    EXPECT_EQ (staged["stagedBankId"].toString(), "next");
    EXPECT_EQ (staged["stagedBankLease"].toString(), "L1");
    EXPECT_TRUE (staged["stagedBankReady"].equals (false));
    // Staging leaves the current bank "now" untouched.
    EXPECT_EQ (staged["bankId"].toString(), "now");

    // Both presets land on rack index 2 in request order. Bank slot 0 gets slot A and bank slot 2
    // gets slot B.
    ASSERT_EQ (staged["waitSlots"].size(), 2);
    EXPECT_EQ ((int) staged["waitSlots"][0]["rack"], 2);
    EXPECT_EQ ((int) staged["waitSlots"][0]["slot"], 0);
    EXPECT_EQ ((int) staged["waitSlots"][0]["program"], 3);
    EXPECT_EQ ((int) staged["waitSlots"][1]["rack"], 2);
    EXPECT_EQ ((int) staged["waitSlots"][1]["slot"], 1);
    EXPECT_EQ ((int) staged["waitSlots"][1]["program"], 5);

    const auto ready = pollUntilFinished (staged["requestId"].toString());
    ASSERT_TRUE (ready["ok"].equals (true)) << errorOf (ready);
    EXPECT_TRUE (ready["stagedBankReady"].equals (true));
    EXPECT_EQ (engine.programOf (2, 0), 3);
    EXPECT_EQ (engine.programOf (2, 1), 5);

    // A staged bank that is ready but adopted under another name stays staged.
    const auto revision = (juce::int64) ready["stagedBankRevision"];
    struct Mismatch { const char* name; std::string line; };
    const Mismatch mismatches[] {
        { "wrong lease", R"({"command":"adoptStagedBank","leaseId":"L2","bankId":"next","stagedBankRevision":)" + std::to_string (revision) + "}" },
        { "wrong bank", R"({"command":"adoptStagedBank","leaseId":"L1","bankId":"later","stagedBankRevision":)" + std::to_string (revision) + "}" },
        { "wrong revision", R"({"command":"adoptStagedBank","leaseId":"L1","bankId":"next","stagedBankRevision":)" + std::to_string (revision - 1) + "}" },
        { "no revision", R"({"command":"adoptStagedBank","leaseId":"L1","bankId":"next"})" },
    };

    for (const auto& m : mismatches)
    {
        const auto reply = send (m.line);
        EXPECT_TRUE (reply["ok"].equals (false)) << m.name;
        EXPECT_EQ (errorOf (reply), ru (u8"Следующий банк изменился перед переключением. Подготовьте его заново.")) << m.name;
        EXPECT_TRUE (reply["stagedBankReady"].equals (true)) << m.name;
        EXPECT_EQ (reply["bankId"].toString(), "now") << m.name;
    }

    // A successful adopt moves both revisions by one and clears the staged fields. The bank slots
    // then report rack 3 while keeping each request's targetId.
    const auto bankRevision = banks.getBankRevision();
    const auto adopted = send (R"({"command":"adoptStagedBank","leaseId":"L1","bankId":"next","stagedBankRevision":)" + std::to_string (revision) + "}");
    ASSERT_TRUE (adopted["ok"].equals (true)) << errorOf (adopted);
    EXPECT_EQ ((juce::int64) adopted["bankRevision"], bankRevision + 1);
    EXPECT_EQ (adopted["bankId"].toString(), "next");
    EXPECT_EQ (adopted["bankLease"].toString(), "L1");
    EXPECT_TRUE (adopted["bankReady"].equals (true));
    EXPECT_EQ ((int) adopted["activeBankSlot"], -1);
    EXPECT_EQ ((juce::int64) adopted["stagedBankRevision"], revision + 1);
    EXPECT_EQ (adopted["stagedBankId"].toString(), "");
    EXPECT_EQ (adopted["stagedBankLease"].toString(), "");
    EXPECT_TRUE (adopted["stagedBankReady"].equals (false));
    expectBankSlots (adopted, { { 3, "A", 3, "rack-2" }, { 0, "", 0, "" }, { 3, "B", 5, "rack-1" }, { 0, "", 0, "" } });

    // Adopting changed nothing in the engine.
    EXPECT_EQ (engine.getActiveRack(), 0);

    // Bank slot C lies on rack 3: rack 3 becomes the active rack, with the bank crossfade.
    const auto rate = host.getAudioDevice().sampleRate;
    const auto bankFade = juce::jmax (1, (int) std::lround (host.bankCrossfadeMs * rate / 1000.0));
    // The activation names the adopted bank, its lease and the revision the adopt reply reported.
    const auto activated = send (R"({"command":"activateBankSlot","slot":2,"bankId":"next","leaseId":"L1","expectedBankRevision":)"
                                 + std::to_string (bankRevision + 1) + "}");
    ASSERT_TRUE (activated["ok"].equals (true)) << errorOf (activated);
    EXPECT_TRUE (activated["activated"].equals (true));
    // "activated" is the last member of the reply.
    EXPECT_EQ (memberNames (activated).strings.getLast(), "activated");
    // The reply reports the rack the preset actually sits on, rack-3, not the "rack-1" that the
    // request named.
    EXPECT_EQ (activated["targetId"].toString(), "rack-3");
    EXPECT_EQ (activated["activeSlot"].toString(), "B");
    EXPECT_EQ ((int) activated["activeBankSlot"], 2);
    EXPECT_EQ (engine.getActiveRack(), 2);
    EXPECT_EQ (engine.activeSlotOf (2), 1);
    // Both the in-rack slot crossfade and the rack switch use the bank fade length.
    EXPECT_EQ (engine.crossfadeSamplesOf (2), bankFade);
    EXPECT_EQ (engine.getRackFadeSamples(), bankFade);
    EXPECT_EQ (host.lastStatusText(), ru (u8"Загруженный банк: включён слот C"));
    EXPECT_EQ (host.getStatusLines().back().colour, StatusColour::green);

    // Bank slot A (controller values for the slot are followed in the control test).
    const auto again = send (R"({"command":"activateBankSlot","slot":0,"ccs":[{"cc":20,"value":64}]})");
    ASSERT_TRUE (again["activated"].equals (true)) << errorOf (again);
    EXPECT_EQ (again["targetId"].toString(), "rack-3");
    EXPECT_EQ (again["activeSlot"].toString(), "A");
    EXPECT_EQ (engine.getActiveRack(), 2);
    EXPECT_EQ (engine.activeSlotOf (2), 0);
    EXPECT_EQ (host.lastStatusText(), ru (u8"Загруженный банк: включён слот A"));
}

// The bank puts slot 0 on rack 1 and slot 1 on rack 2; slots 2 and 3 stay unassigned.
TEST_F (BankCommands, ActivateBankSlotRefusals)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());
    auto& engine = host.engine;

    const auto loaded = send (R"({"command":"loadBank","bankId":"song","slots":[{"slot":0,"program":2,"targetId":"rack-1"},{"slot":1,"program":3,"targetId":"rack-2"}]})");
    ASSERT_TRUE (loaded["bankReady"].equals (true)) << errorOf (loaded);
    const auto revision = std::to_string ((juce::int64) loaded["bankRevision"]);

    struct Case { std::string line; const char* error; };
    // Identifiers that are given must all match the loaded bank. A lease is refused when the bank
    // has none. Slots outside 0 to 3, or without a preset, are refused even when every identifier
    // matches.
    const Case cases[] {
        { R"({"command":"activateBankSlot","slot":1,"bankId":"other"})", u8"Загруженный банк изменился до переключения" },
        { R"({"command":"activateBankSlot","slot":1,"bankId":"song","expectedBankRevision":)" + revision + "5}", u8"Текущий банк изменился. Подготовьте его заново." },
        { R"({"command":"activateBankSlot","slot":1,"expectedBankRevision":0})", u8"Текущий банк изменился. Подготовьте его заново." },
        { R"({"command":"activateBankSlot","slot":1,"leaseId":"L9"})", u8"Не удалось включить подготовленные пресеты. Подготовьте банк заново." },
        { R"({"command":"activateBankSlot","slot":2})", u8"Слот загруженного банка не готов" },
        { R"({"command":"activateBankSlot","slot":4})", u8"Слот загруженного банка не готов" },
        { R"({"command":"activateBankSlot","slot":-1})", u8"Слот загруженного банка не готов" },
        { R"({"command":"activateBankSlot","slot":3,"bankId":"song","expectedBankRevision":)" + revision + "}", u8"Слот загруженного банка не готов" },
    };

    for (const auto& c : cases)
    {
        const auto reply = send (c.line);
        EXPECT_TRUE (reply["ok"].equals (false)) << c.line;
        EXPECT_EQ (errorOf (reply), ru (c.error)) << c.line;
        EXPECT_EQ ((int) reply["activeBankSlot"], -1) << c.line;
    }

    // Nothing moved.
    EXPECT_EQ (engine.getActiveRack(), 0);
    EXPECT_EQ (engine.activeSlotOf (0), 0);
    EXPECT_EQ (engine.activeSlotOf (1), 0);

    // Without identifiers only a ready bank and an assigned slot count; a null revision is none.
    auto reply = send (R"({"command":"activateBankSlot","slot":1,"expectedBankRevision":null})");
    EXPECT_TRUE (reply["activated"].equals (true)) << errorOf (reply);
    EXPECT_EQ (engine.getActiveRack(), 1);

    // A bank that is no longer ready refuses every slot.
    host.banks.bankLoadFinished (false);
    reply = send (R"({"command":"activateBankSlot","slot":0})");
    EXPECT_EQ (errorOf (reply), ru (u8"Слот загруженного банка не готов"));
    EXPECT_EQ (engine.getActiveRack(), 1);
}

// Rack 1 is active and rack 2 is protected, so there is no silent slot. The reply has ok true,
// carries the error text with "retryable": true, and changes no revision or generation.
TEST_F (BankCommands, StageBankRetryableWhileTheOnlySlotsAreBusy)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());
    auto& engine = host.engine;
    const auto noSlots = ru (u8"Не хватает свободных слотов для подготовки следующего банка.");

    // Rack 2 is protected and rack 1 is the active one: waiting may help.
    const auto line = stageLine ("next", "L", R"([{"slot":0,"program":3,"targetId":"rack-1"}])", R"(,"protectedTargets":["rack-2"])");
    const auto revision = host.banks.getStagedBankRevision();
    const auto generation = engine.getNextGeneration();

    auto reply = send (line);
    EXPECT_TRUE (reply["ok"].equals (true));
    EXPECT_EQ (errorOf (reply), noSlots);
    EXPECT_TRUE (reply["retryable"].equals (true));
    EXPECT_EQ (memberNames (reply).strings.getLast(), "retryable");
    EXPECT_FALSE (reply.hasProperty ("pending"));
    EXPECT_EQ (host.banks.getStagedBankRevision(), revision);
    EXPECT_EQ (reply["stagedBankId"].toString(), "");
    EXPECT_EQ (engine.getNextGeneration(), generation);

    // Hopeless ones.
    struct Case { std::string line; const char* error; bool retryableMember; };
    // Each of these would fail however long the client waited. Empty slots, an unknown target and
    // protecting every rack report "retryable": false. An unknown protected target leaves the
    // member out altogether.
    const Case hopeless[] {
        { stageLine ("next", "L", "[]"), u8"Банк должен содержать от одного до четырёх пресетов", true },
        { stageLine ("next", "L", R"([{"slot":0,"program":3,"targetId":"rack-5"}])"), u8"Плагин банка не загружен", true },
        { stageLine ("next", "L", R"([{"slot":0,"program":3,"targetId":"rack-1"}])", R"(,"protectedTargets":["rack-1","rack-2"])"), nullptr, true },
        { stageLine ("next", "L", R"([{"slot":0,"program":3,"targetId":"rack-1"}])", R"(,"protectedTargets":["rack-5"])"), u8"Неизвестная стойка текущей песни", false },
    };

    for (const auto& c : hopeless)
    {
        const auto r = send (c.line);
        EXPECT_TRUE (r["ok"].equals (false)) << c.line;
        // A null error in a case means the same no-free-slots text as the retryable reply.
        EXPECT_EQ (errorOf (r), c.error != nullptr ? ru (c.error) : noSlots) << c.line;
        EXPECT_EQ (r.hasProperty ("retryable"), c.retryableMember) << c.line;

        if (c.retryableMember)
        {
            EXPECT_TRUE (r["retryable"].equals (false)) << c.line;
        }
    }

    EXPECT_EQ (host.banks.getStagedBankRevision(), revision);

    // Rack 2 becomes the active rack; rack 1 rings out and falls silent, then the same request
    // is placed on it. (The prepare forgets the banks, so the staged revision moves on.)
    const auto prepared = send (R"({"command":"prepare","targetId":"rack-2","program":4})");
    ASSERT_TRUE (prepared["prepared"].equals (true)) << errorOf (prepared);
    ASSERT_TRUE (send (R"({"command":"activate","targetId":"rack-2","generation":)" + std::to_string ((juce::int64) prepared["generation"]) + "}")["activated"].equals (true));
    EXPECT_EQ (engine.getActiveRack(), 1);
    const auto revisionAfterPrepare = host.banks.getStagedBankRevision();
    EXPECT_EQ (revisionAfterPrepare, revision + 1);

    // Retries every 50 ms, pumping messages in between, for up to 15 seconds. The loop stops at
    // the first reply without a "retryable" member, whether that reply succeeded or not.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 15000.0;

    do
    {
        reply = send (line);

        if (! reply.hasProperty ("retryable"))
            break;

        EXPECT_TRUE (reply["retryable"].equals (true));
        brennic::test::pumpMessagesFor (50);
    }
    while (juce::Time::getMillisecondCounterHiRes() < deadline);

    ASSERT_TRUE (reply["ok"].equals (true)) << errorOf (reply);
    EXPECT_FALSE (reply.hasProperty ("error"));
    EXPECT_TRUE (reply["stagedBankReady"].equals (true));
    // The staged preset now sits on rack 1, slot A, and only this successful stage moved the
    // revision.
    EXPECT_EQ (host.banks.getStagedBank()[0].rack, 0);
    EXPECT_EQ (host.banks.getStagedBank()[0].slot, 0);
    EXPECT_EQ (host.banks.getStagedBankRevision(), revisionAfterPrepare + 1);
}

// The second stage supersedes the first before either finishes, with a larger staged revision. The
// first one's completion must then fail rather than mark the newer bank ready.
TEST_F (BankCommands, StagingCompletionAfterANewerStaging)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());
    const std::string slots = R"([{"slot":0,"program":3,"targetId":"rack-2"}])";

    const auto first = send (stageLine ("next", "A", slots, R"(,"async":true)"));
    ASSERT_TRUE (first["pending"].equals (true)) << errorOf (first);
    const auto second = send (stageLine ("next", "B", R"([{"slot":0,"program":4,"targetId":"rack-2"}])", R"(,"async":true)"));
    ASSERT_TRUE (second["pending"].equals (true)) << errorOf (second);
    EXPECT_GT ((juce::int64) second["stagedBankRevision"], (juce::int64) first["stagedBankRevision"]);

    const auto stale = pollUntilFinished (first["requestId"].toString());
    EXPECT_TRUE (stale["ok"].equals (false));
    EXPECT_EQ (errorOf (stale), ru (u8"Следующий банк изменился. Подготовьте его заново."));
    EXPECT_TRUE (stale["stagedBankReady"].equals (false));

    const auto fresh = pollUntilFinished (second["requestId"].toString());
    EXPECT_TRUE (fresh["ok"].equals (true)) << errorOf (fresh);
    EXPECT_TRUE (fresh["stagedBankReady"].equals (true));
    EXPECT_EQ (fresh["stagedBankLease"].toString(), "B");

    // Staging posts no status line.
    EXPECT_TRUE (host.getStatusLines().empty());
}

// The engine is held during a synchronous stage, so the presets it queues are never applied.
// Processing resumes right after send returns.
TEST_F (BankCommands, StagedPresetsNotAppliedInTime)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());

    // The device keeps running but the engine is held: nothing it was given is applied.
    host.engine.suspendProcessing (true);
    const auto reply = send (stageLine ("next", "L", R"([{"slot":0,"program":3,"targetId":"rack-2"}])"), 20000);
    host.engine.suspendProcessing (false);

    EXPECT_TRUE (reply["ok"].equals (false));
    EXPECT_EQ (errorOf (reply), ru (u8"Пресеты следующего банка ещё не готовы. Повторите запуск."));
    EXPECT_TRUE (reply["stagedBankReady"].equals (false));
    // The lease stays recorded although the stage failed.
    EXPECT_EQ (reply["stagedBankLease"].toString(), "L");
}

// The staged bank is ready, and then the same engine slot receives another program before the
// adopt.
TEST_F (BankCommands, AdoptRefusesWhenAStagedSlotGotAnotherPreset)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());

    const auto staged = send (stageLine ("next", "L", R"([{"slot":1,"program":3,"targetId":"rack-2"}])"));
    ASSERT_TRUE (staged["stagedBankReady"].equals (true)) << errorOf (staged);
    const auto revision = std::to_string ((juce::int64) staged["stagedBankRevision"]);

    // A program change from the foot controller reaches that slot meanwhile.
    const auto generation = host.engine.queuePreset (1, 0, 7, {}, false);
    ASSERT_TRUE (waitForApplied (1, 0, (juce::int64) generation));

    // The adopt is refused and leaves the staged bank ready and named, while the current bank
    // stays empty.
    const auto reply = send (R"({"command":"adoptStagedBank","leaseId":"L","bankId":"next","stagedBankRevision":)" + revision + "}");
    EXPECT_TRUE (reply["ok"].equals (false));
    EXPECT_EQ (errorOf (reply), ru (u8"Пресет следующего банка изменился. Подготовьте банк заново."));
    EXPECT_TRUE (reply["stagedBankReady"].equals (true));
    EXPECT_EQ (reply["stagedBankId"].toString(), "next");
    EXPECT_EQ (reply["bankId"].toString(), "");
    EXPECT_TRUE (reply["bankReady"].equals (false));
}

// Discarding clears the staged bank only when the lease matches. A wrong lease still answers ok,
// with no error, and leaves the bank and its revision unchanged.
TEST_F (BankCommands, DiscardStagedBankOnlyUnderItsLease)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());
    auto& banks = host.banks;

    // Nothing staged: the empty lease matches and still advances the revision.
    auto revision = banks.getStagedBankRevision();
    // Without a leaseId and with nothing staged, the empty leases match and the revision still
    // advances.
    auto reply = send (R"({"command":"discardStagedBank"})");
    EXPECT_TRUE (reply["ok"].equals (true));
    EXPECT_EQ (banks.getStagedBankRevision(), revision + 1);

    ASSERT_TRUE (send (stageLine ("next", "L", R"([{"slot":0,"program":3,"targetId":"rack-2"}])"))["stagedBankReady"].equals (true));
    revision = banks.getStagedBankRevision();

    reply = send (R"({"command":"discardStagedBank","leaseId":"other"})");
    EXPECT_TRUE (reply["ok"].equals (true));
    EXPECT_FALSE (reply.hasProperty ("error"));
    EXPECT_EQ (reply["stagedBankId"].toString(), "next");
    EXPECT_EQ (banks.getStagedBankRevision(), revision);

    reply = send (R"({"command":"discardStagedBank","leaseId":"L"})");
    EXPECT_TRUE (reply["ok"].equals (true));
    EXPECT_EQ (reply["stagedBankId"].toString(), "");
    EXPECT_EQ (reply["stagedBankLease"].toString(), "");
    EXPECT_TRUE (reply["stagedBankReady"].equals (false));
    EXPECT_EQ ((juce::int64) reply["stagedBankRevision"], revision + 1);
    // The staged slot 0 is unassigned once the discard with the right lease goes through.
    EXPECT_FALSE (banks.getStagedBank()[0].isAssigned());
}

// A bank id holding control characters is echoed by every later reply; each of those replies
// stays strict JSON (BridgeTestClient checks every line), so one odd id cannot make the
// companion's status polls unreadable until the bank is cleared.
TEST_F (BankCommands, ABankIdWithControlCharactersKeepsEveryReplyStrict)
{
    start (2, true);
    ASSERT_FALSE (HasFatalFailure());

    // The JSON escapes put BEL, ESC and DEL into the id the bridge stores.
    const auto reply = send (R"({"command":"loadBank","bankId":"song\u0007\u001b\u007f1","slots":[)"
                             R"({"slot":0,"program":2,"targetId":"rack-1"}]})");
    ASSERT_TRUE (reply["ok"].equals (true)) << errorOf (reply);

    // Several status polls show the id is echoed on each later reply. Each echo parses back to the
    // same characters, not just the first one.
    for (int i = 0; i < 3; ++i)
    {
        const auto status = send (R"({"command":"status"})");
        EXPECT_TRUE (status["ok"].equals (true));
        EXPECT_EQ (status["bankId"].toString(), juce::String::fromUTF8 ("song\x07\x1b\x7f" "1"));
    }
}
