#pragma once

#include "BridgeHostDouble.h"
#include "BridgeTestClient.h"
#include "JsonShape.h"
#include "bridge/KestrinServer.h"

#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <mutex>

/** A real KestrinServer on the bridge port with the host double behind it, and the application
    log captured. The host double is called through a check that the server really holds the
    message-manager lock for every request. */
class BridgeServerFixture : public ::testing::Test
{
protected:
    BridgeServerFixture();
    ~BridgeServerFixture() override;

    /** Starts the server and waits until it listens (fails the test otherwise). */
    void startServer (int idleTimeoutMs = KestrinServer::defaultIdleTimeoutMs, bool withHost = true,
                      std::function<double()> clockMs = {});
    void stopServer();

    /** A new client connected to the bridge (fails the test if it cannot connect). */
    std::unique_ptr<BridgeTestClient> connectClient();

    /** The log lines written so far. */
    juce::StringArray logLines() const;

    BridgeHostDouble host;
    std::unique_ptr<KestrinServer> server;
    std::atomic<int> invocationsWithoutLock { 0 };

private:
    struct CapturingLogger : public juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            lines.add (message);
        }

        mutable std::mutex mutex;
        juce::StringArray lines;
    };

    CapturingLogger logger;
};
