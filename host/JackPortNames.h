#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <vector>

/** Gives Brennic's JACK ports names that say what they carry.

    JUCE registers one port per channel of the JACK device ("in_1", "out_1", ...) and cannot be
    told other names. The ports of the channels Brennic uses are renamed afterwards (the first
    two inputs "guitar_in_left" and "guitar_in_right", the first two outputs "main_out_left" and
    "main_out_right"), through a short-lived second client of the same server, and each keeps
    JUCE's name as an alias, so a connection made by the old name still finds it. The ports of
    channels Brennic does not use keep JUCE's names.

    jackd lets any client rename and alias a port; PipeWire's JACK library only lets the port's
    own client do so, and JUCE's client is out of reach: there the ports keep JUCE's names (the
    client name, which JUCE sets, is right on both).

    libjack is reached the way JUCE reaches it, loaded at run time: Brennic needs no JACK library
    unless a JACK device is open, and then it is the one JUCE loaded (jackd's or PipeWire's).

    The client is found by the name JUCE asks for. Should another user's Brennic on the same
    server hold it (this one then runs as "Brennic-01"), that one's ports are the ones named,
    with the same names they already carry.

    Message thread only. */
class JackPortNames final
{
public:
    struct Rename
    {
        juce::String from;   // full name as JUCE registered it, "Brennic:in_1"
        juce::String to;     // the new short name, "guitar_in_left"

        bool operator== (const Rename& other) const   { return from == other.from && to == other.to; }
    };

    /** The name JUCE gives Brennic's JACK client: the executable's own (see BrennicJuce.cmake). */
    static juce::String clientName();

    /** The renames for a client whose device uses the given input and output channels. */
    static std::vector<Rename> plan (const juce::String& client, const juce::BigInteger& inputChannels,
                                     const juce::BigInteger& outputChannels);

    /** Names the ports of the device that is open now, when it is a JACK device; returns how
        many ports carry their new name afterwards. Failures are logged, never fatal. */
    static int nameOpenDevice (juce::AudioDeviceManager& manager);
};
