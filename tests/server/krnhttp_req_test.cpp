// The HTTP agent's request text read before the parser runs: the body's
// fields, "Range" lists and the masked header copy for the debug log.
#include "server/krnhttp_req.h"
#include "server/krnhttpl_ctx.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A field counts only at the start of a line, in any letter case, and after CR LF as well as a
// bare LF. The same name in the request line or inside another field's value changes nothing.
TEST(HttpRequestText, BodyFieldsAtLineStartsOnly) {
    // The length must fit an int32_t: 2147483647 passes and 2147483648, one more, is bad. A
    // repeated length is accepted when both agree (5 and 5) and bad when they differ (5 and 6).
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
        {"POST / HTTP/1.0\r\nCONTENT-LENGTH: 3\r\nCONTENT-TYPE: a/b", false, true, 3, "a/b"},
        {"POST / HTTP/1.0\r\nXontent-Length: 4\r\nContent-Typf: a/b", false, false, 0, NULL},
        // A blank before the colon spoils the framing, whatever the field.
        {"POST / HTTP/1.0\r\nContent-Length : 35", true, false, 0, NULL},
        {"POST / HTTP/1.0\r\nContent-Length\t: 35", true, false, 0, NULL},
        {"POST / HTTP/1.0\r\nContent-Length: 5\r\nX-Note : a", true, true, 0, NULL},
        {"GET / HTTP/1.0\r\nX-Note: a : b", false, false, 0, NULL},
        {"GET / HTTP/1.0\r\nX-Note: a\r\n b : c", false, false, 0, NULL},
        {"GET /a%20:b HTTP/1.0", false, false, 0, NULL},
    };
    // The blank before a colon matters only in a field's name: "X-Note : a" is bad, while "X-Note:
    // a : b" has it in the value, and " b : c" starts with a blank and so continues the line
    // before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        const server::BODY_FIELDS fields = server::find_body_fields(c.header, strlen(c.header));
        EXPECT_EQ(fields.bad, c.bad);
        EXPECT_EQ(fields.has_length, c.has_length);
        // A bad header's length is not compared, so the numbers in those rows carry no meaning.
        if (!c.bad) {
            EXPECT_EQ(fields.content_length, c.length);
        }
        if (c.type) {
            ASSERT_NE(fields.content_type, nullptr);
            // content_type points into the header text, where no NUL ends the value, so just as
            // many characters as expected are compared.
            EXPECT_EQ(std::string(fields.content_type, strlen(c.type)), c.type);
        } else {
            EXPECT_EQ(fields.content_type, nullptr);
        }
    }
}

// The agent reads the header's end and its body fields in one walk: both
// as the two separate readings give them, whatever the line ends, a CR
// without its LF, NUL bytes or a header that has not ended yet.
TEST(HttpRequestText, RequestHeaderIsReadInOneWalk) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL byte inside one of the texts, where a plain literal would end. In
    // the fourth text a second Content-Length follows the blank line: it belongs to the body, and
    // counting it would make the header bad, as 5 and 6 differ.
    const std::string texts[] = {
        "GET / HTTP/1.0\r\n\r\n"s,
        "GET / HTTP/1.0\r\nHost: h\r\n"s,
        "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello"s,
        "POST / HTTP/1.0\nContent-Length: 5\n\nContent-Length: 6\n\n"s,
        "POST / HTTP/1.0\r\nContent-Length: 5\r\r\n\r\n"s,
        "POST / HTTP/1.0\r\nContent-Length: 5\r\r\n\r\r\n\n"s,
        "POST / HTTP/1.0\r\nContent-Length: 5\r\r\nHost: h\r\n\r\n"s,
        "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\r\nContent-Type: a/b\r\n\r\n"s,
        "POST / HTTP/1.0\r\nTransfer-Encoding: chunked \r\r\n\n"s,
        "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n"s,
        "POST / HTTP/1.0\r\nX: \0\r\nContent-Type: t/u\r\n\r\n"s,
        "Content-Length: 3\r\nContent-Type: t/u\r\n\n"s,
        "\r\r\nContent-Length: 4\r\n\r\n"s,
        "GET / HTTP/1.0\r\nContent-Length: 7"s,
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        const size_t length = http_header_length(text.data(), text.size());
        // Each member starts with a value that a plain request would not give, so one that the
        // walk forgets to set shows up below.
        server::BODY_FIELDS fields{true, true, true, true, -1, nullptr};
        EXPECT_EQ(server::find_request_header(text.data(), text.size(), &fields), length);
        // A length of 0 means that the header has not ended yet; then only the two lengths have to
        // agree.
        if (length == 0) continue;
        // find_body_fields takes the header without its closing line ends, so they are cut off
        // first: of the 18 bytes of "GET / HTTP/1.0" with two CR LF pairs, 14 are left.
        size_t header_part = length;
        while (header_part > 0 && (text[header_part - 1] == '\n' || text[header_part - 1] == '\r'))
            header_part--;
        const server::BODY_FIELDS apart = server::find_body_fields(text.data(), header_part);
        EXPECT_EQ(fields.bad, apart.bad);
        EXPECT_EQ(fields.unknown_coding, apart.unknown_coding);
        EXPECT_EQ(fields.chunked, apart.chunked);
        EXPECT_EQ(fields.has_length, apart.has_length);
        EXPECT_EQ(fields.content_length, apart.content_length);
        // Compares pointers, not text: both readings must find the value at the same place in the
        // request.
        EXPECT_EQ(fields.content_type, apart.content_type);
    }
}

// Both ends of a range are included. In 1000 bytes "-100" means the last hundred, 1000 - 100 = 900
// up to 999, and "-5000" is cut to the whole file. "9-0" is passed over and the list goes on, but
// a blank or a semicolon after a range ends it.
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
        // Each call moves the cursor past what it has read. The limit of ten turns a cursor that
        // stands still into a failed comparison instead of an endless loop.
        while (found.size() < 10 && server::next_byte_range(&cursor, 1000, &first, &last))
            found.emplace_back(first, last);
        EXPECT_EQ(found, c.ranges);
    }
    // An empty file holds no range at all.
    const char *cursor = "0-";
    long first, last;
    EXPECT_FALSE(server::next_byte_range(&cursor, 0, &first, &last));
}

// The name must stand at the start of a line, so X-Authorization keeps its value. The blank after
// the colon stays as it was, each line end comes out as CR LF even where a bare LF went in, and
// the last line gets none.
TEST(HttpRequestText, MaskedHeaderHidesCredentialsOnly) {
    const std::string header = "GET / HTTP/1.0\r\nAUTHORIZATION: Basic abc\r\n"
                               "Proxy-Authorization:x\nX-Authorization: kept\r\nHost: h";
    EXPECT_EQ(server::masked_header(header.data(), header.size()),
              "GET / HTTP/1.0\r\nAUTHORIZATION: (hidden)\r\nProxy-Authorization:(hidden)\r\n"
              "X-Authorization: kept\r\nHost: h");
}

} // namespace

namespace {

// A coding other than plain "chunked" is reported as unknown, apart from bad framing; a length
// beside gzip sets both. Unlike two equal lengths, "chunked" given twice is bad, and so is a
// length beside it in either order.
TEST(HttpRequestText, TransferCodingFraming) {
    struct Case {
        const char *header;
        bool bad, unknown, chunked;
    } cases[] = {
        {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked", false, false, true},
        {"PUT / HTTP/1.1\r\nTRANSFER-ENCODING: CHUNKED", false, false, true},
        {"PUT / HTTP/1.1\r\nRransfer-Encoding: chunked", false, false, false},
        {"PUT / HTTP/1.1\r\ntransfer-encoding:CHUNKED  ", false, false, true},
        {"PUT / HTTP/1.1\r\nTransfer-Encoding: gzip", false, true, false},
        {"PUT / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked", false, true, false},
        {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunkedx", false, true, false},
        {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5", true, false, true},
        {"PUT / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: gzip", true, true, false},
        {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked", true, false,
         true},
        {"PUT / HTTP/1.1\r\nX-Transfer-Encoding: chunked", false, false, false},
        {"PUT /?Transfer-Encoding:chunked HTTP/1.1", false, false, false},
        {"PUT / HTTP/1.1\r\nTransfer-Encoding : chunked", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        const server::BODY_FIELDS fields = server::find_body_fields(c.header, strlen(c.header));
        EXPECT_EQ(fields.bad, c.bad);
        EXPECT_EQ(fields.unknown_coding, c.unknown);
        EXPECT_EQ(fields.chunked, c.chunked);
    }
}

// Decodes the text given in pieces of at most step bytes: the body, the
// decoder's phase, and the bytes left after the body's end.
struct DECODED {
    std::string body;
    int phase;
    std::string rest;
};

DECODED decode_in_steps(const std::string &text, size_t step) {
    // Lives across all the pieces: it remembers where in a chunk, a size line or the trailer the
    // last piece stopped.
    server::CHUNK_DECODER decoder;
    server::chunk_start(&decoder);
    DECODED result{"", 0, ""};
    for (size_t at = 0; at < text.size(); at += step) {
        // A copy, because the decoder works in place: it moves the body bytes to the front of the
        // buffer, and decoded says how many there are.
        std::string piece = text.substr(at, step);
        size_t decoded = 0;
        const size_t taken = server::chunk_decode(&decoder, piece.data(), piece.size(), &decoded);
        result.body.append(piece.data(), decoded);
        // Bytes left over mean that the body has ended or is bad. With "2\r\nhi\r\n0\r\n\r\nGET
        // ..." and steps of 3, the message's 12 bytes fill four pieces exactly; the fifth, "GET",
        // is then left whole and the rest is it plus the text from 15 on.
        if (taken < piece.size()) {
            // substr throws when its start lies beyond the end, which at + step does after a short
            // last piece, so the start is held to the text's size.
            result.rest = piece.substr(taken) +
                          text.substr(at + step < text.size() ? at + step : text.size());
            break;
        }
    }
    result.phase = decoder.phase;
    return result;
}

// How the network cuts the text must not matter: the phase and the body are the same for each
// piece size.
TEST(HttpRequestText, ChunkedCodingInAnyPieces) {
    using server::CHUNK_BAD;
    using server::CHUNK_DONE;
    // The binary row gives its lengths, 14 and 4, because its NUL byte would end a plain literal.
    // 80000000 is hexadecimal for 2^31, one more than 31 bits hold. Data decoded before an error
    // stays in the body: "2" followed by "abc" still gives "ab". The two rows of many x's show
    // that a size line or trailer cannot go on without limit.
    struct Case {
        const char *what;
        std::string text;
        std::string body;
        int phase; // CHUNK_DONE, CHUNK_BAD, or the phase that waits for more
        std::string rest;
    } cases[] = {
        {"three chunks", "3\r\nabc\r\n4\r\ndefg\r\n1\r\nh\r\n0\r\n\r\n", "abcdefgh", CHUNK_DONE,
         ""},
        {"bare LF line ends", "3\nabc\n0\n\n", "abc", CHUNK_DONE, ""},
        {"upper and lower hex", "A\r\n0123456789\r\nb\r\n0123456789a\r\n0\r\n\r\n",
         "01234567890123456789a", CHUNK_DONE, ""},
        {"extensions and trailer dropped",
         "3;a=b\r\nabc\r\n0 ; last\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n", "abc", CHUNK_DONE, ""},
        {"the next request follows", "2\r\nhi\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n", "hi", CHUNK_DONE,
         "GET / HTTP/1.1\r\n\r\n"},
        {"binary data with line ends", std::string("4\r\n\r\n\0\n\r\n0\r\n\r\n", 14),
         std::string("\r\n\0\n", 4), CHUNK_DONE, ""},
        {"not yet ended", "3\r\nabc\r\n", "abc", server::CHUNK_SIZE, ""},
        {"inside a chunk", "5\r\nab", "ab", server::CHUNK_DATA, ""},
        {"in the trailer", "0\r\nX-Sum: 1\r\n", "", server::CHUNK_TRAILER, ""},
        {"no digits", "\r\nabc\r\n", "", CHUNK_BAD, ""},
        {"a sign", "+3\r\nabc\r\n", "", CHUNK_BAD, ""},
        {"a letter after the digits", "3x\r\nabc\r\n", "", CHUNK_BAD, ""},
        {"data longer than its size", "2\r\nabc\r\n", "ab", CHUNK_BAD, ""},
        {"a bare CR", "3\rabc\r\n", "", CHUNK_BAD, ""},
        {"a size beyond 31 bits", "80000000\r\n", "", CHUNK_BAD, ""},
        {"a size line without end", "1;" + std::string(5000, 'x'), "", CHUNK_BAD, ""},
        {"a trailer without end", "0\r\n" + std::string(20000, 'x'), "", CHUNK_BAD, ""},
    };
    for (const Case &c : cases) {
        // The whole text at once, then single bytes, which split each CR from its LF, then threes,
        // whose cuts fall at changing places in the lines.
        for (size_t step : {c.text.size(), size_t(1), size_t(3)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(step));
            const DECODED decoded = decode_in_steps(c.text, step);
            EXPECT_EQ(decoded.phase, c.phase);
            EXPECT_EQ(decoded.body, c.body);
            // What is left after an error is not part of the contract tested here, so the rest is
            // compared only after a complete body.
            if (c.phase == CHUNK_DONE) {
                EXPECT_EQ(decoded.rest, c.rest);
            }
        }
    }
}

// The ranges come back sorted, with those that overlap or touch joined: 0-9 and 10-19 give 0-19,
// while 0-9 and 11-19 stay apart because byte 10 is missing.
TEST(HttpRequestText, RangesMergedOrRefusedForTheWholeFile) {
    std::string many_whole, hundred, hundred_and_one;
    for (int at = 0; at < 10000; at++) many_whole += at ? ",0-" : "0-";
    // Appended piece by piece: g++ 12 at -O3 warns falsely on "x" + std::string.
    for (int at = 0; at < 101; at++) {
        // Single bytes at even positions, 0-0,2-2 and so on, leave a gap of one byte between
        // neighbours, so none can be joined and the count itself is tested: a hundred ranges pass
        // and one more does not.
        std::string range = std::to_string(at * 2);
        range.append("-").append(std::to_string(at * 2));
        if (at < 100) hundred.append(at ? "," : "").append(range);
        hundred_and_one.append(at ? "," : "").append(range);
    }
    // Already in order and with nothing to join, so the list must come back unchanged.
    const std::string hundred_merged = hundred;
    // Joining does not rescue a list that asks for more than the file holds: "0-" alone gives
    // 0-999, but "0-499,500-999,0-0" adds up to 1001 of 1000 bytes and gets the whole file.
    // "0-9,2-3,4-5" asks for only 14 and is joined to 0-9.
    struct Case {
        std::string list;
        std::string merged; // "": the whole file
    } cases[] = {
        {"0-9,5-20", "0-20"},
        {"0-9,10-19", "0-19"},
        {"10-19,0-9", "0-19"},
        {"0-9,11-19", "0-9,11-19"},
        {"50-59,0-9", "0-9,50-59"},
        {"0-9,2-3,4-5", "0-9"},
        {"-100,0-9", "0-9,900-999"},
        {"0-", "0-999"},
        {"0-,0-", ""},
        {"0-499,500-999,0-0", ""},
        {many_whole, ""},
        {hundred, hundred_merged},
        {hundred_and_one, ""},
        {"2000-3000", ""},
        {"x", ""},
    };
    for (const Case &c : cases) {
        // Cut short because the longest list has 29999 characters, which would swamp a failure's
        // message.
        SCOPED_TRACE(c.list.substr(0, 40));
        EXPECT_EQ(server::merged_byte_ranges(c.list.c_str(), 1000), c.merged);
    }
}

} // namespace
