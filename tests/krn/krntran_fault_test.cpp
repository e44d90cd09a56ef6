// Requests the agent cannot serve: bodies short of their format, and every
// allocation of a transfer's step failing in turn.
#include "tests/krn/krntran_fixture.h"

using namespace krntran_test;

// Bodies one byte short of their format: a request is answered with an
// error, a socket reply changes nothing.
TEST_F(Transfer, BodiesShortOfTheirFormatAreRefused) {
    const std::string file = at("f");
    write_file(file, "a file that could be sent");
    // A get request waits for its socket's read reply.
    lsend_get_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, "");
    krn_exec_full();
    std::vector<Kept> reads = take("krnsock", READ);
    ASSERT_EQ(reads.size(), 1u);
    qbyte tag = 0;
    exdr_read(bytes(reads[0].body), "dqddq", NULL, NULL, NULL, NULL, &tag);
    const QUEUE_ID master = reads[0].sender;

    using Put = std::function<int(byte_t **)>;
    const struct {
        const char *event;
        bool to_master; // from the socket agent, else from the requester
        Put put;
        const char *answer;
    } cases[] = {
        {PUT_FILE, false,
         [&](byte_t **b) { return put_krn_tran_putf(b, 3, file.c_str(), 0, 0, 0, ""); },
         TRAN_ERROR},
        {GET_FILE, false,
         [&](byte_t **b) { return put_krn_tran_getf(b, 3, file.c_str(), 0, 0, 0, 0, 0, ""); },
         TRAN_ERROR},
        {PUT_BLOCK, false, [](byte_t **b) { return put_krn_tran_putb(b, 3, 3, bytes("abc"), ""); },
         TRAN_ERROR},
        {PUT_HUGE, false, [](byte_t **b) { return put_krn_tran_puth(b, 3, 3, bytes("abc"), ""); },
         TRAN_ERROR},
        {GET_BLOCK, false, [](byte_t **b) { return put_krn_tran_getb(b, 3, ""); }, TRAN_ERROR},
        {GET_HUGE, false, [](byte_t **b) { return put_krn_tran_geth(b, 3, ""); }, TRAN_ERROR},
        {SOCK_READ_OK, true,
         [&](byte_t **b) { return put_krn_sock_read_ok(b, 0, 3, 2, bytes("\0\3"), tag); }, ""},
        {SOCK_CLOSED, true, [&](byte_t **b) { return put_krn_sock_read_ok(b, 0, 3, 0, NULL, tag); },
         ""},
        {SOCK_ERROR, true, [&](byte_t **b) { return put_krn_sock_error(b, "gone", 3, tag); }, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        byte_t *body = NULL;
        const int size = c.put(&body);
        ASSERT_GT(size, 0);
        event_send(c.to_master ? &master : &tranq, c.to_master ? &sockq : &client->qid, c.event,
                   body, static_cast<size_t>(size - 1), NULL, NULL, NULL, 0);
        mem_free(body);
        krn_exec_full();
        std::vector<Reply> answer = replies();
        if (*c.answer) {
            ASSERT_EQ(answer.size(), 1u);
            EXPECT_EQ(answer[0].name, c.answer);
        } else
            EXPECT_TRUE(answer.empty());
        for (const char *request : {READ, READH, WRITE, WRITEH, OUTPUT})
            EXPECT_TRUE(take("krnsock", request).empty()) << request;
    }

    // The waiting request still takes its whole reply.
    sock_reply(SOCK_READ_OK, master, 3, Bytes("\0\0", 2), tag);
    std::vector<Reply> answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_GETB_OK);
}

// Each allocation that one step of a transfer makes fails in turn, the
// stand-ins answering every other step as usual. The requester gets the
// normal answer or TRAN_ERROR, never two, and none only when the answer
// itself could not be made (its body or its event); nothing stays pending,
// as a commit is answered at once; and the agent serves the next request.
TEST_F(Transfer, RequestsWithoutMemoryAreAnsweredAndTheAgentGoesOn) {
    write_file(at("f"), "hello");
    const std::string stored = at("g");
    const struct {
        const char *what;
        std::function<void()> send;
        std::vector<Bytes> incoming; // what the socket gives each read, then a close
        const char *answer;
    } kinds[] = {
        {"put block",
         [&] {
             lsend_put_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, 3, bytes("abc"), "");
         },
         {},
         TRAN_PUTB_OK},
        {"get block",
         [&] { lsend_get_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, ""); },
         {Bytes("\0\3", 2), "xyz"},
         TRAN_GETB_OK},
        {"put file",
         [&] {
             lsend_put_file(&tranq, &client->qid, NULL, NULL, NULL, 0, 4, at("f").c_str(), 1, 0, 0,
                            "");
         },
         {},
         TRAN_PUTF_OK},
        {"get file",
         [&] {
             lsend_get_file(&tranq, &client->qid, NULL, NULL, NULL, 0, 6, stored.c_str(), 1, 0, 0,
                            0, 0xFFFFFFFF, "");
         },
         {"hello"},
         TRAN_GETF_OK},
    };
    // Confirms every write and answers every read; FALSE when nothing waited.
    auto respond = [&](std::vector<Bytes> &incoming) {
        bool any = false;
        for (const Kept &k : take("krnsock", WRITE)) {
            qbyte socket = 0, tag = 0;
            exdr_read(bytes(k.body), "dqmMq", NULL, &socket, NULL, NULL, &tag);
            lsend_sock_write_ok(&k.sender, &sockq, NULL, NULL, NULL, 0, socket, tag);
            any = true;
        }
        for (const Kept &k : take("krnsock", READ)) {
            qbyte socket = 0, tag = 0;
            exdr_read(bytes(k.body), "dqddq", NULL, &socket, NULL, NULL, &tag);
            const Bytes data = incoming.empty() ? "" : incoming.front();
            byte_t *body = NULL;
            const int size = put_krn_sock_read_ok(&body, 0, socket, static_cast<dbyte>(data.size()),
                                                  bytes(data), tag);
            event_send(&k.sender, &sockq, incoming.empty() ? SOCK_CLOSED : SOCK_READ_OK, body,
                       static_cast<size_t>(size), NULL, NULL, NULL, 0);
            mem_free(body);
            if (!incoming.empty()) incoming.erase(incoming.begin());
            any = true;
        }
        return any;
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.what);
        int errors = 0, unanswered = 0;
        bool phase_reached = true;
        for (int phase = 0; phase_reached; phase++) {
            for (int nth = 1;; nth++) {
                SCOPED_TRACE(testing::Message() << "step " << phase << ", allocation " << nth);
                std::vector<Bytes> incoming = kind.incoming;
                int calls = nth;
                phase_reached = false;
                kind.send();
                for (int step = 0; step < 20; step++) {
                    if (step > 0 && !respond(incoming)) break;
                    if (step != phase) {
                        krn_exec_full();
                        continue;
                    }
                    phase_reached = true;
                    testkit::FailAllocations fail(1);
                    fail.fail_only(nth);
                    krn_exec_full();
                    calls = fail.calls();
                }
                std::vector<Reply> answer = replies();
                ASSERT_LE(answer.size(), 1u);
                if (answer.empty()) unanswered++;
                if (!answer.empty() && answer[0].name == TRAN_ERROR) {
                    EXPECT_EQ(reply_text(answer[0]), strerror(ENOMEM));
                    errors++;
                } else if (!answer.empty()) {
                    EXPECT_EQ(answer[0].name, kind.answer);
                }
                signal(TRAN_COMMIT);
                answer = replies();
                ASSERT_EQ(answer.size(), 1u) << "a request is left pending";
                EXPECT_EQ(answer[0].name, TRAN_CLOSED);
                take("krnoper", ERROR);
                take("krntime", ALARM);
                if (!phase_reached || calls < nth) break;
            }
        }
        EXPECT_GT(errors, 0);
        EXPECT_LE(unanswered, 2);
        // After all that, the same request goes through.
        std::vector<Bytes> incoming = kind.incoming;
        kind.send();
        krn_exec_full();
        while (respond(incoming)) krn_exec_full();
        std::vector<Reply> answer = replies();
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].name, kind.answer);
    }
}
