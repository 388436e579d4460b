#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <vector>

/** Finds, in the MIDI inputs present now, the port each rack's saved binding means.

    A port's identifier (ALSA's "client-port" numbers) follows plug order and boot order: after a
    re-plug or a reboot the same controller may come back under another number, and the number may
    go to another controller. The port's name is what stays. So a binding keeps both, and:
    - the port with the binding's identifier is taken when it still has the binding's name (or the
      binding has no name: files written before names were kept);
    - otherwise a port with the binding's name is taken, when exactly one such port is left over
      after every binding found by identifier took its own and no other unfound binding waits
      for that name;
    - otherwise the binding finds nothing and waits for its controller. A number that now names
      another controller is never taken, and neither is one of several identically named ports
      that could each be the right one.
    Each port goes to at most one binding. Pure: no device is opened here. */
class MidiPortMatcher
{
public:
    struct Binding
    {
        juce::String identifier;
        juce::String name;

        bool isEmpty() const noexcept   { return identifier.isEmpty() && name.isEmpty(); }
    };

    /** Per binding, the index in devices of the port it means, or -1. */
    static std::vector<int> match (const std::vector<Binding>& bindings,
                                   const juce::Array<juce::MidiDeviceInfo>& devices);
};
