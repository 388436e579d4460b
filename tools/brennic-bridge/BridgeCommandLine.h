#pragma once

#include <juce_core/juce_core.h>

/** The command line of brennic-bridge, turned into what to do: the request object to send, raw
    mode, or help. Pure: no socket, no output, so every rule here can be checked in a table.

    Readable options are mapped onto the bridge's own request members ("--target" becomes
    "targetId"); each option can also be spelled as its member name ("--targetId"). Values are
    checked before anything is sent, so a typo never reaches Brennic as a half-understood request:
    for instance "prepare" with a bad program number would still drop the loaded bank there. */
class BridgeCommandLine
{
public:
    static constexpr int defaultPort = 47621;
    /** Longer than the longest wait Brennic itself takes before answering (staging a bank waits
        up to 5 s, plus settling), so a slow but healthy reply is not mistaken for a dead host. */
    static constexpr int defaultTimeoutMs = 10000;

    struct Invocation
    {
        enum class Mode { request, raw, help };

        Mode mode = Mode::help;
        juce::var request;            ///< the request object, for Mode::request
        bool pretty = false;
        int port = defaultPort;
        int timeoutMs = defaultTimeoutMs;
    };

    struct Result
    {
        bool ok = false;
        juce::String error;           ///< the usage error when ok is false
        Invocation invocation;
    };

    /** Parses the arguments after the program name. */
    static Result parse (const juce::StringArray& arguments);

    /** The help text: every subcommand with its options. */
    static juce::String usage();
};
