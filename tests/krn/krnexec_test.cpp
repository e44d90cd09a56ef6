// The dialog interpreter, run on a toy agent through the scheduler.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "krn/krnlib.h"
#include "tests/conskit.h"
#include "utl/utldlg.h"
#include "utl/utlmem.h"

// Runs a small dialog table through the scheduler and checks which modules run, in which order,
// and what state the thread is left in. A test sends a named event to a thread's queue, calls
// krn_exec_step, and the row for the current state and event picks the modules and the next state.
// The modules append words to the shared trail, which the tests compare as a whole, so a module
// that runs too often, too late or not at all shows up. The fixture starts and ends the kernel
// around each test and checks that memory use returns to where it was.
#define TOY_STATES(X)                                                                              \
    X(After_Init) X(Working) X(Sub) X(Defaults)

// The position in this list is the event's number, and some tests rely on the count: with 14
// events the numbers run from 0 to 13, and FailedDialogEndsTheThreadAndKeepsItsQueue expects 14 in
// its message. Adding an event means changing that text.
#define TOY_EVENTS(X)                                                                              \
    X(Again_Event)                                                                                 \
    X(Back_Event)                                                                                  \
    X(Call_Event)                                                                                  \
    X(Exception_Event)                                                                             \
    X(Info_Event)                                                                                  \
    X(Jump_Event)                                                                                  \
    X(Ok_Event)                                                                                    \
    X(Poke_Event)                                                                                  \
    X(Raise_Event)                                                                                 \
    X(Return_Event)                                                                                \
    X(Skip_Event)                                                                                  \
    X(Stop_Event)                                                                                  \
    X(Wait_Event)                                                                                  \
    X(Write_Event)

// Each pair joins the name used in the rows to the function that does the work. Trace lines and
// crash reports print the first name with hyphens, as in Note-One, so renaming one changes the
// expected texts.
#define TOY_MODULES(X)                                                                             \
    X(Note_Ok, note_ok)                                                                            \
    X(Note_One, note_one)                                                                          \
    X(Throw_Exception, throw_exception)                                                            \
    X(Note_Three, note_three)                                                                      \
    X(Note_Exception, note_exception)                                                              \
    X(Wait_Mid_List, wait_mid_list)                                                                \
    X(Show_Current_Event, show_current_event)                                                      \
    X(Write_To_Pipe, write_to_pipe)                                                                \
    X(Note_Written, note_written)                                                                  \
    X(Set_Bad_Event, set_bad_event)                                                                \
    X(Enter_Sub_Dialog, enter_sub_dialog)                                                          \
    X(Call_Again, call_again)                                                                      \
    X(Leave_Sub_Dialog, leave_sub_dialog)                                                          \
    X(Note_Returned, note_returned)                                                                \
    X(Note_Info, note_info)                                                                        \
    X(Await_Poke, await_poke)                                                                      \
    X(Terminate_The_Thread, terminate_the_thread)

// Has to stand before the rows, which use the state, event and module names it brings into
// toy_dlg.
DIALOG_DECLARE(toy_dlg, MODULE_FN, TOY_STATES, TOY_EVENTS, TOY_MODULES)

namespace {
namespace toy_dlg {
// clang-format off
constexpr Row rows[] = {
    {After_Init, Ok_Event,       {Note_Ok},                                  Working},
    {Working,    Raise_Event,    {Note_One, Throw_Exception, Note_Three},    After_Init},
    {Working,    Exception_Event,{Note_Exception},                           Working},
    {Working,    Wait_Event,     {Wait_Mid_List, Show_Current_Event},        Working},
    {Working,    Write_Event,    {Write_To_Pipe, Note_Written},              Working},
    {Working,    Jump_Event,     {Set_Bad_Event},                            Working},
    {Working,    Call_Event,     {Enter_Sub_Dialog},                         Sub},
    {Working,    Back_Event,     {Leave_Sub_Dialog},                         Working},
    {Working,    Return_Event,   {Note_Returned},                            Working},
    {Working,    Again_Event,    {Note_One, Await_Poke},                     Working},
    {Working,    Skip_Event,     {Await_Poke},                               Sub},
    {Sub,        Call_Event,     {Enter_Sub_Dialog, Call_Again},             Sub},
    {Sub,        Back_Event,     {Leave_Sub_Dialog},                         Sub},
    {Defaults,   Info_Event,     {Note_Info},                                Defaults},
    {Defaults,   Stop_Event,     {Terminate_The_Thread},                     Defaults},
};
// clang-format on
constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
} // namespace toy_dlg
} // namespace

using namespace toy_dlg;

namespace {

// Shared by all modules and the hook. SetUp and working_thread empty it, so a test normally sees
// just what its own events caused.
std::vector<std::string> trail; // what the modules did, in order
// SetUp puts this back to Ok_Event, because one test sets NO_EVENT and the value would otherwise
// carry over into later tests.
int16_t first_event = Ok_Event; // what the initialiser sets
// The write end that write_to_pipe uses; a test must set it before it sends WRITE.
int pipe_fd = -1;

// Leaves the choice of the next event to the test: Ok_Event goes straight on to the After_Init
// row, while NO_EVENT makes the thread wait for a message.
void toy_initialise(THREAD *) {
    trail.push_back("init");
    the_next_event = first_event;
}

// Each test gets a fresh kernel with one agent, "toy", and no threads. Console output is captured,
// so that error and trace lines can be compared.
struct Interpreter : ::testing::Test {
    uint32_t memory = 0;
    AGENT *agent = nullptr;
    testkit::ConsoleCapture console;

    void SetUp() override {
        trail.clear();
        first_event = Ok_Event;
        console_set_mode(0); // lines without a date
        // Taken before krn_init, so that the comparison in TearDown also covers what the kernel
        // itself allocates.
        memory = mem_used();
        ASSERT_EQ(krn_init(), 0);
        agent = declare_toy("toy");
    }
    void TearDown() override {
        // Tests may leave threads and queued events behind; krn_term has to release them for the
        // memory figure to match.
        EXPECT_EQ(krn_term(), 0);
        EXPECT_EQ(mem_used(), memory);
    }

    static AGENT *declare_toy(const char *name) {
        // OK is left out on purpose of the tests: the one that needs it declares it itself. POKE
        // is declared but its event has no row, so it serves both to wake a waiting module and to
        // provoke the "not accepted" error.
        static const METHOD_ROW methods[] = {
            {"AGAIN", Again_Event, 0}, {"BACK", Back_Event, 0},  {"CALL", Call_Event, 0},
            {"INFO", Info_Event, 0},   {"JUMP", Jump_Event, 0},  {"POKE", Poke_Event, 0},
            {"RAISE", Raise_Event, 0}, {"SKIP", Skip_Event, 0},  {"STOP", Stop_Event, 0},
            {"WAIT", Wait_Event, 0},   {"WRITE", Write_Event, 0}};
        AGENT *toy = agent_define(name, tables, toy_initialise, 0, 0, 100, methods);
        // Must be set before threads are created from the agent. The death test counts on 20: one
        // call from Working and 19 from Sub fill the stack, and the next one overflows.
        if (toy) toy->stack_size = 20;
        return toy;
    }

    // A thread that has run its initialiser and the Ok-Event list.
    THREAD *working_thread(const char *name = "t") {
        // Creating the thread does not run it. The steps are repeated until nothing is ready,
        // which takes the thread through its initialiser and note_ok into Working; this needs
        // first_event to be Ok_Event. Other threads that are ready run as well.
        THREAD *thread = thread_create(agent->name, name);
        while (krn_exec_step()) {
        }
        trail.clear();
        return thread;
    }

    // Queues the event without running anything; the test must step the scheduler afterwards. A
    // failed assertion here leaves just this helper, not the calling test.
    static void send(THREAD *thread, const char *name) {
        ASSERT_EQ(event_send(&thread->queue->qid, nullptr, name, nullptr, 0, nullptr, nullptr,
                             nullptr, 0),
                  0);
    }
};

} // namespace

static void note(const char *what) {
    trail.push_back(what);
}
static void note_ok(THREAD *) {
    note("ok");
}
static void note_one(THREAD *) {
    note("one");
}
// Records its word before raising, so the trail shows that the module was reached even though the
// rest of its list is dropped.
static void throw_exception(THREAD *) {
    note("throw");
    raise_exception(Exception_Event);
}
static void note_three(THREAD *) {
    note("three");
}
static void note_exception(THREAD *) {
    note("exception");
}
// The list stops after this module and goes on with the next one when another event arrives,
// unlike await_poke, which is itself run again.
static void wait_mid_list(THREAD *) {
    note("wait");
    event_wait();
}
// After a wait in the middle of a list the current event is the one that woke the thread, not the
// one that chose the row. With no current event it records "none".
static void show_current_event(THREAD *thread) {
    trail.push_back(std::string("current ") + (thread->event ? thread->event->name : "none"));
}
// Runs from the top each time the write could not complete, so "write" appears once per attempt
// and "written" just once, after the attempt that succeeds. Anything placed before the
// io_completed check is repeated too.
static void write_to_pipe(THREAD *) {
    note("write");
    lazy_write(pipe_fd, "x", 1);
    if (!io_completed) return;
    note("written");
}
static void note_written(THREAD *) {
    note("after write");
}
// nbr_events is one past the last valid number, the smallest value that the range check must
// refuse.
static void set_bad_event(THREAD *) {
    the_next_event = toy_dlg::dialog::nbr_events;
}
// Saves the current state on the thread's stack; the row then moves to Sub. Each push needs a
// matching dialog_pop to bring the depth back.
static void enter_sub_dialog(THREAD *thread) {
    dialog_push(thread);
}
// Used after enter_sub_dialog in the Sub row, this makes the row select itself again, so a single
// CALL received in Sub keeps pushing until the stack is full.
static void call_again(THREAD *) {
    the_next_event = Call_Event;
}
// Returns to the saved state and has Return_Event handled there. The next state in the row does
// not count: the BACK row of Sub names Sub, yet the thread ends up in Working.
static void leave_sub_dialog(THREAD *thread) {
    dialog_pop(thread, Return_Event);
}
static void note_returned(THREAD *) {
    note("returned");
}
static void note_info(THREAD *) {
    note("info");
}
// Goes on only with a POKE, waiting again for every other event.
static void await_poke(THREAD *thread) {
    // Needs a current event. On the first run that is the event that selected the row, so AGAIN
    // itself is turned down and noted as "again".
    if (strcmp(thread->event->name, "POKE") == 0) {
        note("poked");
        return;
    }
    note("again");
    event_wait_again();
}
static void terminate_the_thread(THREAD *) {
    note("terminate");
    the_next_event = TERMINATE_EVENT;
}

TEST_F(Interpreter, InitialiserWithoutEventWaitsInStateZero) {
    first_event = NO_EVENT;
    THREAD *thread = thread_create("toy", "t");
    ASSERT_NE(thread, nullptr);
    // Before its first step a thread has state -1; the initialiser runs within the step, which
    // then puts it in After_Init, state 0.
    EXPECT_EQ(thread->state, -1);
    EXPECT_EQ(thread->status, THREAD_ACTIVE);
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, std::vector<std::string>{"init"});
    EXPECT_EQ(thread->state, After_Init);
    EXPECT_EQ(thread->status, THREAD_WAITING);
    // A step returns false when no thread is ready, so the thread is really waiting and not merely
    // between two steps.
    EXPECT_FALSE(krn_exec_step());

    // Its first external event starts the dialog.
    ASSERT_EQ(method_declare(agent, "OK", Ok_Event, 0) != nullptr, true);
    // Declared as "OK" but sent in lower case: the test passes only if method names match without
    // regard to case.
    send(thread, "ok");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, (std::vector<std::string>{"init", "ok"}));
    EXPECT_EQ(thread->state, Working);
}

TEST_F(Interpreter, InitialiserEventRunsAtOnce) {
    THREAD *thread = thread_create("toy", "t");
    // One step covers both the initialiser and the list of the event it set; the thread does not
    // give way in between.
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, (std::vector<std::string>{"init", "ok"}));
    EXPECT_EQ(thread->state, Working);
    EXPECT_EQ(thread->status, THREAD_WAITING);
}

TEST_F(Interpreter, DefaultsRowKeepsTheState) {
    THREAD *thread = working_thread();
    send(thread, "INFO");
    EXPECT_TRUE(krn_exec_step());
    // Working has no row for Info_Event, so the one in Defaults is used. Its next state, Defaults,
    // means staying where the thread was.
    EXPECT_EQ(trail, std::vector<std::string>{"info"});
    EXPECT_EQ(thread->state, Working);
    EXPECT_EQ(thread->status, THREAD_WAITING);
}

TEST_F(Interpreter, ExceptionAbandonsTheListAndTheTransition) {
    THREAD *thread = working_thread();
    send(thread, "RAISE");
    // The Raise_Event row would lead to After_Init, which has no row for Exception_Event. Reaching
    // note_exception therefore shows that the transition was not made.
    EXPECT_TRUE(krn_exec_step());
    // The third module does not run; Exception-Event is handled in Working.
    EXPECT_EQ(trail, (std::vector<std::string>{"one", "throw", "exception"}));
    EXPECT_EQ(thread->state, Working);
}

TEST_F(Interpreter, EventWaitInTheMiddleOfAList) {
    THREAD *thread = working_thread();
    send(thread, "WAIT");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, std::vector<std::string>{"wait"});
    // THREAD_WAIT_LIST marks a thread stopped inside a list, as against THREAD_WAITING, where the
    // next event is looked up in the table.
    EXPECT_EQ(thread->status, THREAD_WAIT_LIST);
    EXPECT_EQ(thread->event, nullptr);
    EXPECT_FALSE(krn_exec_step());

    // The next event resumes the list: the second module sees it as the
    // current event, and it does not replace the list's own transition.
    send(thread, "POKE");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, (std::vector<std::string>{"wait", "current POKE"}));
    EXPECT_EQ(thread->state, Working);
    EXPECT_EQ(thread->status, THREAD_WAITING);
    // POKE is still recorded as the latest external event, although no row was looked up for it.
    EXPECT_EQ(the_external_event, Poke_Event);
}

TEST_F(Interpreter, WaitAgainInTheMiddleOfAListRunsTheModuleAgain) {
    THREAD *thread = working_thread();
    send(thread, "AGAIN");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, (std::vector<std::string>{"one", "again"}));
    // note_one has already run, so the list has begun and is kept. The later steps go back to
    // await_poke alone, which is why "one" appears once in the final trail.
    EXPECT_EQ(thread->status, THREAD_WAIT_LIST);

    // INFO has a Defaults row, but the waiting module takes it instead.
    send(thread, "INFO");
    // Handled as a resumption of the list: await_poke sees INFO, adds the second "again" and waits
    // once more, and "info" never appears.
    EXPECT_TRUE(krn_exec_step());
    send(thread, "POKE");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, (std::vector<std::string>{"one", "again", "again", "poked"}));
    EXPECT_EQ(thread->state, Working);
    EXPECT_EQ(thread->status, THREAD_WAITING);
}

TEST_F(Interpreter, WaitAgainAtTheStartOfAListSetsTheEventAside) {
    THREAD *thread = working_thread();
    send(thread, "SKIP");
    EXPECT_TRUE(krn_exec_step());
    // The transition to Sub never happened: the next event is looked up
    // in Working as if SKIP had not come.
    EXPECT_EQ(trail, std::vector<std::string>{"again"});
    EXPECT_EQ(thread->state, Working);
    // Because await_poke is first in its list, nothing is held open: the status is THREAD_WAITING,
    // not THREAD_WAIT_LIST.
    EXPECT_EQ(thread->status, THREAD_WAITING);
    send(thread, "INFO");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, (std::vector<std::string>{"again", "info"}));
    EXPECT_EQ(thread->state, Working);
}

namespace {
bool hook_skips = false;
// FALSE keeps the module from running, TRUE lets it run. Its word is recorded in both cases, so
// the trail shows the call even when the module is skipped.
Bool note_hook(THREAD *thread) {
    trail.push_back(std::string("hook ") + thread->queue->agent->name);
    return hook_skips ? FALSE : TRUE;
}
} // namespace

TEST_F(Interpreter, HookRunsBeforeEachModuleAndMaySkipIt) {
    THREAD *thread = working_thread();
    agent_before_module(agent, note_hook);
    hook_skips = false;
    send(thread, "RAISE");
    EXPECT_TRUE(krn_exec_step());
    // Three modules start, so the hook is called three times; there is no call for Note_Three,
    // which the exception cut off.
    EXPECT_EQ(trail, (std::vector<std::string>{"hook toy", "one", "hook toy", "throw", "hook toy",
                                               "exception"}));
    trail.clear();
    hook_skips = true;
    send(thread, "INFO");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, std::vector<std::string>{"hook toy"});
    EXPECT_EQ(thread->state, Working);
    // Removing the hook lets the second INFO through. The trail was not emptied in between, so
    // "hook toy" comes from the skipped module and "info" from this one.
    agent_before_module(agent, NULL);
    send(thread, "INFO");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, (std::vector<std::string>{"hook toy", "info"}));
}

TEST_F(Interpreter, LazyWriteThatWouldBlockRunsAgain) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    char block[4096] = {};
    // A non-blocking pipe refuses a 4096-byte write when less room than that is left, so some
    // space may remain. The loop below fills it byte by byte; otherwise the module's one-byte
    // write could succeed.
    while (write(fds[1], block, sizeof block) > 0) {
    }
    while (write(fds[1], block, 1) > 0) {
    }
    pipe_fd = fds[1];

    THREAD *thread = working_thread();
    // Both threads are brought to Working before WRITE is sent, since working_thread runs whatever
    // is ready and would use up the attempts counted below.
    THREAD *other = working_thread("other");
    send(thread, "WRITE");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, std::vector<std::string>{"write"});
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_FALSE(io_completed);
    // The thread stays ready instead of waiting for an event, and its list has not moved on to
    // note_written.
    EXPECT_EQ(thread->status, THREAD_ACTIVE);

    // A thread that asks to be run again lets the ready ones go first.
    send(other, "INFO");
    // The writer was already in line when INFO arrived, so it tries once more first. It then goes
    // behind the other thread, whose "info" comes with the next step.
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, (std::vector<std::string>{"write", "write"}));
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, (std::vector<std::string>{"write", "write", "info"}));
    EXPECT_EQ(thread->status, THREAD_ACTIVE);

    // Emptying the pipe makes room, so the next attempt completes and the list carries on to
    // note_written in the same step.
    while (read(fds[0], block, sizeof block) > 0) {
    }
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, (std::vector<std::string>{"write", "write", "info", "write", "written",
                                               "after write"}));
    EXPECT_EQ(thread->status, THREAD_WAITING);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Interpreter, FailedDialogEndsTheThreadAndKeepsItsQueue) {
    struct {
        const char *event;
        const char *line;
    } cases[] = {
        // An event number equal to the number of events is out of range.
        {"JUMP", "toy: state Working - event #14 is out of range"},
        // Poke-Event has no row in Working nor in Defaults.
        {"POKE", "toy: state Defaults - event Poke-Event is not accepted"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.event);
        testkit::console_lines.clear();
        THREAD *thread = working_thread();
        // Copied because the step below ends the thread, after which its pointer must not be used.
        // The queue can then be found by its id alone.
        QUEUE_ID qid = thread->queue->qid;
        send(thread, c.event);
        EXPECT_TRUE(krn_exec_step());
        EXPECT_EQ(testkit::console_lines, std::vector<std::string>{c.line});
        // The thread is gone from lookup and from the agent's count, which also frees the name "t"
        // for the second case.
        EXPECT_EQ(thread_lookup("toy", "t"), nullptr);
        EXPECT_EQ(agent->cur_threads, 0);
        QUEUE *queue = queue_lookup(&qid);
        ASSERT_NE(queue, nullptr);
        // The surviving queue still accepts events although no thread is there to take them;
        // cur_events goes to 1.
        EXPECT_EQ(event_send(&qid, nullptr, "INFO", nullptr, 0, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(queue->cur_events, 1);
        // With its thread gone the queue has no other owner here, so the test destroys it before
        // the next case.
        queue_destroy(queue);
    }
}

TEST_F(Interpreter, TerminateEventEndsTheThreadWithItsQueue) {
    THREAD *thread = working_thread();
    QUEUE_ID qid = thread->queue->qid;
    send(thread, "STOP");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(trail, std::vector<std::string>{"terminate"});
    EXPECT_EQ(queue_lookup(&qid), nullptr);
    // Set by the failed lookup on the line before, so no other kernel call may come between the
    // two.
    EXPECT_EQ(krn_errno, KRN_NOSUCHQUEUE);
    // The only thread has ended, so the kernel has nothing left to run for.
    EXPECT_FALSE(krn_active());
}

TEST_F(Interpreter, SubDialogReturnsToTheCallingState) {
    THREAD *thread = working_thread();
    send(thread, "CALL");
    EXPECT_TRUE(krn_exec_step());
    EXPECT_EQ(thread->state, Sub);
    // The depth counts the saved states: 1 after the call from Working, and 0 again once BACK has
    // restored it.
    EXPECT_EQ(thread->stack_depth, 1);
    send(thread, "BACK");
    EXPECT_TRUE(krn_exec_step());
    // Return-Event is handled in the state saved by the call.
    EXPECT_EQ(trail, std::vector<std::string>{"returned"});
    EXPECT_EQ(thread->state, Working);
    EXPECT_EQ(thread->stack_depth, 0);
}

TEST_F(Interpreter, TraceLines) {
    agent->trace = TRUE;
    THREAD *thread = working_thread();
    // Tracing is on from the start, so the lines from the initialiser and the Ok_Event list are
    // dropped here.
    testkit::console_lines.clear();
    send(thread, "RAISE");
    EXPECT_TRUE(krn_exec_step());
    // The raised event appears twice: with (=>) under the module that raised it, then with (--)
    // when its own list begins, after the state is printed again. Note-Three is absent because it
    // never started.
    std::vector<std::string> expected = {"toy           0> Working:",
                                         "toy           0>     (--) Raise-Event",
                                         "toy           0>           + Note-One",
                                         "toy           0>           + Throw-Exception",
                                         "toy           0>     (=>) Exception-Event",
                                         "toy           0> Working:",
                                         "toy           0>     (--) Exception-Event",
                                         "toy           0>           + Note-Exception"};
    EXPECT_EQ(testkit::console_lines, expected);
}

TEST_F(Interpreter, CrashReportNamesTheRunningModule) {
    THREAD *thread = working_thread();
    send(thread, "INFO");
    EXPECT_TRUE(krn_exec_step());
    // The report still names the last module after the step has finished. It gives the state of
    // the row that was used, Defaults, while the thread itself is in Working.
    EXPECT_STREQ(krn_crash_report(), "Abort at toy:Note-Info: (Defaults, Info-Event)");
    // Adds a finer position after the module's name, for modules that do several things in turn.
    krn_set_step("reading");
    EXPECT_STREQ(krn_crash_report(), "Abort at toy:Note-Info:reading (Defaults, Info-Event)");
}

using InterpreterDeathTest = Interpreter;

TEST_F(InterpreterDeathTest, SubDialogOverflowAndUnderflowEndTheProgram) {
    // In this style the child process starts the test program afresh and runs this test up to the
    // statement, so the fixture is set up again there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        const char *first, *second;
        const char *text;
    } cases[] = {
        // The first call is the 1st, the second runs 20 more in Sub.
        {"CALL", "CALL", "^State 2 - Dialog-Call overflow\n$"},
        {"BACK", nullptr, "^State 1 - Dialog-Return underflow\n$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The child must exit with code 1 and write just the expected text. If the dialog
        // survived, the statement would print the depth and exit with 0, failing on both counts.
        EXPECT_EXIT(
            {
                // The texts go to standard error, as fatal errors do:
                // standard output goes nowhere the test can see.
                console_send(nullptr, FALSE);
                fflush(stdout);
                const int nowhere = open("/dev/null", O_WRONLY);
                dup2(nowhere, 1);
                THREAD *thread = working_thread();
                send(thread, c.first);
                if (c.second) {
                    // Handles the first CALL, leaving the thread in Sub at depth 1, so that the
                    // second one selects the row that repeats itself.
                    krn_exec_step();
                    send(thread, c.second);
                }
                while (krn_exec_step()) {
                }
                fprintf(stderr, "depth %d\n", thread->stack_depth);
                _exit(0);
            },
            ::testing::ExitedWithCode(1), c.text);
    }
}
