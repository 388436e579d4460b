#pragma once

#include "base/StatusColour.h"

#include <juce_core/juce_core.h>

class KestrinAudioProcessor;

/** What the bridge commands need from the controller that owns the engine, the audio device
    and the racks (MainComponent in Brennic, a small test host in the tests).

    Every function is called on the bridge server thread while it holds the message-manager
    lock, or on the message thread itself, so an implementation answers from its message-thread
    state directly. None of them may wait for the message thread. */
class BridgeHost
{
public:
    /** The open audio device, as the status document reports it. */
    struct AudioDevice
    {
        bool open = false;
        double sampleRate = 0.0;   ///< 0 when none is open
        int blockSize = 0;         ///< buffer size in samples, 0 when none is open
    };

    virtual ~BridgeHost() = default;

    /** The engine the controller owns. */
    virtual KestrinAudioProcessor& getEngine() = 0;

    /** 32 lower-case hexadecimal digits drawn when the controller was built: tells Velunor that
        it talks to a restarted host. */
    virtual juce::String getInstanceId() const = 0;

    /** The racks the user has, 1 to 3. */
    virtual int getRackCount() const = 0;

    /** The identifier (VST3 bundle path) of the plug-in chosen for the rack; empty when none.
        (The same signature as the plug-in scanner's owner interface, so one function serves
        both.) */
    virtual juce::String getRackPluginIdentifier (int rack) = 0;

    /** A load of the rack's plug-ins is in progress. */
    virtual bool isRackLoading (int rack) const = 0;

    /** False while the process the rack's plug-in runs in has failed, is being restarted or
        stays down; such a rack is not "ready". True for a rack hosted in Brennic's process. */
    virtual bool isRackAnswering (int /*rack*/) const   { return true; }

    /** The text the rack's MIDI input selector shows. */
    virtual juce::String getMidiPortText (int rack) const = 0;

    virtual AudioDevice getAudioDevice() const = 0;

    /** Length of a rack's A/B crossfade, and of a change between bank slots, in milliseconds. */
    virtual double getCrossfadeMs() const = 0;
    virtual double getBankCrossfadeMs() const = 0;

    /** The text of the last failed settings save; empty after a successful one. */
    virtual juce::String getSettingsSaveError() const = 0;

    /** Shows a status message now (message thread or under the message-manager lock). */
    virtual void setBridgeStatus (const juce::String& text, StatusColour colour) = 0;

    /** Shows a status message later, on the message thread; callable from any thread. */
    virtual void postBridgeStatus (const juce::String& text, StatusColour colour) = 0;

    /** Writes the settings file so a choice made over the bridge persists (no fresh capture of
        the plug-ins' states; the same signature as the plug-in scanner's owner interface). */
    virtual void saveSettings() = 0;
};
