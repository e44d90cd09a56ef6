// Transfers straight on stream sockets: the file itself sent, the bytes
// themselves stored, and a peer that has gone.
#include "tests/krn/krntran_fixture.h"

using namespace krntran_test;

// The socket number is a real descriptor here, so the agent can write to it directly; pump empties
// the other end and answers the OUTPUT requests. Text and throttled files still go as blocks,
// which the last column records.
TEST_F(Transfer, PutToAStreamSocketSendsTheFileItself) {
    const Bytes binary = random_bytes(100000);
    // 3 << 20 is 3145728 bytes, 48 times the 65536 asked for as the socket's send buffer, so the
    // transfer has to stop and resume many times.
    const Bytes large = random_bytes(3 << 20);
    pipe_create("a", 10000000, 10000000);
    const struct {
        const char *what;
        Bytes content;
        dbyte ascii;
        qbyte start, end;
        const char *pipe;
        Bytes expected;
        bool blocks; // through the socket agent in "WRITE" blocks
    } cases[] = {
        {"whole file, many times the socket's room", large, 0, 0, 0, "", large, false},
        {"range 500-999", binary, 0, 500, 999, "", binary.substr(500, 500), false},
        {"start only", binary, 0, 99990, 0, "", binary.substr(99990), false},
        {"range past the end", binary, 0, 99990, 200000, "", binary.substr(99990), false},
        {"start past the end", binary, 0, 200000, 0, "", "", false},
        {"end before start", binary, 0, 600, 500, "", "", false},
        {"empty file", "", 0, 0, 0, "", "", false},
        {"text", "a\nb\n", 1, 0, 0, "", "a\r\nb\r\n", true},
        {"through a pipe", binary, 0, 0, 0, "a", binary, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The agent gets the first end, whose send buffer is limited; the get test swaps the names
        // so that the client writes through that end.
        auto [mine, peer] = stream_pair(65536);
        write_file(at("f"), c.content);
        put_file(static_cast<qbyte>(mine), at("f"), c.ascii, c.start, c.end, c.pipe);
        // Looked up at once, while the throttled file thread still waits for budget. An ident of 0
        // tells pump that no time may pass.
        const QUEUE_ID file = *c.pipe ? thread_lookup("krntran", "")->queue->qid : QUEUE_ID{0, 0};
        bool blocks = false;
        const Bytes received = pump(peer, &blocks, file);
        EXPECT_EQ(received.size(), c.expected.size());
        EXPECT_TRUE(received == c.expected);
        EXPECT_EQ(blocks, c.blocks);
        ASSERT_EQ(replies_seen.size(), 1u);
        EXPECT_EQ(replies_seen[0].name, TRAN_PUTF_OK);
        EXPECT_EQ(reply_count(replies_seen[0]), c.expected.size());
        // pump stops as soon as this list holds something, so a reply left here would end the next
        // row before it began.
        replies_seen.clear();
        EXPECT_EQ(agent_lookup("krntran")->cur_threads, 2) << "the file thread has ended";
    }
}

// Read straight from a stream socket, the bytes arrive in reads and
// writes of their own sizes: none may be lost or doubled at their edges, at
// the size limit, at a restart offset or at the end of an appended file.
TEST_F(Transfer, GetFromAStreamSocketStoresTheBytesThemselves) {
    const Bytes large = random_bytes((3 << 20) + 12345);
    const Bytes old = random_bytes(300);
    // 2097152 old bytes are replaced by 100000: a file that was not cut would keep its old tail.
    const Bytes longer = random_bytes(2 << 20);
    pipe_create("a", 10000000, 10000000);
    // In the limit row 300001 bytes are stored while the count stays at the 3158073 that were
    // sent.
    const struct {
        const char *what;
        const Bytes *existing; // NULL: no file yet
        Bytes sent;
        dbyte ascii;
        qbyte start;
        dbyte append;
        qbyte limit;
        const char *pipe;
        Bytes stored;
        bool blocks; // through the socket agent in "READ" blocks
        bool ahead;  // the client has sent it all and closed before the request
    } cases[] = {
        {"larger than a read and no multiple of it", NULL, large, 0, 0, 0, 0xFFFFFFFF, "", large,
         false, false},
        {"limit inside a read", NULL, large, 0, 0, 0, 300001, "", large.substr(0, 300001), false,
         false},
        {"replaces a longer file", &longer, large.substr(0, 100000), 0, 0, 0, 0xFFFFFFFF, "",
         large.substr(0, 100000), false, false},
        {"resumed at 100", &old, large, 0, 100, 0, 0xFFFFFFFF, "", old.substr(0, 100) + large,
         false, false},
        {"appended", &old, large, 0, 0, 1, 0xFFFFFFFF, "", old + large, false, false},
        {"nothing sent", &old, "", 0, 0, 0, 0xFFFFFFFF, "", "", false, false},
        {"text", NULL, "a\r\nb\r\n", 1, 0, 0, 0xFFFFFFFF, "", "a\nb\n", true, false},
        {"through a pipe", NULL, large.substr(0, 100000), 0, 0, 0, 0xFFFFFFFF, "a",
         large.substr(0, 100000), true, false},
        {"all there before the request", &old, large.substr(0, 5000), 0, 0, 0, 0xFFFFFFFF, "",
         large.substr(0, 5000), false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = at("upload");
        unlink(name.c_str());
        if (c.existing) write_file(name, *c.existing);
        auto [peer, mine] = stream_pair(65536);
        // 5000 bytes fit in the socket's buffer, so one write takes them. The descriptor leaves
        // the list, or TearDown would close its number again, and -1 tells pump_get that the
        // client is finished.
        if (c.ahead) {
            ASSERT_EQ(write(peer, c.sent.data(), c.sent.size()), ssize_t(c.sent.size()));
            close(peer);
            std::erase(descriptors, peer);
            peer = -1;
        }
        get_file(static_cast<qbyte>(mine), name, c.ascii, c.start, c.append, c.limit, c.pipe);
        const QUEUE_ID file = *c.pipe ? thread_lookup("krntran", "")->queue->qid : QUEUE_ID{0, 0};
        bool blocks = false;
        // pump_get closes the peer once the data is written, which ends the get; the file is read
        // back after the answer, when it is complete.
        pump_get(mine, peer, c.sent, &blocks, file);
        EXPECT_EQ(blocks, c.blocks);
        ASSERT_EQ(replies_seen.size(), 1u);
        EXPECT_EQ(replies_seen[0].name, TRAN_GETF_OK);
        // The count is of the bytes received, after the conversion of a text.
        EXPECT_EQ(reply_count(replies_seen[0]), c.ascii ? c.stored.size() : c.sent.size());
        replies_seen.clear();
        const Bytes stored = read_file(name);
        EXPECT_EQ(stored.size(), c.stored.size());
        EXPECT_TRUE(stored == c.stored);
        EXPECT_EQ(agent_lookup("krntran")->cur_threads, 2) << "the file thread has ended";
    }
}

// With the peer gone the transfer cannot send. The one kernel run inside put_file has to bring the
// answer, without a block for the socket agent and without a wait for room in the socket.
TEST_F(Transfer, PutToAStreamSocketWhosePeerHasGoneIsAnsweredClosed) {
    write_file(at("f"), random_bytes(200000));
    auto [mine, peer] = stream_pair(65536);
    close(peer);
    std::erase(descriptors, peer);
    put_file(static_cast<qbyte>(mine), at("f"), 0, 0, 0);
    std::vector<Reply> list = replies();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, TRAN_CLOSED);
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(take("krnsock", OUTPUT).empty());
    EXPECT_EQ(agent_lookup("krntran")->cur_threads, 2);
}
