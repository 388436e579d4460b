#pragma once

#include "BridgeCommandLine.h"

#include <iosfwd>

/** What brennic-bridge does once its command line is read: connect, send, print, and turn the
    outcome into the exit status. The streams are parameters so the whole program can run
    inside a test as well as on the terminal. */
class BridgeClient
{
public:
    enum ExitStatus
    {
        replyOk = 0,         ///< every reply had "ok": true
        replyFailed = 1,     ///< a reply had "ok" false (or no "ok" at all)
        usageError = 2,      ///< the command line was wrong; nothing was sent
        unreachable = 3      ///< nothing listens, the connection dropped, no reply in time, or the
                             ///< reply was not a JSON object
    };

    /** The whole program: arguments (without the program name) in, exit status out. Replies go
        to out, help to out, errors to err; raw mode reads its requests from in. */
    static int run (const juce::StringArray& arguments, std::istream& in, std::ostream& out, std::ostream& err);

    static int run (const BridgeCommandLine::Invocation& invocation, std::istream& in, std::ostream& out, std::ostream& err);
};
