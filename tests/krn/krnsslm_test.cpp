/*
 * Checks the byte layout of SSL message bodies. Each put function builds a body, hands it back
 * through its first argument and returns the size; the table compares those bytes with fixed ones.
 * One body is also decoded again, to show that both directions agree.
 */
#include "krn/krnsslm.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

static const char module_name[] = "krnsslm_test";

namespace {

using Bytes = std::vector<byte_t>;

struct GoldenCase {
    const char *what;
    std::function<int(byte_t **)> put;
    Bytes body;
};

const byte_t text[3] = {'H', 'T', 'P'};

TEST(KrnSslm, GoldenBodies) {
    // Numbers are expected high byte first and strings end in a zero byte: 32000 is 0x7D00, so its
    // four bytes are 00 00 7D 00. A NULL user leaves just the terminator, as an empty string
    // would.
    const GoldenCase cases[] = {
        {"SSL_OPEN with the default configuration",
         [](byte_t **body) { return put_ssl_open(body, "sslhttp.cfs"); },
         {'s', 's', 'l', 'h', 't', 't', 'p', '.', 'c', 'f', 's', 0x00}},
        {"SSL_PUT_SLICE for a whole file",
         [](byte_t **body) { return put_ssl_put_slice(body, 12, "a.htm", 0, 0); },
         {0, 0, 0, 12, 'a', '.', 'h', 't', 'm', 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"SSL_WRITE_REQUEST",
         [](byte_t **body) { return put_ssl_write_request(body, 0, 12, 3, text, 0); },
         {0, 0, 0, 0, 0, 12, 0, 3, 'H', 'T', 'P', 0, 0, 0, 0}},
        {"SSL_ACCEPTED without a user",
         [](byte_t **body) { return put_ssl_accepted(body, 7, NULL, "x", 0x0102); },
         {0, 0, 0, 7, 0, 'x', 0, 0x01, 0x02}},
        {"SSL_READ_REQUEST",
         [](byte_t **body) { return put_ssl_read_request(body, 32000); },
         {0x00, 0x00, 0x7D, 0x00}},
    };
    for (const GoldenCase &c : cases) {
        SCOPED_TRACE(c.what);
        byte_t *body = nullptr;
        int size = c.put(&body);
        // The range below is built from this pointer, so a null body must end the test here.
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(Bytes(body, body + size), c.body);
        mem_free(body);
    }
}

TEST(KrnSslm, AcceptedConnectionDecodes) {
    byte_t *body = nullptr;
    int size = put_ssl_accepted(&body, 7, "alice", "", 3);
    ASSERT_GT(size, 0);
    SSL_ACCEPTED_RECORD *record = nullptr;
    EXPECT_EQ(get_ssl_accepted(body, &record), 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->socket, 7u);
    EXPECT_STREQ(record->user, "alice");
    EXPECT_STREQ(record->extra_text, "");
    EXPECT_EQ(record->extra_value, 3);
    // Takes the address of the pointer because it also sets it to null; the body is released
    // separately.
    free_ssl_accepted(&record);
    EXPECT_EQ(record, nullptr);
    mem_free(body);
}

} // namespace
