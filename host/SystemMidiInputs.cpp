/*
 * Lists MIDI inputs while keeping ALSA's error lines off standard error. list first checks for the
 * sequencer node and logs its absence, and its return, once each. Only then does it ask JUCE for
 * the devices, with ALSA's error handler swapped for one that formats each line and logs each
 * distinct line once. The logged flags and the set of logged lines persist across calls for the
 * life of the process.
 */
#include "host/SystemMidiInputs.h"

#include <alsa/asoundlib.h>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace
{
    std::mutex loggedLock;
    std::set<std::string> loggedAlsaErrors;
    bool loggedMissingSequencer = false, loggedSequencerBack = false;

    void logOnce (const std::string& line)
    {
        {
            // The lock covers only the set; the log write happens after it is released.
            const std::lock_guard<std::mutex> lock (loggedLock);

            // A bounded memory of what was said: a library that makes up new texts forever
            // still cannot grow it without end.
            if (loggedAlsaErrors.size() >= 64 || ! loggedAlsaErrors.insert (line).second)
                return;
        }

        juce::Logger::writeToLog ("ALSA: " + juce::String::fromUTF8 (line.c_str()));
    }

    void routeAlsaError (const char* file, int line, const char* function, int error, const char* format, ...)
    {
        // The buffer starts zeroed, and vsnprintf truncates longer messages to 511 characters plus
        // the terminator.
        char message[512] {};
        va_list arguments;
        va_start (arguments, format);
        std::vsnprintf (message, sizeof (message), format, arguments);
        va_end (arguments);

        juce::ignoreUnused (file, line);
        std::string text = std::string (function != nullptr ? function : "?") + ": " + message;

        // A nonzero ALSA error code appends its text, giving "function: message: error text".
        if (error != 0)
            text += std::string (": ") + snd_strerror (error);

        logOnce (text);
    }

    /** Sends ALSA's error lines to routeAlsaError while it lives, then restores whoever had them. */
    struct ScopedAlsaErrorRoute
    {
        // The current handler is captured before the swap so the destructor can restore it.
        ScopedAlsaErrorRoute() : previous (snd_lib_error)   { snd_lib_error_set_handler (&routeAlsaError); }
        ~ScopedAlsaErrorRoute()                             { snd_lib_error_set_handler (previous); }

        snd_lib_error_handler_t previous;
    };
}

juce::Array<juce::MidiDeviceInfo> SystemMidiInputs::list()
{
    if (! juce::File (sequencerDevice).exists())
    {
        if (! loggedMissingSequencer)
        {
            loggedMissingSequencer = true;
            juce::Logger::writeToLog ("MIDI: no ALSA sequencer (" + juce::String (sequencerDevice)
                                      + " is missing); MIDI inputs appear when it does");
        }

        return {};
    }

    // Logged at most once, and only if the missing sequencer was reported earlier.
    if (loggedMissingSequencer && ! loggedSequencerBack)
    {
        loggedSequencerBack = true;
        juce::Logger::writeToLog ("MIDI: the ALSA sequencer is there now");
    }

    // The route lives only across getAvailableDevices, so only errors raised during the listing
    // are redirected.
    const ScopedAlsaErrorRoute route;
    return juce::MidiInput::getAvailableDevices();
}
