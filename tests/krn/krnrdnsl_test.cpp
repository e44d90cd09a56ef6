// The DNS library on byte fixtures: queries, names, completeness, answers,
// referrals, hostile answers and the texts.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

#include "krn/krnrdnsl.h"
#include "tests/conskit.h"
#include "tests/krn/rdns_bytes.h"
#include "utl/utlmem.h"
#include "utl/utlsymb.h"

// Builds DNS messages byte by byte and compares what the library sends, or makes of them, with
// literal values. An answer is read on behalf of the current request of a Ring: a result lands in
// that request, while a referral becomes further requests linked behind it. The number of result
// slots comes from the header's counts, capped by the answer's length. Two global switches steer
// the library, dns_recursive for referrals and dns_debug_mode for the console trace; tests turn
// them on as needed and the fixture turns both off afterwards.
static const char module_name[] = "krnrdnsl_test";

namespace {

using namespace rdns_bytes;

// The messages hold zero bytes, so a length always goes with this pointer, which is good only
// while the string lives.
const byte_t *raw(const Bytes &bytes) {
    return reinterpret_cast<const byte_t *>(bytes.data());
}
int size(const Bytes &bytes) {
    return static_cast<int>(bytes.size());
}

const Bytes PTR_OWNER = name("3.2.1.10.in-addr.arpa");

// A request ring: a head of kind 0 and the current request.
struct Ring {
    RDNS_REQUEST head{};
    RDNS_REQUEST *current = nullptr;

    // The question is a dotted address for RDNS_HOST_NAME and a host name otherwise, so it goes
    // into a different argument and the unused one is null.
    Ring(byte_t kind, const char *question, qbyte server) {
        list_reset(&head);
        current = kind == RDNS_HOST_NAME ? rdns_request_alloc(0, question, nullptr, kind)
                                         : rdns_request_alloc(0, nullptr, question, kind);
        current->server_address = server;
        list_relink(&head, current, head.next);
    }
    // Frees from the front until the head points at itself again, which covers the current request
    // and the referrals queued behind it. The loop moves on because freeing a request also unlinks
    // it.
    ~Ring() {
        while (head.next != &head) rdns_request_free(head.next);
    }
    std::vector<RDNS_REQUEST *> after_current() const {
        std::vector<RDNS_REQUEST *> list;
        for (RDNS_REQUEST *r = current->next; r != &head; r = r->next) list.push_back(r);
        return list;
    }
};

// Reads an answer with as many slots as the agent gives it.
int read(const Bytes &answer, Ring &ring, const SYMBOL_TABLE *tried = nullptr) {
    int slots = rdns_get_nbr_rr_result(raw(answer));
    // Counts in a header can claim far more records than the bytes could hold, so the length sets
    // a second limit.
    slots = std::min(slots, size(answer) / RDNS_RECORD_MIN);
    std::vector<RDNS_RESULT> results(static_cast<size_t>(std::max(slots, 1)));
    return rdns_read_answer(raw(answer), size(answer), ring.current, tried,
                            slots ? results.data() : nullptr, slots);
}

class Rdnsl : public testkit::MemoryTest {
  protected:
    // The switches are globals and would otherwise carry over into the next test of the same
    // process.
    void TearDown() override {
        dns_debug_mode = FALSE;
        dns_recursive = FALSE;
        MemoryTest::TearDown();
    }
};

} // namespace

TEST_F(Rdnsl, QueriesAreTheWireBytes) {
    int length = 0;
    byte_t *query = rdns_make_query("10.1.2.3", 1, &length, TRUE);
    ASSERT_NE(query, nullptr);
    // The literals are split after the length bytes because a hex escape swallows the hex digits
    // that follow: \x013 would be one character, not a length of 1 and the digit 3. The sizes 12,
    // 22 and 5 keep the zero bytes and add up to 39.
    const Bytes ptr = Bytes("\x00\x01\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) +
                      Bytes("\x01"
                            "3\x01"
                            "2\x01"
                            "1\x02"
                            "10\x07in-addr\x04"
                            "arpa",
                            22) +
                      Bytes("\x00\x00\x0C\x00\x01", 5);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(query), static_cast<size_t>(length)), ptr);
    EXPECT_EQ(length, 39);
    mem_free(query);

    query = rdns_make_ip_query("a.b", 2, &length, FALSE);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(query), static_cast<size_t>(length)),
              Bytes("\x00\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x01"
                    "a\x01"
                    "b\x00\x00\x01\x00\x01",
                    21));
    mem_free(query);

    // Fewer numbers give fewer labels; numbers are written as they are.
    query = rdns_make_query("10.1", 0x10203, &length, FALSE);
    EXPECT_EQ(Bytes(reinterpret_cast<char *>(query) + 12, static_cast<size_t>(length - 16)),
              name("1.10.in-addr.arpa"));
    EXPECT_EQ(query[0], 0x02); // the low 16 bits only
    EXPECT_EQ(query[1], 0x03);
    mem_free(query);
}

// A backslash and three decimal digits up to 255 give one byte, so \065 is A; before a character
// that is no digit the backslash takes it literally, so a\.b is one label of three bytes. One or
// two closing dots are dropped and a third is refused, as are an empty label inside the name and a
// label of 64 bytes.
TEST_F(Rdnsl, HostNamesEncodeOrAreRefused) {
    const std::string long_label(64, 'x'), max_label(63, 'x');
    struct Case {
        std::string text;
        Bytes encoded; // empty: invalid
    } cases[] = {
        {"a.b", name("a.b")},
        {"a.b.", name("a.b")},
        {"a.b..", name("a.b")},
        {"a.b...", ""},
        {"a..b", ""},
        {".a", ""},
        {"", Bytes(1, '\0')},
        {".", Bytes(1, '\0')},
        {max_label + ".b", name(max_label + ".b")},
        {long_label + ".b", ""},
        {"\\065", labels({"A"})},
        {"\\06", ""},
        {"\\06x", ""},
        {"\\256", ""},
        {"a\\", ""},
        {"a\\.b", labels({"a.b"})},
        {"\\032x", labels({" x"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int length = 0;
        byte_t *query = rdns_make_ip_query(c.text.c_str(), 7, &length, FALSE);
        // The root name encodes as one zero byte, so an empty expectation is free to stand for a
        // refusal.
        if (c.encoded.empty()) {
            EXPECT_EQ(query, nullptr);
            EXPECT_EQ(length, -1);
            continue;
        }
        ASSERT_NE(query, nullptr);
        EXPECT_EQ(Bytes(reinterpret_cast<char *>(query) + 12, c.encoded.size()), c.encoded);
        EXPECT_EQ(length, 16 + size(c.encoded));
        mem_free(query);
    }
    // A name of more than 255 bytes encoded cannot be asked for.
    std::string longest;
    // Five labels of 63 take 5 x 64 bytes and a closing zero, 321 in all. Each label is valid by
    // itself, so the total causes the refusal.
    for (int i = 0; i < 5; i++) longest += max_label + ".";
    int length = 0;
    EXPECT_EQ(rdns_make_ip_query(longest.c_str(), 1, &length, FALSE), nullptr);
}

// Completeness is a walk over the counted questions and records: it must stay inside the bytes and
// may leave at most 4 of them over. An answer that merely ends early therefore differs from one
// with trailing rubbish only in where the walk stops.
TEST_F(Rdnsl, CompletenessAndQuestionMatch) {
    const Bytes q = question(PTR_OWNER, 12);
    const Bytes whole = header(1, 1, 0, 0) + q + rr(PTR_OWNER, 12, 60, name("host.example"));
    struct Case {
        const char *what;
        Bytes answer;
        bool complete;
    } cases[] = {
        {"whole", whole, true},
        {"11 bytes", header(0, 0, 0, 0).substr(0, 11), false},
        {"header only", header(0, 0, 0, 0), true},
        {"counts beyond the bytes", header(1, 2, 0, 0) + q + rr(PTR_OWNER, 12, 1, name("h")),
         false},
        {"4 bytes behind the end", whole + "abcd", true},
        {"5 bytes behind the end", whole + "abcde", false},
        {"cut in the record", whole.substr(0, whole.size() - 3), false},
        {"question cut", header(1, 0, 0, 0) + PTR_OWNER, false},
        {"self-pointer",
         header(1, 0, 0, 0) + q.substr(0, 0) + Bytes("\xC0\x0C", 2) + u16(12) + u16(1),
         true}, // a question is only stepped over
        {"owner points at itself",
         header(0, 1, 0, 0) + Bytes("\xC0\x0C", 2) + u16(1) + u16(1) + u32(1) + u16(4) +
             a_data("1.2.3.4"),
         false},
        {"label type 01", header(1, 0, 0, 0) + Bytes("\x41", 1) + u16(1) + u16(1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rdns_check_answer_size(raw(c.answer), size(c.answer)), c.complete);
    }

    // A name that starts at byte 512 or later cannot be decoded.
    Bytes padded = header(0, 0, 0, 1) + rr(name(std::string(60, 'p')), 99, 1, Bytes(428, 'x'));
    ASSERT_EQ(padded.size(), 512u);
    EXPECT_TRUE(rdns_check_answer_size(raw(padded), size(padded)));
    // The first header is dropped and one with a count of two put in its place, so the name z
    // starts at offset 512, the first out of reach.
    Bytes beyond = header(0, 0, 0, 2) + padded.substr(12) + rr(name("z"), 1, 1, a_data("1.2.3.4"));
    EXPECT_FALSE(rdns_check_answer_size(raw(beyond), size(beyond)));

    int length = 0;
    byte_t *query = rdns_make_query("10.1.2.3", 0x1234, &length, FALSE);
    // Identifier, question name and type have to agree, with letters in either case, and the
    // answer may not be shorter than the 39-byte query. Records are not looked at: the case with
    // other letter case announces one, carries none and still matches.
    struct Match {
        const char *what;
        Bytes answer;
        bool same;
    } matches[] = {
        {"same", whole, true},
        {"other case", header(1, 1, 0, 0) + question(name("3.2.1.10.IN-ADDR.arpa"), 12), true},
        {"other identifier", header(1, 1, 0, 0, 0, 0x84, 0x1235) + q, false},
        {"other name", header(1, 1, 0, 0) + question(name("4.2.1.10.in-addr.arpa"), 12), false},
        {"other type", header(1, 1, 0, 0) + question(PTR_OWNER, 1), false},
        {"two questions", header(2, 1, 0, 0) + q + q, false},
        {"shorter than the query", whole.substr(0, 30), false},
    };
    for (const Match &m : matches) {
        SCOPED_TRACE(m.what);
        EXPECT_EQ(rdns_same_question(query, length, raw(m.answer), size(m.answer)), m.same);
    }
    mem_free(query);
}

// The first usable record wins: behind the CNAME comes a PTR to h.example, yet the result is the
// CNAME's target with its TTL of 300. Names come out escaped, so a label of a space and a dot
// reads \032\. and the plain dot after it separates the next label.
TEST_F(Rdnsl, AnswersGiveTheirResult) {
    const Bytes q = question(PTR_OWNER, 12);
    struct Case {
        const char *what;
        byte_t kind;
        // The bytes C0 0C in the A case are a compression pointer to offset 12, where the
        // question's name begins right behind the header.
        Bytes answer;
        int found;
        const char *result; // host name (kind 1) or dotted address (kind 2)
        qbyte ttl;
    } cases[] = {
        {"PTR", RDNS_HOST_NAME, header(1, 1, 0, 0) + q + rr(PTR_OWNER, 12, 3600, name("h.example")),
         1, "h.example", 3600},
        {"CNAME then PTR", RDNS_HOST_NAME,
         header(1, 2, 0, 0) + q + rr(PTR_OWNER, 5, 300, name("3.0/24.2.1.10.in-addr.arpa")) +
             rr(name("3.0/24.2.1.10.in-addr.arpa"), 12, 60, name("h.example")),
         1, "3.0/24.2.1.10.in-addr.arpa", 300},
        {"escapes", RDNS_HOST_NAME,
         header(1, 1, 0, 0) + q + rr(PTR_OWNER, 12, 5, labels({" .", "x"})), 1, "\\032\\..x", 5},
        {"A", RDNS_HOST_IP,
         header(1, 1, 0, 0) + question(name("a.b"), 1) +
             rr(Bytes("\xC0\x0C", 2), 1, 42, a_data("10.9.8.7")),
         1, "10.9.8.7", 42},
        {"rcode 3", RDNS_HOST_NAME,
         header(1, 0, 1, 1, 3) + q + rr(name("arpa"), 2, 1, name("ns.example")) +
             rr(name("ns.example"), 1, 1, a_data("10.0.0.53")),
         0, nullptr, 0},
        {"no records", RDNS_HOST_NAME, header(1, 0, 0, 0) + q, 0, nullptr, 0},
        {"shorter than its query", RDNS_HOST_NAME, (header(1, 1, 0, 0) + q).substr(0, 20), 0,
         nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Ring ring(c.kind, c.kind == RDNS_HOST_NAME ? "10.1.2.3" : "a.b", inet_addr("10.0.0.1"));
        EXPECT_EQ(read(c.answer, ring), c.found);
        // The rcode 3 case carries a name server with its address, which must not turn into a
        // request.
        EXPECT_TRUE(ring.after_current().empty()) << "no referral";
        if (!c.found) continue;
        const char *got =
            c.kind == RDNS_HOST_NAME ? ring.current->host_name : ring.current->dotted_address;
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.result);
        EXPECT_EQ(ring.current->ttl, c.ttl);
        if (c.kind == RDNS_HOST_IP) {
            EXPECT_EQ(ring.current->address, inet_addr(c.result));
        }
    }
}

TEST_F(Rdnsl, ReferralsQueueBehindTheCurrentRequest) {
    dns_recursive = TRUE;
    // No answer records, two name servers and one address: ns1 is known by name alone, while ns2
    // can be asked at once.
    const Bytes answer = header(1, 0, 2, 1, 0, 0x80) + question(PTR_OWNER, 12) +
                         rr(name("1.10.in-addr.arpa"), 2, 100, name("ns1.example")) +
                         rr(name("1.10.in-addr.arpa"), 2, 100, name("ns2.example")) +
                         rr(name("ns2.example"), 1, 100, a_data("10.0.0.2"));
    Ring ring(RDNS_HOST_NAME, "10.1.2.3", inet_addr("10.0.0.1"));
    EXPECT_EQ(read(answer, ring), 0);
    auto queued = ring.after_current();
    ASSERT_EQ(queued.size(), 2u);
    // The name server without an address is looked up at the current server...
    EXPECT_EQ(queued[0]->kind, RDNS_HOST_IP);
    EXPECT_STREQ(queued[0]->host_name, "ns1.example");
    EXPECT_EQ(queued[0]->server_address, inet_addr("10.0.0.1"));
    // ...and the question goes to the one whose address came with it.
    EXPECT_EQ(queued[1]->kind, RDNS_HOST_NAME);
    EXPECT_STREQ(queued[1]->dotted_address, "10.1.2.3");
    EXPECT_EQ(queued[1]->server_address, inet_addr("10.0.0.2"));
    EXPECT_STREQ(queued[1]->server_name, "ns2.example");
    for (RDNS_REQUEST *r : queued) {
        EXPECT_EQ(r->port, htons(53));
        EXPECT_TRUE(r->recursive);
    }

    // Read again: no second request goes to an address already in the ring.
    EXPECT_EQ(read(answer, ring), 0);
    // queued[1] still holds its place in the ring, so it is left out; whatever else was added must
    // not go to its address.
    for (RDNS_REQUEST *r : ring.after_current())
        if (r != queued[1]) {
            EXPECT_NE(r->server_address, inet_addr("10.0.0.2"));
        }
    // A name server already tried is not asked for again.
    Ring other(RDNS_HOST_NAME, "10.1.2.3", inet_addr("10.0.0.1"));
    SYMBOL_TABLE *tried = sym_create_table();
    // Tried servers are known by name, so ns1 drops out and the request to the address of ns2 is
    // what remains.
    sym_create_symbol(tried, "ns1.example", "");
    EXPECT_EQ(read(answer, other, tried), 0);
    ASSERT_EQ(other.after_current().size(), 1u);
    EXPECT_EQ(other.after_current()[0]->server_address, inet_addr("10.0.0.2"));
    sym_delete_table(tried);
}

// These answers are broken or swell when printed, and the same is asked of all: no read outside
// the bytes, no result, and names that end within their buffers. In the last case 240 bytes of
// value 1 print as four characters each, \001, so 245 encoded bytes give 960 characters and the
// dots between labels.
TEST_F(Rdnsl, HostileAnswersAreReadWithinTheirBytes) {
    const Bytes q = question(PTR_OWNER, 12);
    std::vector<std::string> long_name;
    for (int i = 0; i < 5; i++) long_name.push_back(std::string(60, 'n'));
    // Header and question take 39 bytes and the resize adds one zero, so three counts of 65535
    // stand against a single byte of records.
    Bytes many = header(1, 65535, 65535, 65535) + q;
    many.resize(40, '\0');
    struct Case {
        const char *what;
        Bytes answer;
    } cases[] = {
        {"counts of 65535 in 40 bytes", many},
        {"a 300-character name", header(1, 1, 0, 0) + q + rr(PTR_OWNER, 12, 1, labels(long_name))},
        {"a TXT running past the end", header(1, 1, 0, 0) + q +
                                           rr(PTR_OWNER, 16, 1,
                                              Bytes("\xFF"
                                                    "abc",
                                                    4))
                                               .substr(0, 60)},
        {"a TXT string longer than its data", header(1, 1, 0, 0) + q +
                                                  rr(PTR_OWNER, 16, 1,
                                                     Bytes("\x40"
                                                           "abc",
                                                           4))},
        {"a pointer past the view",
         header(1, 1, 0, 0) + q + rr(Bytes("\xC3\xFF", 2), 1, 1, "abcd")},
        {"an unskippable question", header(3, 1, 0, 0) + Bytes("\x80", 1)},
        {"a name of 960 characters in 245 bytes",
         header(1, 1, 0, 0) + q +
             rr(PTR_OWNER, 12, 1, labels(std::vector<std::string>(4, std::string(60, '\1'))))},
    };
    dns_debug_mode = TRUE;
    testkit::ConsoleCapture console;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes are copied so that the sanitizer sees every read past them.
        std::vector<byte_t> exact(c.answer.begin(), c.answer.end());
        Ring ring(RDNS_HOST_NAME, "10.1.2.3", inet_addr("10.0.0.1"));
        rdns_check_answer_size(exact.data(), size(c.answer));
        // A record takes at least 11 bytes, one for a root name and 10 of fixed fields, so the
        // 40-byte answer gets at most 3 slots.
        int slots = std::min(rdns_get_nbr_rr_result(exact.data()), size(c.answer) / 11);
        std::vector<RDNS_RESULT> results(static_cast<size_t>(slots) + 1);
        EXPECT_EQ(rdns_read_answer(exact.data(), size(c.answer), ring.current, nullptr,
                                   results.data(), slots),
                  0);
        for (const RDNS_RESULT &slot : results) EXPECT_LT(strnlen(slot.name, 256), 256u);
    }
    // Long names have to be cut in the trace too: no line may exceed 276 characters, although one
    // name expands to more than 960.
    for (const std::string &line : testkit::console_lines) EXPECT_LE(line.size(), 255u + 21u);
}

TEST_F(Rdnsl, TraceOfAnARecord) {
    dns_debug_mode = TRUE;
    testkit::ConsoleCapture console;
    console_set_mode(0);
    // Flag byte 0x80 marks a response with the authoritative bit, 0x04, clear; hence the second
    // line expected below.
    const Bytes answer = header(1, 1, 0, 0, 0, 0x80) + question(name("a.b"), 1) +
                         rr(name("a.b"), 1, 600, a_data("10.0.0.5"));
    Ring ring(RDNS_HOST_IP, "a.b", inet_addr("10.0.0.1"));
    EXPECT_EQ(read(answer, ring), 1);
    const std::vector<std::string> expected = {
        "Return code = 0 (Success), ancount=1",
        "The following answer is not authoritative:",
        "name:a.b TTL:600 IN has address",
        "name:a.b TTL:600 IN has address\t10.0.0.5",
    };
    EXPECT_EQ(testkit::console_lines, expected);
}

// Values lie on the edges of the tables: -4 and 5 are known errors while -5 and 6 get a fixed
// text, whereas a type or class without an entry gives an empty one.
TEST_F(Rdnsl, Texts) {
    struct Case {
        const char *(*function)(int);
        int value;
        const char *text;
    } cases[] = {
        {ns_strerror, -4, "Non-authoritative answer"},
        {ns_strerror, 0, "Success"},
        {ns_strerror, 3, "Non-existent domain"},
        {ns_strerror, 5, "Query refused"},
        {ns_strerror, 6, "BAD ERROR VALUE"},
        {ns_strerror, -5, "BAD ERROR VALUE"},
        {ns_strtype, 1, "has address"},
        {ns_strtype, 12, "domain name pointer"},
        {ns_strtype, 23, "domain name pointer"},
        {ns_strtype, 35, "URN Naming Authority"},
        {ns_strtype, 36, ""},
        {ns_strtype, 251, "incremental zone transfer"},
        {ns_strtype, 255, "\"any\""},
        {ns_strtype, 256, ""},
        {ns_strclass, 1, "IN"},
        {ns_strclass, 4, "HS"},
        {ns_strclass, 3, ""},
    };
    for (const Case &c : cases) EXPECT_STREQ(c.function(c.value), c.text) << c.value;
}

TEST_F(Rdnsl, RequestRecords) {
    dns_recursive = TRUE;
    // For RDNS_HOST_NAME the dotted address is the question, so the host name passed along with it
    // is dropped.
    RDNS_REQUEST *request = rdns_request_alloc(7, "10.0.0.7", "ignored", RDNS_HOST_NAME);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->next, request);
    EXPECT_EQ(request->port, htons(53));
    EXPECT_TRUE(request->recursive);
    EXPECT_EQ(request->host_name, nullptr);
    // No server has been set, so the address is still 0 and a search for 0 finds this request.
    EXPECT_TRUE(is_request_ns_exist(request, 0, RDNS_HOST_NAME));
    EXPECT_FALSE(is_request_host_exist(request, "ignored", RDNS_HOST_NAME));
    rdns_request_free(request);
    EXPECT_EQ(rdns_request_alloc(0, nullptr, "x", RDNS_HOST_NAME), nullptr);
    EXPECT_EQ(rdns_request_alloc(0, "1.2.3.4", nullptr, RDNS_HOST_IP), nullptr);
    // An unknown kind is no failure: it becomes kind 0 without its address, and the request still
    // has to be freed.
    request = rdns_request_alloc(0, "1.2.3.4", "x", 9);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->kind, 0);
    EXPECT_EQ(request->dotted_address, nullptr);
    rdns_request_free(request);
}
