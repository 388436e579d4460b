#pragma once

#include <cstddef>
#include <string>

/** The receive buffer of one bridge connection: bytes go in as the socket delivers them, whole
    lines come out in arrival order.

    A request is one line ending in a line feed. The buffer never grows far beyond
    maximumLineBytes: once it holds more than that without a line feed, the client is told the
    request is too large and the connection ends, so a client cannot make Brennic hoard memory. */
class BridgeLineBuffer
{
public:
    /** The longest line (without its line feed) that is handled. */
    static constexpr std::size_t maximumLineBytes = 262144;

    enum class Status
    {
        needMoreData,            ///< no complete line yet: read more
        line,                    ///< a line was taken from the front (without its line feed)
        tooLargeWithoutLineFeed, ///< more than maximumLineBytes buffered and none is a line feed
        lineTooLong              ///< the next line feed comes after more than maximumLineBytes bytes
    };

    void append (const void* data, std::size_t numBytes);

    /** Takes the next complete line from the front of the buffer into line. For the two error
        statuses nothing is taken: the connection is to end. */
    Status nextLine (std::string& line);

    void clear() noexcept;
    std::size_t getNumBufferedBytes() const noexcept { return buffer.size(); }

private:
    std::string buffer;
    // Bytes before this offset are known to hold no line feed, so a long line arriving in many
    // small reads is scanned once rather than once per read.
    std::size_t scannedBytes = 0;
};
