/*
 * Drives the bridge server's socket transport end to end through BridgeServerFixture. Each test
 * starts a KestrinServer, connects one or more test clients, writes raw bytes and checks the JSON
 * replies, whether the server closed the connection, the fixture host's counters and the log
 * lines. The tests cover line framing, foreign and malformed input, a bounded log under a flood of
 * bad lines, refusal of other users' connections, error replies for host failures, the line length
 * limit, the idle timeout on an injected clock, serving one client at a time, and shutdown.
 * BridgePeerUser is also checked directly on a loopback connection it sets up itself.
 */
#include "BridgeServerFixture.h"
#include "bridge/BridgeErrorLog.h"
#include "bridge/BridgeLineBuffer.h"
#include "bridge/BridgePeerUser.h"
#include "support/TestSupport.h"

#include <juce_events/juce_events.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    using brennic::test::pumpMessagesUntil;

    // Builds a one-line ping request with no line feed, so callers that use send() append "\n"
    // themselves.
    std::string ping (int id) { return R"({"command":"ping","id":)" + std::to_string (id) + "}"; }

    // An empty subclass, so these TEST_F cases get their own suite name on top of the fixture's
    // setup.
    class KestrinServerTransport : public BridgeServerFixture {};

    TEST_F (KestrinServerTransport, RequestsAreFramedByLineFeedsWhateverTheSegments)
    {
        startServer();
        auto client = connectClient();

        // Two requests in one write must give two replies, in order: id 1, then id 2.
        ASSERT_TRUE (client->send (ping (1) + "\n" + ping (2) + "\n"));
        EXPECT_EQ ((int) client->readReply()["id"], 1);
        EXPECT_EQ ((int) client->readReply()["id"], 2);

        // One request in three segments: nothing is answered before its line feed, then once.
        ASSERT_TRUE (client->send (R"({"comm)"));
        // A 100 ms silence after a partial line shows that the server buffers the bytes instead of
        // trying to parse a fragment.
        EXPECT_TRUE (client->staysSilentFor (100));
        ASSERT_TRUE (client->send (R"(and":"ping",)"));
        EXPECT_TRUE (client->staysSilentFor (100));
        ASSERT_TRUE (client->send (R"("id":3})" "\n"));
        const auto reply = client->readReply();
        EXPECT_EQ ((int) reply["id"], 3);
        // The reply to the reassembled line must lead with its "ok" member, as a normal ping reply
        // does.
        EXPECT_EQ (memberNames (reply)[0], "ok");
        // A further silence shows the reassembled request was answered only once.
        EXPECT_TRUE (client->staysSilentFor (100));

        // Carriage returns are harmless; blank lines get no reply of their own.
        ASSERT_TRUE (client->send (ping (4) + "\r\n   \r\n\n\t \n" + ping (5) + "\r\n"));
        // The ping ending in "\r\n" still parses, and the lines made only of spaces, tabs and
        // carriage returns produce nothing, so the very next reply carries id 5.
        EXPECT_EQ ((int) client->readReply()["id"], 4);
        EXPECT_EQ ((int) client->readReply()["id"], 5);
        EXPECT_TRUE (client->staysSilentFor (100));

        // The fixture's invocationsWithoutLock counter must still be zero after every request
        // above.
        EXPECT_EQ (invocationsWithoutLock.load(), 0);
    }

    TEST_F (KestrinServerTransport, ForeignProtocolClosesTheConnectionWithoutAReply)
    {
        startServer();

        // The last entry is a well-formed ping object whose string value merely contains HTTP-like
        // text, and it must still close the connection.
        const std::string lines[] = {
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:47621\r\n\r\n",
            "OPTIONS * HTTP/1.1\r\n",
            "POST /api\n",
            R"({"command":"ping","note":"relayed by Http/1.0"})" "\n",
        };

        for (const auto& line : lines)
        {
            SCOPED_TRACE (line);
            // A fresh connection for each line, because every foreign line ends the connection it
            // arrives on.
            auto client = connectClient();
            // A normal request first shows the connection was being served before the foreign line
            // arrived.
            EXPECT_EQ ((int) client->request (ping (1))["id"], 1);

            // The request behind the foreign line in the same segment is never run.
            ASSERT_TRUE (client->send (line + ping (2) + "\n"));
            EXPECT_TRUE (client->waitForServerClose());
            // After the ping(1) reply nothing more arrives: neither the foreign line nor the
            // ping(2) behind it gets a byte.
            EXPECT_EQ (client->receivedBytes(), "");
        }

        // The bridge itself carries on.
        auto client = connectClient();
        // A new connection is still served, so a foreign line ends only the connection it came on.
        EXPECT_EQ ((int) client->request (ping (3))["id"], 3);
    }

    TEST_F (KestrinServerTransport, LinesThatAreNotObjectsAreAnsweredAndTheConnectionStays)
    {
        startServer();
        auto client = connectClient();

        // None of these lines is a usable request object. The std::string length of 23 keeps the
        // embedded NUL and the "tail" after it (18 bytes of object, 1 NUL, 4 bytes of tail), which
        // the const char* constructor would cut off at the NUL. The last entry nests 100000
        // arrays.
        const std::string lines[] = {
            "[1,2,3]", "42", "\"text\"", "null", "{\"command\":", "{bad json}",
            "\xff\xfe{\"command\":\"ping\"}",
            std::string ("{\"command\":\"ping\"}\0tail", 23),
            std::string (100000, '[') + std::string (100000, ']'),
        };

        for (const auto& line : lines)
        {
            SCOPED_TRACE (line.substr (0, 40));
            // All lines share one connection, so any line that closed it would make the following
            // requests fail.
            const auto reply = client->request (line);
            // The reply must have exactly the members "ok" and "error", in that order.
            EXPECT_EQ (memberNames (reply), juce::StringArray ({ "ok", "error" }));
            EXPECT_FALSE ((bool) reply["ok"]);
            EXPECT_EQ (reply["error"].toString(), "invalid JSON request");
        }

        EXPECT_EQ ((int) client->request (ping (9))["id"], 9);
        EXPECT_TRUE (logLines().contains ("Bridge error: invalid JSON request"));
        // The host ran once, for ping(9), so none of the invalid lines reached it.
        EXPECT_EQ (host.getNumInvocations(), 1);
    }

    // Concatenates unit count times; a count of zero or less gives an empty string.
    std::string repeated (const std::string& unit, int count)
    {
        std::string text;

        for (int i = 0; i < count; ++i)
            text += unit;

        return text;
    }

    // Lines built to make a lenient reader see other text than was checked (and recurse until
    // the stack is gone) are refused, and the same connection is served right after each.
    TEST_F (KestrinServerTransport, HostileLinesAreRefusedAndTheNextRequestIsServed)
    {
        startServer();
        auto client = connectClient();

        struct Case { const char* name; std::string line; };

        const Case cases[] = {
            { "200 KB of overlong '['",                  "{\"a\":" + repeated ("\xc1\x9b", 100000) + "}" },
            { "overlong quotes around deep nesting",     "{\"a\":\"\xc0\xa2" + std::string (200000, '[') + "\xc0\xa2\"}" },
            { "quote in single quotes, deep nesting",    "{\"a\":'\"', \"b\":" + std::string (200000, '[') + "}" },
            { "single quotes",                           "{'command':'ping','id':1}" },
            { "trailing comma",                          R"({"command":"ping","id":1,})" },
            { "two objects without a line feed",         R"({"command":"status"} {"command":"ping","id":1})" },
            { "lone surrogate",                          R"({"command":"ping","id":"\ud800"})" },
            { "encoded surrogate",                       "{\"command\":\"ping\",\"id\":\"\xed\xbf\xbf\"}" },
            { "deep objects",                            repeated ("{\"a\":", 40000) + "1" + std::string (40000, '}') },
        };

        int id = 100;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            // Lines of up to a few hundred kilobytes are sent, and each gets 10000 as the second
            // argument of request().
            const auto reply = client->request (c.line, 10000);
            // Every case gets the same two-member refusal that the non-object lines get.
            EXPECT_EQ (memberNames (reply), juce::StringArray ({ "ok", "error" }));
            EXPECT_EQ (reply["error"].toString(), "invalid JSON request");
            // A ping right after each refusal must be answered on the same connection, showing the
            // refusal did not close it.
            EXPECT_EQ ((int) client->request (ping (++id))["id"], id);
        }

        EXPECT_TRUE (client->staysSilentFor (100));   // the second object of a line is never run
        // One host invocation per case, all of them the follow-up pings (9 in all), so no refused
        // line reached the host.
        EXPECT_EQ (host.getNumInvocations(), (int) std::size (cases));
    }

    // Log lines about bad input are bounded however much of it comes; the count of the rest is
    // written once the connection ends.
    TEST_F (KestrinServerTransport, AFloodOfBadLinesWritesABoundedLog)
    {
        // All 500 bad lines go out in a single write, and each one must still get its own error
        // reply.
        startServer();

        {
            auto client = connectClient();
            std::string flood;

            for (int i = 0; i < 500; ++i)
                flood += "not json\n";

            ASSERT_TRUE (client->send (flood));

            for (int i = 0; i < 500; ++i)
                ASSERT_EQ (client->readReply()["error"].toString(), "invalid JSON request") << i;
        }

        // The count of left-out lines is logged only once the connection ends, so wait until the
        // server has dropped the client before reading the log.
        ASSERT_TRUE (pumpMessagesUntil ([this] { return ! server->clientConnected.load(); }, 5000));

        int written = 0, leftOut = 0;

        // Counts the error lines that were written and adds up the numbers in the "left out"
        // lines. getIntValue reads the leading digits after "Bridge error: ", so "Bridge error: 37
        // more bridge log lines left out" adds 37.
        for (const auto& line : logLines())
        {
            if (line == "Bridge error: invalid JSON request")
                ++written;
            else if (line.endsWith (" more bridge log lines left out"))
                leftOut += line.fromFirstOccurrenceOf ("Bridge error: ", false, false).getIntValue();
        }

        // The written lines may not exceed twice the per-window maximum.
        EXPECT_LE (written, 2 * BridgeErrorLog::maximumLinesPerWindow);
        // Every bad line is either written or counted as left out; for example, 40 written and 460
        // left out make 500.
        EXPECT_EQ (written + leftOut, 500);
    }

    // A process of another account on this machine gets no reply at all; the user's own
    // clients are served as before.
    TEST_F (KestrinServerTransport, OnlyTheSameUsersClientsAreServed)
    {
        // Only root can switch the child process to another user, so the test is skipped
        // otherwise.
        if (::geteuid() != 0)
            GTEST_SKIP() << "becoming another user needs root";

        startServer();

        int report[2];
        // The child reports its outcome as a single byte through this pipe, because it exits with
        // _exit and cannot use test assertions.
        ASSERT_EQ (::pipe (report), 0);
        const auto child = ::fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            // Only system calls from here: the parent has threads.
            ::close (report[0]);
            char outcome = 'u';   // u: could not become nobody, c: could not connect

            // The group is set before the user, because once the user id is no longer root, setgid
            // would fail. The code's own comment calls id 65534 nobody.
            if (::setgid (65534) == 0 && ::setuid (65534) == 0)
            {
                outcome = 'c';
                // A plain socket to the bridge port on loopback, built without JUCE to keep the
                // child to system calls only.
                const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);
                sockaddr_in address {};
                address.sin_family = AF_INET;
                address.sin_port = htons ((uint16_t) KestrinServer::bridgePort);
                address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

                if (fd >= 0 && ::connect (fd, (sockaddr*) &address, sizeof (address)) == 0)
                {
                    // The size minus one leaves out the terminating NUL of the string literal.
                    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE in the child.
                    const char request[] = "{\"command\":\"ping\",\"id\":1}\n";
                    (void) ::send (fd, request, sizeof (request) - 1, MSG_NOSIGNAL);

                    pollfd wait { fd, POLLIN, 0 };
                    char byte = 0;

                    // If the socket becomes readable within 5000 ms, a one-byte recv tells a reply
                    // ('r') apart from an orderly close ('e').
                    if (::poll (&wait, 1, 5000) <= 0)
                        outcome = 't';                        // t: nothing within 5 s
                    else
                        outcome = ::recv (fd, &byte, 1, 0) > 0 ? 'r' : 'e';   // r: a reply, e: closed
                }
            }

            (void) ::write (report[1], &outcome, 1);
            ::_exit (0);
        }

        ::close (report[1]);
        char outcome = 0;
        int status = 0;

        // WNOHANG keeps the wait from blocking, so messages keep being pumped while the child
        // runs, for up to 15000 ms.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return ::waitpid (child, &status, WNOHANG) == child; }, 15000));
        ASSERT_EQ (::read (report[0], &outcome, 1), 1);
        ::close (report[0]);

        // Only 'e' passes: the server closed the other user's connection without sending any
        // reply.
        EXPECT_EQ (outcome, 'e') << "u: no setuid, c: no connection, t: left hanging, r: answered";
        // The other user's ping never reached the host.
        EXPECT_EQ (host.getNumInvocations(), 0);
        int refusals = 0;

        for (const auto& line : logLines())
            refusals += line == "Bridge: refused a connection from user id 65534" ? 1 : 0;

        // Exactly one refusal line is logged for the single foreign connection.
        EXPECT_EQ (refusals, 1);

        // After the refusal, a connection from the test's own user is still served.
        auto client = connectClient();
        EXPECT_EQ ((int) client->request (ping (2))["id"], 2);
    }

    // Both ways of asking the kernel name the owner of a connection's far end.
    TEST (BridgePeerUser, BothSocketTablesNameTheConnectionsOwner)
    {
        // The listener binds to loopback port 0, because sin_port is left zeroed, and getsockname
        // then reads back the port the kernel chose.
        const auto listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        ASSERT_EQ (::bind (listener, (sockaddr*) &address, sizeof (address)), 0);
        ASSERT_EQ (::listen (listener, 1), 0);
        ASSERT_EQ (::getsockname (listener, (sockaddr*) &address, &length), 0);

        const auto client = ::socket (AF_INET, SOCK_STREAM, 0);
        // connect succeeds before accept is called because the listen backlog holds the pending
        // connection.
        ASSERT_EQ (::connect (client, (sockaddr*) &address, sizeof (address)), 0);
        const auto accepted = ::accept (listener, nullptr, nullptr);
        ASSERT_GE (accepted, 0);

        // The test owns both ends of the connection, so both lookups must name its own effective
        // user id.
        EXPECT_EQ (BridgePeerUser::findThroughSockDiag (accepted), std::optional<uid_t> (::geteuid()));
        EXPECT_EQ (BridgePeerUser::findThroughProcNetTcp (accepted), std::optional<uid_t> (::geteuid()));
        EXPECT_TRUE (BridgePeerUser::isSameUser (BridgePeerUser::find (accepted)));
        EXPECT_FALSE (BridgePeerUser::isSameUser (std::nullopt));
        // isSameUser is false both when no owner was found and when the owner is any id other than
        // the test's own.
        EXPECT_FALSE (BridgePeerUser::isSameUser (::geteuid() + 1));
        EXPECT_EQ (BridgePeerUser::find (listener), std::nullopt);   // not connected: nobody to name

        for (auto fd : { accepted, client, listener })
            ::close (fd);
    }

    TEST_F (KestrinServerTransport, InternalCommandAndHostFailuresBecomeErrorReplies)
    {
        startServer();
        auto client = connectClient();

        struct Case { std::string request; juce::String error; };

        // The fixture's host reacts to these command names. The internal command is refused before
        // it reaches the host, a thrown std exception's message is passed through with its
        // non-ASCII UTF-8 text intact, any other thrown type becomes a fixed message, and a reply
        // that is not an object is rejected.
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

        // No completions were recorded, because the internal command was refused without being
        // passed on.
        EXPECT_EQ (host.getNumCompletions(), 0);   // the host never saw the internal command

        const auto unordered = client->request (R"({"command":"unordered"})");
        // The members must come out exactly as "ok" followed by "rack".
        EXPECT_EQ (memberNames (unordered), juce::StringArray ({ "ok", "rack" }));

        EXPECT_EQ ((int) client->request (ping (1))["id"], 1);
        EXPECT_EQ (invocationsWithoutLock.load(), 0);
    }

    TEST_F (KestrinServerTransport, WithoutAHostEveryRequestHearsItIsShuttingDown)
    {
        // Passing false as the second argument starts the server without a host, so every request
        // gets the shutting-down error.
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
        // The request is padded with 'x' to exactly maximumLineBytes, and the assertion pins that
        // size at 262144 bytes.
        const auto longest = head + std::string (BridgeLineBuffer::maximumLineBytes - head.size() - tail.size(), 'x') + tail;
        ASSERT_EQ (longest.size(), 262144u);

        EXPECT_EQ ((int) client->request (longest)["id"], 7);

        // One byte over the limit and no line feed at all: the refusal cannot wait for the end of
        // the line.
        ASSERT_TRUE (client->send (std::string (262145, 'y')));
        const auto reply = client->readReply();
        EXPECT_EQ (memberNames (reply), juce::StringArray ({ "ok", "error" }));
        EXPECT_EQ (reply["error"].toString(), "request is too large");
        // Unlike invalid JSON, an oversized line also ends the connection.
        EXPECT_TRUE (client->waitForServerClose());

        auto next = connectClient();
        EXPECT_EQ ((int) next->request (ping (8))["id"], 8);
    }

    TEST_F (KestrinServerTransport, IdleConnectionsAreClosedAndOnlyRequestObjectsKeepThemOpen)
    {
        // The server keeps the idle limit it ships with: a client quiet for a minute is dropped.
        // It is measured on a clock only the test moves, so the minute passes at once, and a busy
        // machine's pauses between the requests below cannot close a connection kept alive.
        constexpr double idleMs = 60000.0;
        // The clock starts at 1000 ms. The lambda captures the shared_ptr by value, so the
        // server's copy of the clock stays valid on its own.
        auto clock = std::make_shared<std::atomic<double>> (1000.0);
        startServer (KestrinServer::defaultIdleTimeoutMs, true, [clock] { return clock->load(); });
        const auto advance = [&] (double ms) { clock->store (clock->load() + ms); };

        {
            SCOPED_TRACE ("silent client");
            auto client = connectClient();
            EXPECT_EQ ((int) client->request (ping (1))["id"], 1);
            // 59999 ms after the last request the connection must still be open; the extra 2 ms
            // below take it to 60001, past the limit.
            advance (idleMs - 1);
            EXPECT_TRUE (client->staysSilentFor (300)) << "closed before the idle limit";
            EXPECT_FALSE (client->serverClosed());
            advance (2);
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
                // Three steps of 15000 ms each, with an invalid line after every step, bring the
                // time since ping(2) to 45000 ms.
                advance (idleMs / 4);
                ASSERT_TRUE (client->send ("not json\n"));
                ASSERT_TRUE (client->readLine (5000).has_value());
                ++answered;
            }

            // This brings the total since ping(2) to 75000 ms, past the 60000 ms limit, because
            // the invalid lines did not reset the idle time.
            advance (idleMs / 2);
            const bool closed = pumpMessagesUntil ([&]
            {
                // Bad lines keep being sent while waiting for the close, so the close happens even
                // though traffic is still arriving.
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
                // Six steps of 30000 ms each make 180000 ms in all, far past the limit, but every
                // ping resets the idle time, so the connection stays open.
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
        // Its ping goes unanswered for 300 ms while the first client still holds the server.
        ASSERT_TRUE (second.connect());   // waits in the listen backlog
        ASSERT_TRUE (second.send (ping (2) + "\n"));
        EXPECT_TRUE (second.staysSilentFor (300));

        EXPECT_EQ ((int) first->request (ping (3))["id"], 3);
        first->close();

        // As soon as the first client closes, the queued ping(2) of the second client is answered.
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
        // Both prepares still completed on the host even though no one was left to read their
        // replies.
        EXPECT_EQ (host.getNumCompletions(), 2);
    }

    TEST_F (KestrinServerTransport, StoppingTheServerEndsAWaitingRequest)
    {
        startServer();
        auto client = connectClient();
        // A prepare that would wait up to 60000 ms; the silence check shows it is still pending
        // when the server is stopped.
        ASSERT_TRUE (client->send (R"({"command":"prepare","slot":0,"generation":500,"waitTimeoutMs":60000})" "\n"));
        EXPECT_TRUE (client->staysSilentFor (100));

        stopServer();

        // Stopping must end the wait early, with a shutting-down error arriving within 1000 ms
        // instead of after the full minute.
        const auto reply = client->readReply (1000);
        EXPECT_EQ (reply["error"].toString(), "host is shutting down");
        EXPECT_TRUE (client->waitForServerClose (1000));
        EXPECT_EQ (host.getNumCompletions(), 0);
    }

    TEST_F (KestrinServerTransport, AnOccupiedPortLeavesTheBridgeSilentlyUnavailable)
    {
        juce::StreamingSocket squatter;
        // Another socket takes the bridge port before the server starts, so the server's own
        // listener cannot bind to it.
        ASSERT_TRUE (squatter.createListener (KestrinServer::bridgePort, "127.0.0.1"));

        server = std::make_unique<KestrinServer> (host.makeInvokeCallback(), host.makeFinishCallback());
        // The server thread finishes on its own once it fails to listen.
        EXPECT_TRUE (pumpMessagesUntil ([this] { return ! server->isThreadRunning(); }, 5000));
        EXPECT_FALSE (server->listening.load());
        EXPECT_EQ (server->boundPort.load(), 0);

        BridgeTestClient client;
        // The connection succeeds, but it reaches the other socket's backlog instead of the
        // bridge.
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
