/*
 * Runs the built bridge program as a child process against a LoopbackLineServer, whose responder
 * chooses each answer, and checks three things: the request lines the server recorded, what the
 * program printed, and its exit status. runProgram writes the wanted standard input to a temporary
 * file, and a shell redirects the program's standard input and standard error through file paths
 * passed in environment variables. Standard output goes to a third temporary file, and all of it
 * is read back once the process has exited. canonical and linesOf normalise JSON text and printed
 * lines so that exact comparisons ignore spacing and blank lines.
 */
#include "LoopbackLineServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

// The built brennic-bridge program, run as a child process against a loopback line server that
// plays Brennic's part: what goes over the wire, what is printed, and the exit status.

namespace
{
    using Answer = LoopbackLineServer::Answer;

    // Result of one run; exitCode stays empty when the process could not be started, so any
    // comparison with a number then fails instead of passing.
    struct ProgramRun
    {
        std::optional<int> exitCode;
        std::string out, err;
    };

    /** Runs brennic-bridge with the arguments, feeding standard input from stdinText, and
        collects standard output and standard error apart. */
    ProgramRun runProgram (const std::vector<std::string>& arguments, const std::string& stdinText = {})
    {
        // One temporary file each for the input fed to the program, its standard output and its
        // standard error.
        juce::TemporaryFile in, out, err;
        // Written without a byte-order mark, and with nullptr line endings the text keeps its \r\n
        // pairs and its missing final line feed, which the raw-mode test relies on.
        in.getFile().replaceWithText (juce::String::fromUTF8 (stdinText.data(), (int) stdinText.size()), false, false, nullptr);

        // The shell only wires the streams; the arguments reach the program untouched as "$@".
        std::vector<std::string> command { "sh", "-c", "exec \"$0\" \"$@\" < \"$CLI_STDIN\" 2> \"$CLI_STDERR\"",
                                           BRENNIC_BRIDGE_CLI };
        // The program path is $0 for the shell script, so the arguments appended here become "$@"
        // word for word, spaces and non-ASCII letters included.
        command.insert (command.end(), arguments.begin(), arguments.end());

        brennic::test::Process process;
        ProgramRun run;

        // Standard output is redirected by start itself to the out file; if starting fails the run
        // is returned with no exit code and empty texts.
        if (! process.start (command,
                             { { "CLI_STDIN", in.getFile().getFullPathName().toStdString() },
                               { "CLI_STDERR", err.getFile().getFullPathName().toStdString() } },
                             out.getFile()))
            return run;

        // The 20 second limit is well above the 300 ms reply timeout tested below, so a slow
        // program is reported by its exit code rather than cut short here.
        run.exitCode = process.waitForExit (20000);
        // The files are read only after the exit, so they hold everything the program wrote.
        run.out = out.getFile().loadFileAsString().toStdString();
        run.err = err.getFile().loadFileAsString().toStdString();
        return run;
    }

    // Parses and reprints JSON in one fixed single-line spelling, so differences in spacing
    // between the program's request and the expected text do not matter.
    std::string canonical (const std::string& json)
    {
        return juce::JSON::toString (juce::JSON::parse (juce::String::fromUTF8 (json.c_str())), true).toStdString();
    }

    // Splits printed text into lines; removeEmptyStrings (false) drops only truly empty lines,
    // such as the one after the final line feed, and keeps whitespace-only ones.
    std::vector<std::string> linesOf (const std::string& text)
    {
        juce::StringArray lines;
        lines.addLines (juce::String::fromUTF8 (text.c_str()));
        lines.removeEmptyStrings (false);

        std::vector<std::string> result;

        for (auto& l : lines)
            result.push_back (l.toStdString());

        return result;
    }

    std::string portOf (const LoopbackLineServer& server)
    {
        return std::to_string (server.getPort());
    }
}

//==============================================================================
TEST (BrennicBridgeProgram, SendsTheRequestLineAndPrintsTheReplyAsItCame)
{
    // The generation is above 2^53, so the test only passes if the reply line is printed as
    // received rather than re-encoded through a double.
    const std::string reply = R"({"ok": true, "protocolVersion": 3, "targetId": "rack-1", "generation": 9007199254740993})";
    LoopbackLineServer server ([&] (const std::string&) { return Answer::reply (reply); });
    ASSERT_TRUE (server.isListening());

    // Options are spelt for people (--target, --cc 20=64); the expected request below shows them
    // as targetId and a ccs array of objects.
    const auto run = runProgram ({ "prepare", "--target", "rack-2", "--program", "7", "--cc", "20=64", "--port", portOf (server) });

    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, reply + "\n");

    const auto requests = server.getRequests();
    // Exactly one request line means the whole request went out on a single line, since the server
    // splits what it reads at each line feed.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].find ('\n'), std::string::npos);
    EXPECT_EQ (canonical (requests[0]),
               canonical (R"({"command":"prepare","targetId":"rack-2","program":7,"ccs":[{"cc":20,"value":64}]})"));
}

// Exit status is 0 only when the reply is an object whose "ok" is boolean true. A parsed object
// with anything else gives 1, and text that is not a JSON object gives 3. The reply is printed
// either way.
TEST (BrennicBridgeProgram, ExitStatusFollowsTheReply)
{
    struct Case
    {
        std::string reply;
        int exitCode;
        std::string error;   // expected on standard error, if any
    };

    const std::vector<Case> cases {
        { R"({"ok": true})", 0, {} },
        // A staging attempt worth retrying comes back "ok" with an error: that is success.
        { R"({"ok": true, "error": "later", "retryable": true})", 0, {} },
        { R"({"ok": false, "error": "invalid JSON request"})", 1, {} },
        { R"({"error": "no verdict"})", 1, {} },
        { R"({"ok": "true"})", 1, {} },
        { "HTTP/1.1 400 Bad Request", 3, "is not a JSON object: is something other than Brennic listening" },
        { "[true]", 3, "is not a JSON object" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.reply);
        // A fresh server per case, so each run sees only its own reply.
        LoopbackLineServer server ([&] (const std::string&) { return Answer::reply (c.reply); });
        const auto run = runProgram ({ "status", "--port", portOf (server) });

        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        // Even the HTTP status line and the array reply are echoed to standard output before the
        // program exits with 3.
        EXPECT_EQ (run.out, c.reply + "\n");

        // An empty expected error means standard error is not checked for that case.
        if (! c.error.empty())
        {
            EXPECT_NE (run.err.find (c.error), std::string::npos) << run.err;
        }
    }
}

// Russian text must survive both ways: the bank name typed on the command line reaches the
// host intact, and the host's escaped Russian error is shown as letters with --pretty.
TEST (BrennicBridgeProgram, PrettyReplyAndNonAsciiArgumentsAreReadable)
{
    const std::string reply = R"({"ok": false, "error": "\u0411\u0430\u043d\u043a \u043d\u0435 )"
                              R"(\u0441\u043e\u0434\u0435\u0440\u0436\u0438\u0442 \u043f\u0440\u0435\u0441\u0435\u0442\u043e\u0432"})";
    LoopbackLineServer server ([&] (const std::string&) { return Answer::reply (reply); });

    // --pretty comes before the command, showing general options need not follow it, and the bank
    // name carries non-ASCII letters through the shell unchanged.
    const auto run = runProgram ({ "--pretty", "loadBank", "--bank", u8"Песня №1", "--slot", "A:rack-1:5", "--port", portOf (server) });

    EXPECT_EQ (run.exitCode, 1) << run.err;
    // Pretty output indents by two spaces and shows the host's escaped letters as UTF-8
    // characters.
    EXPECT_EQ (run.out, "{\n  \"ok\": false,\n  \"error\": \"" + std::string (u8"Банк не содержит пресетов") + "\"\n}\n");

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    const auto request = juce::JSON::parse (juce::String::fromUTF8 (requests[0].c_str()));
    // Compared after parsing, so the request may carry the bank name either escaped or as raw
    // UTF-8.
    EXPECT_EQ (request["bankId"].toString(), juce::String::fromUTF8 (u8"Песня №1"));
}

//==============================================================================
// Raw mode is a pipe: each non-blank input line is sent as it stands (only trimmed), one reply
// line is printed per request in order, and one refused request makes the whole run fail.
TEST (BrennicBridgeProgram, RawModeSendsEveryLineAndPrintsEveryReply)
{
    // Numbers each reply, so the printed order can be checked against the order the lines were
    // sent.
    int count = 0;
    LoopbackLineServer server ([&] (const std::string& line)
    {
        ++count;
        // Only the line naming "bad" is refused, which makes reply 3 the single failure.
        const bool ok = line.find ("\"bad\"") == std::string::npos;
        return Answer::reply ("{\"ok\": " + std::string (ok ? "true" : "false") + ", \"n\": " + std::to_string (count) + "}");
    });

    // Six non-blank lines go in: the empty and whitespace-only lines are skipped, leading spaces
    // and the trailing \r are trimmed, and the last line is sent although it has no line feed.
    const std::string input = "{\"command\":\"status\"}\n"
                              "\n"
                              "   \t\r\n"
                              "  {\"command\":\"prepare\",\"targetId\":\"rack-2\",\"program\":7}\r\n"
                              "{\"command\":\"bad\"}\n"
                              "not json at all\n"
                              + std::string (u8"{\"command\":\"loadBank\",\"bankId\":\"Песня\"}");   // no final line feed

    const auto run = runProgram ({ "raw", "--port", portOf (server) }, input);

    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (server.getRequests(), (std::vector<std::string> {
                   "{\"command\":\"status\"}",
                   "{\"command\":\"prepare\",\"targetId\":\"rack-2\",\"program\":7}",
                   "{\"command\":\"bad\"}",
                   "not json at all",
                   u8"{\"command\":\"loadBank\",\"bankId\":\"Песня\"}" }));
    EXPECT_EQ (linesOf (run.out), (std::vector<std::string> {
                   "{\"ok\": true, \"n\": 1}", "{\"ok\": true, \"n\": 2}", "{\"ok\": false, \"n\": 3}",
                   "{\"ok\": true, \"n\": 4}", "{\"ok\": true, \"n\": 5}" }));
    // All raw lines travel over one connection rather than one connection per line.
    EXPECT_EQ (server.getConnectionCount(), 1);

    // Same server, so its counter carries on; only the number of reply lines is checked here.
    const auto allGood = runProgram ({ "raw", "--port", portOf (server) }, "{\"command\":\"ping\"}\n{\"command\":\"status\"}\n");
    EXPECT_EQ (allGood.exitCode, 0) << allGood.err;
    EXPECT_EQ (linesOf (allGood.out).size(), 2u);
}

//==============================================================================
TEST (BrennicBridgeProgram, NothingListeningExitsThreeWithAClearMessage)
{
    // A port that was bound and then closed again, so nothing listens on it during the runs.
    const auto port = LoopbackLineServer::findUnusedPort();
    ASSERT_GT (port, 0);

    for (const auto& arguments : { std::vector<std::string> { "status", "--port", std::to_string (port) },
                                   std::vector<std::string> { "raw", "--port", std::to_string (port) } })
    {
        SCOPED_TRACE (arguments[0]);
        // Standard input is given so raw mode has a line to send; the status run gets it too.
        const auto run = runProgram (arguments, "{\"command\":\"status\"}\n");

        EXPECT_EQ (run.exitCode, 3);
        EXPECT_EQ (run.out, "");
        EXPECT_NE (run.err.find ("brennic-bridge: Brennic is not running: nothing listens on 127.0.0.1:" + std::to_string (port) + "\n"),
                   std::string::npos) << run.err;
    }
}

// The responder closes the connection on lines starting with "GET " and answers everything else.
TEST (BrennicBridgeProgram, ConnectionDroppedBeforeTheReplyExitsThree)
{
    LoopbackLineServer server ([] (const std::string& line)
    {
        return line.find ("GET ") == 0 ? Answer::close() : Answer::reply (R"({"ok": true})");
    });

    const auto single = runProgram ({ "status", "--port", portOf (server) });
    EXPECT_EQ (single.exitCode, 0) << single.err;

    // The bridge hangs up on anything that looks like HTTP, without a reply; raw mode must report
    // that at the line that caused it, after printing the replies that did come.
    const auto raw = runProgram ({ "raw", "--port", portOf (server) },
                                 "{\"command\":\"status\"}\nGET / HTTP/1.1\n{\"command\":\"status\"}\n");
    EXPECT_EQ (raw.exitCode, 3);
    EXPECT_EQ (linesOf (raw.out), (std::vector<std::string> { R"({"ok": true})" }));
    EXPECT_NE (raw.err.find ("Brennic closed the connection on 127.0.0.1:" + portOf (server) + " before replying to input line 2"),
               std::string::npos) << raw.err;
}

TEST (BrennicBridgeProgram, NoReplyWithinTheTimeoutExitsThree)
{
    // Silence leaves the connection open with no answer, so only the program's own timeout ends
    // the run.
    LoopbackLineServer server ([] (const std::string&) { return Answer::silence(); });

    const auto run = runProgram ({ "status", "--timeout", "300", "--port", portOf (server) });

    EXPECT_EQ (run.exitCode, 3);
    EXPECT_EQ (run.out, "");
    EXPECT_NE (run.err.find ("no reply from 127.0.0.1:" + portOf (server) + " within 300 ms"), std::string::npos) << run.err;
}

// Exit 2 for a usage error, with nothing on standard output and a pointer to --help on standard
// error.
TEST (BrennicBridgeProgram, UsageErrorsSendNothingAndHelpExitsZero)
{
    LoopbackLineServer server ([] (const std::string&) { return Answer::reply (R"({"ok": true})"); });

    const auto wrong = runProgram ({ "prepare", "--program", "200", "--port", portOf (server) });
    EXPECT_EQ (wrong.exitCode, 2);
    EXPECT_EQ (wrong.out, "");
    EXPECT_NE (wrong.err.find ("brennic-bridge: --program must be a whole number from 1 to 128, not '200'"), std::string::npos) << wrong.err;
    EXPECT_NE (wrong.err.find ("--help"), std::string::npos) << wrong.err;

    const auto help = runProgram ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    // rfind at position 0 checks that the help text starts with the usage line.
    EXPECT_EQ (help.out.rfind ("Usage: brennic-bridge", 0), 0u) << help.out;

    // Neither the refused command line nor --help opened a connection to the server.
    EXPECT_EQ (server.getConnectionCount(), 0);
}
