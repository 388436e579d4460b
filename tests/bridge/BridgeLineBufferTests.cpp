/*
 * Tests BridgeLineBuffer, which turns appended byte chunks into lines. The first test splits lines
 * across appends, includes an empty line, and counts the bytes left waiting. The second probes
 * maximumLineBytes exactly at and one past the limit, with and without a line feed, feeding
 * 1024-byte chunks and asking for a line after each.
 */
#include "bridge/BridgeLineBuffer.h"

#include <gtest/gtest.h>

namespace
{
    using Status = BridgeLineBuffer::Status;
    constexpr auto limit = BridgeLineBuffer::maximumLineBytes;

    TEST (BridgeLineBuffer, LinesComeOutInOrderWhateverTheChunks)
    {
        BridgeLineBuffer buffer;
        std::string line;

        // After "one\ntw" only "one" is complete; "tw" waits for its line feed.
        buffer.append ("one\ntw", 6);
        ASSERT_EQ (buffer.nextLine (line), Status::line);
        EXPECT_EQ (line, "one");
        EXPECT_EQ (buffer.nextLine (line), Status::needMoreData);

        buffer.append ("o\n\nthree", 8);
        ASSERT_EQ (buffer.nextLine (line), Status::line);
        EXPECT_EQ (line, "two");
        ASSERT_EQ (buffer.nextLine (line), Status::line);
        EXPECT_EQ (line, "");
        EXPECT_EQ (buffer.nextLine (line), Status::needMoreData);
        // "three" has no line feed yet, so its 5 bytes stay buffered.
        EXPECT_EQ (buffer.getNumBufferedBytes(), 5u);
    }

    TEST (BridgeLineBuffer, LengthLimitIsExactAtBothEdges)
    {
        struct Case { size_t bytesBeforeLineFeed; bool withLineFeed; Status expected; };

        // limit bytes plus a line feed make a line, and one byte more is too long. Without a line
        // feed, limit bytes can still be completed later, but limit + 1 bytes cannot.
        const Case cases[] = {
            { limit,     true,  Status::line },
            { limit + 1, true,  Status::lineTooLong },
            { limit,     false, Status::needMoreData },
            { limit + 1, false, Status::tooLargeWithoutLineFeed },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.bytesBeforeLineFeed << (c.withLineFeed ? " + LF" : " no LF"));

            BridgeLineBuffer buffer;
            std::string data (c.bytesBeforeLineFeed, 'x');

            if (c.withLineFeed)
                data += '\n';

            // Delivered as the server reads: 1024 bytes at a time, asking for lines after each.
            Status status = Status::needMoreData;
            std::string line;

            // Feeding stops at the first verdict other than needMoreData, so no chunk is appended
            // after it.
            for (size_t offset = 0; offset < data.size() && status == Status::needMoreData; offset += 1024)
            {
                buffer.append (data.data() + offset, std::min<size_t> (1024, data.size() - offset));
                status = buffer.nextLine (line);
            }

            EXPECT_EQ (status, c.expected);

            if (c.expected == Status::line)
            {
                EXPECT_EQ (line.size(), c.bytesBeforeLineFeed);
            }
        }
    }
}
