/*
 * Turns each set of inputs into taking, keeping or releasing the stage power record. It waits
 * before retrying after a refusal, sends each refusal to the status callback, and sends it to the
 * log only when it is new.
 */
#include "power/StagePowerController.h"

StagePowerController::StagePowerController (double retryDelay) : retryDelayMs (retryDelay) {}

StagePowerController::~StagePowerController()
{
    release();
}

void StagePowerController::update (const Inputs& inputs)
{
    const bool wanted = inputs.devicePlaying && (inputs.pluginsLoaded || inputs.audioChannelActive);

    if (! wanted)
    {
        release();
        return;
    }

    if (stagePower != nullptr)
    {
        stagePowerRetryAt = 0.0;
        return;
    }

    // Example: a refusal at nowMs 1000 with the default delay sets the retry time to 6000, so
    // updates before then return without calling the system.
    if (inputs.nowMs < stagePowerRetryAt)
        return;

    stagePower = vn_power_acquire (reason, stagePowerError, sizeof (stagePowerError));

    if (stagePower != nullptr)
    {
        stagePowerRetryAt = 0.0;
        // Clearing this means the next refusal is logged even if its text matches the one logged
        // before the success.
        lastLoggedRefusal.clear();
        return;
    }

    const auto error = getLastError();

    // A machine without the power services refuses every five seconds for as long as audio
    // runs; the log says so once, and again only when something changed.
    if (onLog != nullptr && error != lastLoggedRefusal)
        onLog ("Stage power protection: " + error);

    lastLoggedRefusal = error;

    if (onStatus != nullptr)
        onStatus (juce::String::fromUTF8 (u8"Не удалось отключить автоматический сон: ") + error);

    stagePowerRetryAt = inputs.nowMs + retryDelayMs;
}

void StagePowerController::release()
{
    vn_power_release (stagePower);
    stagePower = nullptr;
    stagePowerError[0] = 0;
    stagePowerRetryAt = 0.0;
}

juce::String StagePowerController::getLastError() const
{
    return juce::String::fromUTF8 (stagePowerError);
}
