#pragma once

#include "power/StagePower.h"

#include <juce_core/juce_core.h>
#include <functional>

/** Decides when stage power protection is held, and says so when the system refuses it.

    Protection is wanted while the audio device plays and at least one plug-in is loaded or the
    audio channel from Velunor is active. It is taken with vn_power_acquire and released with
    vn_power_release. After a refusal it stays released and is tried again no earlier than
    the retry delay later (5 s in Brennic), each failure shown again. The log gets a refusal once,
    and again only when its reason changes or protection was held in between; a release because
    protection is no longer wanted does not count as a success.

    How it is used (MainComponent does this through StagePowerWorker, which makes these calls
    on a thread of its own; the controller itself is used from one thread at a time):
    @code
        StagePowerController stagePower;       // member; its destructor releases the protection

        // constructor:
        stagePower.onStatus = [this] (const juce::String& text) { setStatus (text, amber); };

        // every 100 ms timer tick, and when the audio device manager reports a change:
        stagePower.update ({ deviceIsOpenAndPlaying,
                             anyOfTheSixSlotsLoaded,
                             bridgeReaderExistsAndItsHeaderFlagsBit0IsSet,   // under bridgeLock
                             juce::Time::getMillisecondCounterHiRes() });

        // destructor, before the engine and the device go:
        stagePower.release();
    @endcode
*/
class StagePowerController
{
public:
    /** What the decision looks at; all read on the message thread just before update(). */
    struct Inputs
    {
        bool devicePlaying = false;        // the current audio device is open and playing
        bool pluginsLoaded = false;        // any of the engine's six slots holds a plug-in
        bool audioChannelActive = false;   // the audio bridge reader exists and is flagged active
        double nowMs = 0.0;                // juce::Time::getMillisecondCounterHiRes()
    };

    /** The reason the operating system shows for the inhibition. */
    static constexpr const char* reason = "Velunor Brennic: live audio";

    /** The wait after a refusal before the next attempt, in Brennic. */
    static constexpr double defaultRetryDelayMs = 5000.0;

    explicit StagePowerController (double retryDelayMs = defaultRetryDelayMs);
    ~StagePowerController();

    /** Takes or releases the protection as the inputs ask. */
    void update (const Inputs& inputs);

    /** Releases the protection now and forgets any failure (teardown). */
    void release();

    bool isHeld() const noexcept                 { return stagePower != nullptr; }

    /** The last text vn_power_acquire returned; empty after a success or a release. */
    juce::String getLastError() const;

    /** When the next attempt may come, in nowMs terms; 0 = no wait. */
    double getRetryAt() const noexcept           { return stagePowerRetryAt; }

    /** Receives "Не удалось отключить автоматический сон: " + error, to show as an amber status. */
    std::function<void (const juce::String&)> onStatus;

    /** Receives "Stage power protection: " + error for the first refusal of a run of equal ones
        (see above); by default it goes to juce::Logger, which
        writes Brennic's log file. */
    std::function<void (const juce::String&)> onLog = [] (const juce::String& line) { juce::Logger::writeToLog (line); };

private:
    const double retryDelayMs;
    vn_power_assertion* stagePower = nullptr;
    char stagePowerError[256] = {};
    double stagePowerRetryAt = 0.0;
    juce::String lastLoggedRefusal;   // empty once protection was held

    JUCE_DECLARE_NON_COPYABLE (StagePowerController)
};
