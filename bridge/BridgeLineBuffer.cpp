/*
 * Holds one connection's bytes and cuts whole lines from the front at each line feed, remembering
 * how far a search without a line feed already went.
 */
#include "bridge/BridgeLineBuffer.h"

void BridgeLineBuffer::append (const void* data, std::size_t numBytes)
{
    if (numBytes > 0)
        buffer.append (static_cast<const char*> (data), numBytes);
}

BridgeLineBuffer::Status BridgeLineBuffer::nextLine (std::string& line)
{
    const auto lineFeed = buffer.find ('\n', scannedBytes);

    if (lineFeed == std::string::npos)
    {
        scannedBytes = buffer.size();
        return buffer.size() > maximumLineBytes ? Status::tooLargeWithoutLineFeed
                                                : Status::needMoreData;
    }

    // The offset equals the line's length, so a line feed at 262144 is still accepted and one at
    // 262145 is refused.
    if (lineFeed > maximumLineBytes)
        return Status::lineTooLong;

    line.assign (buffer, 0, lineFeed);
    buffer.erase (0, lineFeed + 1);
    scannedBytes = 0;
    return Status::line;
}

void BridgeLineBuffer::clear() noexcept
{
    buffer.clear();
    scannedBytes = 0;
}
