#pragma once

#include "bridge/StrictJson.h"

#include <juce_core/juce_core.h>
#include <cstddef>
#include <string>

/** The wire rules of the control bridge that need no socket: how a received line is judged,
    how replies are shaped and written, and the internal completion request. Everything here is
    pure (apart from errorResponse writing its log line), so the transport's decisions can be
    checked without a connection. */
namespace BridgeProtocol
{
    /** Transport error texts, English, as Velunor matches them. */
    inline constexpr const char* invalidJsonRequest   = "invalid JSON request";
    inline constexpr const char* internalCommand      = "internal command";
    inline constexpr const char* requestTooLarge      = "request is too large";
    inline constexpr const char* hostShuttingDown     = "host is shutting down";
    inline constexpr const char* unknownHostError     = "unknown host error";
    inline constexpr const char* tooManyPending       = "too many pending preparations";
    inline constexpr const char* preparationExpired   = "preparation expired or connection changed";
    inline constexpr const char* preparationCancelled = "preparation cancelled";
    /** Sent instead of whatever the host returned when that was not a JSON object. */
    inline constexpr const char* invalidHostReply     = "invalid host reply";

    /** JSON nesting deeper than this is refused. Velunor's requests nest a handful of levels;
        StrictJson holds the limit. */
    inline constexpr int maximumNestingDepth = StrictJson::maximumNestingDepth;

    enum class LineKind
    {
        blank,           ///< empty after trimming: ignored, no reply
        foreignProtocol, ///< looks like HTTP: the connection ends without a reply
        invalidJson,     ///< not a JSON object: answered with invalidJsonRequest
        request          ///< a JSON object, stored in the out-parameter
    };

    /** Judges one received line (the bytes before its line feed). Surrounding white space,
        including a carriage return, is ignored. Anything but exactly one strict JSON object
        (RFC 8259, read by StrictJson: valid UTF-8 without overlong forms, no single quotes,
        trailing commas or text after the object) within StrictJson's limits counts as invalid
        JSON. */
    LineKind classifyLine (const char* data, std::size_t numBytes, juce::var& request);
    LineKind classifyLine (const std::string& line, juce::var& request);

    /** True for a line (already trimmed) that starts with an HTTP method and a blank ("GET ",
        "POST ", "PUT ", "OPTIONS ", exact case) or contains "HTTP/" in any case anywhere: a browser
        or any web page's script must never reach the host through the bridge. */
    bool isForeignProtocol (const char* data, std::size_t numBytes) noexcept;

    /** {"ok": false, "error": message}, exactly these two members in this order. */
    juce::var makeError (const juce::String& message);

    /** makeError, after writing "Bridge error: " + message to the application log (the current
        JUCE logger; standard error when none is installed) through BridgeErrorLog, which bounds
        how many such lines a flood of bad requests can write. */
    juce::var errorResponse (const juce::String& message);

    /** The reply as it goes on the wire: a JSON object whose first member is "ok". A host reply
        with "ok" elsewhere is reordered (a missing "ok" reads false); anything that is not an
        object becomes the error invalidHostReply. */
    juce::var normaliseReply (const juce::var& reply);

    /** The reply serialised on one line followed by "\n": JUCE's layout, ASCII only, and valid for
        any strict JSON reader whatever text it carries (see StrictJson::write). */
    std::string serialiseReply (const juce::var& reply);

    /** {"ok": true, "requestId": requestId, "cancelled": true} */
    juce::var cancelledReply (const juce::String& requestId);

    /** The commands that may run as background preparations when "async" is true. */
    bool isAsynchronousKind (const juce::String& command) noexcept;

    /** A JSON boolean true; any other value (1, "true", missing) is not. */
    bool isTrue (const juce::var& value) noexcept;

    /** The requestId of a preparation: the server's prefix, a colon and the number in decimal. */
    juce::String makeRequestId (const juce::String& prefix, juce::uint64 number);

    /** 32 lower-case hexadecimal digits of a fresh random UUID. */
    juce::String newRequestIdPrefix();

    /** The internal "finishPreparation" request that completes a waiting reply: "command",
        "kind", "ready", the reply's "waitSlots", "bankId", "bankRevision", "generation",
        "requestedCount", "stagedBankRevision", "leaseId" (void when absent) and "rack" taken
        from the reply's "waitRack", in this order; then "audioChannelPath" and
        "audioChannelError" when the reply has them (a connecting audio channel). */
    juce::var finishRequest (const juce::var& reply, const juce::String& kind, bool ready);

    /** A whole number read from a JSON value without undefined conversions: integers and
        booleans as they are, finite doubles truncated and clamped to the 64-bit range, anything
        else (missing, text, NaN, objects) gives fallback. */
    juce::int64 readInteger (const juce::var& value, juce::int64 fallback) noexcept;

    /** readInteger clamped to the int range. */
    int readInt (const juce::var& value, int fallback) noexcept;

    /** A number in milliseconds: integers and finite doubles as they are, anything else
        fallback. */
    double readMilliseconds (const juce::var& value, double fallback) noexcept;
}
