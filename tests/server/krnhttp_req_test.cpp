// The HTTP agent's request text read before the parser runs: the body's
// fields, "Range" lists and the masked header copy for the debug log.
#include "server/krnhttp_req.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(HttpRequestText, BodyFieldsAtLineStartsOnly) {
    struct Case {
        const char *header;
        bool bad;
        bool has_length;
        int32_t length;
        const char *type; // NULL: none
    } cases[] = {
        {"GET / HTTP/1.0", false, false, 0, NULL},
        {"POST / HTTP/1.0\r\nContent-Length: 12\r\nContent-Type: text/plain", false, true, 12,
         "text/plain"},
        {"POST / HTTP/1.0\ncontent-length:7  \ncontent-type:\tmultipart/x", false, true, 7,
         "multipart/x"},
        {"GET /?Content-Length:9 HTTP/1.0", false, false, 0, NULL},
        {"GET / HTTP/1.0\r\nX-Note: Content-Length: 9", false, false, 0, NULL},
        {"POST / HTTP/1.0\r\nContent-Length: 0", false, true, 0, NULL},
        {"POST / HTTP/1.0\r\nContent-Length: 2147483647", false, true, 2147483647, NULL},
        {"POST / HTTP/1.0\r\nContent-Length: 2147483648", true, true, 0, NULL},
        {"POST / HTTP/1.0\r\nContent-Length: -1", true, true, 0, NULL},
        {"POST / HTTP/1.0\r\nContent-Length: 1 2", true, true, 0, NULL},
        {"POST / HTTP/1.0\r\nContent-Length:", true, true, 0, NULL},
        {"POST / HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 5", false, true, 5, NULL},
        {"POST / HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 6", true, true, 6, NULL},
        {"POST / HTTP/1.0\r\nContent-Lengthy: 5", false, false, 0, NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        const server::BODY_FIELDS fields = server::find_body_fields(c.header, strlen(c.header));
        EXPECT_EQ(fields.bad, c.bad);
        EXPECT_EQ(fields.has_length, c.has_length);
        if (!c.bad) {
            EXPECT_EQ(fields.content_length, c.length);
        }
        if (c.type) {
            ASSERT_NE(fields.content_type, nullptr);
            EXPECT_EQ(std::string(fields.content_type, strlen(c.type)), c.type);
        } else {
            EXPECT_EQ(fields.content_type, nullptr);
        }
    }
}

TEST(HttpRequestText, ByteRangesOfAThousandBytes) {
    struct Case {
        const char *list;
        std::vector<std::pair<long, long>> ranges;
    } cases[] = {
        {"0-9,20-29", {{0, 9}, {20, 29}}},
        {"0-9,,,20-29", {{0, 9}, {20, 29}}},
        {"0-9, 20-29", {{0, 9}}},
        {"-100", {{900, 999}}},
        {"-1000", {{0, 999}}},
        {"-5000", {{0, 999}}},
        {"-0", {}},
        {"-", {}},
        {"500-", {{500, 999}}},
        {"500", {{500, 999}}},
        {"990-99999999999999999999", {{990, 999}}},
        {"1000-1000", {}},
        {"9-0,1-2", {{1, 2}}},
        {"0-0", {{0, 0}}},
        {"", {}},
        {"x", {}},
        {"5-6;7-8", {{5, 6}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        const char *cursor = c.list;
        std::vector<std::pair<long, long>> found;
        long first, last;
        while (found.size() < 10 && server::next_byte_range(&cursor, 1000, &first, &last))
            found.emplace_back(first, last);
        EXPECT_EQ(found, c.ranges);
    }
    // An empty file holds no range at all.
    const char *cursor = "0-";
    long first, last;
    EXPECT_FALSE(server::next_byte_range(&cursor, 0, &first, &last));
}

TEST(HttpRequestText, MaskedHeaderHidesCredentialsOnly) {
    const std::string header = "GET / HTTP/1.0\r\nAUTHORIZATION: Basic abc\r\n"
                               "Proxy-Authorization:x\nX-Authorization: kept\r\nHost: h";
    EXPECT_EQ(server::masked_header(header.data(), header.size()),
              "GET / HTTP/1.0\r\nAUTHORIZATION: (hidden)\r\nProxy-Authorization:(hidden)\r\n"
              "X-Authorization: kept\r\nHost: h");
}

} // namespace
