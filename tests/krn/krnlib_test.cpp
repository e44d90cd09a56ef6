// The kernel's records, dictionary and interface.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "krn/krnlib.h"
#include "utl/utlmem.h"

// Exercises the kernel's C interface from outside: agents with their methods, queues and events,
// threads, semaphores, start-up and shut-down. The Kernel fixture brings the kernel up for a test
// and takes it down again, and compares the heap in use before and after, so a record that is left
// behind fails the test that leaked it. Tests that need the kernel down, or that watch krn_init
// and krn_term themselves, stand outside the fixture and make the same comparison where they
// allocate. Failure is judged by the return value together with krn_errno, which is usually set to
// a known value just before the call so that an older error cannot pass for the expected one.
// Tables of cases run in their written order, and in some of them a case relies on what the one
// before it left.
static const char module_name[] = "krnlib_test";

namespace {

// thread_create refuses an agent whose initialise is null, with KRN_NOTINIT. This gives an agent
// an initialiser for tests that need its threads but no behaviour.
void initialise_nothing(THREAD *) {}

// Runs each test between krn_init and krn_term and requires the heap to return to its starting
// size. Records that krn_term does not release, such as a queue created without an agent, have to
// be destroyed by the test itself.
struct Kernel : ::testing::Test {
    uint32_t memory = 0;

    void SetUp() override {
        // Measured before krn_init, so that what start-up allocates has to be released too. Taken
        // after it, the figure would be too high to match once krn_term has run.
        memory = mem_used();
        ASSERT_EQ(krn_init(), 0);
    }
    void TearDown() override {
        // The kernel has to go down before the heap is measured, since tests leave agents, threads
        // and queued events for krn_term to release.
        EXPECT_EQ(krn_term(), 0);
        EXPECT_EQ(mem_used(), memory);
    }

    // Declares an agent that can have threads. It returns null when the declaration fails, so a
    // caller that uses the result at once relies on the name being new.
    static AGENT *agent_with_init(const char *name) {
        AGENT *agent = agent_declare(name);
        if (agent) agent->initialise = initialise_nothing;
        return agent;
    }
    // Sends an event without a body but with all three reply names. They come back as "OK", "NO"
    // and "LATE", and only if a sender is given; a timeout of 0 makes the event untimed. Returns
    // what event_send returns: 0, or -1 on failure.
    static int send(const QUEUE *queue, const char *name, const QUEUE_ID *from = nullptr,
                    dbyte timeout = 0) {
        return event_send(&queue->qid, from, name, nullptr, 0, "ok", "no", "late", timeout);
    }
    // Lists the queued names from first to last without removing anything. The walk ends by
    // reaching null, which also sets krn_errno to KRN_QUEUEEMPTY, so krn_errno should not be
    // checked after this for an earlier call.
    static std::vector<std::string> names(QUEUE *queue) {
        std::vector<std::string> list;
        for (EVENT *event = event_iterate(queue, nullptr); event;
             event = event_iterate(queue, event))
            list.push_back(event->name);
        return list;
    }
};

} // namespace

// After a failed call, krn_errlist[krn_errno] describes what went wrong.
TEST_F(Kernel, FailedCallIsDescribed) {
    // Everything the cases collide with is made first: a name already taken, an agent without
    // initialiser, an agent at its thread limit, and queues that are empty, full and gone.
    AGENT *agent = agent_with_init("agent");
    agent_declare("bare");
    AGENT *single = agent_with_init("single");
    single->max_threads = 1;
    ASSERT_NE(thread_create("single", "one"), nullptr);
    ASSERT_NE(thread_create("agent", "one"), nullptr);
    ASSERT_NE(method_declare(agent, "m", 1, 0), nullptr);
    ASSERT_NE(semaph_create("s", 1), nullptr);
    QUEUE *empty = queue_create(agent, 0);
    // A maximum of 1 means that the single event sent below fills the queue.
    QUEUE *full = queue_create(agent, 1);
    ASSERT_EQ(send(full, "E"), 0);
    QUEUE *loose = queue_create(nullptr, 0);
    // The number is copied because the queue record may not be read once it is destroyed.
    QUEUE_ID gone = loose->qid;
    queue_destroy(loose);

    // Each function returns true when its call fails in the expected way; the text is then looked
    // up through the error that call left.
    struct {
        const char *what;
        std::function<bool()> fails;
        const char *text;
    } cases[] = {
        {"agent twice", [] { return agent_declare("AGENT") == nullptr; }, "Agent already declared"},
        {"no agent", [] { return agent_lookup("nosuch") == nullptr; }, "Agent not defined"},
        {"method twice", [&] { return method_declare(agent, "M", 2, 0) == nullptr; },
         "Method already declared"},
        {"no method", [&] { return method_lookup(agent, "other") == nullptr; },
         "Unknown method name"},
        {"no queue", [&] { return queue_lookup(&gone) == nullptr; }, "Event queue not defined"},
        {"queue full", [&] { return send(full, "E") == -1; }, "Event queue is full"},
        {"queue empty", [&] { return event_accept(empty, nullptr) == nullptr; },
         "Event queue is empty"},
        {"thread twice", [] { return thread_create("agent", "ONE") == nullptr; },
         "Thread already declared"},
        {"no thread", [] { return thread_lookup("agent", "t") == nullptr; }, "Thread not declared"},
        {"too many threads", [] { return thread_create("single", "two") == nullptr; },
         "Too many threads"},
        {"agent without initialiser", [] { return thread_create("bare", "t") == nullptr; },
         "Agent not initialised"},
        {"semaphore twice", [] { return semaph_create("S", 1) == nullptr; },
         "Semaphore already declared"},
        {"no semaphore", [] { return semaph_lookup("other") == nullptr; },
         "Unknown semaphore name"},
        {"no memory",
         [] {
             // The guard lives only as long as this lambda, so the first allocation inside
             // semaph_create fails while the reporting done by the test afterwards can allocate
             // normally.
             testkit::FailAllocations failing(1);
             return semaph_create("new", 1) == nullptr;
         },
         "Not enough heap memory left"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without the reset, a call that fails without setting an error could match the text left
        // by an earlier case.
        krn_errno = KRN_NOERRORS;
        // Fatal, because krn_errno says nothing about a call that did not fail.
        ASSERT_TRUE(c.fails());
        EXPECT_STREQ(krn_errlist[krn_errno], c.text);
    }
}

// Stands outside the fixture because the kernel must be down. Every operation in the list has to
// report KRN_NOTREADY, also when its arguments are null, so readiness is the error seen and not a
// complaint about the argument.
TEST(KrnNotInitialised, OperationsFailWithTen) {
    // One member is non-zero on purpose: a running kernel takes {0, 0} as "no target" and returns
    // success, as EventSendResults shows.
    QUEUE_ID qid = {0, 1};
    const std::function<bool()> calls[] = {
        [] { return krn_term() == -1; },
        [] { return krn_atexit([] {}) == -1; },
        [] { return agent_declare("a") == nullptr; },
        [] { return agent_lookup("a") == nullptr; },
        [] { return agent_destroy(nullptr) == -1; },
        [] { return method_declare(nullptr, "m", 0, 0) == nullptr; },
        [] { return queue_create(nullptr, 0) == nullptr; },
        [&] { return queue_lookup(&qid) == nullptr; },
        [&] {
            return event_send(&qid, nullptr, "E", nullptr, 0, nullptr, nullptr, nullptr, 0) == -1;
        },
        [] { return event_accept(nullptr, nullptr) == nullptr; },
        [] { return event_iterate(nullptr, nullptr) == nullptr; },
        [] { return thread_create("a", "t") == nullptr; },
        [] { return thread_lookup("a", "t") == nullptr; },
        [] { return semaph_create("s", 1) == nullptr; },
        [] { return semaph_lookup("s") == nullptr; },
        [&] { return sendfmt(&qid, "INFO", "%d", 1) == -1; },
    };
    int index = 0;
    for (const auto &call : calls) {
        // The entries have no names, so a failure is traced by its position in the list, counted
        // from 0.
        SCOPED_TRACE(index++);
        krn_errno = 0;
        EXPECT_TRUE(call());
        EXPECT_EQ(krn_errno, KRN_NOTREADY);
    }
    EXPECT_STREQ(krn_errlist[krn_errno], "KRN API not initialised");
    // These two have no error to return; with the kernel down they simply answer that there is
    // nothing to run.
    EXPECT_FALSE(krn_exec_step());
    EXPECT_FALSE(krn_active());
}

// A failed krn_init must be as if it had never been called: later calls report KRN_NOTREADY,
// nothing stays allocated, and a new krn_init succeeds.
TEST(KrnInit, FailedInitLeavesTheKernelUninitialised) {
    uint32_t memory = mem_used();
    krn_errno = 0;
    {
        // The block ends the guard before the checks, so the later krn_init gets its memory.
        testkit::FailAllocations failing(1);
        EXPECT_EQ(krn_init(), -1);
    }
    EXPECT_EQ(krn_errno, KRN_OUTOFMEMORY);
    // The probe for a half-started kernel: memory is available again here, so KRN_NOTREADY can
    // only come from the kernel still being down.
    EXPECT_EQ(agent_declare("a"), nullptr);
    EXPECT_EQ(krn_errno, KRN_NOTREADY);
    EXPECT_EQ(mem_used(), memory);

    // A second init is harmless and keeps what exists.
    ASSERT_EQ(krn_init(), 0);
    // This agent is the witness for the second krn_init. Had that call started afresh, the look-up
    // below would not find it.
    ASSERT_NE(agent_declare("a"), nullptr);
    EXPECT_EQ(krn_init(), 0);
    EXPECT_NE(agent_lookup("a"), nullptr);
    // No thread has run yet, so the places in the report that would name one are empty.
    EXPECT_STREQ(krn_crash_report(), "Abort at :: (, )");
    // One krn_term is enough after two successful calls of krn_init; they are not counted, and the
    // memory check below confirms that all is released.
    EXPECT_EQ(krn_term(), 0);
    EXPECT_EQ(mem_used(), memory);
}

TEST_F(Kernel, AgentNamesAreCaseInsensitive) {
    AGENT *agent = agent_declare("krnsock");
    ASSERT_NE(agent, nullptr);
    EXPECT_STREQ(agent->name, "krnsock");
    // What a bare declaration gives: priority 100, no initialiser, and a max_threads of 0, which
    // sets no limit, as other tests create several threads under it.
    EXPECT_EQ(agent->priority, 100);
    EXPECT_EQ(agent->max_threads, 0);
    EXPECT_EQ(agent->defaults_state, 0);
    EXPECT_EQ(agent->initialise, nullptr);
    // The agent is found through a symbol whose key is "s~" followed by the name. A thread's key
    // continues it with another "~" and the thread name.
    EXPECT_STREQ(agent->symbol->name, "s~krnsock");

    EXPECT_EQ(agent_declare("KRNSOCK"), nullptr);
    EXPECT_EQ(krn_errno, KRN_AGENTEXISTS);
    EXPECT_EQ(agent_lookup("KrnSock"), agent);

    // Look-ups of names that cannot exist find nothing.
    const std::string long_name(1100, 'a');
    // The three names are one character too long, one that ends in the separator used inside keys,
    // and one of 1100 characters, more than a key may hold. A look-up treats the last as not
    // found, whereas declaring such a name aborts, as BrokenInvariantsAbort shows.
    for (const char *name : {"krnsockx", "krnsock~", long_name.c_str()}) {
        krn_errno = 0;
        EXPECT_EQ(agent_lookup(name), nullptr) << name;
        EXPECT_EQ(krn_errno, KRN_NOSUCHAGENT);
    }
}

// New agents go to the end of the list, so the older one points to the newer. Destroying the first
// must leave the second reachable.
TEST_F(Kernel, AgentsStayInDeclarationOrder) {
    AGENT *first = agent_declare("b");
    AGENT *second = agent_declare("a");
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(agent_destroy(first), 0);
    EXPECT_EQ(agent_lookup("b"), nullptr);
    EXPECT_EQ(agent_lookup("a"), second);
}

TEST_F(Kernel, Methods) {
    AGENT *agent = agent_declare("agent");
    // The last argument is the priority, and 0 selects the default of 100. The method "drop" below
    // passes 50 and keeps it.
    METHOD *ok = method_declare(agent, "Ok", 3, 0);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->priority, 100);
    EXPECT_EQ(ok->event_number, 3);
    EXPECT_EQ(ok->agent, agent);
    // NO_EVENT declares a method that yields no event number for the dialog.
    METHOD *drop = method_declare(agent, "drop", NO_EVENT, 50);
    EXPECT_EQ(drop->priority, 50);
    // The method declared last comes first on the agent's list, the reverse of the order in which
    // agents are kept.
    EXPECT_EQ(agent->methods.next, drop);

    EXPECT_EQ(method_lookup(agent, "OK"), ok);
    // A different event number does not make it a different method; the name alone, in any case,
    // decides within one agent.
    EXPECT_EQ(method_declare(agent, "ok", 4, 0), nullptr);
    EXPECT_EQ(krn_errno, KRN_METHODEXISTS);
    // Another agent may declare the same name.
    EXPECT_NE(method_declare(agent_declare("other"), "OK", 1, 0), nullptr);

    EXPECT_EQ(method_destroy(ok), 0);
    krn_errno = 0;
    EXPECT_EQ(method_lookup(agent, "ok"), nullptr);
    EXPECT_EQ(krn_errno, KRN_NOSUCHMETHOD);
    EXPECT_EQ(method_lookup(agent, std::string(1100, 'm').c_str()), nullptr);
    EXPECT_EQ(krn_errno, KRN_NOSUCHMETHOD);
}

// "WRITE" is the beginning of "WriteH", and "WROTE" has its length and first two letters. A
// comparison that stopped at the shorter name, or looked only at length and first letters, would
// answer wrongly for "WRIT", "WRITEHX" or "WRITEX".
TEST_F(Kernel, MethodLookupTellsNamesThatStartAlike) {
    AGENT *agent = agent_declare("agent");
    METHOD *write = method_declare(agent, "WRITE", 1, 0);
    METHOD *writeh = method_declare(agent, "WriteH", 2, 0);
    METHOD *wrote = method_declare(agent, "WROTE", 3, 0);
    struct {
        const char *name;
        METHOD *found;
    } cases[] = {
        {"write", write},  {"WRITEH", writeh},   {"writeh", writeh},  {"wrote", wrote},
        {"WRIT", nullptr}, {"WRITEHX", nullptr}, {"WRITEX", nullptr}, {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(method_lookup(agent, c.name), c.found);
    }
}

namespace {
// Tables that agent_define copies without reading them.
const AGENT_DIALOG dialog = [] {
    // Only the members checked by the tests are given values; the braces initialise all the
    // others.
    AGENT_DIALOG tables{};
    tables.nbr_events = 3;
    tables.defaults_state = 1;
    return tables;
}();
} // namespace

// agent_define does in one call what agent_declare, the settings on the record and a
// method_declare for each row would do. It has to be all or nothing, so the second half makes it
// fail at different depths.
TEST_F(Kernel, AgentDefineDeclaresTheAgentWithItsMethods) {
    // A priority of 0 in a row means the default here too, so "ok" ends up with 100 and "DROP"
    // keeps its 50.
    static const METHOD_ROW methods[] = {{"ok", 2, 0}, {"DROP", NO_EVENT, 50}};
    // After the initialiser come the size of the thread's context block, the thread limit, the
    // priority and the method rows. The array is passed without a count; start_agent, which has no
    // rows, passes null and 0.
    AGENT *agent = agent_define("agent", dialog, initialise_nothing, 24, 1, 200, methods);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent_lookup("agent"), agent);
    EXPECT_EQ(agent->initialise, initialise_nothing);
    EXPECT_EQ(agent->tcb_size, 24u);
    EXPECT_EQ(agent->max_threads, 1);
    EXPECT_EQ(agent->priority, 200);
    EXPECT_EQ(agent->nbr_events, 3);
    EXPECT_EQ(agent->defaults_state, 1);
    METHOD *ok = method_lookup(agent, "OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->event_number, 2);
    EXPECT_EQ(ok->priority, 100);
    EXPECT_EQ(agent->methods.next, method_lookup(agent, "drop")); // declared last
    EXPECT_EQ(method_lookup(agent, "drop")->event_number, NO_EVENT);
    // Shows that the defined agent is complete enough to carry a thread, with the initialiser in
    // place.
    ASSERT_NE(thread_create("agent", ""), nullptr);

    // A failed step leaves no agent behind, and its error stands.
    static const METHOD_ROW twice[] = {{"A", 1, 0}, {"a", 2, 0}};
    struct {
        const char *what, *name;
        int error;
    } cases[] = {
        {"declared name", "AGENT", KRN_AGENTEXISTS},
        {"method twice", "other", KRN_METHODEXISTS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        krn_errno = 0;
        EXPECT_EQ(agent_define(c.name, dialog, initialise_nothing, 0, 0, 100, twice), nullptr);
        EXPECT_EQ(krn_errno, c.error);
    }
    EXPECT_EQ(agent_lookup("other"), nullptr);
    // The failed attempt to define "AGENT" must not remove the agent that already held the name.
    EXPECT_EQ(agent_lookup("agent"), agent);
}

namespace {
// Defines an agent and gives it a main thread, the one with the empty name. The thread is created
// only if the agent was defined. A second call would fail because the name is taken, so a row with
// this function can succeed only once while the kernel is up.
int start_agent() {
    return agent_define("service", dialog, initialise_nothing, 0, 0, 100, nullptr, 0) &&
                   thread_create("service", "")
               ? 0
               : -1;
}
// Succeeds without creating anything, so the outcome of its row depends only on whether the named
// agent and its main thread are already there.
int start_nothing() {
    return 0;
}
int start_fails() {
    return -1;
}
} // namespace

// For each row service_start calls the start function, then finds the agent's main thread and
// stores the number of its queue in the caller's QUEUE_ID. Any of these steps can fail, and the
// cases below break them one at a time.
TEST_F(Kernel, ServiceStartKeepsTheMainThreadsQueue) {
    QUEUE_ID first{}, second{}, untouched{};
    // The second row starts nothing and names the same agent in capitals, so it has to find the
    // thread made by the first row and store the same queue number.
    const SERVICE_ROW services[] = {{start_agent, "service", &first},
                                    {start_nothing, "SERVICE", &second}};
    ASSERT_EQ(service_start(services), 0);
    EXPECT_EQ(first.ident, thread_lookup("service", "")->queue->qid.ident);
    EXPECT_EQ(second.ident, first.ident);

    // The first row that fails ends the start; later rows are not run.
    struct {
        const char *what;
        int (*start)(void);
        const char *agent;
    } cases[] = {
        {"start-up fails", start_fails, "service"},
        {"no such agent", start_nothing, "nosuch"},
        {"no main thread", start_nothing, "bare"},
    };
    agent_with_init("bare");
    // The agent has a thread, but not one with the empty name, so there is no main thread to find.
    ASSERT_NE(thread_create("bare", "named"), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QUEUE_ID kept{};
        // The second row would write to untouched if it ran, which makes its remaining 0 the proof
        // that the start ended at the first row.
        const SERVICE_ROW rows[] = {{c.start, c.agent, &kept}, {start_agent, "later", &untouched}};
        EXPECT_EQ(service_start(rows), -1);
        EXPECT_EQ(kept.ident, 0u);
        EXPECT_EQ(untouched.ident, 0u);
    }
}

TEST_F(Kernel, QueuesAreNumberedAndFound) {
    AGENT *agent = agent_declare("agent");
    QUEUE *first = queue_create(agent, 0);
    QUEUE *second = queue_create(agent, 0);
    QUEUE *loose = queue_create(nullptr, 100);
    // Numbers are given out one after another, whichever agent owns the queue.
    EXPECT_EQ(second->qid.ident, first->qid.ident + 1);
    EXPECT_EQ(second->qid.node, 0u);
    EXPECT_EQ(agent->queues.next, second); // newest first
    EXPECT_EQ(queue_iterate(agent, nullptr), second);
    EXPECT_EQ(queue_iterate(agent, second), first);
    EXPECT_EQ(queue_iterate(agent, first), nullptr);
    // A queue without agent is on no agent's list; its links form a ring of one, pointing to
    // itself.
    EXPECT_EQ(list_next(loose), loose);
    EXPECT_EQ(loose->max_events, 100);
    char key[32];
    // The key holds the number padded with zeros to nine digits, so queue 12 has the key
    // "q~000000012".
    snprintf(key, sizeof key, "q~%09u", first->qid.ident);
    EXPECT_STREQ(first->symbol->name, key);

    // A copy, because it is used again after the queue and the number inside it are gone.
    QUEUE_ID qid = first->qid;
    EXPECT_EQ(queue_lookup(&qid), first);
    qid.node = 7; // the node is not looked at
    EXPECT_EQ(queue_lookup(&qid), first);
    EXPECT_EQ(queue_destroy(first), 0);
    EXPECT_EQ(queue_lookup(&qid), nullptr);
    EXPECT_EQ(krn_errno, KRN_NOSUCHQUEUE);
    queue_destroy(loose);
}

// Having no target is not an error: a null or zero address returns 0 and queues nothing, so
// replies can be sent without first asking whether anyone wants them. An address that once existed
// is an error.
TEST_F(Kernel, EventSendResults) {
    QUEUE *queue = queue_create(agent_declare("agent"), 1);
    QUEUE *gone = queue_create(nullptr, 0);
    QUEUE_ID gone_qid = gone->qid;
    queue_destroy(gone);
    QUEUE_ID none = {0, 0};

    struct {
        // The order of the cases counts: "first event" fills the queue, whose maximum is 1, and
        // the case after it needs it full. The last column is the number of events queued after
        // the case.
        const char *what;
        const QUEUE_ID *to;
        int result;
        int error;
        int queued;
    } cases[] = {
        {"no target", nullptr, 0, 0, 0},
        {"queue number 0", &none, 0, 0, 0},
        {"destroyed queue", &gone_qid, -1, KRN_NOSUCHQUEUE, 0},
        {"first event", &queue->qid, 0, 0, 1},
        {"queue at its maximum", &queue->qid, -1, KRN_QUEUEFULL, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        krn_errno = 0;
        EXPECT_EQ(event_send(c.to, nullptr, "E", nullptr, 0, nullptr, nullptr, nullptr, 0),
                  c.result);
        EXPECT_EQ(krn_errno, c.error);
        EXPECT_EQ(queue->cur_events, c.queued);
    }
}

// An event is one block of memory: the record, then the upper-case name, the body and the reply
// names. The sizes below therefore also check that nothing is allocated separately.
TEST_F(Kernel, EventLayout) {
    AGENT *agent = agent_declare("agent");
    QUEUE *queue = queue_create(agent, 0);
    QUEUE *sender = queue_create(agent, 0);
    // The zero byte in the middle shows that the body is copied by its size and not as a string.
    const byte_t body[3] = {'a', 0, 'b'};
    // The timeout is kept as an absolute time. The clock is read on both sides of the send, so a
    // second that passes in between does not fail the test.
    time_t before = time(nullptr);
    ASSERT_EQ(event_send(&queue->qid, &sender->qid, "shutdown", body, sizeof body, "ok", "No",
                         "late", 10),
              0);
    EVENT *event = event_iterate(queue, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(event->name, "SHUTDOWN");
    EXPECT_EQ(event->body_size, 3u);
    EXPECT_EQ(memcmp(event->body, body, 3), 0);
    EXPECT_STREQ(event->accept_event, "OK");
    EXPECT_STREQ(event->reject_event, "NO");
    EXPECT_STREQ(event->expire_event, "LATE");
    EXPECT_EQ(event->sender.ident, sender->qid.ident);
    EXPECT_EQ(event->queue, queue);
    // Beyond the record: "SHUTDOWN" with its terminator takes 9 bytes, the body 3, "OK" and "NO" 3
    // each and "LATE" 5, together 23.
    EXPECT_EQ(event->size, sizeof(EVENT) + 9 + 3 + 3 + 3 + 5);
    EXPECT_EQ(mem_size(event), event->size);
    EXPECT_GE(event->timeout, before + 10);
    EXPECT_LE(event->timeout, time(nullptr) + 10);
    EXPECT_EQ(event->priority, 0);

    // Without a sender the reply names are dropped, and there is no body.
    ASSERT_EQ(send(queue, "plain"), 0);
    EVENT *plain = event_iterate(queue, event);
    EXPECT_EQ(plain->body, nullptr);
    EXPECT_EQ(plain->accept_event, nullptr);
    EXPECT_EQ(plain->reject_event, nullptr);
    EXPECT_EQ(plain->expire_event, nullptr);
    EXPECT_EQ(plain->sender.ident, 0u);
    // Only "PLAIN" and its terminator follow the record.
    EXPECT_EQ(plain->size, sizeof(EVENT) + 6);
    EXPECT_EQ(event_iterate(queue, plain), nullptr);
    // Reaching the end of the walk is reported like an empty queue, even though two events are
    // still queued.
    EXPECT_EQ(krn_errno, KRN_QUEUEEMPTY);
}

namespace {
// Names as the message tables give them: constants in capitals.
constexpr char READ_OK[] = "SOCK_READ_OK";
constexpr char READ_OK_TWIN[] = "SOCK_READ_OK"; // the same text at another address
constexpr char UNKNOWN[] = "SOCK_UNKNOWN";

// Sends with a name that the event points to instead of copying, so the text must outlive the
// event; arrays at file level and literals do. The body is written by a callback straight into the
// event.
int send_constant(QUEUE *queue, const char *name, const QUEUE_ID *from = nullptr) {
    // Static, so that the lambda can use it without a capture.
    static const byte_t body[2] = {'x', 'y'};
    return event_send_filled(
        &queue->qid, from, EVENT_NAME{name, strlen(name)}, sizeof body,
        [](byte_t *to, void *) { memcpy(to, body, sizeof body); }, nullptr, "ok", nullptr, nullptr,
        0);
}
} // namespace

// An event sent with a constant name reads as one sent with the same text,
// and matches as it would: the method it found first is remembered by
// the constant, never across agents or past the method's end.
TEST_F(Kernel, EventsSentWithAConstantName) {
    AGENT *agent = agent_declare("agent");
    AGENT *other = agent_declare("other");
    QUEUE *queue = queue_create(agent, 0);
    QUEUE *others = queue_create(other, 0);
    QUEUE *sender = queue_create(nullptr, 0);
    // The declared spelling differs in case from the constant, so the first match cannot rest on
    // identical text.
    METHOD *read_ok = method_declare(agent, "Sock_Read_Ok", 1, 0);
    METHOD *write = method_declare(agent, "WRITE", 2, 0);
    METHOD *others_read_ok = method_declare(other, "SOCK_READ_OK", 3, 0);

    ASSERT_EQ(send_constant(queue, READ_OK, &sender->qid), 0);
    const byte_t body[2] = {'x', 'y'};
    ASSERT_EQ(event_send(&queue->qid, &sender->qid, "sock_read_ok", body, sizeof body, "ok",
                         nullptr, nullptr, 0),
              0);
    EVENT *constant = event_iterate(queue, nullptr);
    EVENT *text = event_iterate(queue, constant);
    for (EVENT *event : {constant, text}) {
        SCOPED_TRACE(event == constant ? "constant" : "text");
        EXPECT_STREQ(event->name, "SOCK_READ_OK");
        // The length leaves out the terminator. Beyond the record, the event sent by text
        // therefore needs 13 bytes for the name, 2 for the body and 3 for "OK", 18 in all; the one
        // with the constant needs only 5.
        EXPECT_EQ(event->name_length, 12u);
        EXPECT_EQ(memcmp(event->body, body, sizeof body), 0);
        EXPECT_STREQ(event->accept_event, "OK");
        // A constant name is not copied.
        EXPECT_EQ(event->size, sizeof(EVENT) + (event == constant ? 0 : 13) + 2 + 3);
        EXPECT_EQ(mem_size(event), event->size);
    }
    // These compare addresses, not text: the event refers to the very array that was passed.
    EXPECT_EQ(constant->name, READ_OK);
    EXPECT_EQ(constant->constant, READ_OK);
    EXPECT_EQ(text->constant, nullptr);
    while (EVENT *event = event_iterate(queue, nullptr)) event_discard(queue, event);

    // The cases build on each other. The first makes the match that can be remembered, the twin
    // then brings equal text from another address, and the first constant has to work again after
    // it. Run alone, a later case would test less.
    struct {
        const char *what;
        AGENT *agent;
        const char *name; // a constant; NULL: "sock_read_ok" by text
        METHOD *found;
    } cases[] = {
        {"first match, by text", agent, READ_OK, read_ok},
        {"again, by the constant", agent, READ_OK, read_ok},
        {"after another method came first", agent, READ_OK, read_ok},
        {"the same text at another address", agent, READ_OK_TWIN, read_ok},
        {"the first constant again", agent, READ_OK, read_ok},
        {"by text", agent, nullptr, read_ok},
        {"another agent's method of the name", other, READ_OK, others_read_ok},
        {"a name no method has", agent, UNKNOWN, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The event has to be queued with the agent it is matched for, since the same constant
        // leads to a different method in each.
        QUEUE *to = c.agent == agent ? queue : others;
        if (c.name)
            ASSERT_EQ(send_constant(to, c.name), 0);
        else
            ASSERT_EQ(event_send(&to->qid, nullptr, "sock_read_ok", nullptr, 0, nullptr, nullptr,
                                 nullptr, 0),
                      0);
        EVENT *event = event_iterate(to, nullptr);
        krn_errno = 0;
        EXPECT_EQ(method_match(c.agent, event), c.found);
        // A match leaves krn_errno alone; only a miss sets it.
        EXPECT_EQ(krn_errno, c.found ? 0 : KRN_NOSUCHMETHOD);
        // Empties the queue again, so that the first event of the next walk is the one just sent.
        event_discard(to, event);
        // The next case finds the method behind another one.
        if (c.agent == agent) {
            ASSERT_EQ(send_constant(queue, "WRITE"), 0);
            EVENT *other_event = event_iterate(queue, nullptr);
            EXPECT_EQ(method_match(agent, other_event), write);
            event_discard(queue, other_event);
        }
    }

    // A method declared again under the name is the one found, with its own number.
    EXPECT_EQ(method_destroy(read_ok), 0);
    ASSERT_EQ(send_constant(queue, READ_OK), 0);
    EXPECT_EQ(method_match(agent, event_iterate(queue, nullptr)), nullptr);
    METHOD *again = method_declare(agent, "SOCK_READ_OK", 4, 0);
    const METHOD *found = method_match(agent, event_iterate(queue, nullptr));
    EXPECT_EQ(found, again);
    ASSERT_NE(found, nullptr);
    // The new record might lie at the address of the destroyed one, so the number 4 in place of 1
    // is what tells them apart.
    EXPECT_EQ(found->event_number, 4);
    event_discard(queue, nullptr);
    // This queue has no agent, so the test has to destroy it for the heap to balance.
    queue_destroy(sender);
}

// Each way of taking an event off the queue sends its own reply to the sender, or none for a
// discard. event_accept hands the event to the caller, who then destroys it; the other three
// finish with it themselves.
TEST_F(Kernel, RepliesGoBackToTheSender) {
    AGENT *agent = agent_declare("agent");
    QUEUE *queue = queue_create(agent, 0);
    QUEUE *sender = queue_create(agent, 0);
    struct {
        const char *what;
        std::function<void()> take;
        std::vector<std::string> replies;
    } cases[] = {
        {"accept", [&] { event_destroy(event_accept(queue, nullptr)); }, {"OK"}},
        {"reject", [&] { EXPECT_EQ(event_reject(queue, nullptr), 0); }, {"NO"}},
        {"expire", [&] { EXPECT_EQ(event_expire(queue, nullptr), 0); }, {"LATE"}},
        {"discard", [&] { EXPECT_EQ(event_discard(queue, nullptr), 0); }, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(send(queue, "e", &sender->qid), 0);
        c.take();
        EXPECT_EQ(queue->cur_events, 0);
        EXPECT_EQ(names(sender), c.replies);
        // Empties the sender's queue between cases, ending when event_discard returns -1 because
        // nothing is left. Otherwise the replies would add up.
        while (event_discard(sender, nullptr) == 0) {
        }
    }
    // Without a sender nothing comes back.
    ASSERT_EQ(send(queue, "e"), 0);
    event_destroy(event_accept(queue, nullptr));
    EXPECT_EQ(sender->cur_events, 0);

    // An empty queue has nothing to take.
    krn_errno = 0;
    EXPECT_EQ(event_accept(queue, nullptr), nullptr);
    EXPECT_EQ(krn_errno, KRN_QUEUEEMPTY);
    // The three functions have the same signature and the same answer to an empty queue, so one
    // loop covers them.
    for (auto take : {event_reject, event_expire, event_discard}) {
        krn_errno = 0;
        EXPECT_EQ(take(queue, nullptr), -1);
        EXPECT_EQ(krn_errno, KRN_QUEUEEMPTY);
    }
}

// timed_events has to follow every route by which a timed event leaves the queue: accept, expiry
// through queue_flush, and event_destroy.
TEST_F(Kernel, TimedEventsAreCountedAndExpired) {
    AGENT *agent = agent_declare("agent");
    QUEUE *queue = queue_create(agent, 0);
    QUEUE *sender = queue_create(agent, 0);
    ASSERT_EQ(send(queue, "first", &sender->qid, 5), 0);
    ASSERT_EQ(send(queue, "second", &sender->qid, 5), 0);
    ASSERT_EQ(send(queue, "untimed", &sender->qid), 0);
    EXPECT_EQ(queue->timed_events, 2);
    event_destroy(event_accept(queue, nullptr));
    EXPECT_EQ(queue->timed_events, 1);

    // Once due, it expires with its reply; the untimed one stays.
    event_iterate(queue, nullptr)->timeout = time(nullptr) - 1;
    // The accept above has already sent an "OK"; it is cleared so that "LATE" is the only reply
    // left to find.
    while (event_discard(sender, nullptr) == 0) {
    }
    // The result is the number of events that expired. The due time was moved into the past by
    // hand, so the test need not wait out the 5 seconds.
    EXPECT_EQ(queue_flush(queue), 1);
    EXPECT_EQ(queue->timed_events, 0);
    EXPECT_EQ(names(queue), std::vector<std::string>{"UNTIMED"});
    EXPECT_EQ(names(sender), std::vector<std::string>{"LATE"});

    // event_destroy of a queued event takes it off the queue and the counts.
    ASSERT_EQ(send(queue, "timed", nullptr, 5), 0);
    // The inner call gives the first event, "UNTIMED", and the outer one the event after it, which
    // is the timed one.
    event_destroy(event_iterate(queue, event_iterate(queue, nullptr)));
    EXPECT_EQ(queue->cur_events, 1);
    EXPECT_EQ(queue->timed_events, 0);
}

// Null and "" are the same thread name, and it is the one name that an ordinary agent may give to
// several threads. Each gets a queue of its own.
TEST_F(Kernel, ThreadsWithTheEmptyName) {
    AGENT *agent = agent_with_init("agent");
    agent->tcb_size = 40;
    agent->stack_size = 20;
    THREAD *first = thread_create("AGENT", nullptr);
    THREAD *second = thread_create("agent", "");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->queue, second->queue);
    EXPECT_EQ(first->queue->agent, agent);
    EXPECT_EQ(first->thread_id, 0);
    EXPECT_EQ(second->thread_id, 1);
    EXPECT_STREQ(first->name, "");
    EXPECT_EQ(first->state, -1);
    EXPECT_EQ(first->status, THREAD_ACTIVE);
    EXPECT_EQ(mem_size(first->tcb), 40u);
    // The stack size counts entries and not bytes: 20 entries take 40 bytes, 2 for each.
    EXPECT_EQ(mem_size(first->stack), 40u);
    EXPECT_EQ(agent->cur_threads, 2);
    EXPECT_EQ(agent->top_threads, 2);
    EXPECT_TRUE(krn_active());

    // Among threads with the same name the newest is found; once it is gone, the older one is.
    EXPECT_EQ(thread_lookup("agent", ""), second);
    EXPECT_EQ(thread_destroy(second, TRUE), 0);
    EXPECT_EQ(thread_lookup("agent", nullptr), first);
    EXPECT_EQ(agent->cur_threads, 1);
    // cur_threads follows the threads that exist, while top_threads keeps the highest number
    // reached.
    EXPECT_EQ(agent->top_threads, 2);
    QUEUE_ID qid = first->queue->qid;
    // With FALSE the thread goes but its queue stays and can still be found by number, which is
    // why the number was copied first.
    EXPECT_EQ(thread_destroy(first, FALSE), 0);
    EXPECT_NE(queue_lookup(&qid), nullptr); // the queue stays
    EXPECT_EQ(thread_lookup("agent", ""), nullptr);
    EXPECT_EQ(krn_errno, KRN_NOSUCHTHREAD);
    EXPECT_FALSE(krn_active());
}

// Each refused creation names its own cause. The thread limit applies to the empty name as well,
// and "name" collides with "Name".
TEST_F(Kernel, ThreadCreateErrors) {
    agent_with_init("agent");
    agent_declare("bare");
    AGENT *single = agent_with_init("single");
    single->max_threads = 1;
    ASSERT_NE(thread_create("agent", "Name"), nullptr);
    ASSERT_NE(thread_create("single", "one"), nullptr);
    struct {
        const char *agent, *thread;
        int error;
    } cases[] = {
        {"nosuch", "t", KRN_NOSUCHAGENT},
        {"agent", "name", KRN_THREADEXISTS},
        {"single", "two", KRN_TOOMANYTHREADS},
        {"single", "", KRN_TOOMANYTHREADS},
        {"bare", "t", KRN_NOTINIT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.agent) + "/" + c.thread);
        krn_errno = 0;
        EXPECT_EQ(thread_create(c.agent, c.thread), nullptr);
        EXPECT_EQ(krn_errno, c.error);
    }
    // The refused threads must not have been counted, or the agent would stay full after its one
    // thread ended.
    EXPECT_EQ(single->cur_threads, 1);
}

TEST_F(Kernel, RouterThreadsShareAQueue) {
    AGENT *agent = agent_with_init("router");
    // Has to be set before the threads are created: without it, the second "work" would be refused
    // with KRN_THREADEXISTS.
    agent->router = TRUE;
    THREAD *first = thread_create("router", "work");
    THREAD *second = thread_create("router", "work");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->queue, second->queue);
    EXPECT_EQ(thread_lookup("router", "work"), second); // first on the queue
    // The queue's walk, newest first.
    EXPECT_EQ(thread_iterate(first->queue, nullptr), second);
    EXPECT_EQ(thread_iterate(first->queue, second), first);
    EXPECT_EQ(thread_iterate(first->queue, first), nullptr);
    // A queue without threads ends the walk at once.
    EXPECT_EQ(thread_iterate(queue_create(agent, 0), nullptr), nullptr);
    // Although this destroys one of two threads on a shared queue, the other must remain and be
    // found.
    thread_destroy(second, TRUE);
    EXPECT_EQ(thread_lookup("router", "work"), first);
}

TEST_F(Kernel, ThreadLookUpOfAnOverlongKeyFindsNothing) {
    agent_with_init("agent");
    // The key "s~agent~" plus 1016 characters is 1024 long: allowed.
    std::string longest(1016, 'x');
    THREAD *thread = thread_create("agent", longest.c_str());
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread_lookup("agent", longest.c_str()), thread);
    krn_errno = 0;
    EXPECT_EQ(thread_lookup("agent", (longest + "x").c_str()), nullptr);
    EXPECT_EQ(krn_errno, KRN_NOSUCHTHREAD);
    // The separator belongs to the key, so an agent name that ends in it must not lead to the
    // thread of "agent".
    EXPECT_EQ(thread_lookup("agent~", ""), nullptr);
    EXPECT_EQ(semaph_lookup(std::string(1100, 's').c_str()), nullptr);
    EXPECT_EQ(krn_errno, KRN_NOSUCHSEMAPH);
}

TEST_F(Kernel, Semaphores) {
    SEMAPH *semaph = semaph_create("Sem", 2);
    ASSERT_NE(semaph, nullptr);
    EXPECT_EQ(semaph->value, 2);
    EXPECT_EQ(semaph_create("sem", 1), nullptr);
    EXPECT_EQ(krn_errno, KRN_SEMAPHEXISTS);
    EXPECT_EQ(semaph_lookup("SEM"), semaph);
    // No thread is waiting, so the signal raises the value from 2 to 3.
    EXPECT_EQ(semaph_signal(semaph), 0);
    EXPECT_EQ(semaph->value, 3);
    SEMAPH *other = semaph_create("other", 1);
    // Like agents, semaphores are kept in the order of their creation.
    EXPECT_EQ(semaph->next, other);
    EXPECT_EQ(semaph_destroy(semaph), 0);
    EXPECT_EQ(semaph_lookup("sem"), nullptr);
    EXPECT_EQ(krn_errno, KRN_NOSUCHSEMAPH);
    // Null stands for all semaphores: "other", the only one left, can no longer be found
    // afterwards.
    EXPECT_EQ(semaph_destroy(nullptr), 0);
    EXPECT_EQ(semaph_lookup("other"), nullptr);
}

namespace {
// Exit functions take no arguments, so they leave a trace of their calls and order here.
std::vector<int> exit_calls;
void exit_one() {
    exit_calls.push_back(1);
}
void exit_two() {
    exit_calls.push_back(2);
}
} // namespace

// A function registered twice keeps its first place and is called once: two, one, two gives {2,
// 1}.
TEST(KrnAtexit, CalledOnceEachInRegistrationOrder) {
    uint32_t memory = mem_used();
    // OutOfMemoryLeavesNothingBehind also registers exit_one, which runs when its kernel goes
    // down. Clearing makes this test independent of the order of tests.
    exit_calls.clear();
    ASSERT_EQ(krn_init(), 0);
    EXPECT_EQ(krn_atexit(exit_two), 0);
    EXPECT_EQ(krn_atexit(exit_one), 0);
    EXPECT_EQ(krn_atexit(exit_two), 0);
    EXPECT_TRUE(exit_calls.empty());
    EXPECT_EQ(krn_term(), 0);
    EXPECT_EQ(exit_calls, (std::vector<int>{2, 1}));
    // The second round shows that krn_term forgets the registrations; otherwise the list would
    // have grown.
    ASSERT_EQ(krn_init(), 0);
    EXPECT_EQ(krn_term(), 0);
    EXPECT_EQ(exit_calls, (std::vector<int>{2, 1}));
    EXPECT_EQ(mem_used(), memory);
}

TEST_F(Kernel, SendfmtAndSenderr) {
    QUEUE *queue = queue_create(agent_declare("agent"), 0);
    // Longer than the formatted text may be. sendfmt still succeeds and cuts it to 4095 characters
    // and a terminator, 4096 bytes in all.
    std::string text(5000, 'x');
    EXPECT_EQ(sendfmt(&queue->qid, "info", "%s", text.c_str()), 0);
    EVENT *event = event_iterate(queue, nullptr);
    EXPECT_STREQ(event->name, "INFO");
    ASSERT_EQ(event->body_size, 4096u);
    EXPECT_EQ(event->body[4095], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(event->body)), text.substr(0, 4095));
    EXPECT_EQ(event->sender.ident, 0u);
    event_discard(queue, nullptr);

    // senderr sends the text for the current errno, so this has to come directly before it.
    errno = ENOENT;
    EXPECT_EQ(senderr(&queue->qid), 0);
    event = event_iterate(queue, nullptr);
    EXPECT_STREQ(event->name, "ERROR");
    std::string expected = strerror(ENOENT);
    // Built from the body's size, since this body, unlike that of sendfmt, does not count a
    // terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(event->body), event->body_size), expected);
}

// Makes each call fail at its first allocation, then its second, and so on until it succeeds.
// Every failure must report KRN_OUTOFMEMORY and release what the call had already obtained. It
// must also leave no name behind, or the next attempt would fail with an "already declared" error
// instead.
TEST_F(Kernel, OutOfMemoryLeavesNothingBehind) {
    AGENT *agent = agent_with_init("agent");
    // Non-zero sizes, so that thread_create has the context block and the stack to allocate and
    // can fail at those as well.
    agent->tcb_size = 16;
    agent->stack_size = 4;
    QUEUE *queue = queue_create(agent, 0);
    QUEUE *sender = queue_create(agent, 0);
    struct {
        const char *what;
        std::function<bool()> call;
    } cases[] = {
        {"agent_declare", [] { return agent_declare("new") != nullptr; }},
        {"method_declare", [&] { return method_declare(agent, "M", 1, 0) != nullptr; }},
        {"agent_define",
         [] {
             // Two rows, so that a failure can also strike when one method is already declared.
             static const METHOD_ROW methods[] = {{"A", 1, 0}, {"B", 2, 0}};
             return agent_define("defined", dialog, initialise_nothing, 0, 0, 100, methods) !=
                    nullptr;
         }},
        {"queue_create", [&] { return queue_create(agent, 0) != nullptr; }},
        {"thread_create", [] { return thread_create("agent", "t") != nullptr; }},
        {"thread_create, empty name", [] { return thread_create("agent", "") != nullptr; }},
        {"event_send", [&] { return send(queue, "E", &sender->qid) == 0; }},
        {"semaph_create", [] { return semaph_create("s", 1) != nullptr; }},
        {"krn_atexit", [] { return krn_atexit(exit_one) == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool done = false;
        // A call with three allocations fails with 0, 1 and 2 allowed and succeeds with 3. The
        // limit of 10 stops a call that never succeeds; one that came to need ten or more
        // allocations would fail the check after the loop until the limit is raised.
        for (int allowed = 0; allowed < 10 && !done; allowed++) {
            uint32_t before = mem_used();
            krn_errno = 0;
            {
                testkit::FailAllocations failing(allowed + 1);
                done = c.call();
            }
            if (!done) {
                EXPECT_EQ(krn_errno, KRN_OUTOFMEMORY) << allowed;
                EXPECT_EQ(mem_used(), before) << allowed;
            }
        }
        EXPECT_TRUE(done);
    }
    // One thread from each of the two thread_create cases; their failed attempts must not have
    // been counted.
    EXPECT_EQ(agent->cur_threads, 2);
}

using KernelDeathTest = Kernel;

// Misuse by the caller, in contrast to ordinary failure, ends the program with an assertion: a
// name too long to create, an empty event name, a semaphore starting at 0, a null agent name.
TEST_F(KernelDeathTest, BrokenInvariantsAbort) {
    // In this style googletest runs the test program anew for each expected death, repeating this
    // test up to that statement. What stands before the loop is therefore executed in every child
    // as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    agent_with_init("agent");
    QUEUE *queue = queue_create(nullptr, 0);
    const std::string too_long(1100, 'n');
    const std::function<void()> calls[] = {
        [&] { agent_declare(too_long.c_str()); },
        [&] { thread_create("agent", too_long.c_str()); },
        [&] { semaph_create(too_long.c_str(), 1); },
        [] { semaph_create("zero", 0); },
        [&] { event_send(&queue->qid, nullptr, "", nullptr, 0, nullptr, nullptr, nullptr, 0); },
        [] { agent_lookup(nullptr); },
    };
    // The calls abort in a child process, so the kernel of this process is untouched and can still
    // be taken down. The pattern accepts any line number, so that editing the kernel does not
    // break the test.
    for (const auto &call : calls) EXPECT_DEATH(call(), "Assertion failed: krnlib, line [0-9]+");
    queue_destroy(queue); // a queue without agent is its creator's to destroy
}
