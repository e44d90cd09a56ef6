// The transfer master: commits, the pipes that throttle transfers, the
// timer it asks and the shut-down.
#include "tests/krn/krntran_fixture.h"

using namespace krntran_test;

TEST_F(Transfer, CommitIsAnsweredOnceNoTransferRuns) {
    signal(TRAN_COMMIT);
    std::vector<Reply> list = replies();
    ASSERT_EQ(list.size(), 1u) << "idle: answered at once";
    EXPECT_EQ(list[0].name, TRAN_CLOSED);

    write_file(at("f"), random_bytes(40000));
    put_file(4, at("f"), 0, 0, 0);
    std::vector<Write> first = writes();
    ASSERT_EQ(first.size(), 1u);
    signal(TRAN_COMMIT);
    signal(TRAN_COMMIT); // one committer at a time; the second is not recorded
    EXPECT_TRUE(replies().empty());
    // Whatever alarm the master asked for last (its idle walk replaces the
    // commit alarm), the committer is answered when the transfer ends.
    fire(tranq);
    EXPECT_TRUE(replies().empty());
    confirm(first[0]);
    std::vector<Write> second = writes();
    ASSERT_EQ(second.size(), 1u);
    confirm(second[0]);
    list = replies();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, TRAN_PUTF_OK);
    EXPECT_EQ(list[1].name, TRAN_CLOSED);
}

TEST_F(Transfer, PipesThrottleByTheirLatestRates) {
    write_file(at("f"), random_bytes(100000));
    pipe_create("a", 1000000, 1000000);
    signal(CLEAR_PIPES);
    pipe_create("a", 1000000, 10000);
    put_file(4, at("f"), 0, 0, 0, "a");
    const QUEUE_ID file = thread_lookup("krntran", "")->queue->qid;
    ASSERT_NE(file.ident, tranq.ident);

    // Budgets start at 0; with 10000 bytes a second each 32768-byte block
    // leaves the pipe in debt for three more seconds.
    EXPECT_TRUE(writes().empty());
    int seconds = 0;
    Bytes sent;
    while (replies().empty() && seconds < 100) {
        std::vector<Write> list = writes();
        if (!list.empty()) {
            sent += list[0].data;
            confirm(list[0]);
        } else {
            one_second(file);
            seconds++;
        }
    }
    EXPECT_EQ(sent.size(), 100000u);
    EXPECT_EQ(seconds, 10);
}

TEST_F(Transfer, ClearedPipeStaysWithTheTransfersThatUseIt) {
    write_file(at("f"), random_bytes(100000));
    pipe_create("a", 10000, 10000);
    put_file(4, at("f"), 0, 0, 0, "a");
    const QUEUE_ID file = thread_lookup("krntran", "")->queue->qid;
    one_second(file);
    std::vector<Write> list = writes();
    ASSERT_EQ(list.size(), 1u);
    signal(CLEAR_PIPES);
    confirm(list[0]);
    EXPECT_TRUE(writes().empty()) << "still throttled by the cleared pipe";

    // A transfer that names the cleared pipe now runs without one.
    write_file(at("g"), random_bytes(70000));
    put_file(5, at("g"), 0, 0, 0, "a");
    EXPECT_EQ(drain().size(), 70000u);
    EXPECT_EQ(replies().size(), 1u);

    int seconds = 0;
    while (replies().empty() && seconds < 100) {
        list = writes();
        if (!list.empty())
            confirm(list[0]);
        else {
            one_second(file);
            seconds++;
        }
    }
    EXPECT_EQ(seconds, 9) << "the old pipe is still refilled every second";
}

TEST_F(Transfer, ShutdownEndsRunningTransfersWithoutAnswer) {
    write_file(at("f"), random_bytes(100000));
    pipe_create("a", 10000, 10000);
    put_file(4, at("f"), 0, 0, 0, "a");
    get_file(5, at("g"), 1, 0, 0, 0xFFFFFFFF);
    lsend_get_huge(&tranq, &client->qid, NULL, NULL, NULL, 0, 3, "a");
    krn_exec_full();
    EXPECT_EQ(agent_lookup("krntran")->cur_threads, 4);
    krn_shutdown();
    krn_exec_full();
    EXPECT_TRUE(replies().empty());
    // TearDown finds every thread gone and every block released.
}

TEST_F(Transfer, BusyMasterAsksTheTimerOnceUntilItsAlarmComes) {
    write_file(at("f"), random_bytes(1000));
    // The master's "ALARM" requests since the last call; the timer keeps the latest.
    auto master_alarms = [&] {
        size_t count = 0;
        for (const Kept &k : take("krntime", ALARM)) {
            alarms[k.sender.ident] = k;
            if (k.sender.ident == tranq.ident) count++;
        }
        return count;
    };
    for (int i = 0; i < 5; i++) put_file(9, at("f"), 0, 0, 0);
    EXPECT_EQ(master_alarms(), 1u) << "an alarm on its way needs no second one";
    fire(tranq);
    put_file(9, at("f"), 0, 0, 0);
    EXPECT_EQ(master_alarms(), 1u) << "after its alarm the idle master asks again";
    drain();
}
