#include "BridgeServerFixture.h"

namespace
{
    class KestrinServerLoad : public BridgeServerFixture {};

    // Ten thousand lines on one connection, sent without waiting for replies: request objects
    // mixed with broken JSON, values that are not objects and blank lines. Every line that
    // deserves a reply gets exactly one, in the order sent.
    TEST_F (KestrinServerLoad, EveryRequestGetsExactlyOneReplyInOrder)
    {
        startServer();
        auto client = connectClient();

        constexpr int numLines = 10000;
        std::string stream;
        std::vector<int> expected;   // the id a reply must carry, or -1 for "invalid JSON request"

        for (int i = 0; i < numLines; ++i)
        {
            switch (i % 10)
            {
                case 6:  stream += "{\"command\":\"ping\",\"id\":\n";  expected.push_back (-1); break;
                case 7:  stream += "[" + std::to_string (i) + "]\n";   expected.push_back (-1); break;
                case 8:  stream += " \r\n";                            break;
                case 9:  stream += std::to_string (i) + "\n";          expected.push_back (-1); break;
                default:
                    stream += std::string (R"({"command":")") + (i % 2 == 0 ? "ping" : "status")
                              + R"(","id":)" + std::to_string (i) + "}\n";
                    expected.push_back (i);
                    break;
            }
        }

        ASSERT_TRUE (client->send (stream, 60000));

        for (size_t n = 0; n < expected.size(); ++n)
        {
            const auto reply = client->readReply (10000);
            ASSERT_TRUE (reply.isObject()) << "reply " << n << " missing";
            ASSERT_EQ (memberNames (reply)[0], "ok");

            if (expected[n] < 0)
                ASSERT_EQ (reply["error"].toString(), "invalid JSON request") << "reply " << n;
            else
                ASSERT_EQ ((int) reply["id"], expected[n]) << "reply " << n;
        }

        EXPECT_TRUE (client->staysSilentFor (200));
        EXPECT_EQ (host.getNumInvocations(), 6000);
        EXPECT_EQ (invocationsWithoutLock.load(), 0);
    }
}
