#include "BridgeClient.h"
#include "BridgeConnection.h"
#include "BridgeReplyText.h"
#include "bridge/StrictJson.h"

#include <istream>
#include <ostream>

namespace
{
    const char* programName = "brennic-bridge";

    juce::String address (int port)
    {
        return "127.0.0.1:" + juce::String (port);
    }

    void printError (std::ostream& err, const juce::String& message)
    {
        err << programName << ": " << message.toStdString() << std::endl;
    }

    std::string trimmed (const std::string& line)
    {
        const auto blank = " \t\r\n\v\f";
        const auto first = line.find_first_not_of (blank);

        if (first == std::string::npos)
            return {};

        return line.substr (first, line.find_last_not_of (blank) - first + 1);
    }

    /** Sends one request line and prints its reply. Returns the exit status of this exchange. */
    int exchangeAndPrint (BridgeConnection& connection, const std::string& line,
                          const BridgeCommandLine::Invocation& invocation,
                          const juce::String& which, std::ostream& out, std::ostream& err)
    {
        std::string replyLine;

        switch (connection.exchange (line, replyLine, invocation.timeoutMs))
        {
            case BridgeConnection::Outcome::replied:
                break;

            case BridgeConnection::Outcome::closed:
                printError (err, "Brennic closed the connection on " + address (invocation.port)
                                 + " before replying" + which);
                return BridgeClient::unreachable;

            case BridgeConnection::Outcome::timedOut:
                printError (err, "no reply from " + address (invocation.port) + which + " within "
                                 + juce::String (invocation.timeoutMs) + " ms (Brennic serves one client "
                                 "at a time: is another one connected?)");
                return BridgeClient::unreachable;
        }

        const auto reply = BridgeReplyText::parseObject (replyLine);

        if (reply.isVoid())
        {
            out << replyLine << std::endl;
            printError (err, "the reply" + which + " is not a JSON object: is something other than "
                             "Brennic listening on " + address (invocation.port) + "?");
            return BridgeClient::unreachable;
        }

        out << (invocation.pretty ? BridgeReplyText::pretty (reply) : replyLine) << std::endl;
        return BridgeReplyText::isOk (reply) ? BridgeClient::replyOk : BridgeClient::replyFailed;
    }
}

int BridgeClient::run (const juce::StringArray& arguments, std::istream& in, std::ostream& out, std::ostream& err)
{
    const auto parsed = BridgeCommandLine::parse (arguments);

    if (! parsed.ok)
    {
        printError (err, parsed.error);
        err << "Run '" << programName << " --help' for the commands and their options." << std::endl;
        return usageError;
    }

    if (parsed.invocation.mode == BridgeCommandLine::Invocation::Mode::help)
    {
        out << BridgeCommandLine::usage().toStdString() << std::flush;
        return replyOk;
    }

    return run (parsed.invocation, in, out, err);
}

int BridgeClient::run (const BridgeCommandLine::Invocation& invocation, std::istream& in, std::ostream& out, std::ostream& err)
{
    BridgeConnection connection;

    if (! connection.connect (invocation.port, invocation.timeoutMs))
    {
        printError (err, "Brennic is not running: nothing listens on " + address (invocation.port));
        return unreachable;
    }

    if (invocation.mode == BridgeCommandLine::Invocation::Mode::request)
        // Written as Brennic reads it: a control character typed into an argument becomes an
        // escape the strict reader takes, not JUCE's "\a".
        return exchangeAndPrint (connection, StrictJson::toString (invocation.request, true).toStdString(),
                                 invocation, {}, out, err);

    // Raw: one request per line, strictly one after another, so each reply is printed before
    // the next line is read (which also makes raw mode usable by hand from a terminal). Blank
    // lines are skipped: Brennic does not answer them, so waiting for a reply would only time out.
    int status = replyOk;
    int lineNumber = 0;

    for (std::string line; std::getline (in, line);)
    {
        ++lineNumber;
        const auto request = trimmed (line);

        if (request.empty())
            continue;

        const auto result = exchangeAndPrint (connection, request, invocation,
                                              " to input line " + juce::String (lineNumber), out, err);

        if (result == unreachable)
            return unreachable;

        if (result != replyOk)
            status = replyFailed;
    }

    return status;
}
