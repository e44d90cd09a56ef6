// Transfers through the socket agent: files put and got in blocks, ranges,
// text conversion, closes and errors, and blocks with a length prefix.
#include "tests/krn/krntran_fixture.h"

using namespace krntran_test;

// Nothing moves between two helper calls: put_file leaves one write waiting, and confirm, which
// also runs the kernel, brings the next write or, after the last, the answer. What is waiting at
// each step is therefore exact.
TEST_F(Transfer, LargeFileGoesInBlocksAndIsAnsweredAfterTheLastConfirmation) {
    const Bytes data = random_bytes(100000);
    write_file(at("f100000"), data);
    put_file(9, at("f100000"), 0, 0, 0);

    // 100000 bytes are three blocks of 32768, together 98304, and a rest of 1696.
    const size_t expected[] = {32768, 32768, 32768, 1696};
    Bytes sent;
    for (size_t size : expected) {
        std::vector<Write> list = writes();
        ASSERT_EQ(list.size(), 1u) << "one block at a time";
        EXPECT_EQ(list[0].data.size(), size);
        EXPECT_EQ(list[0].socket, 9u);
        EXPECT_EQ(list[0].timeout, 0u);
        EXPECT_EQ(list[0].tag, 0u);
        EXPECT_TRUE(replies().empty()) << "nothing is answered before the block is confirmed";
        sent += list[0].data;
        confirm(list[0]);
    }
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(sent, data);
    std::vector<Reply> list = replies();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, TRAN_PUTF_OK);
    EXPECT_EQ(reply_count(list[0]), 100000u);
    // The master and the pipe manager remain; a count of 3 would mean a file thread that outlived
    // its answer.
    EXPECT_EQ(agent_lookup("krntran")->cur_threads, 2) << "the file thread has ended";
}

// Both bounds are byte offsets in the stored file, before conversion, and the end belongs to the
// range: 500 to 999 is 500 bytes. An end of 0 with a start of 99990 sends the last 10 bytes. A
// range with nothing in it still ends in TRAN_PUTF_OK, with a count of 0.
TEST_F(Transfer, PutSendsTheRangeAndConvertsText) {
    Bytes lines;
    for (int i = 0; i < 1000; i++) lines += "line " + std::to_string(i) + "\n";
    // Builds the expected text: a line feed becomes two bytes and other bytes pass through. It
    // keeps carriage returns, unlike the agent, so the row made of them spells out its result by
    // hand.
    auto crlf = [](const Bytes &text) {
        Bytes out;
        for (char c : text) out += c == '\n' ? Bytes("\r\n") : Bytes(1, c);
        return out;
    };
    const Bytes binary = random_bytes(100000);
    // The conversion doubles these to 80000 bytes, which cannot leave in fewer than three writes
    // of at most 32768.
    const Bytes feeds(40000, '\n');
    // A block of carriage returns converts to nothing and must not stop the file.
    const Bytes returns = Bytes(20000, '\r') + "tail\n";
    const struct {
        const char *what;
        Bytes content;
        dbyte ascii;
        qbyte start, end;
        Bytes expected;
    } cases[] = {
        {"empty file", "", 0, 0, 0, ""},
        {"one full block", binary.substr(0, 32768), 0, 0, 0, binary.substr(0, 32768)},
        {"range 500-999", binary, 0, 500, 999, binary.substr(500, 500)},
        {"start only", binary, 0, 99990, 0, binary.substr(99990)},
        {"range past the end", binary, 0, 99990, 200000, binary.substr(99990)},
        {"start past the end", binary, 0, 200000, 0, ""},
        {"end before start", binary, 0, 600, 500, ""},
        {"text", "a\nb\n", 1, 0, 0, "a\r\nb\r\n"},
        {"40000 line feeds", feeds, 1, 0, 0, crlf(feeds)},
        {"text range", lines, 1, 1000, 2999, crlf(lines.substr(1000, 2000))},
        {"feeds range", feeds, 1, 100, 20099, crlf(feeds.substr(100, 20000))},
        {"returns only", returns, 1, 0, 0, "tail\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(at("f"), c.content);
        put_file(4, at("f"), c.ascii, c.start, c.end);
        std::vector<Write> all;
        const Bytes sent = drain(&all);
        EXPECT_EQ(sent.size(), c.expected.size());
        EXPECT_TRUE(sent == c.expected);
        for (const Write &w : all) {
            // A piece that converts to nothing has to be skipped, as no empty write is allowed,
            // and one that grows too large has to be split.
            EXPECT_GT(w.data.size(), 0u);
            EXPECT_LE(w.data.size(), 32768u);
        }
        std::vector<Reply> list = replies();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, TRAN_PUTF_OK);
        EXPECT_EQ(reply_count(list[0]), c.expected.size()) << "the count is of bytes sent";
    }
}

// The mode in the operator's line follows the request: 'i' for a put, 'o' for a get without
// append, 'a' for a get that appends.
TEST_F(Transfer, FileThatCannotBeOpenedIsReportedAndAnswered) {
    const struct {
        bool put;
        std::string name;
        dbyte append;
        char mode;
    } cases[] = {
        {true, at("missing"), 0, 'i'},
        {false, at("no/such/dir"), 0, 'o'},
        {false, at("no/such/dir"), 1, 'a'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.put)
            put_file(4, c.name, 0, 0, 0);
        else
            get_file(4, c.name, 0, 0, c.append, 0xFFFFFFFF);
        const std::string line =
            "krntran: cannot open '" + c.name + "' for '" + std::string(1, c.mode) + "'";
        // Two messages in this order: the file with its mode, then the system's reason, which the
        // requester also gets as the text of TRAN_ERROR.
        EXPECT_EQ(operator_texts(), (std::vector<std::string>{line, "No such file or directory"}));
        std::vector<Reply> list = replies();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, TRAN_ERROR);
        EXPECT_EQ(reply_text(list[0]), "No such file or directory");
        EXPECT_TRUE(take("krnsock", READ).empty());
        EXPECT_TRUE(writes().empty());
    }
}

// 50000 bytes need two blocks, so the unconfirmed first one holds the transfer in the middle. The
// reply goes to the write's sender, the queue of the file thread; a close becomes TRAN_CLOSED, an
// error TRAN_ERROR with the socket agent's text.
TEST_F(Transfer, SocketCloseOrErrorEndsAPut) {
    write_file(at("f"), random_bytes(50000));
    put_file(4, at("f"), 0, 0, 0);
    std::vector<Write> list = writes();
    ASSERT_EQ(list.size(), 1u);
    sock_reply(SOCK_CLOSED, list[0].sender, 4, "", 0);
    std::vector<Reply> answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_CLOSED);

    put_file(4, at("f"), 0, 0, 0);
    list = writes();
    ASSERT_EQ(list.size(), 1u);
    sock_error(list[0].sender, 4, "Connection reset by peer", 0);
    answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_ERROR);
    EXPECT_EQ(reply_text(answer[0]), "Connection reset by peer");
    EXPECT_EQ(agent_lookup("krntran")->cur_threads, 2);
}

// The count is what arrived, after text conversion, while the limit caps just the file. With a
// limit of 1000 and chunks of 3000 and 2000, the file holds 1000 bytes and the count is 5000. In
// the text row 9 bytes arrive, and 6 are stored and counted.
TEST_F(Transfer, GetStoresWhatArrivesUntilThePeerCloses) {
    const Bytes binary = random_bytes(70000);
    const Bytes old = random_bytes(300);
    const struct {
        const char *what;
        const char *existing; // NULL: no file yet
        // One read reply per entry. The text row parts a carriage return from its line feed, so
        // the conversion has to carry over from one chunk to the next.
        std::vector<Bytes> chunks;
        dbyte ascii;
        qbyte start;
        dbyte append;
        qbyte limit;
        Bytes stored;
        qbyte count;
    } cases[] = {
        {"binary",
         NULL,
         {binary.substr(0, 32768), binary.substr(32768, 32768), binary.substr(65536)},
         0,
         0,
         0,
         0xFFFFFFFF,
         binary,
         70000},
        {"replaces a file", "old contents", {"new"}, 0, 0, 0, 0xFFFFFFFF, "new", 3},
        {"nothing sent", "old contents", {}, 0, 0, 0, 0xFFFFFFFF, "", 0},
        {"text", NULL, {"a\r\nb\r", "\nc\r\n"}, 1, 0, 0, 0xFFFFFFFF, "a\nb\nc\n", 6},
        {"limit",
         NULL,
         {binary.substr(0, 3000), binary.substr(3000, 2000)},
         0,
         0,
         0,
         1000,
         binary.substr(0, 1000),
         5000},
        {"limit inside a block",
         NULL,
         {binary.substr(0, 600), binary.substr(600, 600)},
         0,
         0,
         0,
         1000,
         binary.substr(0, 1000),
         1200},
        {"resumed at 100", "", {"NEW"}, 0, 100, 0, 0xFFFFFFFF, old.substr(0, 100) + "NEW", 3},
        {"appended", "", {"tail"}, 0, 0, 1, 0xFFFFFFFF, old + "tail", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = at("upload");
        unlink(name.c_str());
        // An empty string in the row selects the 300 bytes of old and does not mean an empty file.
        // With start 100 the old bytes from 100 on are gone: 300 bytes become 103.
        if (c.existing) write_file(name, *c.existing ? Bytes(c.existing) : old);
        get_file(6, name, c.ascii, c.start, c.append, c.limit);
        for (const Bytes &chunk : c.chunks) {
            std::vector<Kept> reads = take("krnsock", READ);
            ASSERT_EQ(reads.size(), 1u);
            dbyte timeout = 1, max = 0, min = 0;
            qbyte socket = 0, tag = 1;
            exdr_read(bytes(reads[0].body), "dqddq", &timeout, &socket, &max, &min, &tag);
            EXPECT_EQ(timeout, 0u);
            EXPECT_EQ(socket, 6u);
            EXPECT_EQ(max, 32768u);
            EXPECT_EQ(min, 1u);
            EXPECT_EQ(tag, 0u);
            sock_reply(SOCK_READ_OK, reads[0].sender, 6, chunk, 0);
        }
        // Even after the limit is reached another read is waiting: the close, and not the size,
        // ends a get.
        std::vector<Kept> reads = take("krnsock", READ);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_TRUE(replies().empty());
        sock_reply(SOCK_CLOSED, reads[0].sender, 6, "", 0);
        std::vector<Reply> list = replies();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, TRAN_GETF_OK);
        EXPECT_EQ(reply_count(list[0]), c.count);
        EXPECT_TRUE(read_file(name) == c.stored);
    }
}

TEST_F(Transfer, BlocksGoWithALengthPrefix) {
    // Put: the prefix and the block, each confirmed, then the answer.
    lsend_put_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, 3, bytes("abc"), "");
    krn_exec_full();
    std::vector<Write> list = writes();
    // Prefix and data are sent together, without waiting for the first confirmation. The shared
    // tag ties both to one request, which is answered when neither is outstanding.
    ASSERT_EQ(list.size(), 2u);
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. Size 3 is the byte pair 0, 3, high byte first.
    EXPECT_EQ(list[0].data, Bytes("\0\3", 2));
    EXPECT_EQ(list[1].data, "abc");
    EXPECT_EQ(list[0].tag, list[1].tag);
    confirm(list[0]);
    EXPECT_TRUE(replies().empty());
    confirm(list[1]);
    std::vector<Reply> answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_PUTB_OK);
    EXPECT_EQ(answer[0].body, Bytes("\0\3", 2));

    // Get: the prefix, then exactly that many bytes.
    lsend_get_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, "");
    krn_exec_full();
    std::vector<Kept> reads = take("krnsock", READ);
    ASSERT_EQ(reads.size(), 1u);
    dbyte max = 0, min = 0;
    qbyte tag = 0;
    exdr_read(bytes(reads[0].body), "dqddq", NULL, NULL, &max, &min, &tag);
    // Equal bounds ask for exactly the two bytes of the prefix; the size found there, 3, sets both
    // bounds of the second read.
    EXPECT_EQ(max, 2u);
    EXPECT_EQ(min, 2u);
    sock_reply(SOCK_READ_OK, reads[0].sender, 3, Bytes("\0\3", 2), tag);
    reads = take("krnsock", READ);
    ASSERT_EQ(reads.size(), 1u);
    exdr_read(bytes(reads[0].body), "dqddq", NULL, NULL, &max, &min, &tag);
    EXPECT_EQ(max, 3u);
    EXPECT_EQ(min, 3u);
    sock_reply(SOCK_READ_OK, reads[0].sender, 3, "xyz", tag);
    answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_GETB_OK);
    EXPECT_EQ(answer[0].body, Bytes("\0\3xyz", 5));

    // An empty block needs no read of its own.
    lsend_get_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, "");
    krn_exec_full();
    reads = take("krnsock", READ);
    ASSERT_EQ(reads.size(), 1u);
    exdr_read(bytes(reads[0].body), "dqddq", NULL, NULL, NULL, NULL, &tag);
    sock_reply(SOCK_READ_OK, reads[0].sender, 3, Bytes("\0\0", 2), tag);
    EXPECT_TRUE(take("krnsock", READ).empty());
    answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].body, Bytes("\0\0", 2));

    // A close answers the request it hit and drops every other one on the socket.
    lsend_get_block(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, "");
    lsend_put_huge(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, 2, bytes("hi"), "");
    // Two requests share socket 3 now: the get waits for its prefix and the put has two writes
    // outstanding.
    krn_exec_full();
    reads = take("krnsock", READ);
    ASSERT_EQ(reads.size(), 1u);
    exdr_read(bytes(reads[0].body), "dqddq", NULL, NULL, NULL, NULL, &tag);
    std::vector<Kept> huge = take("krnsock", WRITEH);
    EXPECT_EQ(huge.size(), 2u);
    sock_reply(SOCK_CLOSED, reads[0].sender, 3, "", tag);
    answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].name, TRAN_CLOSED);
    signal(TRAN_COMMIT);
    answer = replies();
    ASSERT_EQ(answer.size(), 1u) << "no block request is left";
    EXPECT_EQ(answer[0].name, TRAN_CLOSED);
}
