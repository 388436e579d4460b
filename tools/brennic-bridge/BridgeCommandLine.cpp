/*
 * Turns the tool's arguments into an Invocation: a mode (help, raw or request), the connection
 * settings and, for a request, a JSON object built from one table of subcommands whose options
 * each name a request member and a Kind that says how their text converts. parse reads the tokens
 * once: the first bare word picks the command, --pretty, --port and --timeout are taken anywhere
 * on the line, and every other option is looked up in the chosen subcommand's entry. Converted
 * values are collected by member and written into the request in table order once all tokens are
 * read, and only then are required members checked. usage prints from the same table, so the help
 * text and what parse accepts cannot drift apart.
 */
#include "BridgeCommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace
{
    /** How an option's text becomes a request member. */
    enum class Kind
    {
        text,         ///< the text as it stands
        program,      ///< program number 1 to 128
        generation,   ///< a prepared preset's generation, 1 upwards (0 means "none")
        revision,     ///< a bank revision, 0 upwards
        bankSlot,     ///< bank slot 0 to 3, or its letter A to D
        controller,   ///< CC=VALUE, repeatable, collected into an array of {"cc", "value"}
        bankEntry,    ///< SLOT:TARGET:PROGRAM[:CC=VALUE,...], repeatable, into the bank's "slots"
        textList,     ///< repeatable, collected into an array of texts
        flag,         ///< no value: the member is true
        boolean,      ///< true/false, on/off, yes/no, 1/0
        tempo         ///< beats per minute, 20 to 300, decimals allowed
    };

    // Repeatable kinds are appended to an array in parse, while any other kind may be given only
    // once; usage marks the repeatable ones with "...".
    bool isRepeatable (Kind kind)
    {
        return kind == Kind::controller || kind == Kind::bankEntry || kind == Kind::textList;
    }

    struct Option
    {
        const char* name;      ///< the readable option name, without "--"
        const char* member;    ///< the request member it fills (also accepted as option name)
        Kind kind;
        // A required member absent once all arguments are read fails the parse; usage wraps the
        // optional ones in brackets.
        bool required;
        const char* hint;      ///< the value as the help text shows it
    };

    struct Subcommand
    {
        const char* name;
        std::vector<Option> options;   ///< in the order the members appear in the request
        const char* summary;
    };

    // Options shared by several subcommands; "control" spells out its own cc entry because there
    // the controllers are required.
    const Option target        { "target", "targetId", Kind::text, false, "rack-N" };
    const Option controllers   { "cc", "ccs", Kind::controller, false, "CC=VALUE" };
    const Option asyncFlag     { "async", "async", Kind::flag, false, "" };

    // Built once on first call and shared by findSubcommand and usage; the order of the entries is
    // the order of the commands in the help text.
    const std::vector<Subcommand>& subcommands()
    {
        static const std::vector<Subcommand> table {
            { "status", {}, "the host's status document" },
            { "ping", {}, "the same document; changes nothing" },
            { "prepare",
              { target,
                { "program", "program", Kind::program, true, "1-128" },
                controllers,
                asyncFlag },
              "send a program change to the rack's silent slot and wait until it is applied" },
            { "activate",
              { target,
                { "generation", "generation", Kind::generation, true, "N" } },
              "crossfade the rack to the slot prepared with that generation" },
            { "control",
              { target,
                { "cc", "ccs", Kind::controller, true, "CC=VALUE" } },
              "send controller values to the rack's sounding slot" },
            { "loadBank",
              { { "bank", "bankId", Kind::text, false, "ID" },
                { "slot", "slots", Kind::bankEntry, true, "SLOT:rack-N:PROGRAM[:CC=VALUE,...]" },
                asyncFlag },
              "place a bank of up to four presets on the plug-in slots now" },
            { "stageBank",
              { { "bank", "bankId", Kind::text, true, "ID" },
                { "lease", "leaseId", Kind::text, true, "ID" },
                { "slot", "slots", Kind::bankEntry, true, "SLOT:rack-N:PROGRAM[:CC=VALUE,...]" },
                { "protect", "protectedTargets", Kind::textList, false, "rack-N" },
                asyncFlag },
              "prepare the next bank on silent, free slots" },
            { "adoptStagedBank",
              { { "lease", "leaseId", Kind::text, true, "ID" },
                { "bank", "bankId", Kind::text, true, "ID" },
                { "staged-revision", "stagedBankRevision", Kind::revision, true, "N" } },
              "make the staged bank the loaded one" },
            { "discardStagedBank",
              { { "lease", "leaseId", Kind::text, false, "ID" } },
              "throw the staged bank away" },
            { "activateBankSlot",
              { { "slot", "slot", Kind::bankSlot, true, "0-3|A-D" },
                { "bank", "bankId", Kind::text, false, "ID" },
                { "lease", "leaseId", Kind::text, false, "ID" },
                { "expected-revision", "expectedBankRevision", Kind::revision, false, "N" },
                controllers },
              "crossfade to a preset of the loaded bank" },
            { "preparationStatus",
              { { "request-id", "requestId", Kind::text, true, "ID" } },
              "poll an asynchronous preparation" },
            { "cancelPreparation",
              { { "request-id", "requestId", Kind::text, true, "ID" } },
              "cancel an asynchronous preparation" },
            { "startAudioBridge",
              { { "path", "path", Kind::text, true, "FILE" } },
              "play the companion's audio channel file into the outputs" },
            { "stopAudioBridge", {}, "stop playing the audio channel" },
            { "setMuteInactiveRacks",
              { { "enabled", "enabled", Kind::boolean, true, "on|off" } },
              "let only the active rack sound (needed for staging banks)" },
            { "setTempo",
              { { "bpm", "bpm", Kind::tempo, true, "20-300" } },
              "set the tempo every plug-in hears (tempo-synced delays follow it)" },
        };

        return table;
    }

    // Exact, case-sensitive match; "raw" and "help" are not in the table, because parse recognises
    // them before looking here.
    const Subcommand* findSubcommand (const juce::String& name)
    {
        for (auto& s : subcommands())
            if (name == s.name)
                return &s;

        return nullptr;
    }

    // Either spelling matches, so --target and --targetId both fill "targetId", and --cc and --ccs
    // both fill "ccs".
    const Option* findOption (const Subcommand& subcommand, const juce::String& name)
    {
        for (auto& o : subcommand.options)
            if (name == o.name || name == o.member)
                return &o;

        return nullptr;
    }

    //==============================================================================
    /** A whole decimal number and nothing else (no blanks, no trailing letters): the lenient
        conversions would turn "5x" into 5 and send something the user did not write. */
    std::optional<juce::int64> parseWhole (const juce::String& text, juce::int64 minimum, juce::int64 maximum)
    {
        const auto s = text.toStdString();
        // A single leading minus is allowed, but at least one digit must follow: "-" alone has
        // size 1, equal to firstDigit, and is refused; "+5" and " 5" fail the digit check.
        const std::size_t firstDigit = (! s.empty() && s[0] == '-') ? 1 : 0;

        if (s.size() == firstDigit)
            return std::nullopt;

        for (auto i = firstDigit; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9')
                return std::nullopt;

        // strtoll only sets errno on overflow, so it is cleared first; a 20-digit number yields
        // ERANGE and a clamped value that would otherwise slip under a maximum of int64Max.
        errno = 0;
        const auto value = std::strtoll (s.c_str(), nullptr, 10);

        if (errno == ERANGE || value < minimum || value > maximum)
            return std::nullopt;

        return (juce::int64) value;
    }

    // The upper bound for generations and revisions, which have no limit of their own.
    constexpr auto int64Max = std::numeric_limits<juce::int64>::max();

    // Splits at the first '=': "20=64" becomes {"cc": 20, "value": 64}; "=64" has an empty number
    // and "20=64=1" has the value text "64=1", and both fail parseWhole.
    std::optional<juce::var> parseController (const juce::String& text)
    {
        if (! text.containsChar ('='))
            return std::nullopt;

        const auto number = parseWhole (text.upToFirstOccurrenceOf ("=", false, false), 0, 127);
        const auto value = parseWhole (text.fromFirstOccurrenceOf ("=", false, false), 0, 127);

        if (! number || ! value)
            return std::nullopt;

        // Created only after both numbers are valid, so no path that returns nothing has an object
        // to release.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("cc", (int) *number);
        entry->setProperty ("value", (int) *value);
        return juce::var (entry);
    }

    // A single letter A to D, in either case, maps to 0 to 3 ("b" gives 1); anything else must be
    // a whole number from 0 to 3, so "E" falls through and fails.
    std::optional<int> parseBankSlot (const juce::String& text)
    {
        if (text.length() == 1)
        {
            const auto c = juce::CharacterFunctions::toUpperCase (text[0]);

            if (c >= 'A' && c <= 'D')
                return (int) (c - 'A');
        }

        if (const auto number = parseWhole (text, 0, 3))
            return (int) *number;

        return std::nullopt;
    }

    std::optional<juce::var> parseBankEntry (const juce::String& text)
    {
        juce::StringArray parts;
        // "B:rack-2:17:20=64,21=0" gives four parts; a target containing ':' would add a part and
        // so cannot be written here.
        parts.addTokens (text, ":", {});

        // Three or four parts only, and the target between the first and second colon must not be
        // empty.
        if (parts.size() < 3 || parts.size() > 4 || parts[1].isEmpty())
            return std::nullopt;

        const auto slot = parseBankSlot (parts[0]);
        const auto program = parseWhole (parts[2], 1, 128);

        if (! slot || ! program)
            return std::nullopt;

        // Held from the start, so an entry given up on below is freed.
        const juce::DynamicObject::Ptr entry (new juce::DynamicObject());
        entry->setProperty ("slot", *slot);
        entry->setProperty ("program", (int) *program);
        entry->setProperty ("targetId", parts[1]);

        // Any pair that fails parseController rejects the whole entry, not just that pair.
        if (parts.size() == 4)
        {
            juce::StringArray pairs;
            pairs.addTokens (parts[3], ",", {});
            juce::Array<juce::var> ccs;

            for (auto& pair : pairs)
            {
                const auto controller = parseController (pair);

                if (! controller)
                    return std::nullopt;

                ccs.add (*controller);
            }

            // A fourth part that yields no pairs is refused rather than sending an empty "ccs".
            if (ccs.isEmpty())
                return std::nullopt;

            entry->setProperty ("ccs", ccs);
        }

        // The var takes its own reference before the Ptr goes out of scope, so the entry outlives
        // this function.
        return juce::var (entry.get());
    }

    std::optional<bool> parseBoolean (const juce::String& text)
    {
        // Lowered first, so "ON", "Yes" and "TRUE" are accepted too.
        const auto t = text.toLowerCase();

        if (t == "true" || t == "on" || t == "yes" || t == "1")   return true;
        if (t == "false" || t == "off" || t == "no" || t == "0")  return false;
        return std::nullopt;
    }

    std::optional<double> parseTempo (const juce::String& text)
    {
        // Only digits and at most one dot, which may not stand first or last: "120" and "92.5"
        // pass, while "1e2", "-5", ".5" and "120." fail, since getDoubleValue alone would read a
        // prefix of such text.
        if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.')
            || text.startsWithChar ('.') || text.endsWithChar ('.'))
            return std::nullopt;

        const auto bpm = text.getDoubleValue();
        // Both ends of the 20 to 300 range are allowed.
        return bpm >= 20.0 && bpm <= 300.0 ? std::optional<double> (bpm) : std::nullopt;
    }

    /** The value for one occurrence of an option, or nothing when the text does not fit. */
    std::optional<juce::var> convert (Kind kind, const juce::String& text)
    {
        // Each kind's parser decides; a failure breaks out to the nothing at the end. Text kinds
        // take the text verbatim, so "--target=" yields an empty string, and generations and
        // revisions keep their 64-bit value while programs become int.
        switch (kind)
        {
            case Kind::text:
            case Kind::textList:    return juce::var (text);
            case Kind::program:     if (auto v = parseWhole (text, 1, 128)) return juce::var ((int) *v); break;
            case Kind::generation:  if (auto v = parseWhole (text, 1, int64Max)) return juce::var (*v); break;
            case Kind::revision:    if (auto v = parseWhole (text, 0, int64Max)) return juce::var (*v); break;
            case Kind::bankSlot:    if (auto v = parseBankSlot (text)) return juce::var (*v); break;
            case Kind::controller:  return parseController (text);
            case Kind::bankEntry:   return parseBankEntry (text);
            case Kind::boolean:     if (auto v = parseBoolean (text)) return juce::var (*v); break;
            // The text is ignored; parse hands flags an empty string.
            case Kind::flag:        return juce::var (true);
            case Kind::tempo:       if (auto v = parseTempo (text)) return juce::var (*v); break;
        }

        return std::nullopt;
    }

    // Only used for the error after convert fails; text, textList and flag always convert, so they
    // need no wording of their own.
    juce::String expectation (Kind kind)
    {
        switch (kind)
        {
            case Kind::program:     return "a whole number from 1 to 128";
            case Kind::generation:  return "a whole number from 1 upwards";
            case Kind::revision:    return "a whole number from 0 upwards";
            case Kind::bankSlot:    return "a bank slot 0 to 3 or A to D";
            case Kind::controller:  return "CC=VALUE with both from 0 to 127";
            case Kind::bankEntry:   return "SLOT:TARGET:PROGRAM[:CC=VALUE,...] with slot 0-3 or A-D, "
                                           "a target such as rack-1 and program 1-128";
            case Kind::boolean:     return "on or off (true/false, yes/no, 1/0)";
            case Kind::tempo:       return "a tempo from 20 to 300 BPM";
            case Kind::text:
            case Kind::textList:
            case Kind::flag:        break;
        }

        return "something else";
    }

    juce::String quoted (const juce::String& text)
    {
        return "'" + text + "'";
    }
}

//==============================================================================
BridgeCommandLine::Result BridgeCommandLine::parse (const juce::StringArray& arguments)
{
    Result result;
    auto& invocation = result.invocation;

    // Each call stores the error and returns a copy of result as it stands, so "return fail (...)"
    // ends parse with ok false.
    const auto fail = [&result] (const juce::String& error)
    {
        result.ok = false;
        result.error = error;
        return result;
    };

    juce::String commandName;
    const Subcommand* subcommand = nullptr;
    // Keyed by member rather than option name, so "--target a --targetId b" counts as the same
    // option given twice.
    std::map<juce::String, juce::var> given;   // by request member

    // Asking for help wins over everything else on the line, wrong or not.
    if (arguments.contains ("--help") || arguments.contains ("-h"))
    {
        // Chosen before any other token is checked, so a line with an unknown command and --help
        // still prints the help.
        invocation.mode = Invocation::Mode::help;
        result.ok = true;
        return result;
    }

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& token = arguments[i];

        // A bare word is the command; only one is allowed, and a value taken by takeValue never
        // reaches this check.
        if (! token.startsWith ("--"))
        {
            if (commandName.isNotEmpty())
                return fail ("unexpected argument " + quoted (token) + " after " + commandName);

            commandName = token;

            // raw and help leave subcommand null, so any subcommand option given with them fails
            // as unknown below.
            if (commandName == "raw")
                invocation.mode = Invocation::Mode::raw;
            else if (commandName == "help")
                invocation.mode = Invocation::Mode::help;
            else if ((subcommand = findSubcommand (commandName)) != nullptr)
                invocation.mode = Invocation::Mode::request;
            else
                return fail ("unknown command " + quoted (commandName));

            continue;
        }

        // Everything after "--" up to the first '=' is the name and the rest is the inline value,
        // so "--cc=20=64" gives name "cc" and value "20=64".
        const auto body = token.substring (2);
        const auto name = body.upToFirstOccurrenceOf ("=", false, false);
        const bool hasInlineValue = body.containsChar ('=');
        const auto optionText = "--" + name;

        // The next argument is the value unless it is itself an option: "--target --program 5"
        // is a forgotten value, not a rack called "--program".
        const auto takeValue = [&]() -> std::optional<juce::String>
        {
            // An inline value is used even when empty, and then the next argument is never
            // consumed.
            if (hasInlineValue)
                return body.fromFirstOccurrenceOf ("=", false, false);

            // The index is advanced so the loop does not read the value again as a token; a value
            // beginning with "--" can only be given inline, while "-5" is still taken as a value.
            if (i + 1 < arguments.size() && ! arguments[i + 1].startsWith ("--"))
                return arguments[++i];

            return std::nullopt;
        };

        // Accepted before or after the command and with any mode.
        if (name == "pretty")
        {
            if (hasInlineValue)
                return fail ("--pretty takes no value");

            invocation.pretty = true;
            continue;
        }

        // Handled before the subcommand check, so these work with raw, with help, and ahead of the
        // command; a timeout runs from 1 to the largest int.
        if (name == "port" || name == "timeout")
        {
            const auto value = takeValue();

            if (! value)
                return fail (optionText + " needs a value");

            const bool isPort = name == "port";
            const auto number = parseWhole (*value, 1, isPort ? 65535 : std::numeric_limits<int>::max());

            if (! number)
                return fail (optionText + " must be " + (isPort ? "a port from 1 to 65535" : "a positive number of milliseconds")
                             + ", not " + quoted (*value));

            (isPort ? invocation.port : invocation.timeoutMs) = (int) *number;
            continue;
        }

        // subcommand is null here either because no command word has been seen yet or because the
        // command is raw or help.
        if (subcommand == nullptr)
            return fail (commandName.isEmpty() ? "option " + optionText + " comes before any command"
                                               : "unknown option " + optionText + " for " + commandName);

        const auto* option = findOption (*subcommand, name);

        if (option == nullptr)
            return fail ("unknown option " + optionText + " for " + commandName);

        std::optional<juce::String> text;

        // A flag refuses an inline value but leaves the next argument alone, so "--async foo"
        // makes "foo" a second command and fails as an unexpected argument.
        if (option->kind == Kind::flag)
        {
            if (hasInlineValue)
                return fail (optionText + " takes no value");
        }
        else if (! (text = takeValue()))
        {
            return fail (optionText + " needs a value (" + option->hint + ")");
        }

        const auto value = convert (option->kind, text.value_or (juce::String()));

        // Only non-flag kinds can fail to convert, and for those text was set by takeValue, so
        // dereferencing it is sound.
        if (! value)
            return fail (optionText + " must be " + expectation (option->kind) + ", not " + quoted (*text));

        // operator[] creates a void var the first time a member is seen.
        auto& slot = given[option->member];

        if (isRepeatable (option->kind))
        {
            // The first occurrence turns the void slot into an empty array before appending.
            if (! slot.isArray())
                slot = juce::Array<juce::var>();

            slot.append (*value);
        }
        else
        {
            if (! slot.isVoid())
                return fail (optionText + " is given twice");

            slot = *value;
        }
    }

    // A line holding only settings such as "--port 5000" or "--pretty" ends here.
    if (commandName.isEmpty())
        return fail ("no command given");

    // raw and help leave the request void; BridgeClient sends lines from standard input or prints
    // help instead.
    if (subcommand != nullptr)
    {
        auto* request = new juce::DynamicObject();
        // The var owns the object from here, so a later failure leaves it held by
        // invocation.request.
        invocation.request = juce::var (request);
        request->setProperty ("command", commandName);

        // Only this subcommand's options could have been collected, so every given member is
        // written; a missing required one is reported, first in table order.
        for (auto& option : subcommand->options)
        {
            const auto found = given.find (option.member);

            if (found != given.end())
                request->setProperty (option.member, found->second);
            else if (option.required)
                return fail (commandName + " needs --" + option.name + " " + option.hint);
        }
    }

    result.ok = true;
    return result;
}

// Each option appears as "--name hint", bracketed when optional and followed by "..." when
// repeatable; "prepare" prints "prepare [--target rack-N] --program 1-128 [--cc CC=VALUE]...
// [--async]".
juce::String BridgeCommandLine::usage()
{
    juce::String text;
    text << "Usage: brennic-bridge COMMAND [OPTIONS] [--pretty] [--port N] [--timeout MS]\n"
         << "\n"
         << "Talks to a running Brennic over its control bridge (127.0.0.1, one JSON line per\n"
         << "request and reply) and prints the reply.\n"
         << "\n"
         << "Commands:\n";

    for (auto& s : subcommands())
    {
        juce::String line ("  " + juce::String (s.name));

        for (auto& o : s.options)
        {
            juce::String part ("--" + juce::String (o.name));

            if (o.kind != Kind::flag)
                part << " " << o.hint;

            if (! o.required)
                part = "[" + part + "]";

            if (isRepeatable (o.kind))
                part << "...";

            line << " " << part;
        }

        // The summary goes on its own line, indented past the command name.
        text << line << "\n      " << s.summary << "\n";
    }

    // raw is not in the table, so its line is written here by hand; the defaults quoted come from
    // defaultPort and defaultTimeoutMs.
    text << "  raw\n"
         << "      send each line of standard input as a request and print each reply line\n"
         << "\n"
         << "Each option may also be written as its request member (--targetId rack-2) and as\n"
         << "--name=value. A bank --slot entry is SLOT:TARGET:PROGRAM with optional controller\n"
         << "values, for example --slot B:rack-2:17:20=64,21=0.\n"
         << "\n"
         << "Options:\n"
         << "  --pretty      print the reply indented and with readable text\n"
         << "  --port N      the bridge port (default " << defaultPort << ")\n"
         << "  --timeout MS  how long to wait to connect and for each reply (default " << defaultTimeoutMs << ")\n"
         << "\n"
         << "Exit status: 0 when the reply says \"ok\": true, 1 when it says false, 2 for a usage\n"
         << "error, 3 when Brennic cannot be reached, the connection drops, no reply comes in time\n"
         << "or the reply is not a JSON object.\n";
    return text;
}
