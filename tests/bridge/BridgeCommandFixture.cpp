/*
 * Sets up a host with racks and a loopback client for each bridge test, and tears it down by
 * closing the client before stopping the server. start sets the rack count, may open the audio
 * device and load each rack, then starts the server and connects. send and sendObject flag any
 * reply that is not an object. The wait helpers pump messages until the engine state they read
 * meets a condition or time runs out.
 */
#include "BridgeCommandFixture.h"
#include "support/TestSupport.h"

BridgeCommandFixture::~BridgeCommandFixture()
{
    client.close();
    host.stopServer();
}

void BridgeCommandFixture::start (int racks, bool withDevice, bool loadPlugins)
{
    // Set before the device opens and the racks load, so those steps see the rack count.
    host.rackCount = racks;

    if (withDevice)
    {
        host.openAudioDevice();
        ASSERT_TRUE (host.getAudioDevice().open);
    }

    if (loadPlugins)
        for (int rack = 0; rack < racks; ++rack)
        {
            host.loadRack (rack);

            // ASSERT_* inside loadRack only leaves that call, so the fatal failure is checked here
            // and start stops before the server is started.
            if (::testing::Test::HasFatalFailure())
                return;
        }

    host.startServer();

    if (::testing::Test::HasFatalFailure())
        return;

    ASSERT_TRUE (client.connect());
}

juce::var BridgeCommandFixture::send (const std::string& json, int timeoutMs)
{
    const auto reply = client.request (json, timeoutMs);
    // EXPECT rather than ASSERT: the reply comes back either way, so the caller's own checks still
    // run and report.
    EXPECT_TRUE (reply.isObject()) << "no reply to " << json;
    return reply;
}

juce::var BridgeCommandFixture::sendObject (const juce::var& request, int timeoutMs)
{
    return send (juce::JSON::toString (request, true).toStdString(), timeoutMs);
}

juce::var BridgeCommandFixture::pollUntilFinished (const juce::String& requestId, int timeoutMs)
{
    // The do-while sends at least one status request even when timeoutMs is 0.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    juce::var reply;

    do
    {
        reply = send (R"({"command":"preparationStatus","requestId":")" + requestId.toStdString() + "\"}");

        // Any reply whose "pending" is not boolean true ends the poll, including error replies and
        // an empty var when nothing came back.
        if (! reply["pending"].equals (true))
            return reply;

        // Gives the message thread 10 ms between polls so the preparation can progress.
        brennic::test::pumpMessagesFor (10);
    }
    while (juce::Time::getMillisecondCounterHiRes() < deadline);

    ADD_FAILURE() << "preparation " << requestId << " still pending";
    return reply;
}

bool BridgeCommandFixture::waitForApplied (int rack, int slot, juce::int64 generation, int timeoutMs)
{
    // Passes once the applied generation reaches or exceeds the one asked for, so a later
    // generation also counts.
    return brennic::test::pumpMessagesUntil ([&] { return (juce::int64) host.engine.appliedGenerationOf (rack, slot) >= generation; },
                                             timeoutMs);
}

bool BridgeCommandFixture::waitUntilSilent (int rack, int timeoutMs)
{
    auto& engine = host.engine;
    return brennic::test::pumpMessagesUntil ([&]
    {
        // Silent means output at or below the threshold and no tail ringing in slot 0 or slot 1.
        return engine.outputLevelOf (rack) <= BridgeBankCommands::silentOutputLevel
            && ! engine.isTailing (rack, 0)
            && ! engine.isTailing (rack, 1);
    }, timeoutMs);
}
