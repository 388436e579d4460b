/*
 * Tests of the server's preparation requests ("prepare", "loadBank", "stageBank") against the
 * fixture's host double, using one real client connection per test. A waiting request with
 * "async": true gets a pending reply whose requestId is 32 hex characters, a colon and a number.
 * preparationStatus polls that id and cancelPreparation cancels it. Without async the connection
 * is held until the final reply. host.setApplied marks a generation and program as applied to a
 * slot, which is what ends a wait. The tests cover cached results, the limits of eight unfinished
 * and sixty-four remembered preparations, cancellation, unknown ids, closed connections and
 * overtaken slots.
 */
#include "BridgeServerFixture.h"
#include "bridge/BridgeProtocol.h"
#include "support/TestSupport.h"

namespace
{
    using brennic::test::pumpMessagesUntil;

    /** A preparation request for engine slot index slotIndex (rack * 2 + slot), as the host
        double turns it into a waiting reply. */
    std::string prepare (int slotIndex, std::uint64_t generation, int program, bool async, int timeoutMs = 10000,
                         const std::string& command = "prepare")
    {
        // Example: slotIndex 5, generation 3, program 1, async false and the default timeout give
        // {"command":"prepare","rack":2,"slot":1,"generation":3,"program":1,"waitTimeoutMs":10000}.
        // The async member is added only when true, and it closes the object itself.
        return R"({"command":")" + command + R"(","rack":)" + std::to_string (slotIndex / 2)
               + R"(,"slot":)" + std::to_string (slotIndex % 2) + R"(,"generation":)"
               + std::to_string (generation) + R"(,"program":)" + std::to_string (program)
               + R"(,"waitTimeoutMs":)" + std::to_string (timeoutMs) + (async ? R"(,"async":true})" : "}");
    }

    std::string poll (const juce::String& requestId)
    {
        // The id is placed between quotes as it stands. cancel below differs only in the command
        // name.
        return R"({"command":"preparationStatus","requestId":")" + requestId.toStdString() + "\"}";
    }

    std::string cancel (const juce::String& requestId)
    {
        return R"({"command":"cancelPreparation","requestId":")" + requestId.toStdString() + "\"}";
    }

    class KestrinServerPreparations : public BridgeServerFixture
    {
    protected:
        void SetUp() override
        {
            // Every test in this fixture starts with a listening server and one connected client.
            startServer();
            client = connectClient();
        }

        /** Polls until the preparation's reply is no longer pending; that final reply. */
        juce::var pollUntilFinished (const juce::String& requestId)
        {
            juce::var reply;
            // Polls are sent repeatedly for up to five seconds. If time runs out, the last reply,
            // possibly still pending, is returned for the test's checks to fail on.
            pumpMessagesUntil ([&]
            {
                reply = client->request (poll (requestId));
                return ! BridgeProtocol::isTrue (reply["pending"]);
            }, 5000);
            return reply;
        }

        std::unique_ptr<BridgeTestClient> client;
    };

    TEST_F (KestrinServerPreparations, AsynchronousPreparationsArePolledToOneCachedResult)
    {
        for (const std::string kind : { "prepare", "loadBank", "stageBank" })
        {
            SCOPED_TRACE (kind);
            const auto completionsBefore = host.getNumCompletions();
            // With one completion per kind, the generations are 100, 101 and 102. Each kind
            // therefore asks for a generation newer than the one the previous kind completed on
            // the same slot.
            const auto generation = (std::uint64_t) (100 + completionsBefore);

            // slotIndex 2 is rack 1, slot 0, which the finish request below reports as rack 1.
            const auto first = client->request (prepare (2, generation, 9, true, 10000, kind));
            EXPECT_EQ (memberNames (first)[0], "ok");
            EXPECT_TRUE (BridgeProtocol::isTrue (first["pending"]));
            const auto requestId = first["requestId"].toString();
            // The id is split at its first colon: a 32-character lower-case hex prefix, then only
            // decimal digits.
            const auto prefix = requestId.upToFirstOccurrenceOf (":", false, false);
            EXPECT_EQ (prefix.length(), 32);
            EXPECT_TRUE (prefix.containsOnly ("0123456789abcdef"));
            EXPECT_TRUE (requestId.fromFirstOccurrenceOf (":", false, false).containsOnly ("0123456789"));

            // Still waiting: the first reply again.
            EXPECT_EQ (juce::JSON::toString (client->request (poll (requestId)), true), juce::JSON::toString (first, true));

            // Applying the requested generation and program 9 to slot index 2 lets the pending
            // preparation succeed.
            host.setApplied (2, generation, 9);
            const auto result = pollUntilFinished (requestId);
            EXPECT_TRUE ((bool) result["ok"]);
            EXPECT_TRUE ((bool) result["prepared"]);
            EXPECT_EQ (result["kind"].toString(), juce::String (kind));
            EXPECT_EQ (result["requestId"].toString(), requestId);
            EXPECT_FALSE ((bool) result["pending"]);
            EXPECT_EQ (memberNames (result)[0], "ok");

            // Later polls: the same reply, and the host completes only once.
            EXPECT_EQ (juce::JSON::toString (client->request (poll (requestId)), true), juce::JSON::toString (result, true));
            // Exactly one more completion shows that the repeated polls read a cached result
            // instead of finishing the preparation again.
            EXPECT_EQ (host.getNumCompletions(), completionsBefore + 1);

            // The host's last finish request must carry this kind, be marked ready, and name rack
            // 1 and the requested generation.
            const auto finishRequest = host.getLastFinishRequest();
            EXPECT_EQ (finishRequest["kind"].toString(), juce::String (kind));
            EXPECT_TRUE (BridgeProtocol::isTrue (finishRequest["ready"]));
            EXPECT_EQ ((int) finishRequest["rack"], 1);
            EXPECT_EQ ((juce::int64) finishRequest["generation"], (juce::int64) generation);
        }

        EXPECT_EQ (invocationsWithoutLock.load(), 0);
    }

    TEST_F (KestrinServerPreparations, ASynchronousPreparationHoldsTheConnectionUntilReady)
    {
        // The prepare for slotIndex 4 (rack 2, slot 0) waits synchronously, with a ping queued
        // behind it on the same connection.
        ASSERT_TRUE (client->send (prepare (4, 55, 12, false) + "\n" + R"({"command":"ping","id":1})" "\n"));
        // No reply line for 150 ms shows that neither the preparation nor the ping is answered
        // while the slot is not ready.
        EXPECT_TRUE (client->staysSilentFor (150));

        host.setApplied (4, 55, 12);
        const auto reply = client->readReply();
        EXPECT_TRUE ((bool) reply["ok"]);
        EXPECT_TRUE ((bool) reply["prepared"]);
        EXPECT_FALSE (reply.hasProperty ("requestId"));
        EXPECT_FALSE (reply.hasProperty ("pending"));
        EXPECT_EQ (host.getNumCompletions(), 1);

        EXPECT_EQ ((int) client->readReply()["id"], 1);   // the request behind it waited its turn
    }

    TEST_F (KestrinServerPreparations, OnlyPendingPreparationKindsBecomeAsynchronous)
    {
        // A status request with async set is answered directly, without any requestId.
        const auto status = client->request (R"({"command":"status","async":true})");
        EXPECT_TRUE ((bool) status["ok"]);
        EXPECT_FALSE (status.hasProperty ("requestId"));

        // A prepare that fails at once is answered with its error, even with async set, and never
        // becomes pending.
        const auto failed = client->request (R"({"command":"prepare","async":true,"fail":true})");
        EXPECT_FALSE ((bool) failed["ok"]);
        EXPECT_FALSE (failed.hasProperty ("requestId"));
        EXPECT_FALSE (failed.hasProperty ("pending"));
        EXPECT_EQ (failed["error"].toString(), juce::String::fromUTF8 (u8"Номер программы должен быть от 1 до 128"));

        // "async" must be the boolean true; anything else waits synchronously.
        host.setApplied (5, 3, 1);
        // slotIndex 5 is rack 2, slot 1, matching setApplied (5, 3, 1), so the synchronous wait
        // succeeds at once.
        const auto synchronous = client->request (R"({"command":"prepare","slot":1,"rack":2,"generation":3,"program":1,"async":1})");
        EXPECT_TRUE ((bool) synchronous["prepared"]);
        EXPECT_FALSE (synchronous.hasProperty ("requestId"));

        // Only the synchronous prepare completes. The status and the failed request are not
        // counted.
        EXPECT_EQ (host.getNumCompletions(), 1);
    }

    TEST_F (KestrinServerPreparations, EightUnfinishedAreTheLimitUntilOneFinishes)
    {
        juce::StringArray ids;

        // Generations 1 to 8 on slot index 0 are never applied here, so all eight stay pending.
        for (std::uint64_t generation = 1; generation <= 8; ++generation)
        {
            const auto reply = client->request (prepare (0, generation, 3, true));
            ASSERT_TRUE (reply.hasProperty ("requestId")) << juce::JSON::toString (reply);
            ids.add (reply["requestId"].toString());
        }

        // The ninth is refused with exactly the members ok and error.
        const auto ninth = client->request (prepare (0, 9, 3, true));
        EXPECT_EQ (memberNames (ninth), juce::StringArray ({ "ok", "error" }));
        EXPECT_EQ (ninth["error"].toString(), "too many pending preparations");

        // Generation 1 arrives; the others (2..8) still wait for theirs.
        host.setApplied (0, 1, 3);
        // One finished preparation frees one place. Generation 9 is then accepted, and generation
        // 10 hits the limit again.
        EXPECT_TRUE ((bool) pollUntilFinished (ids[0])["ok"]);

        const auto accepted = client->request (prepare (0, 9, 3, true));
        EXPECT_TRUE (accepted.hasProperty ("requestId"));
        EXPECT_EQ (client->request (prepare (0, 10, 3, true))["error"].toString(), "too many pending preparations");

        // A cancelled one counts until its worker has ended.
        EXPECT_TRUE ((bool) client->request (cancel (ids[1]))["cancelled"]);
        // Cancelling does not free its place at once, so new requests are retried until the
        // cancelled worker has ended and a requestId comes back.
        juce::var afterCancel;
        pumpMessagesUntil ([&]
        {
            afterCancel = client->request (prepare (0, 11, 3, true));
            return afterCancel.hasProperty ("requestId");
        }, 5000);
        EXPECT_TRUE (afterCancel.hasProperty ("requestId"));
    }

    TEST_F (KestrinServerPreparations, SixtyFourFinishedAreRememberedThenTheOldestIsForgotten)
    {
        // A newer preset on the slot ends every wait at once, so each finishes as soon as started.
        host.setApplied (5, 1000, 1);
        juce::StringArray ids;

        // Generations 10 to 73 are all older than the applied 1000, so each ends unprepared and
        // joins the remembered results.
        for (int i = 0; i < 64; ++i)
        {
            const auto reply = client->request (prepare (5, 10 + (std::uint64_t) i, 1, true));
            ASSERT_TRUE (reply.hasProperty ("requestId")) << juce::JSON::toString (reply);
            ids.add (reply["requestId"].toString());
            EXPECT_FALSE ((bool) pollUntilFinished (ids[i])["prepared"]);
        }

        // With exactly 64 finished, the oldest is still remembered. Polling it returns its cached
        // failed result, which still carries the requestId.
        const auto oldestResult = client->request (poll (ids[0]));
        EXPECT_FALSE ((bool) oldestResult["ok"]);
        EXPECT_TRUE (oldestResult.hasProperty ("requestId"));

        // A 65th preparation pushes out the oldest result. ids[0] then reports expired while
        // ids[1] is still answered.
        const auto next = client->request (prepare (5, 500, 1, true));
        ASSERT_TRUE (next.hasProperty ("requestId"));

        EXPECT_EQ (client->request (poll (ids[0]))["error"].toString(), "preparation expired or connection changed");
        EXPECT_EQ (client->request (poll (ids[1]))["requestId"].toString(), ids[1]);
        EXPECT_EQ (host.getNumCompletions(), 64);
    }

    TEST_F (KestrinServerPreparations, CancelledAndUnknownPreparations)
    {
        // slotIndex 3 is rack 1, slot 1. Nothing is applied there yet, so the preparation stays
        // pending until it is cancelled.
        const auto started = client->request (prepare (3, 40, 2, true));
        const auto requestId = started["requestId"].toString();

        const auto cancelled = client->request (cancel (requestId));
        EXPECT_EQ (memberNames (cancelled), juce::StringArray ({ "ok", "requestId", "cancelled" }));
        EXPECT_TRUE ((bool) cancelled["ok"]);
        EXPECT_EQ (cancelled["requestId"].toString(), requestId);
        EXPECT_TRUE ((bool) cancelled["cancelled"]);

        // Cancelled stays cancelled, even once the slot becomes ready.
        host.setApplied (3, 40, 2);
        // Two polls after the slot becomes ready both report the cancellation, so reading a
        // cancelled result does not forget it.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ (client->request (poll (requestId))["error"].toString(), "preparation cancelled");

        // The unknown ids are the real prefix with an unused number and a foreign prefix. A poll
        // with no requestId at all gets the same error as both.
        const auto unknown = requestId.upToFirstOccurrenceOf (":", true, false) + "999999";
        for (const auto& request : { poll (unknown), cancel (unknown), poll ("0123456789abcdef0123456789abcdef:1"),
                                     std::string (R"({"command":"preparationStatus"})") })
            EXPECT_EQ (client->request (request)["error"].toString(), "preparation expired or connection changed") << request;

        // Neither a cancelled nor an unknown preparation makes the host complete anything.
        EXPECT_EQ (host.getNumCompletions(), 0);
    }

    TEST_F (KestrinServerPreparations, PreparationsEndWithTheirConnection)
    {
        // The 60-second wait timeout keeps the preparation pending far longer than the test runs,
        // unless closing the connection ends it.
        const auto started = client->request (prepare (0, 70, 5, true, 60000));
        const auto requestId = started["requestId"].toString();
        ASSERT_TRUE (requestId.isNotEmpty());

        client->close();

        // Served at once: the old connection's wait was cancelled, not sat out.
        auto next = connectClient();
        const auto reply = next->request (poll (requestId), 3000);
        // An id issued on the closed connection is unknown to the new one.
        EXPECT_EQ (reply["error"].toString(), "preparation expired or connection changed");

        // Numbers keep rising across connections.
        const auto another = next->request (prepare (0, 71, 5, true));
        // Example: if the old id ended in ":7", the next one must end in ":8".
        EXPECT_EQ (another["requestId"].toString().fromLastOccurrenceOf (":", false, false).getLargeIntValue(),
                   requestId.fromLastOccurrenceOf (":", false, false).getLargeIntValue() + 1);
        EXPECT_EQ (host.getNumCompletions(), 0);
    }

    TEST_F (KestrinServerPreparations, AnOvertakenSlotEndsTheWaitAtOnce)
    {
        // Slot index 1 (rack 0, slot 1) already has generation 50, newer than the requested 10.
        // The synchronous wait therefore ends at once, well within the 5-second read, despite its
        // 60-second timeout.
        host.setApplied (1, 50, 3);
        const auto reply = client->request (prepare (1, 10, 3, false, 60000), 5000);
        EXPECT_FALSE ((bool) reply["ok"]);
        EXPECT_FALSE ((bool) reply["prepared"]);
        // The host's finish request for the overtaken slot is not marked ready.
        EXPECT_FALSE (BridgeProtocol::isTrue (host.getLastFinishRequest()["ready"]));
    }
}
