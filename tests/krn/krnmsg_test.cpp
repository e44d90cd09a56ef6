/*
 * Expands the KRN_MSG and SSL_MSG tables into test cases, so a new table row is exercised without
 * a new test being written. For each codec, Samples fills a record, put_ turns it into a body,
 * decode_ and view_ read that body back, Checker compares the fields, and the lsend_ functions
 * carry the same body through a real queue. Round trips cannot notice a layout that writer and
 * reader both get wrong, so GoldenBodies pins some bodies byte by byte. The later tests cover
 * sending, exhausted memory and freeing. The kernel fixture compares memory use before and after,
 * so a test must free the bodies, records and events it obtains.
 */
#include "krn/krnmsg.h"
#include "krn/krnsslm.h"

#include <gtest/gtest.h>

#include "tests/krnkit.h"
#include "tests/testkit.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

static const char module_name[] = "krnmsg_test";

namespace {

using Bytes = std::vector<byte_t>;

// A null pointer gives an empty vector whatever the size, so a missing body compares equal to an
// expected empty one and unequal to any other, with no read through null.
Bytes bytes_of(const byte_t *data, size_t size) {
    return data != nullptr ? Bytes(data, data + size) : Bytes();
}

// Each table row turns into "+1", so the assertion below reads 0 +1 +1 ... and is summed by the
// compiler. Adding or removing a codec means changing the expected count too.
#define COUNT_CODEC(...) +1
static_assert(0 KRN_MSG_CODECS(COUNT_CODEC) == 54, "a krn_ codec is missing or doubled");
static_assert(0 SSL_MSG_CODECS(COUNT_CODEC) == 10, "an ssl_ codec is missing or doubled");

// A running kernel with one private queue to send to; every test leaves the
// tracked memory as it found it.
class KrnMsgKernel : public ::testing::Test {
  protected:
    void SetUp() override {
        // Taken before krn_init so that whatever the kernel allocates for itself must also be gone
        // at the end.
        start_used = mem_used();
        ASSERT_EQ(krn_init(), 0);
        queue = queue_create(NULL, 0);
        ASSERT_NE(queue, nullptr);
        qid = queue->qid;
    }
    void TearDown() override {
        mem_set_system(nullptr);
        // gtest runs TearDown even when an ASSERT in SetUp failed, so the queue may still be null
        // here.
        if (queue != nullptr) queue_destroy(queue);
        krn_term();
        // Compared last, since the queue and the running kernel both hold memory until the calls
        // above.
        EXPECT_EQ(mem_used(), start_used);
    }
    // Takes the next event off the queue; the caller destroys it.
    EVENT *next_event() { return event_accept(queue, NULL); }

    uint32_t start_used = 0;
    QUEUE *queue = nullptr;
    QUEUE_ID qid{};
};

// ---------------------------------------------------------------------------
// Every codec of both tables (the extensions', the SSL agent's and the
// resolver's replies among them): its body decodes into the same fields, no
// shorter piece of it nor one whose block size points past its end decodes,
// and each of its sending functions sends that body under its own name.

byte_t pattern[256];
// The initializer runs before main and so before any test reads the array. As 37 is odd, the 256
// products differ modulo 256 and no byte value repeats: 11, 48, 85 and so on. Data read from a
// wrong offset therefore never matches.
[[maybe_unused]] const bool pattern_made = [] {
    for (int i = 0; i < 256; i++) pattern[i] = static_cast<byte_t>(i * 37 + 11);
    return true;
}();

// Fills a record's fields in order with values that use every byte of their
// width and differ from field to field; or, when empty, with zeros, NULL
// strings and empty blocks.
class Samples {
  public:
    explicit Samples(bool full) : full_(full) {}
    // The field's format letter picks the branch at compile time, and the type's width decides for
    // plain numbers. Fields must be filled in record order, because a data field takes its length
    // from the size field before it.
    template <char L, class T> void fill(T &field) {
        n_++;
        if constexpr (L == 's') {
            if (!full_)
                field = nullptr;
            else
                field = texts_.emplace_back("text of field " + std::to_string(n_)).data();
        } else if constexpr (utl::exdr::is_data_letter(L)) {
            // Starts at the field's own number, so two blocks of one record differ. If field 3 is
            // a size of 23, the data in field 4 is pattern[4] to pattern[26].
            field = full_ && size_ > 0 ? pattern + n_ : nullptr;
        } else if constexpr (L == 'm' || L == 'h') {
            // Adding the field number keeps the sizes of one record apart, which lets the search
            // in expect_block_sizes_past_body_refused find each one by its bytes.
            size_ = full_ ? 20u + n_ : 0u;
            field = static_cast<T>(size_);
            // Zero sizes are not recorded: in a body full of zeros their place could not be found
            // by searching.
            if (full_) sizes_.push_back({L, size_});
        } else if constexpr (sizeof(T) == 1) {
            field = full_ ? static_cast<T>(0xA0 + n_) : 0;
        } else if constexpr (sizeof(T) == 2) {
            field = full_ ? static_cast<T>(0xA1B0 + n_) : 0;
        } else {
            // Field 2 gets 0xA1B2C3D2: four different bytes with the top bit set, so a dropped,
            // swapped or sign-extended byte changes the value.
            field = full_ ? static_cast<T>(0xA1B2C3D0u + n_) : 0;
        }
    }

    // The block sizes filled in, with their letters (none when empty).
    struct Size {
        char letter;
        uint32_t value;
    };
    const std::vector<Size> &sizes() const { return sizes_; }

  private:
    bool full_;
    unsigned n_ = 0;
    // The latest size field's value, read by the data field that follows.
    uint32_t size_ = 0;
    // Owns the texts that the filled record points to, so the Samples object must outlive any use
    // of that record. A deque leaves its elements in place as it grows; a vector would move them
    // and could leave earlier pointers dangling.
    std::deque<std::string> texts_;
    std::vector<Size> sizes_;
};

// Sets each block size of the body in turn to one byte past the body's end
// and to the largest its field holds: the decoder refuses each.
template <class Record>
void expect_block_sizes_past_body_refused(krn::msg::decoder<Record> decode, const Bytes &body,
                                          const std::vector<Samples::Size> &sizes) {
    for (const Samples::Size &size : sizes) {
        SCOPED_TRACE(std::string("block size ") + size.letter + " " + std::to_string(size.value));
        // In the body an 'm' size takes two bytes and an 'h' size four.
        const size_t width = size.letter == 'm' ? 2 : 4;
        // Writes the highest byte first, as the bodies do: 21 at width 2 becomes 00 15.
        auto big_endian = [&](uint64_t value) {
            Bytes field(width);
            for (size_t i = 0; i < width; i++)
                field[i] = static_cast<byte_t>(value >> (8 * (width - 1 - i)));
            return field;
        };
        const Bytes sent = big_endian(size.value);
        const auto found = std::search(body.begin(), body.end(), sent.begin(), sent.end());
        ASSERT_NE(found, body.end());
        // Overwriting a chance match elsewhere would damage another field and prove nothing about
        // the size, so a second occurrence fails the test. The search resumes one byte later, not
        // one width later, to catch overlapping matches as well.
        ASSERT_EQ(std::search(found + 1, body.end(), sent.begin(), sent.end()), body.end())
            << "the size field is not the only place of its bytes";
        const size_t at = static_cast<size_t>(found - body.begin());
        const uint64_t largest = size.letter == 'm' ? 0xFFFF : 0xFFFFFFFF;
        // The first value is one more than the bytes left after the size field. In a 22-byte body
        // with a two-byte size at offset 6, 14 bytes follow and 15 is tried. The largest value
        // also catches a check that adds position and size and wraps around.
        for (uint64_t past : {uint64_t{body.size() - at - width + 1}, largest}) {
            Bytes bad = body;
            const Bytes field = big_endian(past);
            std::copy(field.begin(), field.end(), bad.begin() + static_cast<long>(at));
            testkit::expect_refused(decode, bad.data(), bad.size());
        }
    }
}

// Compares a decoded record's fields with the values sent, in order. A
// viewed record's texts and non-empty blocks lie inside the body (given),
// a decoded one's are blocks of their own.
class Checker {
  public:
    explicit Checker(const Bytes *viewed = nullptr) : viewed_(viewed) {}
    // A failed ASSERT returns from this call only, so the remaining fields are still compared.
    // Calls must follow record order, as in Samples::fill.
    template <char L, class T> void check(const T &sent, const T &got, const char *field) {
        SCOPED_TRACE(field);
        if constexpr (L == 's') {
            ASSERT_NE(got, nullptr);
            // A NULL string is sent as a lone NUL and so comes back as an empty string, not as
            // NULL.
            EXPECT_STREQ(got, sent != nullptr ? sent : "");
            if (viewed_) expect_inside(got, strlen(got) + 1);
        } else if constexpr (utl::exdr::is_data_letter(L)) {
            // An empty block decodes to NULL. For a view the pointer is left unchecked, since
            // there are no bytes it could refer to.
            if (size_ == 0) {
                if (!viewed_) {
                    EXPECT_EQ(got, nullptr);
                }
            } else {
                ASSERT_NE(got, nullptr);
                if (viewed_)
                    expect_inside(got, size_);
                else
                    EXPECT_EQ(mem_size(got), size_);
                EXPECT_EQ(bytes_of(got, size_), bytes_of(sent, size_));
            }
        } else {
            // Remembered for the data field that comes next.
            if constexpr (L == 'm' || L == 'h') size_ = got;
            EXPECT_EQ(got, sent);
        }
    }

  private:
    void expect_inside(const void *at, size_t size) {
        const auto *p = static_cast<const byte_t *>(at);
        // The end of the block may equal the end of the body, as it does when the block is the
        // last field.
        EXPECT_TRUE(p >= viewed_->data() && p + size <= viewed_->data() + viewed_->size())
            << "not in the body";
    }
    const Bytes *viewed_;
    uint32_t size_ = 0;
};

// Views the body in place: the same fields as decoding, nothing allocated,
// and no shorter piece of the body viewed.
#define VIEW_CASE(name, NAME, fields)                                                              \
    {                                                                                              \
        Bytes viewed = bytes_of(body, static_cast<size_t>(size));                                  \
        NAME##_RECORD view{};                                                                      \
        const long allocs = mem_allocs();                                                          \
        EXPECT_EQ(view_##name(viewed.data(), viewed.size(), &view), 0);                            \
        EXPECT_EQ(mem_allocs(), allocs);                                                           \
        Checker checker(&viewed);                                                                  \
        NAME##_RECORD *record = &view;                                                             \
        KRN_MSG_FOR_FIELDS(CHECK_FIELD, KRN_MSG_UNPAREN fields)                                    \
        for (size_t shorter = 0; shorter < viewed.size(); shorter++)                               \
            EXPECT_EQ(view_##name(viewed.data(), shorter, &view), -1) << shorter << " bytes";      \
    }

// The lsend_ call is written as the argument for result, so it has already run and queued its
// event when this function starts. One event is taken per call, which keeps the queue empty
// between sends.
void check_sent(QUEUE *queue, const char *name, const byte_t *body, int size, int result) {
    SCOPED_TRACE(name);
    EXPECT_EQ(result, 0);
    EVENT *event = event_accept(queue, NULL);
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(event->name, name);
    EXPECT_EQ(event->sender.ident, queue->qid.ident);
    EXPECT_EQ(bytes_of(event->body, event->body_size), bytes_of(body, static_cast<size_t>(size)));
    event_destroy(event);
}

struct CodecCase {
    // Also serves as the test's name suffix, so it must be unique in the tables.
    const char *name;
    void (*run)(bool full, QUEUE *queue);
};
// gtest finds this by argument-dependent lookup and prints the codec's name on failure instead of
// the raw bytes of the struct.
void PrintTo(const CodecCase &c, std::ostream *os) {
    *os << c.name;
}

// #L[0] makes a character constant from the table's letter: s becomes "s"[0], which is 's' and can
// serve as a template argument. The macro expects variables called samples and sent where it is
// expanded.
#define FILL_FIELD(L, field)  samples.fill<#L[0]>(sent.field);
#define CHECK_FIELD(L, field) checker.check<#L[0]>(sent.field, record->field, #field);
// The leading comma lets the fields follow a fixed first argument, and a record without fields
// adds nothing.
#define PASS_FIELD(L, field)  , sent.field
// The queue is both receiver and sender. The 0 is the timeout, and the fields are appended to it
// with their own commas.
#define SEND_EVENT(name, NAME, format, fields, EVENT, event)                                       \
    check_sent(queue, EVENT, body, size,                                                           \
               lsend_##event(&queue->qid, &queue->qid, NULL, NULL, NULL,                           \
                             0 KRN_MSG_FOR_FIELDS(PASS_FIELD, KRN_MSG_UNPAREN fields)));
// Builds one table entry whose lambda captures nothing, so it converts to the plain function
// pointer in CodecCase. The lambda checks a decoded copy first, then the view, then shortened and
// falsified bodies, and last the sending functions. The body is freed only at the end because
// every one of these steps reads it. A failed ASSERT leaves the lambda early, while a failed
// decode is only recorded, hence the null test before the fields are compared.
#define CODEC_CASE(name, NAME, format, fields, ...)                                                \
    {#name, [](bool full, QUEUE *queue) {                                                          \
         NAME##_RECORD sent{};                                                                     \
         Samples samples(full);                                                                    \
         KRN_MSG_FOR_FIELDS(FILL_FIELD, KRN_MSG_UNPAREN fields)                                    \
         byte_t *body = nullptr;                                                                   \
         int size = put_##name(&body KRN_MSG_FOR_FIELDS(PASS_FIELD, KRN_MSG_UNPAREN fields));      \
         ASSERT_GT(size, 0);                                                                       \
         ASSERT_NE(body, nullptr);                                                                 \
         EXPECT_EQ(mem_size(body), static_cast<size_t>(size));                                     \
         NAME##_RECORD *record = nullptr;                                                          \
         EXPECT_EQ(testkit::decode_copy(decode_##name, body, static_cast<size_t>(size), &record),  \
                   0);                                                                             \
         if (record != nullptr) {                                                                  \
             Checker checker;                                                                      \
             KRN_MSG_FOR_FIELDS(CHECK_FIELD, KRN_MSG_UNPAREN fields)                               \
         }                                                                                         \
         free_##name(&record);                                                                     \
         EXPECT_EQ(record, nullptr);                                                               \
         VIEW_CASE(name, NAME, fields)                                                             \
         testkit::expect_only_whole_body_decodes(decode_##name, free_##name, body,                 \
                                                 static_cast<size_t>(size));                       \
         expect_block_sizes_past_body_refused(                                                     \
             decode_##name, bytes_of(body, static_cast<size_t>(size)), samples.sizes());           \
         KRN_MSG_FOR_EVENTS(SEND_EVENT, (name, NAME, format, fields), __VA_ARGS__)                 \
         mem_free(body);                                                                           \
     }},

// Each expanded entry ends in a comma, so the two tables simply follow one another.
const CodecCase codec_cases[] = {KRN_MSG_CODECS(CODEC_CASE) SSL_MSG_CODECS(CODEC_CASE)};

// The fixture is set up anew for each codec, so a leak is reported under the name of the codec
// that caused it.
class KrnMsgEveryCodec : public KrnMsgKernel, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(KrnMsgEveryCodec, BodyReadsBackAndEachEventCarriesIt) {
    {
        SCOPED_TRACE("every field given");
        GetParam().run(true, queue);
    }
    {
        SCOPED_TRACE("NULL strings, empty blocks, zeros");
        GetParam().run(false, queue);
    }
    // Each send was matched by one accept, so anything still queued would be an event sent twice.
    EXPECT_EQ(next_event(), nullptr);
}

// gtest requires unique names made of letters, digits and underscores. The codec names qualify
// because they also form parts of C identifiers.
INSTANTIATE_TEST_SUITE_P(Table, KrnMsgEveryCodec, ::testing::ValuesIn(codec_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Without fields all these sending functions have one signature, ending in the timeout, so a
// single pointer type holds them all.
struct SignalCase {
    const char *name;
    int (*send)(const QUEUE_ID *, const QUEUE_ID *, const char *, const char *, const char *,
                dbyte);
};
#define SIGNAL_CASE(EVENT, event) {EVENT, lsend_##event},
const SignalCase signal_cases[] = {KRN_MSG_SIGNALS(SIGNAL_CASE) SSL_MSG_SIGNALS(SIGNAL_CASE)};

TEST_F(KrnMsgKernel, FieldlessEventsCarryNoBody) {
    for (const SignalCase &c : signal_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(&qid, &qid, NULL, NULL, NULL, 0), 0);
        EVENT *event = next_event();
        ASSERT_NE(event, nullptr);
        EXPECT_STREQ(event->name, c.name);
        EXPECT_EQ(event->body_size, 0u);
        EXPECT_EQ(event->body, nullptr);
        event_destroy(event);
    }
}

// ---------------------------------------------------------------------------
// Bodies whose bytes are fixed.

struct GoldenCase {
    // Printed with a failure to tell which body differed.
    const char *what;
    // Hands the new body over through its argument and returns the size in bytes; the caller frees
    // the body.
    std::function<int(byte_t **)> put;
    Bytes body;
};

// Not NUL-terminated: users pass a length along with it and read that many digits from the front.
const byte_t ten[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(KrnMsg, GoldenBodies) {
    // Numbers are written with the highest byte first and without padding. WRITE shows it: 30 in
    // two bytes, 5 in four, the size 10 in two, the ten data bytes, then 7 in four, 22 bytes in
    // all.
    const GoldenCase cases[] = {
        {"WRITE of 10 bytes",
         [](byte_t **body) { return put_krn_sock_write(body, 30, 5, 10, ten, 7); },
         {0x00, 0x1E, 0x00, 0x00, 0x00, 0x05, 0x00, 0x0A, '0',  '1',  '2',
          '3',  '4',  '5',  '6',  '7',  '8',  '9',  0x00, 0x00, 0x00, 0x07}},
        {"SOCK_ERROR with a NULL text",
         [](byte_t **body) { return put_krn_sock_error(body, NULL, 5, 7); },
         {0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07}},
        {"TIME_ALARM without user data",
         [](byte_t **body) { return put_krn_time_reply(body, 0, NULL); },
         {0x00, 0x00}},
        {"ALARM of one day and 50 centiseconds",
         [](byte_t **body) { return put_krn_time_alarm(body, 1, 50, 2, ten); },
         {0, 0, 0, 1, 0, 0, 0, 50, 0, 2, '0', '1'}},
        {"GET_FILE",
         [](byte_t **body) {
             // TRUE takes two bytes, and the empty string at the end still takes one for its NUL,
             // which gives 23 bytes.
             return put_krn_tran_getf(body, 9, "f", 1, 2, 3, TRUE, 0xFFFFFFFFu, "");
         },
         {0, 0, 0, 9, 'f', 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
        // The passive request names the control connection's client, whom
        // alone the listener lets in, and the address it reached, the only
        // one the listener binds.
        {"FTPD_PASSIVE",
         [](byte_t **body) {
             return put_krn_ftpd_passive(body, 7, 200, 0x7F000001, 0x7F000002, 0x7F000003);
         },
         {0, 0, 0, 7, 0, 200, 0x7F, 0, 0, 1, 0x7F, 0, 0, 2, 0x7F, 0, 0, 3}},
    };
    for (const GoldenCase &c : cases) {
        SCOPED_TRACE(c.what);
        byte_t *body = nullptr;
        int size = c.put(&body);
        // If put left no body, bytes_of yields an empty vector and the case fails here without
        // reading through null.
        EXPECT_EQ(bytes_of(body, static_cast<size_t>(size)), c.body);
        mem_free(body);
    }
}

TEST(KrnMsg, AlarmReplyWithoutUserDataDecodesToNoData) {
    // The timer builds this body by hand; the codec reads it.
    byte_t body[2];
    // The size takes two bytes and a block of size zero adds none, so the array is filled exactly.
    ASSERT_EQ(exdr_write(body, "mM", 0, NULL), 2);
    KRN_TIME_REPLY_RECORD *record = nullptr;
    // This reader is not told the body's length, unlike decode_, and goes by the sizes in the body
    // alone.
    EXPECT_EQ(get_krn_time_reply(body, &record), 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->tag_size, 0);
    EXPECT_EQ(record->tag_data, nullptr);
    free_krn_time_reply(&record);
}

// ---------------------------------------------------------------------------
// Sending.

TEST_F(KrnMsgKernel, SocketAgentRepliesShareOneBody) {
    // In sending order, because the queue hands events out first in, first out.
    const char *const names[] = {SOCK_READ_OK, SOCK_CLOSED, SOCK_TIMEOUT};
    EXPECT_EQ(lsend_sock_read_ok(&qid, &qid, NULL, NULL, NULL, 0, 4, 3, 2, ten, 1), 0);
    EXPECT_EQ(lsend_sock_closed(&qid, &qid, NULL, NULL, NULL, 0, 4, 3, 2, ten, 1), 0);
    EXPECT_EQ(lsend_sock_timeout(&qid, &qid, NULL, NULL, NULL, 0, 4, 3, 2, ten, 1), 0);
    // The 0 after the three NULLs is the timeout and does not appear here. The fields are 4 in two
    // bytes, 3 in four, the size 2 in two, the first two digits of ten, and 1 in four.
    const Bytes body = {0, 4, 0, 0, 0, 3, 0, 2, '0', '1', 0, 0, 0, 1};
    for (const char *name : names) {
        EVENT *event = next_event();
        ASSERT_NE(event, nullptr);
        EXPECT_STREQ(event->name, name);
        EXPECT_EQ(bytes_of(event->body, event->body_size), body);
        event_destroy(event);
    }
}

TEST_F(KrnMsgKernel, EventArgumentsReachTheKernel) {
    // A second queue as sender: where a queue sends to itself, swapped sender and receiver
    // arguments would go unnoticed.
    QUEUE *sender = queue_create(NULL, 0);
    ASSERT_NE(sender, nullptr);
    // One event with a field and one without, since both kinds of sending function have to pass
    // the arguments on.
    EXPECT_EQ(lsend_flush(&qid, &sender->qid, "ack", "nak", "late", 60, 42), 0);
    EXPECT_EQ(lsend_tran_closed(&qid, &sender->qid, "ack", "nak", "late", 60), 0);
    for (int i = 0; i < 2; i++) {
        EVENT *event = next_event();
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->sender.ident, sender->qid.ident);
        // The names were given in lower case and arrive in upper case.
        EXPECT_STREQ(event->accept_event, "ACK");
        EXPECT_STREQ(event->reject_event, "NAK");
        EXPECT_STREQ(event->expire_event, "LATE");
        // Checks only that a timeout was set, not that the event stores the 60 itself.
        EXPECT_NE(event->timeout, 0);
        event_destroy(event);
    }
    // Must go before the fixture compares memory use.
    queue_destroy(sender);
}

TEST_F(KrnMsgKernel, SendToNoQueueBuildsNoBody) {
    // The body is written straight into the event: with no queue to send
    // to there is no event, and nothing is made or left behind.
    const QUEUE_ID nobody = {0, 0};
    // Close to the 65535 bytes that a two-byte size can express.
    const std::vector<byte_t> large(60000, 'L');
    const struct {
        dbyte size;
        const byte_t *data;
    } cases[] = {{10, ten}, {static_cast<dbyte>(large.size()), large.data()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const long allocs = mem_allocs(), frees = mem_frees();
        const uint32_t used = mem_used();
        // The ident of zero means nobody to send to and counts as success, unlike the id of a
        // destroyed queue in FailedSendReleasesTheBody, which gives -1.
        EXPECT_EQ(lsend_write(&nobody, &qid, NULL, NULL, NULL, 0, 30, 5, c.size, c.data, 7), 0);
        // Memory in use would look unchanged after a block was allocated and freed again, so both
        // counters are compared too.
        EXPECT_EQ(mem_allocs() - allocs, 0);
        EXPECT_EQ(mem_frees() - frees, 0);
        EXPECT_EQ(mem_used(), used);
        EXPECT_EQ(next_event(), nullptr);
    }
}

TEST_F(KrnMsgKernel, LargeAndSmallBodiesArriveWhole) {
    Bytes large(60000);
    // i * 13 alone repeats every 256 bytes. Adding i / 256 shifts each stretch by one, so byte 0
    // is 0 but byte 256 is 1, and a lost or repeated stretch shows.
    for (size_t i = 0; i < large.size(); i++) large[i] = static_cast<byte_t>(i * 13 + i / 256);
    const byte_t *data = large.data();
    // The small body goes second so that a size or contents left over from the large one would be
    // noticed.
    for (int i = 0; i < 2; i++) { // the large one, then a small one after it
        const dbyte size = i == 0 ? static_cast<dbyte>(large.size()) : 10;
        SCOPED_TRACE(size);
        ASSERT_EQ(lsend_write(&qid, &qid, NULL, NULL, NULL, 0, 30, 5, size, data, 7), 0);
        EVENT *event = next_event();
        ASSERT_NE(event, nullptr);
        KRN_SOCK_WRITE_RECORD *record = nullptr;
        ASSERT_EQ(decode_krn_sock_write(event->body, event->body_size, &record), 0);
        EXPECT_EQ(record->size, size);
        EXPECT_EQ(bytes_of(record->data, record->size), bytes_of(data, size));
        EXPECT_EQ(record->tag, 7u);
        free_krn_sock_write(&record);
        event_destroy(event);
    }
}

TEST_F(KrnMsgKernel, FailedSendReleasesTheBody) {
    QUEUE *gone = queue_create(NULL, 0);
    ASSERT_NE(gone, nullptr);
    // Copied first, because the queue structure holding the id is gone after queue_destroy.
    const QUEUE_ID gone_id = gone->qid;
    queue_destroy(gone);
    const uint32_t used = mem_used();
    EXPECT_EQ(lsend_write(&gone_id, &qid, NULL, NULL, NULL, 0, 30, 5, 10, ten, 7), -1);
    EXPECT_EQ(krn_errno, KRN_NOSUCHQUEUE);
    EXPECT_EQ(mem_used(), used);
}

TEST_F(KrnMsgKernel, OutOfMemorySendsNothing) {
    // Starts out non-null so that the check below proves put cleared it on failure.
    byte_t *body = pattern;
    {
        // Refuses the first allocation and keeps refusing, so both calls in this block fail.
        // Allocation works again once the block ends.
        testkit::FailAllocations failing(1);
        EXPECT_EQ(put_krn_sock_write(&body, 30, 5, 10, ten, 7), 0);
        EXPECT_EQ(body, nullptr);
        EXPECT_EQ(lsend_write(&qid, &qid, NULL, NULL, NULL, 0, 30, 5, 10, ten, 7), -1);
    }
    EXPECT_EQ(next_event(), nullptr);
}

TEST_F(KrnMsgKernel, OutOfMemoryWhileDecoding) {
    byte_t *body = nullptr;
    ASSERT_GT(put_krn_wsx_install(&body, "host", "/path", "agent"), 0);

    KRN_WSX_INSTALL_RECORD *record = nullptr;
    {
        testkit::FailAllocations failing(1); // no record at all
        EXPECT_EQ(get_krn_wsx_install(body, &record), -1);
    }
    EXPECT_EQ(record, nullptr);

    {
        testkit::FailAllocations failing(3); // the record and its first string
        // Unlike decode_, this reader hands back the partly filled record on failure, and the
        // caller has to free it. The fields not reached are NULL, which lets the free function
        // handle a partial record.
        EXPECT_EQ(get_krn_wsx_install(body, &record), -1);
    }
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->virtual_host, "host");
    EXPECT_EQ(record->path, nullptr);
    EXPECT_EQ(record->agent, nullptr);
    free_krn_wsx_install(&record); // the fixture sees nothing left behind

    {
        testkit::FailAllocations failing(3); // the record and its first string
        // The same allocation fails as above, but here the decoder itself releases the record and
        // the first string.
        EXPECT_EQ(decode_krn_wsx_install(body, mem_size(body), &record), -1);
    }
    EXPECT_EQ(record, nullptr) << "a decoder leaves nothing to free";
    mem_free(body);
}

TEST_F(KrnMsgKernel, SecondFreeDoesNothing) {
    byte_t *body = nullptr;
    ASSERT_GT(put_krn_oper_log(&body, "agent", "thread"), 0);
    KRN_OPER_LOG_RECORD *record = nullptr;
    ASSERT_EQ(get_krn_oper_log(body, &record), 0);
    mem_free(body);

    // Read after the body is freed, so that only the record's own blocks are counted. Freeing the
    // body before the record also shows that the strings do not point into it.
    const long frees = mem_frees();
    free_krn_oper_log(&record);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(mem_frees() - frees, 3); // two strings and the record
    // The first call set the pointer to NULL, and that is what makes the second one harmless.
    free_krn_oper_log(&record);
    EXPECT_EQ(mem_frees() - frees, 3);
}

} // namespace
