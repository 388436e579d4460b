/*
 * The message thread drops inputs and release requests into a mailbox guarded by a mutex, and one
 * worker thread carries them out through the owned controller, which makes the blocking power
 * calls. On each wake the worker handles a release before the newest inputs, then publishes
 * whether protection is held and the last error. When it stops, it releases the protection itself.
 * Status texts go back through the message loop.
 */
#include "power/StagePowerWorker.h"

StagePowerWorker::StagePowerWorker (double retryDelayMs) : controller (retryDelayMs)
{
    controller.onStatus = [this] (const juce::String& text)
    {
        // The shared flag is captured by value, so a message still queued after destruction can
        // check it without touching the destroyed worker.
        juce::MessageManager::callAsync ([this, text, stillAlive = alive]
        {
            if (stillAlive->load() && onStatus != nullptr)
                onStatus (text);
        });
    };

    worker = std::thread ([this] { run(); });
}

StagePowerWorker::~StagePowerWorker()
{
    alive->store (false);

    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }

    wake.notify_one();

    if (worker.joinable())
        worker.join();
}

void StagePowerWorker::update (const StagePowerController::Inputs& inputs)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        pendingInputs = inputs;
    }

    wake.notify_one();
}

void StagePowerWorker::release()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        releaseRequested = true;
        // Discarding waiting inputs keeps inputs queued before the release from taking protection
        // again straight after it.
        pendingInputs.reset();
    }

    wake.notify_one();
}

juce::String StagePowerWorker::getLastError() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return lastError;
}

void StagePowerWorker::run()
{
    juce::Thread::setCurrentThreadName ("Brennic stage power");

    for (;;)
    {
        std::optional<StagePowerController::Inputs> inputs;
        bool releaseNow = false;

        {
            std::unique_lock<std::mutex> guard (lock);
            wake.wait (guard, [this] { return stopping || releaseRequested || pendingInputs.has_value(); });

            if (stopping)
                break;

            releaseNow = std::exchange (releaseRequested, false);
            inputs = std::exchange (pendingInputs, std::nullopt);
        }

        // The calls to the power services happen here, with no lock held.
        if (releaseNow)
            controller.release();

        if (inputs.has_value())
            controller.update (*inputs);

        held = controller.isHeld();

        const std::lock_guard<std::mutex> guard (lock);
        lastError = controller.getLastError();
    }

    controller.release();
    held = false;
}
