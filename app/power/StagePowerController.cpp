/*
 * Holds a power-protection handle only while the device plays and plug-ins are loaded or an audio
 * channel is active. A failed acquire is logged, reported as status and retried no sooner than
 * retryDelayMs later.
 */
#include "app/power/StagePowerController.h"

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

    // After a failure, calls before the retry time do nothing: with retryDelayMs 5000 and a
    // failure at 1000 ms, the next attempt comes at 6000 ms or later.
    if (inputs.nowMs < stagePowerRetryAt)
        return;

    stagePower = vn_power_acquire (reason, stagePowerError, sizeof (stagePowerError));

    if (stagePower != nullptr)
    {
        stagePowerRetryAt = 0.0;
        return;
    }

    const auto error = getLastError();

    if (onLog != nullptr)
        onLog ("Stage power protection: " + error);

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
