/*
 * Runs a real KestrinServer for bridge tests, with the application log sent to a locked capturing
 * logger. When a host is wanted, each request goes to the host double, and any call made without
 * the message-manager lock is counted.
 */
#include "BridgeServerFixture.h"
#include "support/TestSupport.h"

#include <juce_events/juce_events.h>

BridgeServerFixture::BridgeServerFixture()
{
    juce::Logger::setCurrentLogger (&logger);
}

BridgeServerFixture::~BridgeServerFixture()
{
    // The server is destroyed before the logger is detached, so its shutdown messages still reach
    // the capture.
    stopServer();
    juce::Logger::setCurrentLogger (nullptr);
}

void BridgeServerFixture::startServer (int idleTimeoutMs, bool withHost, std::function<double()> clockMs)
{
    // Left empty when withHost is false, so the server runs with no invoke or finish callback.
    KestrinServer::InvokeCallback invoke;

    if (withHost)
    {
        invoke = [this] (const juce::var& request)
        {
            if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
                ++invocationsWithoutLock;

            return host.handleRequest (request);
        };
    }

    server = std::make_unique<KestrinServer> (std::move (invoke),
                                              withHost ? host.makeFinishCallback() : KestrinServer::FinishCallback(),
                                              idleTimeoutMs, std::move (clockMs));

    // Waits up to five seconds for the server either to listen or to end its thread; a failed
    // ASSERT here returns from startServer only.
    ASSERT_TRUE (brennic::test::pumpMessagesUntil ([this] { return server->listening.load() || ! server->isThreadRunning(); }, 5000));
    ASSERT_TRUE (server->listening.load()) << "the bridge port is taken by another process";
    EXPECT_EQ (server->boundPort.load(), KestrinServer::bridgePort);
}

void BridgeServerFixture::stopServer()
{
    server.reset();
}

std::unique_ptr<BridgeTestClient> BridgeServerFixture::connectClient()
{
    auto client = std::make_unique<BridgeTestClient>();
    EXPECT_TRUE (client->connect());
    return client;
}

juce::StringArray BridgeServerFixture::logLines() const
{
    // Returns a copy taken under the logger's mutex, because the server thread may log at the same
    // time.
    const std::lock_guard<std::mutex> lock (logger.mutex);
    return logger.lines;
}
