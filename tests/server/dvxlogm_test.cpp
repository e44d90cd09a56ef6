// The log agent's message codecs: every record decodes as sent and no
// shorter piece of its body does, each sender puts its body under its own
// name, signals carry none.
#include "server/dvxlogm.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/krnkit.h"
#include "tests/testkit.h"

static const char module_name[] = "dvxlogm_test";

namespace {

using Bytes = std::vector<byte_t>;

// A missing body becomes an empty vector, so events without a body can be compared like the
// others.
Bytes bytes_of(const byte_t *data, size_t size) {
    return data != nullptr ? Bytes(data, data + size) : Bytes();
}

// A kernel with one private queue that every sender sends to.
class DvxlogmKernel : public testkit::MemoryTest {
  public:
    void SetUp() override {
        // The order matters: the queue needs a running kernel, so TearDown() undoes the steps in
        // reverse.
        MemoryTest::SetUp();
        ASSERT_EQ(krn_init(), 0);
        queue = queue_create(NULL, 0);
        ASSERT_NE(queue, nullptr);
    }
    void TearDown() override {
        queue_destroy(queue);
        krn_term();
        MemoryTest::TearDown();
    }
    // The next event sent, checked for its name and sender; the caller destroys it.
    EVENT *take(const char *name) {
        EVENT *event = event_accept(queue, NULL);
        EXPECT_NE(event, nullptr) << name;
        // A plain return, since ASSERT macros work only in functions returning void. Callers must
        // therefore check for nullptr themselves.
        if (event == nullptr) return nullptr;
        EXPECT_STREQ(event->name, name);
        // Holds because the tests pass this one queue as both receiver and sender.
        EXPECT_EQ(event->sender.ident, queue->qid.ident);
        return event;
    }
    QUEUE *queue = nullptr;
};

// Field values: texts that differ from field to field (or all NULL), and
// numbers at the top of their range.
class Samples {
  public:
    explicit Samples(bool full) : full_(full) {}
    // L is the layout letter of the field: 's' for a text, 'q' and 'Q' for numbers of 32 and 64
    // bits, anything else for a flag. With "if constexpr" only the matching branch is compiled for
    // T, so a text is never assigned to a number. n_ counts every field, so a text carries its
    // position: the third field, if a text, holds "value 3".
    template <char L, class T> void fill(T &field) {
        n_++;
        if constexpr (L == 's')
            field = full_ ? texts_.emplace_back("value " + std::to_string(n_)).data() : nullptr;
        else if constexpr (L == 'q')
            field = full_ ? 4294967295u - numbers_++ : 0;
        else if constexpr (L == 'Q')
            field = full_ ? UINT64_MAX - numbers_++ : 0;
        else
            field = full_ ? TRUE : FALSE;
    }

  private:
    bool full_;
    unsigned n_ = 0;
    // Counts down from the top of the range: the first 32-bit field gets 4294967295, the next
    // number one less than its own maximum. Neighbours of equal width thus differ, and a codec
    // that swaps them is caught.
    qbyte numbers_ = 0;
    // The records hold bare pointers into these strings. A deque does not move its elements when
    // it grows at the end, whereas a vector would, leaving the pointers to short texts dangling.
    // The Samples object must live as long as the record it filled.
    std::deque<std::string> texts_;
};

template <char L, class T> void check_field(const T &sent, const T &got, const char *field) {
    SCOPED_TRACE(field);
    if constexpr (L == 's') {
        ASSERT_NE(got, nullptr) << "a decoded text is never NULL";
        // NULL and "" look the same once encoded, so a text sent as NULL is expected back as "".
        EXPECT_STREQ(got, sent != nullptr ? sent : "");
    } else
        EXPECT_EQ(got, sent);
}

struct CodecCase {
    const char *name;
    void (*run)(DvxlogmKernel &kernel, bool full);
};
// GoogleTest finds this by its name and uses it to show the codec's name in place of the raw bytes
// of the struct.
void PrintTo(const CodecCase &c, std::ostream *os) {
    *os << c.name;
}

// #L[0] turns the layout letter into a character constant, s into 's', which can serve as a
// template argument. The macros here rely on the local names samples, sent and record of
// CODEC_CASE.
#define FILL_FIELD(L, field)  samples.fill<#L[0]>(sent.field);
#define CHECK_FIELD(L, field) check_field<#L[0]>(sent.field, record->field, #field);
// The comma leads, so the fields can follow fixed arguments and a codec without fields leaves no
// stray comma.
#define PASS_FIELD(L, field)  , sent.field
// Sends the sample fields through one sender and compares the event's body with the one encoded
// directly. It uses kernel, body and size of CODEC_CASE, so it has to expand before body is freed.
#define SEND_EVENT(name, NAME, format, fields, EVENT_NAME, event)                                  \
    {                                                                                              \
        EXPECT_EQ(lsend_##event(&kernel.queue->qid, &kernel.queue->qid, NULL, NULL, NULL,          \
                                0 KRN_MSG_FOR_FIELDS(PASS_FIELD, KRN_MSG_UNPAREN fields)),         \
                  0);                                                                              \
        EVENT *sent_event = kernel.take(EVENT_NAME);                                               \
        if (sent_event) {                                                                          \
            EXPECT_EQ(bytes_of(sent_event->body, sent_event->body_size),                           \
                      bytes_of(body, static_cast<size_t>(size)));                                  \
            event_destroy(sent_event);                                                             \
        }                                                                                          \
    }
// Makes one table row whose function fills a record, encodes it, decodes it and compares field by
// field, then tries the shortened bodies and each event that uses the codec. The lambda captures
// nothing, which lets it convert to the plain function pointer in CodecCase. free_ must also reset
// the caller's pointer to NULL.
#define CODEC_CASE(name, NAME, format, fields, ...)                                                \
    {#name, [](DvxlogmKernel &kernel, bool full) {                                                 \
         NAME##_RECORD sent{};                                                                     \
         Samples samples(full);                                                                    \
         KRN_MSG_FOR_FIELDS(FILL_FIELD, KRN_MSG_UNPAREN fields)                                    \
         byte_t *body = nullptr;                                                                   \
         int size = put_##name(&body KRN_MSG_FOR_FIELDS(PASS_FIELD, KRN_MSG_UNPAREN fields));      \
         ASSERT_GT(size, 0);                                                                       \
         EXPECT_EQ(mem_size(body), static_cast<size_t>(size));                                     \
         NAME##_RECORD *record = nullptr;                                                          \
         EXPECT_EQ(testkit::decode_copy(decode_##name, body, static_cast<size_t>(size), &record),  \
                   0);                                                                             \
         ASSERT_NE(record, nullptr);                                                               \
         KRN_MSG_FOR_FIELDS(CHECK_FIELD, KRN_MSG_UNPAREN fields)                                   \
         free_##name(&record);                                                                     \
         EXPECT_EQ(record, nullptr);                                                               \
         testkit::expect_only_whole_body_decodes(decode_##name, free_##name, body,                 \
                                                 static_cast<size_t>(size));                       \
         KRN_MSG_FOR_EVENTS(SEND_EVENT, (name, NAME, format, fields), __VA_ARGS__)                 \
         mem_free(body);                                                                           \
     }},

// The rows come from the same list that names the codecs, so a codec added there is tested without
// a change here.
const CodecCase codec_cases[] = {DVXLOG_MSG_CODECS(CODEC_CASE)};

class DvxlogmEveryCodec : public DvxlogmKernel, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(DvxlogmEveryCodec, RecordReadsBackAndTheSenderSendsItsBody) {
    {
        SCOPED_TRACE("every field given, numbers at the top of their width");
        GetParam().run(*this, true);
    }
    {
        SCOPED_TRACE("NULL texts arrive empty");
        GetParam().run(*this, false);
    }
    // Each sender's event was taken as it was sent, so anything still queued would mean that a
    // sender sent twice.
    EXPECT_EQ(event_accept(queue, NULL), nullptr);
}

// Test names may hold only letters, digits and underscores; codec names qualify, being parts of C
// identifiers.
INSTANTIATE_TEST_SUITE_P(Table, DvxlogmEveryCodec, ::testing::ValuesIn(codec_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DvxlogmKernel, SignalsCarryNoBody) {
    const struct {
        const char *name;
        int (*send)(const QUEUE_ID *, const QUEUE_ID *, const char *, const char *, const char *,
                    dbyte);
    } signals[] = {{"CYCLE", lsend_cycle}, {"CLEAR", lsend_clear}, {"CLOSE", lsend_close}};
    for (const auto &signal : signals) {
        signal.send(&queue->qid, &queue->qid, NULL, NULL, NULL, 0);
        EVENT *event = take(signal.name);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->body_size, 0u);
        EXPECT_EQ(event->body, nullptr);
        event_destroy(event);
    }
}

TEST_F(DvxlogmKernel, SendingToNoQueueSendsNothing) {
    const QUEUE_ID none = {0, 0};
    // The zero id belongs to no queue. Sending there returns 0 and is not an error, unlike running
    // out of memory, which returns -1.
    EXPECT_EQ(lsend_put(&none, &queue->qid, NULL, NULL, NULL, 0, "lost"), 0);
    EXPECT_EQ(lsend_close(&none, &queue->qid, NULL, NULL, NULL, 0), 0);
    EXPECT_EQ(event_accept(queue, NULL), nullptr);
}

TEST(Dvxlogm, BodiesAreTheWireFormat) {
    byte_t *body = nullptr;
    // Fields follow each other without lengths or padding: 9 bytes for the address with its NUL, a
    // lone NUL for the NULL text, then 2 bytes per flag, high byte first, 14 in all.
    int size = put_dvxlog_set_rdns(&body, "10.0.0.1", NULL, TRUE, FALSE);
    EXPECT_EQ(bytes_of(body, static_cast<size_t>(size)),
              (Bytes{'1', '0', '.', '0', '.', '0', '.', '1', 0, 0, 0, 1, 0, 0}));
    mem_free(body);

    // "PUT" is the text and its NUL, so it can be read as the text itself.
    size = put_dvxlog_put(&body, "line");
    EXPECT_EQ(bytes_of(body, static_cast<size_t>(size)), (Bytes{'l', 'i', 'n', 'e', 0}));
    mem_free(body);

    // The bytes sent take 64 bits: a download of 4.5 GB.
    size = put_dvxlog_log(&body, "", "", "", "", "", "", "", "", 1, uint64_t{4500000000},
                          4294967295u, "", "", "", "", "");
    // Eight empty texts give eight NULs, then 1 takes four bytes. 4500000000 is 0x10C388D00 and
    // takes eight; cut to 32 bits it would arrive as 205032704. Four bytes of 0xFF and five more
    // NULs end the body.
    EXPECT_EQ(bytes_of(body, static_cast<size_t>(size)),
              (Bytes{0, 0, 0,    0,    0,    0,    0,    0,    0,    0,    0,    1, 0, 0,
                     0, 1, 0x0C, 0x38, 0x8D, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}));
    mem_free(body);
}

TEST(Dvxlogm, EncoderWithoutMemoryReturnsZeroAndTheSenderSendsNothing) {
    ASSERT_EQ(krn_init(), 0);
    QUEUE *queue = queue_create(NULL, 0);
    ASSERT_NE(queue, nullptr);
    {
        testkit::FailAllocations fail(1);
        // Starts as a non-null value that is never followed, to prove that the encoder itself sets
        // the pointer to NULL when it fails.
        byte_t *body = reinterpret_cast<byte_t *>(1);
        EXPECT_EQ(put_dvxlog_put(&body, "text"), 0);
        EXPECT_EQ(body, nullptr);
        EXPECT_EQ(lsend_put(&queue->qid, NULL, NULL, NULL, NULL, 0, "text"), -1);
        DVXLOG_PUT_RECORD *record = nullptr;
        const byte_t text[] = {'x', 0};
        // The body is a valid one, so the -1 can only come from the failed allocation. The record
        // is still handed to its free function, as a caller would do after any decode.
        EXPECT_EQ(get_dvxlog_put(text, &record), -1);
        free_dvxlog_put(&record);
    }
    // Checked outside the block, where allocations work again, as the clean-up below should not
    // run under the failure.
    EXPECT_EQ(queue->cur_events, 0);
    queue_destroy(queue);
    krn_term();
}

} // namespace
