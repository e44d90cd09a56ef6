// The transfer agent's fixture: its longer parts, and the stand-in agents.
#include "tests/krn/krntran_fixture.h"

#include <poll.h>

#include "tests/krn/keeper.h"

static void keep_message(THREAD *thread) {
    krntran_test::kept.push_back({thread->queue->agent->name, thread->event->name,
                                  thread->event->sender, krntran_test::body_of(thread->event)});
}

namespace krntran_test {

void Transfer::SetUp() {
    TempDirTest::SetUp();
    kept.clear();
    ASSERT_EQ(krn_init(), 0);
    standin("krnoper", {ERROR, WARNING, INFO});
    standin("krnsock", {READ, READH, WRITE, WRITEH, INPUT, OUTPUT, FLUSH});
    standin("krntime", {ALARM, FLUSH});
    sockq = thread_lookup("krnsock", "")->queue->qid;
    ASSERT_EQ(krntran_init(), 0);
    tranq = thread_lookup("krntran", "")->queue->qid;
    managerq = thread_lookup("krntran", "__pipe_manager")->queue->qid;
    client = queue_create(NULL, 0);
    krn_exec_full();
}

void Transfer::standin(const char *name, std::initializer_list<const char *> methods) {
    ASSERT_NE(keeper(name, methods, keeper_dlg::Shutdown_Event), nullptr);
}

Bytes Transfer::pump(int peer, bool *blocks, const QUEUE_ID &pipe_user) {
    Bytes received;
    // replies_seen outlives the call, so a reply left there from an earlier pump ends this one at
    // once; the round limit stops a transfer that never answers.
    for (int round = 0; round < 100000 && replies_seen.empty(); round++) {
        received += take_input(peer);
        bool moved = false;
        for (const Kept &k : take("krnsock", OUTPUT)) {
            qbyte socket = 0;
            exdr_read(bytes(k.body), "dq", NULL, &socket);
            lsend_sock_output_ok(&k.sender, &sockq, NULL, NULL, NULL, 0, socket, 0);
            moved = true;
        }
        for (const Write &w : writes()) {
            *blocks = true;
            received += w.data;
            confirm(w);
            moved = true;
        }
        krn_exec_full();
        for (Reply &r : replies()) replies_seen.push_back(r);
        // Time passes only in a round that moved nothing, when the transfer can only be waiting
        // for its pipe.
        if (!moved && replies_seen.empty() && pipe_user.ident != 0) one_second(pipe_user);
    }
    // The last kernel run may have written more to the socket after this round's read.
    return received + take_input(peer);
}

void Transfer::pump_get(int mine, int peer, const Bytes &data, bool *blocks,
                        const QUEUE_ID &pipe_user) {
    size_t sent = 0;
    std::vector<Kept> waiting; // "INPUT" and "READ" not answered yet
    for (int round = 0; round < 100000 && replies_seen.empty(); round++) {
        bool moved = false;
        while (peer >= 0 && sent < data.size()) {
            const ssize_t n = write(peer, data.data() + sent, data.size() - sent);
            if (n <= 0) break;
            sent += size_t(n);
            moved = true;
        }
        if (peer >= 0 && sent == data.size()) {
            close(peer);
            // Forgotten here so that TearDown does not close the descriptor a second time.
            std::erase(descriptors, peer);
            peer = -1;
        }
        for (const char *name : {INPUT, READ})
            for (Kept &k : take("krnsock", name)) waiting.push_back(k);
        pollfd ready = {mine, POLLIN, 0};
        // At most one request is answered per round. A closed peer also makes poll return 1, so a
        // waiting READ then reads 0 bytes and gets SOCK_CLOSED.
        if (!waiting.empty() && poll(&ready, 1, 0) == 1) {
            const Kept k = waiting.front();
            waiting.erase(waiting.begin());
            qbyte socket = 0, tag = 0;
            dbyte max = 0;
            if (k.name == INPUT) {
                exdr_read(bytes(k.body), "dqq", NULL, &socket, &tag);
                lsend_sock_input_ok(&k.sender, &sockq, NULL, NULL, NULL, 0, socket, tag);
            } else {
                *blocks = true;
                exdr_read(bytes(k.body), "dqddq", NULL, &socket, &max, NULL, &tag);
                Bytes chunk(max, '\0');
                const ssize_t n = read(mine, chunk.data(), max);
                EXPECT_GE(n, 0);
                // With max 100 and 5 bytes waiting, the reply carries 5.
                chunk.resize(n > 0 ? size_t(n) : 0);
                sock_reply(n > 0 ? SOCK_READ_OK : SOCK_CLOSED, k.sender, socket, chunk, tag);
            }
            moved = true;
        }
        krn_exec_full();
        for (Reply &r : replies()) replies_seen.push_back(r);
        if (!moved && replies_seen.empty() && pipe_user.ident != 0) one_second(pipe_user);
    }
}

} // namespace krntran_test
