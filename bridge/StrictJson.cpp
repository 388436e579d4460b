/*
 * Turns JSON bytes into juce::var values and back. Parsing feeds nlohmann's SAX reader into
 * VarBuilder, which keeps open arrays and objects on a vector of levels and fills the innermost
 * one with each finished value. A closed container is handed to the level below it, so the
 * finished root lands in result, and the first refusal message is kept in error and surfaces
 * through parse's Result. Writing walks a var recursively through writeValue, which sends every
 * string and member name through writeString and counts depth so nothing past maximumNestingDepth
 * is descended into. readObjectFile and toString are thin wrappers over parse and write.
 */
#include "bridge/StrictJson.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    using Json = nlohmann::json;

    /** Builds the juce::var from the parser's events. Containers wait on an explicit stack and
        join their parent when they close, so neither depth nor length costs any recursion here. */
    class VarBuilder : public nlohmann::json_sax<Json>
    {
    public:
        // Holds the root once the last container closes, or the lone scalar when the whole text is
        // one; parse reads it only after sax_parse reports success.
        juce::var result;
        // Only the first failure reason is kept: fail and parse_error leave an existing message
        // alone, so a later error cannot hide the cause.
        juce::String error;

        bool null() override                       { return add (juce::var()); }
        bool boolean (bool value) override         { return add (value); }

        bool number_integer (number_integer_t value) override
        {
            // The magnitude of the most negative 64-bit integer is one beyond the positive range;
            // whole numbers are held to the range whose negation is safe, as they always were.
            if (value == std::numeric_limits<number_integer_t>::min())
                return fail ("whole number out of range");

            return addInteger (value);
        }

        // Values up to 9223372036854775807 pass; 9223372036854775808 and above are refused here
        // instead of wrapping to a negative int64 in the cast below.
        bool number_unsigned (number_unsigned_t value) override
        {
            if (value > static_cast<number_unsigned_t> (std::numeric_limits<juce::int64>::max()))
                return fail ("whole number out of range");

            return addInteger (static_cast<juce::int64> (value));
        }

        // text is the number's spelling in the input, so the limit check reads the digits rather
        // than the rounded double; for example "12345678901234567890.5" has a whole part above
        // 9223372036854775807 and is refused.
        bool number_float (number_float_t value, const string_t& text) override
        {
            // The parser has already refused values a double cannot hold. Beyond that, a
            // fraction whose whole part would not fit a 64-bit integer, or an exponent past a
            // million, stands for a number this host would hold as something else.
            if (! withinNumberLimits (text))
                return fail ("number out of range");

            return add (value);
        }

        bool string (string_t& value) override
        {
            if (value.find ('\0') != string_t::npos)
                return fail ("text holds U+0000");

            // The explicit byte count makes fromUTF8 take the whole string rather than stopping at
            // a terminator.
            return add (juce::String::fromUTF8 (value.data(), static_cast<int> (value.size())));
        }

        bool binary (binary_t&) override           { return fail ("binary value"); }

        bool start_object (std::size_t) override
        {
            // The new container is only pushed here; it joins its parent in close, after all its
            // members are in.
            return open (juce::var (new juce::DynamicObject()), true);
        }

        bool key (string_t& name) override
        {
            if (name.empty() || name.find ('\0') != string_t::npos)
                return fail ("invalid member name");

            // The name waits on the current level until the member's value arrives in add; a
            // repeated name goes through setProperty again and replaces the earlier value.
            stack.back().key = juce::Identifier (juce::String::fromUTF8 (name.data(), static_cast<int> (name.size())));
            return true;
        }

        bool end_object() override                 { return close(); }

        bool start_array (std::size_t) override
        {
            return open (juce::var (juce::Array<juce::var>()), false);
        }

        bool end_array() override                  { return close(); }

        // Returning false stops the parse; the message carries the byte offset, for example "...
        // (byte 17)", unless a callback already recorded a reason.
        bool parse_error (std::size_t position, const std::string&, const nlohmann::detail::exception& e) override
        {
            if (error.isEmpty())
                error = juce::String (e.what()) + " (byte " + juce::String (static_cast<juce::int64> (position)) + ")";

            return false;
        }

    private:
        // One open container; key holds the member name waiting for its value and stays empty for
        // arrays.
        struct Level
        {
            juce::var container;
            juce::Identifier key;
            bool isObject = false;
        };

        // The innermost open container is at the back, and the vector's size is the current depth,
        // which open caps.
        std::vector<Level> stack;

        bool fail (const char* message)
        {
            if (error.isEmpty())
                error = message;

            return false;
        }

        // For example 100 becomes an int, 3000000000 an int64, and -2147483648 also an int64
        // because the lower bound is exclusive.
        bool addInteger (juce::int64 value)
        {
            // As JUCE's reader does: an int when the magnitude fits in 31 bits, otherwise 64 bits.
            if (value > -2147483648LL && value < 2147483648LL)
                return add (static_cast<int> (value));

            return add (value);
        }

        // With no open container the value is the document's root; otherwise it goes into the
        // innermost one, under the pending key for objects or appended for arrays.
        bool add (juce::var value)
        {
            if (stack.empty())
            {
                result = std::move (value);
                return true;
            }

            auto& top = stack.back();

            if (top.isObject)
                top.container.getDynamicObject()->setProperty (top.key, std::move (value));
            else
                top.container.getArray()->add (std::move (value));

            return true;
        }

        bool open (juce::var container, bool isObject)
        {
            // With 256 levels already open the next opening bracket fails, so at most 256
            // containers nest.
            if (stack.size() >= static_cast<std::size_t> (StrictJson::maximumNestingDepth))
                return fail ("nested too deeply");

            stack.push_back ({ std::move (container), {}, isObject });
            return true;
        }

        bool close()
        {
            // The parser sends an end event only for a container it opened, so the stack is not
            // empty here; the finished container then goes through add like any scalar.
            auto finished = std::move (stack.back().container);
            stack.pop_back();
            return add (std::move (finished));
        }

        // Reads the sign and whole digits, then jumps past any fraction to the exponent digits
        // after e or E; with no exponent only the whole part is checked.
        static bool withinNumberLimits (const string_t& text)
        {
            std::size_t i = 0;

            if (i < text.size() && text[i] == '-')
                ++i;

            std::uint64_t whole = 0;
            constexpr auto wholeLimit = static_cast<std::uint64_t> (std::numeric_limits<juce::int64>::max());

            for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            {
                const auto digit = static_cast<std::uint64_t> (text[i] - '0');

                // Checking before multiplying keeps whole within the limit: whole*10+digit stays
                // at or below the limit exactly when whole is at most (limit-digit)/10. For
                // "-9223372036854775808.0" the last digit 8 meets whole 922337203685477580 against
                // 922337203685477579, so it is refused.
                if (whole > (wholeLimit - digit) / 10)
                    return false;

                whole = whole * 10 + digit;
            }

            const auto exponentMark = text.find_first_of ("eE", i);

            if (exponentMark == string_t::npos)
                return true;

            i = exponentMark + 1;

            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                ++i;

            constexpr int exponentLimit = 1000000;
            int exponent = 0;

            for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            {
                // The sign was skipped, so negative exponents face the same bound; "1e1000000"
                // passes, "1e1000001" fails as soon as the seventh digit is added.
                exponent = exponent * 10 + (text[i] - '0');

                if (exponent > exponentLimit)
                    return false;
            }

            return true;
        }
    };

    void writeEscapedUnit (juce::OutputStream& out, juce::uint32 unit)
    {
        out << "\\u" << juce::String::toHexString (static_cast<int> (unit)).paddedLeft ('0', 4);
    }

    void writeSpaces (juce::OutputStream& out, int numSpaces)
    {
        out.writeRepeatedByte (' ', static_cast<std::size_t> (numSpaces));
    }

    constexpr int indentSize = 2;

    // indent is the column where v's closing bracket goes, and children are written two columns
    // further in; depth counts from 0 at the root.
    void writeValue (juce::OutputStream& out, const juce::var& v, int indent, bool oneLine, int depth)
    {
        // Containers at depth 256 are still written, but their children at depth 257 become null.
        if (depth > StrictJson::maximumNestingDepth)
        {
            out << "null";
        }
        else if (v.isString())
        {
            StrictJson::writeString (out, v.toString());
        }
        else if (v.isBool())
        {
            out << (static_cast<bool> (v) ? "true" : "false");
        }
        else if (v.isInt() || v.isInt64())
        {
            out << v.toString();
        }
        else if (v.isDouble())
        {
            // JUCE spells finite numbers as they always were, and non-finite ones as null.
            out << juce::JSON::toString (v, true);
        }
        else if (auto* array = v.getArray())
        {
            out << '[';

            // An empty array prints "[]" in both layouts, whereas an empty object below still gets
            // its line break and indentation.
            if (! array->isEmpty())
            {
                if (! oneLine)
                    out << juce::newLine;

                for (int i = 0; i < array->size(); ++i)
                {
                    if (! oneLine)
                        writeSpaces (out, indent + indentSize);

                    writeValue (out, array->getReference (i), indent + indentSize, oneLine, depth + 1);

                    // The comma comes before the line break, so in the multi-line layout every
                    // element but the last ends with one.
                    if (i < array->size() - 1)
                        out << (oneLine ? ", " : ",");

                    if (! oneLine)
                        out << juce::newLine;
                }

                if (! oneLine)
                    writeSpaces (out, indent);
            }

            out << ']';
        }
        else if (auto* object = v.getDynamicObject())
        {
            const auto& properties = object->getProperties();
            out << '{';

            if (! oneLine)
                out << juce::newLine;

            for (int i = 0; i < properties.size(); ++i)
            {
                if (! oneLine)
                    writeSpaces (out, indent + indentSize);

                // Member names get the same escaping as string values.
                StrictJson::writeString (out, properties.getName (i).toString());
                out << ": ";
                writeValue (out, properties.getValueAt (i), indent + indentSize, oneLine, depth + 1);

                if (i < properties.size() - 1)
                    out << (oneLine ? ", " : ",");

                if (! oneLine)
                    out << juce::newLine;
            }

            if (! oneLine)
                writeSpaces (out, indent);

            out << '}';
        }
        else
        {
            // void, undefined, methods, binary data and foreign objects have no JSON spelling.
            out << "null";
        }
    }
}

juce::Result StrictJson::parse (const char* data, std::size_t numBytes, juce::var& result)
{
    // Cleared first so every failure path below leaves result void.
    result = juce::var();

    // nlohmann's reader takes a NUL byte between tokens for the end of the input (as a C string
    // ends), which would let anything after it through unread. No JSON text holds one.
    if (numBytes > 0 && std::memchr (data, 0, numBytes) != nullptr)
        return juce::Result::fail ("NUL byte");

    VarBuilder builder;
    bool parsed = false;

    try
    {
        // strict is true, so anything after the value fails, and comments are not skipped.
        parsed = Json::sax_parse (data, data + numBytes, &builder, Json::input_format_t::json, true, false);
    }
    catch (const std::exception& e)
    {
        // Anything thrown while parsing or building becomes a failed Result instead of leaving
        // this function.
        return juce::Result::fail (e.what());
    }

    if (! parsed)
        return juce::Result::fail (builder.error.isNotEmpty() ? builder.error : juce::String ("invalid JSON"));

    result = std::move (builder.result);
    return juce::Result::ok();
}

juce::Result StrictJson::parse (const std::string& text, juce::var& result)
{
    return parse (text.data(), text.size(), result);
}

juce::var StrictJson::readObjectFile (const juce::File& file)
{
    juce::MemoryBlock contents;

    // A missing file, a load failure, a parse failure and a non-object root all give the same void
    // var, so callers cannot tell them apart.
    if (! file.existsAsFile() || ! file.loadFileAsData (contents))
        return {};

    juce::var parsed;

    if (parse (static_cast<const char*> (contents.getData()), contents.getSize(), parsed).failed())
        return {};

    // JUCE counts arrays as objects too; only a real JSON object qualifies.
    return parsed.getDynamicObject() != nullptr && ! parsed.isArray() ? parsed : juce::var();
}

void StrictJson::write (juce::OutputStream& out, const juce::var& value, bool allOnOneLine)
{
    writeValue (out, value, 0, allOnOneLine, 0);
}

juce::String StrictJson::toString (const juce::var& value, bool allOnOneLine)
{
    juce::MemoryOutputStream out (1024);
    write (out, value, allOnOneLine);
    return out.toUTF8();
}

void StrictJson::writeString (juce::OutputStream& out, const juce::String& text)
{
    out << '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // c is one whole code point decoded from the String, not a single UTF-8 byte.
        auto c = static_cast<juce::uint32> (p.getAndAdvance());

        switch (c)
        {
            case '"':   out << "\\\""; continue;
            case '\\':  out << "\\\\"; continue;
            case '\b':  out << "\\b";  continue;
            case '\f':  out << "\\f";  continue;
            case '\t':  out << "\\t";  continue;
            case '\r':  out << "\\r";  continue;
            case '\n':  out << "\\n";  continue;
            default:    break;
        }

        // Printable ASCII goes out as is; everything else, including DEL and every non-ASCII
        // character, is escaped, so the output is all ASCII.
        if (c >= 32 && c < 127)
        {
            out << static_cast<char> (c);
            continue;
        }

        // A lone surrogate or a value past Unicode's range would be refused by any strict
        // reader; such text can only come from broken input, so it is shown as U+FFFD.
        if ((c >= 0xd800 && c < 0xe000) || c > 0x10ffff)
            c = 0xfffd;

        if (c >= 0x10000)
        {
            // Characters above U+FFFF become a surrogate pair: U+1F600 gives offset 0xF600, so
            // 0xD83D then 0xDE00.
            const auto offset = c - 0x10000;
            writeEscapedUnit (out, 0xd800 + (offset >> 10));
            writeEscapedUnit (out, 0xdc00 + (offset & 0x3ff));
        }
        else
        {
            writeEscapedUnit (out, c);
        }
    }

    out << '"';
}
