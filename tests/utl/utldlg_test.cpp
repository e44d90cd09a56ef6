// Dialog tables derived from rows, their dump, and the standalone driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utl/utldlg.h"

// -- A toy agent-form dialog ------------------------------------------------------

typedef void (*TOY_FN)(int *);

// The order of the list gives the numbers, from After_Init as 0 to End_Thread as 3. They index the
// tables, so moving a name shifts the expected vectors below. Underscores turn into hyphens in the
// printed names, as in "End-Thread".
#define TOY_STATES(X)                                                                              \
    X(After_Init)                                                                                  \
    X(Working)                                                                                     \
    X(Defaults)                                                                                    \
    X(End_Thread)
// "Read" sorts before "Read-Again": the "-Event" ending does not count.
#define TOY_EVENTS(X)                                                                              \
    X(Cancel_Event)                                                                                \
    X(Done_Event)                                                                                  \
    X(Ok_Event)                                                                                    \
    X(Read_Event)                                                                                  \
    X(Read_Again_Event)
// Each pair ties the name used in the rows to the function the table points at. The place in the
// list is the number stored in the action lists: Alpha is 0, Beta 1 and Gamma 2.
#define TOY_MODULES(X) X(Alpha, alpha) X(Beta, beta) X(Gamma, gamma)

// Has to come before the rows, which use the Row type and the enumerators declared here. The
// module functions must be declared by it too, because the constant tables take their addresses
// ahead of the definitions.
DIALOG_DECLARE(toy_dlg, TOY_FN, TOY_STATES, TOY_EVENTS, TOY_MODULES)

namespace {
namespace toy_dlg {
// clang-format off
constexpr Row rows[] = {
    {After_Init, Ok_Event,          {Alpha, Beta},        Working},
    {After_Init, Read_Event,        {Alpha, Beta},        Working},
    {Working,    Read_Event,        {Beta},               Working},
    {Working,    Read_Again_Event,  {},                   Defaults},
    {Working,    Done_Event,        {Gamma},              End_Thread},
    {Defaults,   Cancel_Event,      {Gamma, Alpha, Beta}, Defaults},
    {Defaults,   Every_Other_Event, {},                   Defaults},
    {End_Thread, Ok_Event,          {Gamma},              End_Thread},
};
// clang-format on
constexpr const DIALOG_TABLES<TOY_FN> &agent = utl::dialog_agent_form<rows>;
// Both layouts are built from the same array, so the tests can hold one against the other. The
// array is a template argument, which is why it needs static storage and cannot be a local of a
// test.
constexpr const DIALOG_TABLES<TOY_FN> &standalone = utl::dialog_standalone_form<rows>;
} // namespace toy_dlg
} // namespace

// Each module adds its own power of ten, so the total shows which modules ran and how often,
// though not in what order.
static int toy_calls;
static void alpha(int *) {
    toy_calls += 1;
}
static void beta(int *) {
    toy_calls += 10;
}
static void gamma(int *) {
    toy_calls += 100;
}

// Widens the entries to int so that they compare with plain number lists and print as numbers. The
// table does not carry its length here: the caller must pass a count that lies within it, such as
// 20 for 4 states by 5 events.
static std::vector<int> as_vector(const dbyte *table, int size) {
    return std::vector<int>(table, table + size);
}

TEST(DialogBuilder, NumbersFollowTheLists) {
    using namespace toy_dlg;
    // Checked while compiling, so a reordered list stops the build here before any table is
    // compared.
    static_assert(After_Init == 0 && Working == 1 && Defaults == 2 && End_Thread == 3);
    static_assert(Read_Event == 3 && Read_Again_Event == 4);
    const auto &t = agent;
    EXPECT_EQ(t.nbr_states, 4);
    EXPECT_EQ(t.nbr_events, 5);
    EXPECT_EQ(t.nbr_modules, 3);
    EXPECT_EQ(t.defaults_state, 2);
    EXPECT_STREQ(t.state_name[3], "End-Thread");
    EXPECT_STREQ(t.event_name[4], "Read-Again-Event");
    EXPECT_STREQ(t.module_name[2], "Gamma");
    toy_calls = 0;
    // The toy modules ignore their argument, so a null pointer will do. A total of 111 means that
    // each function was reached once through the table.
    for (int m = 0; m < t.nbr_modules; m++) t.module[m](nullptr);
    EXPECT_EQ(toy_calls, 111);
}

// A cell lies at state * 5 + event. Working with Read-Again is 1 * 5 + 4 = 9, where action holds
// list 3; offset[3] is 5, and vector[5] is the end mark straight away, so the list runs nothing.
TEST(DialogBuilder, AgentForm) {
    const auto &t = toy_dlg::agent;
    const int F = DIALOG_END_OF_LIST;
    // Lists numbered by first use: {Alpha, Beta} 1 (shared by two rows), {Beta} 2,
    // {} 3 (a list of its own, shared by Working and Defaults), {Gamma} 4, the long one 5.
    EXPECT_EQ(t.nbr_actions, 5);
    // clang-format off
    EXPECT_EQ(as_vector(t.action, 20), (std::vector<int>{
        0, 0, 1, 1, 0,   // After-Init
        0, 4, 0, 2, 3,   // Working
        5, 3, 3, 3, 3,   // Defaults: Cancel, then every other event
        0, 0, 4, 0, 0})); // End-Thread
    // Zero is both the number of After-Init and the filler for cells without a row. It is the 0 in
    // the action table that tells an empty cell, not the 0 here.
    EXPECT_EQ(as_vector(t.nextst, 20), (std::vector<int>{
        0, 0, 1, 1, 0,
        0, 3, 0, 1, 2,   // Read-Again keeps Defaults as its next state
        2, 2, 2, 2, 2,
        0, 0, 3, 0, 0}));
    // clang-format on
    EXPECT_EQ(as_vector(t.offset, 6), (std::vector<int>{F, 0, 3, 5, 6, 8}));
    // List 5 starts at offset 8 and reads 2, 0, 1, end: Gamma, Alpha, Beta, in the order the row
    // gives them. Number 0 means no list, so offset[0] holds the end mark instead of a position.
    EXPECT_EQ(as_vector(t.vector, 12), (std::vector<int>{0, 1, F, 1, F, F, 2, F, 2, 0, 1, F}));
    // A width of 0 goes with lists of varying length that are reached through offset.
    EXPECT_EQ(t.row_width, 0);
}

// The width of 4 is the longest list, three modules, plus its end mark. List n starts at (n - 1) *
// 4, so list 5 is at 16. Shorter lists are filled up with end marks, and the empty list 3 is four
// of them.
TEST(DialogBuilder, StandaloneForm) {
    const auto &s = toy_dlg::standalone;
    const auto &a = toy_dlg::agent;
    const int F = DIALOG_END_OF_LIST;
    EXPECT_EQ(s.row_width, 4);
    EXPECT_EQ(s.nbr_actions, 5);
    EXPECT_EQ(as_vector(s.vector, 20),
              (std::vector<int>{0, 1, F, F, 1, F, F, F, F, F, F, F, 2, F, F, F, 2, 0, 1, F}));
    // The two forms differ in how the lists are stored, not in their numbering, so the cells must
    // agree.
    EXPECT_EQ(as_vector(s.action, 20), as_vector(a.action, 20));
    EXPECT_EQ(as_vector(s.nextst, 20), as_vector(a.nextst, 20));
    // The start of a list follows from the row width, so there is no offset table. The state names
    // are left out as well, which is why the dump of this form is handed the names separately.
    EXPECT_EQ(s.offset, nullptr);
    EXPECT_EQ(s.state_name, nullptr);
    EXPECT_EQ(s.defaults_state, 2);
}

// The dump goes by state and event number, not by row order: Working prints Done before Read
// although its rows have them the other way round. Empty cells are skipped, and the single
// Every_Other_Event row comes out as four lines, one for each event that Defaults does not name.
TEST(DialogBuilder, DumpReadsBothForms) {
    const char *expected = "After-Init | Ok-Event | Alpha, Beta | Working\n"
                           "After-Init | Read-Event | Alpha, Beta | Working\n"
                           "Working | Done-Event | Gamma | End-Thread\n"
                           "Working | Read-Event | Beta | Working\n"
                           "Working | Read-Again-Event |  | Defaults\n"
                           "Defaults | Cancel-Event | Gamma, Alpha, Beta | Defaults\n"
                           "Defaults | Done-Event |  | Defaults\n"
                           "Defaults | Ok-Event |  | Defaults\n"
                           "Defaults | Read-Event |  | Defaults\n"
                           "Defaults | Read-Again-Event |  | Defaults\n"
                           "End-Thread | Ok-Event | Gamma | End-Thread\n";
    EXPECT_EQ(dialog_dump(toy_dlg::agent), expected);
    EXPECT_EQ(dialog_dump(toy_dlg::standalone, toy_dlg::dialog::state_name,
                          toy_dlg::dialog::event_name, toy_dlg::dialog::module_name),
              expected);
}

// -- Modules declared for several files, and rows that states share ----------------

#define SHARE_STATES(X)                                                                            \
    X(After_Init)                                                                                  \
    X(Idle) X(Busy) X(Done) X(Defaults)
#define SHARE_EVENTS(X)                                                                            \
    X(Cancel_Event) X(Ok_Event) X(Stop_Event)
#define SHARE_MODULES(X)                                                                           \
    X(Start, start) X(Abandon, abandon) X(Finish, finish)

// The first name is the namespace of the module functions, kept apart from share_dlg, where the
// row names live. The functions therefore have external linkage, unlike the static toy modules
// above.
DIALOG_DECLARE_IN(share_agent, share_dlg, TOY_FN, SHARE_STATES, SHARE_EVENTS, SHARE_MODULES)

namespace {
namespace share_dlg {
// clang-format off
constexpr Row own_rows[] = {
    {After_Init, Ok_Event,     {Start},  Idle},
    {Busy,       Stop_Event,   {Finish}, Done},
};
// Written for Idle: "Idle" as the next state means the taker's own state.
constexpr Row common_rows[] = {
    {Idle, Cancel_Event, {Abandon}, Idle},
    {Idle, Stop_Event,   {Abandon}, Done},
};
// clang-format on
constexpr State common_states[] = {Idle, Busy};
// Pairs a set of rows with the states that take it. Idle is listed too, since the common rows
// reach a state through this list.
constexpr utl::dialog_share<Row> shared[] = {{common_rows, common_states}};
// The result is a plain row array that the form below takes like a handwritten one. For Busy, the
// Cancel_Event row is copied with its next state Idle turned into Busy, while the Stop_Event copy
// gives way to the row in own_rows. A next state other than Idle, such as Done, is kept.
constexpr const auto &rows = utl::dialog_expand<own_rows, shared>;
constexpr const DIALOG_TABLES<TOY_FN> &agent = utl::dialog_agent_form<rows>;
} // namespace share_dlg
} // namespace

// Any file of the agent may define its modules.
namespace share_agent {
// Counts through the argument, so the caller's own variable collects the digits: 1 here, then 10
// and 100 for the other two.
void start(int *calls) {
    *calls += 1;
}
void abandon(int *calls) {
    *calls += 10;
}
void finish(int *calls) {
    *calls += 100;
}
} // namespace share_agent

TEST(DialogBuilder, SharedRowsAreCopiedIntoEachStateUnlessItHasItsOwn) {
    const char *expected = "After-Init | Ok-Event | Start | Idle\n"
                           "Idle | Cancel-Event | Abandon | Idle\n"
                           "Idle | Stop-Event | Abandon | Done\n"
                           "Busy | Cancel-Event | Abandon | Busy\n"
                           "Busy | Stop-Event | Finish | Done\n";
    EXPECT_EQ(dialog_dump(share_dlg::agent), expected);
    int calls = 0;
    for (int m = 0; m < share_dlg::agent.nbr_modules; m++) share_dlg::agent.module[m](&calls);
    EXPECT_EQ(calls, 111);
    // The sum above would be the same in any order, so this address check is what ties the number
    // of Finish to its function.
    EXPECT_EQ(share_dlg::agent.module[share_dlg::Finish], &share_agent::finish);
}

// -- A standalone dialog run by the driver ----------------------------------------

#define COUNTER_STATES(X)                                                                          \
    X(After_Init)                                                                                  \
    X(Counting)                                                                                    \
    X(Defaults)
// The numbers run from Bad_Event as 0 to Restart_Event as 5. The expected messages show them, with
// Count_Event as 1 and Ok_Event as 4, and 6 is the first number past the end.
#define COUNTER_EVENTS(X)                                                                          \
    X(Bad_Event)                                                                                   \
    X(Count_Event)                                                                                 \
    X(Done_Event)                                                                                  \
    X(Exception_Event)                                                                             \
    X(Ok_Event)                                                                                    \
    X(Restart_Event)
#define COUNTER_MODULES(X)                                                                         \
    X(Start_Counting, start_counting)                                                              \
    X(Check_Limit, check_limit)                                                                    \
    X(Fail_Run, fail_run)                                                                          \
    X(Count_One, count_one)                                                                        \
    X(After_Check, after_check)                                                                    \
    X(Report_Total, report_total)                                                                  \
    X(Over_Limit, over_limit)                                                                      \
    X(Note_Bad, note_bad)                                                                          \
    X(Restart_Counting, restart_counting)

// These modules take no arguments, so they work with the driver and with each other through the
// file's static variables.
DIALOG_DECLARE(counter_dlg, DIALOG_MODULE, COUNTER_STATES, COUNTER_EVENTS, COUNTER_MODULES)

namespace {
namespace counter_dlg {
// clang-format off
constexpr Row rows[] = {
    {After_Init, Ok_Event,        {Start_Counting, Check_Limit},          Counting},
    {After_Init, Exception_Event, {Fail_Run},                             After_Init},
    {Counting,   Count_Event,     {Count_One, Check_Limit, After_Check},  Counting},
    {Counting,   Done_Event,      {Report_Total},                         Counting},
    {Counting,   Exception_Event, {Over_Limit},                           Counting},
    {Counting,   Restart_Event,   {Restart_Counting, Count_One},          Counting},
    {Defaults,   Bad_Event,       {Note_Bad},                             Defaults},
};
// clang-format on
constexpr const STANDALONE_DIALOG &tables = utl::dialog_standalone_form<rows>;
} // namespace counter_dlg
} // namespace

// Modules set the next event, the feedback and exceptions on this object, so the tests that run
// the dialog must pass this same driver to execute_dialog. It outlives a run, and so does whatever
// a run leaves in it.
static DIALOG_DRIVER driver;
static std::string run_log;
static std::vector<int> script; // external events, first to last
static size_t script_next;
static int count, limit;
static bool retry_once; // Check-Limit raises once with no event of its own

static void note(const char *what) {
    if (!run_log.empty()) run_log += ' ';
    run_log += what;
}
// Supplies the first event, one that After-Init accepts, and clears what the previous run left in
// feedback and count. The state is not set here, yet the cases expect each run to begin in
// After-Init, so that reset is left to the driver.
static void initialise_the_program(void) {
    driver.the_next_event = counter_dlg::Ok_Event;
    driver.feedback = 0;
    count = 0;
}
// When the script is used up, the next event is left untouched, and the driver then reports that
// no event was set.
static void get_external_event(void) {
    if (script_next < script.size())
        driver.the_next_event = static_cast<int16_t>(script[script_next++]);
}
static void start_counting(void) {
    note("start");
}
// The comparison is strict: with a limit of 1 the first count passes and the second raises. A
// limit of -1 raises while count is still 0, which is already in After-Init.
static void check_limit(void) {
    note("check");
    if (retry_once) {
        // Must be cleared before the raise, because handling the same event again runs this module
        // again. Left set, it would raise without end.
        retry_once = false;
        driver.raise_exception(NO_EVENT);
    } else if (count > limit)
        driver.raise_exception(counter_dlg::Exception_Event);
}
// The value -1 differs from the -2 of over_limit, so the feedback tells which state handled the
// exception.
static void fail_run(void) {
    note("fail");
    driver.feedback = -1;
    driver.the_next_event = TERMINATE_EVENT;
}
static void count_one(void) {
    note("count");
    count++;
}
static void after_check(void) {
    note("after");
}
// Returns the count as feedback, so a case can check how many Count_Events took effect.
static void report_total(void) {
    note("report");
    driver.feedback = count;
    driver.the_next_event = TERMINATE_EVENT;
}
static void over_limit(void) {
    note("over");
    driver.feedback = -2;
    driver.the_next_event = TERMINATE_EVENT;
}
static void note_bad(void) {
    note("bad");
}
// Moves the dialog back to After-Init, as a dialog call's return does.
static void restart_counting(void) {
    note("restart");
    // The state has to change as well as the event, since Counting has no row for Ok_Event. The
    // exception also skips Count_One, the next module in this list, so the count stays at 1 in the
    // case that uses it.
    driver.the_state = counter_dlg::After_Init;
    driver.raise_exception(counter_dlg::Ok_Event);
}

// The script, limit and retry_once set up a run; feedback, log and output are what it must return,
// note and print.
struct DriverCase {
    const char *what;
    std::vector<int> script;
    int limit;
    bool retry_once;
    int feedback;
    const char *log;
    const char *output;
};

// A state without a row for an event falls back to Defaults, so Ok_Event in Counting is reported
// against state 2. Numbers out of range are reported against state 1, without that step. Such runs
// end with the feedback still at the initialiser's 0.
TEST(DialogDriver, Runs) {
    using namespace counter_dlg;
    // The next state is entered once a list ends without an exception. With limit -1 the check
    // raises during After-Init, so Fail_Run answers; with limit 1 the second count raises in
    // Counting, After_Check is skipped and Over_Limit answers.
    const DriverCase cases[] = {
        {"runs to TERMINATE_EVENT",
         {Count_Event, Count_Event, Done_Event},
         5,
         false,
         2,
         "start check count check after count check after report",
         ""},
        {"exception skips the rest of the list, state kept",
         {Count_Event, Count_Event},
         1,
         false,
         -2,
         "start check count check after count check over",
         ""},
        {"exception in After-Init is handled there, not in Counting",
         {Count_Event},
         -1,
         false,
         -1,
         "start check fail",
         ""},
        {"negative exception event handles the same event again",
         {Done_Event},
         5,
         true,
         0,
         "start check start check report",
         ""},
        {"Defaults row runs and the state stays",
         {Bad_Event, Count_Event, Done_Event},
         5,
         false,
         1,
         "start check bad count check after report",
         ""},
        {"not accepted, even in Defaults",
         {Ok_Event},
         5,
         false,
         0,
         "start check",
         "State 2 - event 4 is not accepted\n"},
        {"a module moves the state; its exception is handled there",
         {Count_Event, Restart_Event, Done_Event},
         5,
         false,
         1,
         "start check count check after restart start check report",
         ""},
        {"event equal to the number of events",
         {6},
         5,
         false,
         0,
         "start check",
         "State 1 - event 6 is out of range\n"},
        {"negative event",
         {-5},
         5,
         false,
         0,
         "start check",
         "State 1 - event -5 is out of range\n"},
        {"no event set",
         {Count_Event},
         5,
         false,
         0,
         "start check count check after",
         "No event set after event 1 in state 1\n"},
    };
    for (const DriverCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share these variables, so each must be set again before the run. The count is
        // missing here because the initialiser clears it.
        script = c.script;
        script_next = 0;
        limit = c.limit;
        retry_once = c.retry_once;
        run_log.clear();
        // The driver prints its complaints to standard output, so the capture has to begin before
        // the run.
        testing::internal::CaptureStdout();
        const int feedback =
            execute_dialog(tables, driver, initialise_the_program, get_external_event);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(feedback, c.feedback);
        EXPECT_EQ(run_log, c.log);
    }
}

// With no source of external events, the run stops after its first list, as Start_Counting and
// Check_Limit set no event. The message names state 1 because Counting is entered before the
// missing event is noticed.
TEST(DialogDriver, WithoutExternalEventsAListMustSetTheNext) {
    limit = 5;
    retry_once = false;
    run_log.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(execute_dialog(counter_dlg::tables, driver, initialise_the_program, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No event set after event 4 in state 1\n");
    EXPECT_EQ(run_log, "start check");
}

// Raising sets a flag and an event and then returns, so a module that raises still runs to its own
// end. A negative number is stored as NO_EVENT, and a later raise replaces the stored event.
TEST(DialogDriver, NegativeExceptionKeepsNoEvent) {
    DIALOG_DRIVER d;
    d.raise_exception(-1);
    EXPECT_TRUE(d.exception_raised);
    EXPECT_EQ(d.the_exception_event, NO_EVENT);
    d.raise_exception(3);
    EXPECT_EQ(d.the_exception_event, 3);
}
