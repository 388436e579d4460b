#include "BridgeServerFixture.h"
#include "bridge/BridgeLineBuffer.h"
#include "support/TestSupport.h"

#include <juce_events/juce_events.h>

namespace
{
    using brennic::test::pumpMessagesUntil;

    std::string ping (int id) { return R"({"command":"ping","id":)" + std::to_string (id) + "}"; }

    class KestrinServerTransport : public BridgeServerFixture {};

    TEST_F (KestrinServerTransport, RequestsAreFramedByLineFeedsWhateverTheSegments)
    {
        startServer();
        auto client = connectClient();

        ASSERT_TRUE (client->send (ping (1) + "\n" + ping (2) + "\n"));
        EXPECT_EQ ((int) client->readReply()["id"], 1);
        EXPECT_EQ ((int) client->readReply()["id"], 2);

        // One request in three segments: nothing is answered before its line feed, then once.
        ASSERT_TRUE (client->send (R"({"comm)"));
        EXPECT_TRUE (client->staysSilentFor (100));
        ASSERT_TRUE (client->send (R"(and":"ping",)"));
        EXPECT_TRUE (client->staysSilentFor (100));
        ASSERT_TRUE (client->send (R"("id":3})" "\n"));
        const auto reply = client->readReply();
        EXPECT_EQ ((int) reply["id"], 3);
        EXPECT_EQ (memberNames (reply)[0], "ok");
        EXPECT_TRUE (client->staysSilentFor (100));

        // Carriage returns are harmless; blank lines get no reply of their own.
        ASSERT_TRUE (client->send (ping (4) + "\r\n   \r\n\n\t \n" + ping (5) + "\r\n"));
        EXPECT_EQ ((int) client->readReply()["id"], 4);
        EXPECT_EQ ((int) client->readReply()["id"], 5);
        EXPECT_TRUE (client->staysSilentFor (100));

        EXPECT_EQ (invocationsWithoutLock.load(), 0);
    }

    TEST_F (KestrinServerTransport, ForeignProtocolClosesTheConnectionWithoutAReply)
    {
        startServer();

        const std::string lines[] = {
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:47621\r\n\r\n",
            "OPTIONS * HTTP/1.1\r\n",
            "POST /api\n",
            R"({"command":"ping","note":"relayed by Http/1.0"})" "\n",
        };

        for (const auto& line : lines)
        {
            SCOPED_TRACE (line);
            auto client = connectClient();
            EXPECT_EQ ((int) client->request (ping (1))["id"], 1);

            // The request behind the foreign line in the same segment is never run.
            ASSERT_TRUE (client->send (line + ping (2) + "\n"));
            EXPECT_TRUE (client->waitForServerClose());
            EXPECT_EQ (client->receivedBytes(), "");
        }

        // The bridge itself carries on.
        auto client = connectClient();
        EXPECT_EQ ((int) client->request (ping (3))["id"], 3);
    }

    TEST_F (KestrinServerTransport, LinesThatAreNotObjectsAreAnsweredAndTheConnectionStays)
    {
        startServer();
        auto client = connectClient();

        const std::string lines[] = {
            "[1,2,3]", "42", "\"text\"", "null", "{\"command\":", "{bad json}",
            "\xff\xfe{\"command\":\"ping\"}",
            std::string ("{\"command\":\"ping\"}\0tail", 23),
            std::string (100000, '[') + std::string (100000, ']'),
        };

        for (const auto& line : lines)
        {
            SCOPED_TRACE (line.substr (0, 40));
            const auto reply = client->request (line);
            EXPECT_EQ (memberNames (reply), juce::StringArray ({ "ok", "error" }));
            EXPECT_FALSE ((bool) reply["ok"]);
            EXPECT_EQ (reply["error"].toString(), "invalid JSON request");
        }

        EXPECT_EQ ((int) client->request (ping (9))["id"], 9);
        EXPECT_TRUE (logLines().contains ("Bridge error: invalid JSON request"));
        EXPECT_EQ (host.getNumInvocations(), 1);
    }

    TEST_F (KestrinServerTransport, InternalCommandAndHostFailuresBecomeErrorReplies)
    {
        startServer();
        auto client = connectClient();

        struct Case { std::string request; juce::String error; };

        const Case cases[] = {
            { R"({"command":"finishPreparation","kind":"prepare","ready":true})", "internal command" },
            { R"({"command":"throwStd"})", juce::String::fromUTF8 (u8"ошибка хоста") },
            { R"({"command":"throwOther"})", "unknown host error" },
            { R"({"command":"notAnObject"})", "invalid host reply" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.request);
            const auto reply = client->request (c.request);
            EXPECT_EQ (memberNames (reply), juce::StringArray ({ "ok", "error" }));
            EXPECT_EQ (reply["error"].toString(), c.error);
            EXPECT_TRUE (logLines().contains ("Bridge error: " + c.error));
        }

        EXPECT_EQ (host.getNumCompletions(), 0);   // the host never saw the internal command

        const auto unordered = client->request (R"({"command":"unordered"})");
        EXPECT_EQ (memberNames (unordered), juce::StringArray ({ "ok", "rack" }));

        EXPECT_EQ ((int) client->request (ping (1))["id"], 1);
        EXPECT_EQ (invocationsWithoutLock.load(), 0);
    }

    TEST_F (KestrinServerTransport, WithoutAHostEveryRequestHearsItIsShuttingDown)
    {
        startServer (KestrinServer::defaultIdleTimeoutMs, false);
        auto client = connectClient();

        const auto reply = client->request (ping (1));
        EXPECT_EQ (memberNames (reply), juce::StringArray ({ "ok", "error" }));
        EXPECT_EQ (reply["error"].toString(), "host is shutting down");
    }

    TEST_F (KestrinServerTransport, LinesUpToTheLimitAreServedLongerInputIsRefused)
    {
        startServer();
        auto client = connectClient();

        const std::string head = R"({"command":"ping","id":7,"pad":")", tail = R"("})";
        const auto longest = head + std::string (BridgeLineBuffer::maximumLineBytes - head.size() - tail.size(), 'x') + tail;
        ASSERT_EQ (longest.size(), 262144u);

        EXPECT_EQ ((int) client->request (longest)["id"], 7);

        ASSERT_TRUE (client->send (std::string (262145, 'y')));
        const auto reply = client->readReply();
        EXPECT_EQ (memberNames (reply), juce::StringArray ({ "ok", "error" }));
        EXPECT_EQ (reply["error"].toString(), "request is too large");
        EXPECT_TRUE (client->waitForServerClose());

        auto next = connectClient();
        EXPECT_EQ ((int) next->request (ping (8))["id"], 8);
    }

    TEST_F (KestrinServerTransport, IdleConnectionsAreClosedAndOnlyRequestObjectsKeepThemOpen)
    {
        // The idle limit is measured on a clock only the test moves, so a busy machine's pauses
        // between the requests below cannot close a connection that is kept alive.
        constexpr int idleMs = 500;
        auto clock = std::make_shared<std::atomic<double>> (1000.0);
        startServer (idleMs, true, [clock] { return clock->load(); });
        const auto advance = [&] (double ms) { clock->store (clock->load() + ms); };

        {
            SCOPED_TRACE ("silent client");
            auto client = connectClient();
            EXPECT_EQ ((int) client->request (ping (1))["id"], 1);
            EXPECT_TRUE (client->staysSilentFor (300)) << "closed before the idle limit";
            EXPECT_FALSE (client->serverClosed());
            advance (idleMs + 1);
            EXPECT_TRUE (client->waitForServerClose (5000));
        }

        {
            SCOPED_TRACE ("client sending only invalid lines after one request");
            auto client = connectClient();
            EXPECT_EQ ((int) client->request (ping (2))["id"], 2);

            int answered = 0;

            // Each invalid line is answered, but none of them counts as activity.
            for (int i = 0; i < 3; ++i)
            {
                advance (idleMs / 4);
                ASSERT_TRUE (client->send ("not json\n"));
                ASSERT_TRUE (client->readLine (5000).has_value());
                ++answered;
            }

            advance (idleMs / 2);
            const bool closed = pumpMessagesUntil ([&]
            {
                if (client->send ("not json\n") && client->readLine (200))
                    ++answered;

                return client->serverClosed();
            }, 5000);

            EXPECT_TRUE (closed);
            EXPECT_GE (answered, 3);
        }

        {
            SCOPED_TRACE ("client sending a request object every half idle limit");
            auto client = connectClient();
            int id = 10;

            for (int i = 0; i < 6; ++i)
            {
                advance (idleMs / 2);
                ASSERT_EQ ((int) client->request (ping (id))["id"], id);
                ++id;
            }

            EXPECT_EQ ((int) client->request (ping (99))["id"], 99);
        }
    }

    TEST_F (KestrinServerTransport, ASecondClientIsServedOnlyAfterTheFirstLeaves)
    {
        startServer();
        auto first = connectClient();
        EXPECT_EQ ((int) first->request (ping (1))["id"], 1);
        EXPECT_TRUE (server->clientConnected.load());

        BridgeTestClient second;
        ASSERT_TRUE (second.connect());   // waits in the listen backlog
        ASSERT_TRUE (second.send (ping (2) + "\n"));
        EXPECT_TRUE (second.staysSilentFor (300));

        EXPECT_EQ ((int) first->request (ping (3))["id"], 3);
        first->close();

        EXPECT_EQ ((int) second.readReply()["id"], 2);
        EXPECT_TRUE (server->clientConnected.load());

        second.close();
        EXPECT_TRUE (pumpMessagesUntil ([this] { return ! server->clientConnected.load(); }, 5000));
    }

    TEST_F (KestrinServerTransport, AClientLeavingBeforeItsRepliesDoesNotTakeTheProgramDown)
    {
        startServer();

        {
            auto client = connectClient();
            // Two slow requests: the first reply meets a closed socket, the second a reset one.
            const std::string slow = R"({"command":"prepare","slot":1,"generation":77,"waitTimeoutMs":150})";
            ASSERT_TRUE (client->send (slow + "\n" + slow + "\n" + ping (1) + "\n"));
        }

        auto next = connectClient();
        EXPECT_EQ ((int) next->request (ping (2), 5000)["id"], 2);
        EXPECT_EQ (host.getNumCompletions(), 2);
    }

    TEST_F (KestrinServerTransport, StoppingTheServerEndsAWaitingRequest)
    {
        startServer();
        auto client = connectClient();
        ASSERT_TRUE (client->send (R"({"command":"prepare","slot":0,"generation":500,"waitTimeoutMs":60000})" "\n"));
        EXPECT_TRUE (client->staysSilentFor (100));

        stopServer();

        const auto reply = client->readReply (1000);
        EXPECT_EQ (reply["error"].toString(), "host is shutting down");
        EXPECT_TRUE (client->waitForServerClose (1000));
        EXPECT_EQ (host.getNumCompletions(), 0);
    }

    TEST_F (KestrinServerTransport, AnOccupiedPortLeavesTheBridgeSilentlyUnavailable)
    {
        juce::StreamingSocket squatter;
        ASSERT_TRUE (squatter.createListener (KestrinServer::bridgePort, "127.0.0.1"));

        server = std::make_unique<KestrinServer> (host.makeInvokeCallback(), host.makeFinishCallback());
        EXPECT_TRUE (pumpMessagesUntil ([this] { return ! server->isThreadRunning(); }, 5000));
        EXPECT_FALSE (server->listening.load());
        EXPECT_EQ (server->boundPort.load(), 0);

        BridgeTestClient client;
        ASSERT_TRUE (client.connect());
        ASSERT_TRUE (client.send (ping (1) + "\n"));
        EXPECT_TRUE (client.staysSilentFor (200));
        EXPECT_FALSE (server->clientConnected.load());
        EXPECT_EQ (host.getNumInvocations(), 0);

        // The connection went to whoever holds the port.
        std::unique_ptr<juce::StreamingSocket> accepted (squatter.waitForNextConnection());
        EXPECT_NE (accepted, nullptr);
    }
}
