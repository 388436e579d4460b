// brennic-bridge: a command-line client of Brennic's control bridge, for trying commands by
// hand, scripting a rig check and diagnosing what the companion application sees.
// Run "brennic-bridge --help" for the commands.

#include "BridgeClient.h"

#include <csignal>
#include <iostream>

int main (int argc, char** argv)
{
    // A connection that Brennic has already closed must end as "the connection dropped"
    // (a failed write), not kill the program with SIGPIPE.
    std::signal (SIGPIPE, SIG_IGN);

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return BridgeClient::run (arguments, std::cin, std::cout, std::cerr);
}
