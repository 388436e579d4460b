#pragma once

#include "host/StereoPairCallback.h"
#include "host/StatusSink.h"
#include "base/StatusColour.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <functional>

/** The audio device and the player that feeds the engine from it.

    At start-up the device set-up saved last run is reopened (restore): device lists here (JACK
    servers, ALSA cards) announce no device that appears, so each attempt scans afresh, and a
    failed attempt is tried again a little later, up to restoreAttemptLimit times, so an
    interface switched on during the retries is still found. While an attempt runs, the device
    manager is half set up: nothing may be saved then, and its change notices are its own.
    Afterwards every device change is reported and the set-up kept.

    Message thread only; the player runs the engine on the audio thread. */
class AudioSession final : private juce::ChangeListener
{
public:
    /** Restore attempts of the saved audio device before giving up for this run. */
    static constexpr int restoreAttemptLimit = 5;

    /** callAfterDelay runs a call on the message thread after a delay in ms (the retries);
        juce::Timer::callAfterDelay when empty. status must outlive the session. */
    AudioSession (StatusSink& status, int restoreRetryMs, std::function<void (int, std::function<void()>)> callAfterDelay);
    ~AudioSession() override;

    /** The saved device set-up (DEVICESETUP XML); empty when there is none. */
    std::function<juce::String()> savedSetup;
    /** The device manager announced a change (also a restore's own). */
    std::function<void()> onDeviceChanged;
    /** The set-up is worth keeping: a restore succeeded or the performer changed the device. */
    std::function<void()> keepSetup;
    /** Opening a device closed the MIDI inputs; they are opened again. */
    std::function<void()> onDevicesReopened;
    /** The audio set-up is settled (restored, chosen meanwhile, or given up for this run). */
    std::function<void()> onSettled;

    juce::AudioDeviceManager& getDeviceManager() noexcept                { return deviceManager; }
    const juce::AudioDeviceManager& getDeviceManager() const noexcept    { return deviceManager; }
    juce::AudioProcessorPlayer& getPlayer() noexcept          { return player; }
    /** What the device manager calls: the player behind the stereo pair. */
    juce::AudioIODeviceCallback& getDeviceCallback() noexcept { return pairCallback; }

    /** The player feeds processor from whatever device opens later; device changes are heard. */
    void attach (juce::AudioProcessor& processor);
    /** Device changes are no longer heard. */
    void stopListening();
    /** From here on no audio callback reaches the processor. */
    void detachProcessor();

    bool isDeviceOpen() const;
    /** The device set-up is settled, and device changes are the performer's. */
    bool isReady() const noexcept                  { return ready; }
    /** A restore attempt is running: the device manager's state is not the user's. */
    bool isRestoring() const noexcept              { return restoring; }
    int getRestoreAttempts() const noexcept        { return restoreAttempts; }

    /** There is no saved set-up: the performer chooses the device. */
    void markReady()                               { ready = true; }

    /** One attempt to reopen the saved set-up; retries itself. */
    void restore();
    /** The same, delayMs from now on the message thread (dropped if the session is gone). */
    void restoreAfter (int delayMs);

    /** The set-up to save now (DEVICESETUP XML), or empty while nothing settled is open. */
    juce::String setupToKeep() const;

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    std::unique_ptr<juce::XmlElement> parsedSavedSetup() const;
    void report (const juce::String& text, StatusColour colour) const;
    void settled() const;

    StatusSink& status;
    const int retryMs;
    const std::function<void (int, std::function<void()>)> delayedCall;

    juce::AudioDeviceManager deviceManager;
    juce::AudioProcessorPlayer player;
    StereoPairCallback pairCallback { player };   // what the device calls: the player behind the pair

    bool ready = false;
    bool restoreInProgress = false;
    bool restoring = false;
    int restoreAttempts = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioSession)
    JUCE_DECLARE_NON_COPYABLE (AudioSession)
};
