// The transfer agent's tests share this fixture: stand-ins for the socket,
// timer and operator agents keep every request they receive, and the test
// answers it (or lets time pass for a pipe) by hand. The tests are split by
// area: krntran_socket_test.cpp (files and blocks through the socket
// agent), krntran_stream_test.cpp (straight on stream sockets),
// krntran_master_test.cpp (commits, pipes, the timer, shut-down) and
// krntran_fault_test.cpp (refused bodies, no memory); krntran_fixture.cpp
// holds the fixture's longer parts.
#pragma once

#include <gtest/gtest.h>

#include "tests/testkit.h"

#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krntran.h"
#include "utl/utlexdr.h"
#include "utl/utlmem.h"

namespace krntran_test {

using Bytes = std::string;

// A request that reached a stand-in.
struct Kept {
    std::string agent;
    std::string name;
    QUEUE_ID sender;
    Bytes body;
};
// What the stand-ins have received and the test has not taken yet.
inline std::vector<Kept> kept;

inline Bytes body_of(const EVENT *event) {
    return Bytes(reinterpret_cast<const char *>(event->body), event->body_size);
}

inline const byte_t *bytes(const Bytes &text) {
    return reinterpret_cast<const byte_t *>(text.data());
}

using testkit::read_file;
using testkit::write_file;

inline Bytes random_bytes(size_t size) {
    Bytes data(size, '\0');
    unsigned value = 12345;
    for (char &c : data) c = static_cast<char>((value = value * 1103515245 + 12345) >> 16);
    return data;
}

// A "WRITE" as the socket agent would decode it.
struct Write {
    dbyte timeout = 0;
    qbyte socket = 0;
    Bytes data;
    qbyte tag = 0;
    QUEUE_ID sender{};
};

// A reply as the requester receives it.
struct Reply {
    std::string name;
    Bytes body;
};

class Transfer : public testkit::TempDirTest {
  protected:
    // The name the tracked blocks of the fixture and of every test on it bear.
    static constexpr char module_name[] = "krntran_test";

    Transfer() : TempDirTest("krntran_test") {}

    void SetUp() override;
    void TearDown() override {
        for (int fd : descriptors) close(fd);
        krn_shutdown();
        krn_exec_full();
        EXPECT_EQ(agent_lookup("krntran")->cur_threads, 0) << "every thread ends at shut-down";
        queue_destroy(client);
        krn_term();
        TempDirTest::TearDown();
    }

    static void standin(const char *name, std::initializer_list<const char *> methods);

    void put_file(qbyte socket, const std::string &name, dbyte ascii, qbyte start, qbyte end,
                  const char *pipe = "") {
        lsend_put_file(&tranq, &client->qid, NULL, NULL, NULL, 0, socket, name.c_str(), ascii,
                       start, end, pipe);
        krn_exec_full();
    }
    void get_file(qbyte socket, const std::string &name, dbyte ascii, qbyte start, dbyte append,
                  qbyte limit, const char *pipe = "") {
        lsend_get_file(&tranq, &client->qid, NULL, NULL, NULL, 0, socket, name.c_str(), ascii,
                       start, 0, append, limit, pipe);
        krn_exec_full();
    }
    void signal(const char *name) {
        event_send(&tranq, &client->qid, name, NULL, 0, NULL, NULL, NULL, 0);
        krn_exec_full();
    }
    void pipe_create(const char *name, qbyte input, qbyte output) {
        lsend_pipe_create(&tranq, &client->qid, NULL, NULL, NULL, 0, name, input, output);
        krn_exec_full();
    }

    // The replies the requester has received so far, taken off its queue.
    std::vector<Reply> replies() {
        std::vector<Reply> list;
        while (EVENT *event = event_iterate(client, NULL)) {
            event = event_accept(client, event);
            list.push_back({event->name, body_of(event)});
            event_destroy(event);
        }
        return list;
    }

    // Takes the stand-ins' requests of one name, in arrival order.
    std::vector<Kept> take(const char *agent, const char *name) {
        std::vector<Kept> found, rest;
        for (Kept &k : kept) (k.agent == agent && k.name == name ? found : rest).push_back(k);
        kept = rest;
        return found;
    }
    std::vector<Write> writes() {
        std::vector<Write> list;
        for (const Kept &k : take("krnsock", WRITE)) {
            Write w;
            dbyte size = 0;
            byte_t *data = NULL;
            exdr_read(bytes(k.body), "dqmMq", &w.timeout, &w.socket, &size, &data, &w.tag);
            w.data = Bytes(reinterpret_cast<char *>(data), size);
            if (data) mem_free(data);
            w.sender = k.sender;
            list.push_back(w);
        }
        return list;
    }
    void confirm(const Write &w) {
        lsend_sock_write_ok(&w.sender, &sockq, NULL, NULL, NULL, 0, w.socket, w.tag);
        krn_exec_full();
    }
    // Confirms every write until the requester is answered; the bytes sent.
    Bytes drain(std::vector<Write> *all = nullptr) {
        Bytes sent;
        for (int round = 0; round < 1000; round++) {
            std::vector<Write> list = writes();
            if (list.empty()) break;
            for (const Write &w : list) {
                sent += w.data;
                if (all) all->push_back(w);
                confirm(w);
            }
        }
        return sent;
    }

    void sock_reply(const char *event, const QUEUE_ID &to, qbyte socket, const Bytes &data,
                    qbyte tag) {
        byte_t *body = NULL;
        int size = put_krn_sock_read_ok(&body, 0, socket, static_cast<dbyte>(data.size()),
                                        bytes(data), tag);
        event_send(&to, &sockq, event, body, static_cast<size_t>(size), NULL, NULL, NULL, 0);
        mem_free(body);
        krn_exec_full();
    }
    void sock_error(const QUEUE_ID &to, qbyte socket, const char *text, qbyte tag) {
        byte_t body[256];
        int size = exdr_write(body, "sqq", text, socket, tag);
        event_send(&to, &sockq, SOCK_ERROR, body, static_cast<size_t>(size), NULL, NULL, NULL, 0);
        krn_exec_full();
    }

    // The latest "ALARM" of each queue that the timer has not answered.
    void collect_alarms() {
        for (const Kept &k : take("krntime", ALARM)) alarms[k.sender.ident] = k;
    }
    void fire(const QUEUE_ID &to) {
        collect_alarms();
        auto alarm = alarms.find(to.ident);
        ASSERT_NE(alarm, alarms.end());
        qbyte days = 0, csecs = 0;
        dbyte size = 0;
        byte_t *tag = NULL;
        exdr_read(bytes(alarm->second.body), "qqmM", &days, &csecs, &size, &tag);
        byte_t *body = NULL;
        int length = put_krn_time_reply(&body, size, tag);
        event_send(&to, NULL, TIME_ALARM, body, static_cast<size_t>(length), NULL, NULL, NULL, 0);
        mem_free(body);
        if (tag) mem_free(tag);
        alarms.erase(alarm);
        krn_exec_full();
    }
    bool alarm_pending(const QUEUE_ID &to) {
        collect_alarms();
        return alarms.count(to.ident) > 0;
    }
    // One second for the pipes: the manager refills them, then the waiting
    // file thread tries again.
    void one_second(const QUEUE_ID &file) {
        fire(managerq);
        if (alarm_pending(file)) fire(file);
    }

    std::vector<std::string> operator_texts() {
        std::vector<std::string> texts;
        for (const Kept &k : take("krnoper", ERROR)) texts.push_back(k.body.c_str());
        return texts;
    }

    // A connected pair of stream sockets, both non-blocking; the first
    // takes at most about `room` bytes before a write would block.
    std::pair<int, int> stream_pair(int room) {
        int pair[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        for (int fd : pair) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            descriptors.push_back(fd);
        }
        setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        return {pair[0], pair[1]};
    }
    static Bytes take_input(int fd) {
        Bytes got;
        char chunk[65536];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, size_t(n));
        return got;
    }
    // Plays the socket agent and the reader for a put on a real socket
    // until the requester is answered: what the peer received, and whether
    // any of it went as "WRITE" blocks.
    Bytes pump(int peer, bool *blocks, const QUEUE_ID &pipe_user);

    // Plays the client and the socket agent for a get on a real socket
    // until the requester is answered: the client writes the data as far as
    // its socket takes it and then closes; "INPUT" is answered once the
    // socket has something, and a "READ" block (blocks then becomes true)
    // with what the socket has.
    void pump_get(int mine, int peer, const Bytes &data, bool *blocks, const QUEUE_ID &pipe_user);

    QUEUE_ID sockq{}, tranq{}, managerq{};
    QUEUE *client = nullptr;
    std::map<qbyte, Kept> alarms;
    std::vector<int> descriptors;
    std::vector<Reply> replies_seen;
};

inline qbyte reply_count(const Reply &reply) {
    qbyte count = 0;
    exdr_read(bytes(reply.body), "q", &count);
    return count;
}

inline std::string reply_text(const Reply &reply) {
    return reply.body.c_str();
}

} // namespace krntran_test
