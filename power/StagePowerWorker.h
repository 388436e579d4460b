#pragma once

#include "power/StagePowerController.h"

#include <juce_events/juce_events.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

/** Runs the stage power decision on a thread of its own, so the window never waits on the
    operating system's power services.

    Taking or releasing the protection is a call to a system service (over D-Bus on Linux) that
    may take up to its time limit, or longer when a service accepts a call and never answers;
    on the message thread that froze the window every time the protection was retried. Here the
    message thread only hands over the latest inputs and returns; the worker makes the same
    decisions as StagePowerController (which it owns) with the newest inputs it has, and the
    messages for the window come back through the message loop.

    Create, update and release on the message thread. The destructor releases the protection
    and waits for the worker (at most one bounded call).
*/
class StagePowerWorker
{
public:
    explicit StagePowerWorker (double retryDelayMs = StagePowerController::defaultRetryDelayMs);
    ~StagePowerWorker();

    /** Hands the inputs of this tick to the worker; never blocks on the decision. Inputs that
        arrive while the worker is busy replace the ones still waiting. */
    void update (const StagePowerController::Inputs& inputs);

    /** Asks the worker to release the protection (before anything else it has waiting). */
    void release();

    /** Whether the protection was held when the worker last looked. */
    bool isHeld() const noexcept   { return held.load(); }

    /** The last refusal's text, as StagePowerController::getLastError. */
    juce::String getLastError() const;

    /** Receives the refusal texts for the window, on the message thread. */
    std::function<void (const juce::String&)> onStatus;

private:
    void run();

    StagePowerController controller;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::optional<StagePowerController::Inputs> pendingInputs;
    bool releaseRequested = false;
    bool stopping = false;
    juce::String lastError;

    std::atomic<bool> held { false };

    // Cleared by the destructor; a status message still in the message queue checks it.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (StagePowerWorker)
};
