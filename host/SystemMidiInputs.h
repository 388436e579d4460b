#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** The MIDI inputs of this machine, as Brennic polls them every half second.

    JUCE lists them through the ALSA sequencer, and every failed attempt to open the sequencer
    makes the ALSA library print an error line on the standard error stream. A machine without a
    sequencer (no /dev/snd/seq: no sound hardware, or the kernel module not loaded yet) would get
    one such line every half second. So the sequencer device is looked for first, which costs one
    file check; without it the list is empty and the log says so once. ALSA's own error lines
    during a listing go to the log, each distinct one once, instead of the standard error stream. */
class SystemMidiInputs
{
public:
    /** Message thread. The inputs present, or none without a sequencer. */
    static juce::Array<juce::MidiDeviceInfo> list();

    /** Where the sequencer's device node is looked for. */
    static constexpr const char* sequencerDevice = "/dev/snd/seq";
};
