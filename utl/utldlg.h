// Dialogs: state machines given as tables plus one function per module.
//
// DIALOG_TABLES is what a dialog's tables look like at run time, in either
// form: the agent form (run by the kernel: lists of module numbers one
// after another, found through the offset table, with name tables), or the
// standalone form (run by a driver of the module's own: fixed-width rows of
// the vector, one per action-list number).
//
// A dialog is written once, by name, in a header of its own:
//
//   #define XYZ_STATES(X) X(After_Init) X(Defaults)
//   #define XYZ_EVENTS(X) X(Ok_Event) X(Stop_Event)
//   #define XYZ_MODULES(X) X(Do_Work, do_work) X(Stop_It, stop_it)
//   DIALOG_DECLARE(xyz_dlg, MODULE_FN, XYZ_STATES, XYZ_EVENTS, XYZ_MODULES)
//   namespace {
//   namespace xyz_dlg {
//   constexpr Row rows[] = {
//       {After_Init, Ok_Event, {Do_Work}, After_Init},
//       {Defaults, Stop_Event, {Stop_It}, Defaults},
//       {Defaults, Every_Other_Event, {}, Defaults},
//   };
//   constexpr const AGENT_DIALOG &tables = utl::dialog_agent_form<rows>;
//   } // namespace xyz_dlg
//   } // namespace
//
// Each name is written once, as its enum constant: the name that dumps
// and traces show is made from it at compile time, "_" becoming "-"
// (Do_Work is "Do-Work"); a module also gives its function, the constant
// in lower case. States are numbered in the order listed (After-Init
// first, Defaults last or last but one before End-Thread), events in
// alphabetical order of their names (which the list must follow), modules
// in the order listed. The module functions are declared static, so every
// .cpp that includes the header defines them (the dialog's own module; a
// test, with stand-ins); an agent whose modules span several files
// declares them with DIALOG_DECLARE_IN instead. Rows that several states
// share are written once and copied into each by dialog_expand.
// Every number in the tables is derived at compile time; a dialog that
// breaks a rule does not compile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "utl/utlsyst.h"

enum : dbyte { DIALOG_END_OF_LIST = 0xFFFF };

template <class Fn> struct DIALOG_TABLES {
    const dbyte *nextst; // [state * nbr_events + event]: the state after the list
    const dbyte *action; // same shape: the action-list number, 0 = not accepted
    const dbyte *offset; // agent form: [action] -> start of its list in vector
    const dbyte *vector; // module numbers; lists (agent) or rows (standalone) end with 0xFFFF
    const Fn *module;    // [module number] -> function
    const char *const *module_name; // agent form only
    const char *const *state_name;  // agent form only
    const char *const *event_name;  // agent form only
    int16_t nbr_states;
    int16_t nbr_events;
    int16_t nbr_modules;
    int16_t nbr_actions;    // action-list numbers in use, not counting 0
    int16_t row_width;      // standalone form: entries per vector row
    int16_t defaults_state; // -1: none
};

// A standalone dialog's module takes no arguments.
typedef void (*DIALOG_MODULE)(void);
typedef DIALOG_TABLES<DIALOG_MODULE> STANDALONE_DIALOG;

// The two special event numbers of every dialog.
enum : int16_t { NO_EVENT = -2, TERMINATE_EVENT = -1 };

namespace utl {

// Marks the Defaults row that stands for every event without a Defaults
// row of its own; it is an enum constant of every dialog's Event type.
constexpr int16_t DIALOG_EVERY_OTHER_EVENT = 0x7FFF;

constexpr int DIALOG_MAX_LIST = 32;

// Never defined: a constant evaluation that reaches it fails, and the
// compiler names it in the error.
void dialog_action_list_has_more_than_32_modules();

// An action list as written in a row: {} or {Module, Module, ...}.
template <class M> struct dialog_list {
    M module[DIALOG_MAX_LIST]{};
    int count = 0;

    constexpr dialog_list() = default;
    constexpr dialog_list(std::initializer_list<M> list) {
        for (M m : list) {
            if (count == DIALOG_MAX_LIST) {
                dialog_action_list_has_more_than_32_modules();
                return;
            }
            module[count++] = m;
        }
    }
    constexpr bool operator==(const dialog_list &other) const {
        if (count != other.count) return false;
        for (int i = 0; i < count; i++)
            if (module[i] != other.module[i]) return false;
        return true;
    }
};

// One row of a dialog: {state, event, {modules...}, next state}. The
// enums are the dialog's own, so a name from another list does not fit.
template <class D> struct dialog_row {
    using dialog = D;
    typename D::state_type state;
    typename D::event_type event;
    dialog_list<typename D::module_type> modules;
    typename D::state_type next;
};

// -- Name rules -------------------------------------------------------------

// A name as the dialog shows it: its constant's spelling with "-" for "_",
// made at compile time. dialog_name<"Do_Work"> is "Do-Work"; each name is
// one object of static storage, shared by every file that uses it.
template <std::size_t N> struct dialog_dashed {
    char text[N]{};
    constexpr dialog_dashed(const char (&constant)[N]) {
        for (std::size_t i = 0; i < N; i++) text[i] = constant[i] == '_' ? '-' : constant[i];
    }
};
template <dialog_dashed Constant> inline constexpr const char *dialog_name = Constant.text;

// TRUE when ident is name with "_" for "-" (and in lower case when asked).
constexpr bool dialog_ident_is(const char *ident, const char *name, bool lower) {
    for (;; ident++, name++) {
        char c = *name;
        if (c == '-')
            c = '_';
        else if (lower && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (*ident != c) return false;
        if (c == 0) return true;
    }
}

constexpr bool dialog_idents_are(const char *const *ident, const char *const *name, int count,
                                 bool lower) {
    for (int i = 0; i < count; i++)
        if (!dialog_ident_is(ident[i], name[i], lower)) return false;
    return true;
}

constexpr int dialog_length(const char *text) {
    int length = 0;
    while (text[length]) length++;
    return length;
}

constexpr bool dialog_same_text(const char *one, const char *two) {
    for (; *one == *two; one++, two++)
        if (*one == 0) return true;
    return false;
}

constexpr int dialog_find_name(const char *const *name, int count, const char *wanted) {
    for (int i = 0; i < count; i++)
        if (dialog_same_text(name[i], wanted)) return i;
    return -1;
}

// Compares two event names as their numbering does: without the "-Event"
// ending, ignoring letter case.
constexpr int dialog_event_order(const char *one, const char *two) {
    auto key_length = [](const char *name) {
        int length = dialog_length(name);
        const char ending[] = "-Event";
        const int ending_length = sizeof(ending) - 1;
        if (length >= ending_length) {
            bool ends = true;
            for (int i = 0; i < ending_length; i++)
                if (name[length - ending_length + i] != ending[i]) ends = false;
            if (ends) length -= ending_length;
        }
        return length;
    };
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c + 0; };
    const int one_length = key_length(one), two_length = key_length(two);
    for (int i = 0; i < one_length && i < two_length; i++)
        if (fold(one[i]) != fold(two[i])) return fold(one[i]) < fold(two[i]) ? -1 : 1;
    return one_length == two_length ? 0 : one_length < two_length ? -1 : 1;
}

constexpr bool dialog_events_sorted(const char *const *name, int count) {
    for (int i = 1; i < count; i++)
        if (dialog_event_order(name[i - 1], name[i]) >= 0) return false;
    return true;
}

constexpr bool dialog_defaults_placed(const char *const *name, int count) {
    const int defaults = dialog_find_name(name, count, "Defaults");
    return defaults < 0 || defaults == count - 1 ||
           (defaults == count - 2 && dialog_same_text(name[count - 1], "End-Thread"));
}

// -- The builder -------------------------------------------------------------

// Derives both forms of a dialog's tables from its rows.
template <const auto &Rows> struct dialog_builder {
    using row_type = std::remove_cvref_t<decltype(Rows[0])>;
    using D = typename row_type::dialog;
    using Fn = typename D::fn_type;

    static constexpr int nbr_rows = static_cast<int>(std::size(Rows));
    static constexpr int S = D::nbr_states;
    static constexpr int E = D::nbr_events;
    static constexpr int M = D::nbr_modules;
    static constexpr int defaults = D::defaults_state;
    static constexpr int cells = S * E;

    static constexpr bool rows_in_range() {
        for (const row_type &row : Rows) {
            if (row.state < 0 || row.state >= S || row.next < 0 || row.next >= S) return false;
            if ((row.event < 0 || row.event >= E) && row.event != DIALOG_EVERY_OTHER_EVENT)
                return false;
            for (int i = 0; i < row.modules.count; i++)
                if (row.modules.module[i] < 0 || row.modules.module[i] >= M) return false;
        }
        return true;
    }
    // Both checks below take one pass, so that large tables stay within the
    // compiler's limits for constant evaluation.
    static constexpr bool one_row_per_pair() {
        std::array<bool, (cells > 0 ? cells : 1)> seen{};
        std::array<bool, (S > 0 ? S : 1)> every_other_seen{};
        for (const row_type &row : Rows) {
            if (row.state < 0 || row.state >= S) continue;
            bool *mark = nullptr;
            if (row.event == DIALOG_EVERY_OTHER_EVENT)
                mark = &every_other_seen[row.state];
            else if (row.event >= 0 && row.event < E)
                mark = &seen[row.state * E + row.event];
            if (mark == nullptr) continue;
            if (*mark) return false;
            *mark = true;
        }
        return true;
    }
    static constexpr bool every_other_in_defaults() {
        for (const row_type &row : Rows)
            if (row.event == DIALOG_EVERY_OTHER_EVENT && (defaults < 0 || row.state != defaults))
                return false;
        return true;
    }
    static constexpr bool every_module_used() {
        std::array<bool, (M > 0 ? M : 1)> used{};
        for (const row_type &row : Rows)
            for (int i = 0; i < row.modules.count; i++)
                if (row.modules.module[i] >= 0 && row.modules.module[i] < M)
                    used[row.modules.module[i]] = true;
        for (int m = 0; m < M; m++)
            if (!used[m]) return false;
        return true;
    }

    static_assert(rows_in_range(), "dialog: a row names a state, event or module out of range");
    static_assert(one_row_per_pair(), "dialog: a (state, event) pair has more than one row");
    static_assert(every_other_in_defaults(),
                  "dialog: Every_Other_Event belongs to the Defaults state only");
    static_assert(every_module_used(), "dialog: every module must be used by some row");

    // The row that handles each (state, event); -1 where none does.
    static constexpr std::array<int, cells> cell_rows() {
        std::array<int, cells> cell{};
        for (int &c : cell) c = -1;
        int every_other = -1;
        for (int i = 0; i < nbr_rows; i++)
            if (Rows[i].event == DIALOG_EVERY_OTHER_EVENT)
                every_other = i;
            else if (Rows[i].state >= 0 && Rows[i].state < S && Rows[i].event >= 0 &&
                     Rows[i].event < E)
                cell[Rows[i].state * E + Rows[i].event] = i;
        if (every_other >= 0 && defaults >= 0)
            for (int e = 0; e < E; e++)
                if (cell[defaults * E + e] < 0) cell[defaults * E + e] = every_other;
        return cell;
    }
    static constexpr std::array<int, cells> cell = cell_rows();

    // Action-list numbers: rows with identical lists share one, numbered
    // from 1 in the order the rows first use them.
    struct numbering {
        std::array<int, (nbr_rows > 0 ? nbr_rows : 1)> row_action{};
        std::array<int, (nbr_rows > 0 ? nbr_rows : 1)> action_row{}; // [action - 1] -> first row
        int nbr_actions = 0;
        int vector_size = 0; // agent form
        int longest = 0;
    };
    // A row finds the earlier row with its list through a hash table (at
    // most half full), not by comparing with every list so far: a dialog of
    // thousands of rows would otherwise exceed the compilers' step limits
    // for constant evaluation.
    static constexpr int list_slots = 2 * nbr_rows + 1;
    static constexpr int list_slot(const dialog_list<typename D::module_type> &list) {
        unsigned hash = static_cast<unsigned>(list.count);
        for (int i = 0; i < list.count; i++)
            hash = hash * 31 + static_cast<unsigned>(list.module[i]);
        return static_cast<int>(hash % list_slots);
    }
    static constexpr numbering number_lists() {
        numbering n;
        std::array<int, list_slots> slot_action{}; // 0: free
        for (int i = 0; i < nbr_rows; i++) {
            const auto &list = Rows[i].modules;
            int slot = list_slot(list);
            while (slot_action[slot] &&
                   !(Rows[n.action_row[slot_action[slot] - 1]].modules == list))
                slot = (slot + 1) % list_slots;
            if (!slot_action[slot]) {
                slot_action[slot] = ++n.nbr_actions;
                n.action_row[n.nbr_actions - 1] = i;
                n.vector_size += list.count + 1;
                if (list.count > n.longest) n.longest = list.count;
            }
            n.row_action[i] = slot_action[slot];
        }
        return n;
    }
    static constexpr numbering numbers = number_lists();
    static constexpr int A = numbers.nbr_actions;
    static constexpr int width = numbers.longest + 1;
    static constexpr int row_cells = A * width;

    static_assert(S < DIALOG_END_OF_LIST && E < DIALOG_END_OF_LIST && M < DIALOG_END_OF_LIST &&
                      numbers.vector_size < DIALOG_END_OF_LIST && row_cells < DIALOG_END_OF_LIST,
                  "dialog: too large for 16-bit tables");

    static constexpr std::array<dbyte, cells> make_nextst() {
        std::array<dbyte, cells> table{};
        for (int c = 0; c < cells; c++)
            table[c] = cell[c] < 0 ? 0 : static_cast<dbyte>(Rows[cell[c]].next);
        return table;
    }
    static constexpr std::array<dbyte, cells> make_action() {
        std::array<dbyte, cells> table{};
        for (int c = 0; c < cells; c++)
            table[c] = cell[c] < 0 ? 0 : static_cast<dbyte>(numbers.row_action[cell[c]]);
        return table;
    }
    static constexpr std::array<dbyte, A + 1> make_offset() {
        std::array<dbyte, A + 1> table{};
        table[0] = DIALOG_END_OF_LIST; // no list
        int position = 0;
        for (int a = 1; a <= A; a++) {
            table[a] = static_cast<dbyte>(position);
            position += Rows[numbers.action_row[a - 1]].modules.count + 1;
        }
        return table;
    }
    static constexpr std::array<dbyte, numbers.vector_size> make_vector() {
        std::array<dbyte, numbers.vector_size> table{};
        int position = 0;
        for (int a = 1; a <= A; a++) {
            const auto &list = Rows[numbers.action_row[a - 1]].modules;
            for (int i = 0; i < list.count; i++)
                table[position++] = static_cast<dbyte>(list.module[i]);
            table[position++] = DIALOG_END_OF_LIST;
        }
        return table;
    }
    // Standalone form: row a - 1 holds list a, filled out with 0xFFFF.
    static constexpr std::array<dbyte, row_cells> make_rows() {
        std::array<dbyte, row_cells> table{};
        for (dbyte &entry : table) entry = DIALOG_END_OF_LIST;
        for (int a = 1; a <= A; a++) {
            const auto &list = Rows[numbers.action_row[a - 1]].modules;
            for (int i = 0; i < list.count; i++)
                table[(a - 1) * width + i] = static_cast<dbyte>(list.module[i]);
        }
        return table;
    }

    static constexpr std::array<dbyte, cells> nextst = make_nextst();
    static constexpr std::array<dbyte, cells> action = make_action();
    static constexpr std::array<dbyte, A + 1> offset = make_offset();
    static constexpr std::array<dbyte, numbers.vector_size> vector = make_vector();
    static constexpr std::array<dbyte, row_cells> rows = make_rows();

    static constexpr DIALOG_TABLES<Fn> agent_form = {
        .nextst = nextst.data(),
        .action = action.data(),
        .offset = offset.data(),
        .vector = vector.data(),
        .module = D::module,
        .module_name = D::module_name,
        .state_name = D::state_name,
        .event_name = D::event_name,
        .nbr_states = S,
        .nbr_events = E,
        .nbr_modules = M,
        .nbr_actions = A,
        .row_width = 0,
        .defaults_state = defaults,
    };
    static constexpr DIALOG_TABLES<Fn> standalone_form = {
        .nextst = nextst.data(),
        .action = action.data(),
        .offset = nullptr,
        .vector = rows.data(),
        .module = D::module,
        .module_name = nullptr,
        .state_name = nullptr,
        .event_name = nullptr,
        .nbr_states = S,
        .nbr_events = E,
        .nbr_modules = M,
        .nbr_actions = A,
        .row_width = width,
        .defaults_state = defaults,
    };
};

// -- Rows shared by several states ---------------------------------------------

// Rows that several states take alike, written once. Each row is written
// for the first state of the group; a next state equal to that state means
// "stay in the state that takes the row". A state's own row for the same
// event replaces the shared one.
template <class R> struct dialog_share {
    using state_type = typename R::dialog::state_type;
    const R *rows;
    int nbr_rows;
    const state_type *states;
    int nbr_states;

    template <std::size_t NR, std::size_t NS>
    constexpr dialog_share(const R (&shared)[NR], const state_type (&takers)[NS])
        : rows(shared), nbr_rows(static_cast<int>(NR)), states(takers),
          nbr_states(static_cast<int>(NS)) {}
};

// A dialog's own rows, then every shared row copied into each state of its
// group that has no own row for the row's event.
template <const auto &Own, const auto &Shares> struct dialog_expansion {
    using row_type = std::remove_cvref_t<decltype(Own[0])>;

    static constexpr bool has_own_row(typename row_type::dialog::state_type state,
                                      typename row_type::dialog::event_type event) {
        for (const row_type &row : Own)
            if (row.state == state && row.event == event) return true;
        return false;
    }
    template <class Visit> static constexpr void for_each_copy(Visit visit) {
        for (const auto &share : Shares)
            for (int s = 0; s < share.nbr_states; s++)
                for (int r = 0; r < share.nbr_rows; r++) {
                    const row_type &row = share.rows[r];
                    const auto state = share.states[s];
                    if (has_own_row(state, row.event)) continue;
                    visit(row_type{state, row.event, row.modules,
                                   row.next == row.state ? state : row.next});
                }
    }
    static constexpr int count() {
        int count = static_cast<int>(std::size(Own));
        for_each_copy([&](const row_type &) { count++; });
        return count;
    }
    static constexpr std::array<row_type, count()> build() {
        std::array<row_type, count()> table{};
        int next = 0;
        for (const row_type &row : Own) table[next++] = row;
        for_each_copy([&](const row_type &row) { table[next++] = row; });
        return table;
    }
    static constexpr std::array<row_type, count()> rows = build();
};

// The rows of a dialog with shared rows, for dialog_agent_form.
template <const auto &Own, const auto &Shares>
constexpr const auto &dialog_expand = dialog_expansion<Own, Shares>::rows;

// The tables of a dialog, from its rows.
template <const auto &Rows>
constexpr const auto &dialog_agent_form = dialog_builder<Rows>::agent_form;
template <const auto &Rows>
constexpr const auto &dialog_standalone_form = dialog_builder<Rows>::standalone_form;

} // namespace utl

// -- Declaring a dialog ----------------------------------------------------------

#define UTL_DLG_ENUM_(constant, ...)            constant,
#define UTL_DLG_NAME_(constant, ...)            ::utl::dialog_name<#constant>,
#define UTL_DLG_FUNCTION_(constant, function)   function,
#define UTL_DLG_FUNCTION_IDENT_(constant, fn)   #fn,
#define UTL_DLG_DECLARE_FUNCTION_(constant, fn) , fn

// Declares the module functions (static, of the module function type FN)
// and, in namespace NS (internal to the including file): the enums State,
// Event and Module, whose values are the dialog's numbers; the name and
// function tables in struct dialog; and Row, the type of the dialog's rows.
#define DIALOG_DECLARE(NS, FN, STATES, EVENTS, MODULES)                                            \
    DIALOG_DECLARE_FROM(NS, FN, "After-Init", STATES, EVENTS, MODULES)

// The same for a dialog whose driver starts in a state of another name
// (state 0 is then FIRST).
#define DIALOG_DECLARE_FROM(NS, FN, FIRST, STATES, EVENTS, MODULES)                                \
    [[maybe_unused]] static std::remove_pointer_t<FN> *const NS##_modules_ =                       \
        nullptr MODULES(UTL_DLG_DECLARE_FUNCTION_);                                                \
    UTL_DLG_DECLARE_TABLES_(NS, FN, FIRST, STATES, EVENTS, MODULES, )

// The same for a dialog whose modules are defined in several files of the
// agent: they are declared here once, with external linkage, in the agent's
// namespace AGENT_NS, where each file defines its own. A module named by the
// dialog and defined nowhere fails at link time instead of compile time.
#define DIALOG_DECLARE_IN(AGENT_NS, NS, FN, STATES, EVENTS, MODULES)                               \
    namespace AGENT_NS {                                                                           \
    extern std::remove_pointer_t<FN> *const NS##_modules_ MODULES(UTL_DLG_DECLARE_FUNCTION_);      \
    }                                                                                              \
    UTL_DLG_DECLARE_TABLES_(NS, FN, "After-Init", STATES, EVENTS, MODULES,                         \
                            using namespace ::AGENT_NS;)

#define UTL_DLG_DECLARE_TABLES_(NS, FN, FIRST, STATES, EVENTS, MODULES, USING)                     \
    namespace {                                                                                    \
    namespace NS {                                                                                 \
    USING                                                                                          \
    enum State : int16_t { STATES(UTL_DLG_ENUM_) };                                                \
    enum Event : int16_t {                                                                         \
        EVENTS(UTL_DLG_ENUM_) Every_Other_Event = ::utl::DIALOG_EVERY_OTHER_EVENT                  \
    };                                                                                             \
    enum Module : int16_t { MODULES(UTL_DLG_ENUM_) };                                              \
    struct dialog {                                                                                \
        typedef FN fn_type;                                                                        \
        typedef State state_type;                                                                  \
        typedef Event event_type;                                                                  \
        typedef Module module_type;                                                                \
        static constexpr const char *state_name[] = {STATES(UTL_DLG_NAME_)};                       \
        static constexpr const char *event_name[] = {EVENTS(UTL_DLG_NAME_)};                       \
        static constexpr const char *module_name[] = {MODULES(UTL_DLG_NAME_)};                     \
        static constexpr FN module[] = {MODULES(UTL_DLG_FUNCTION_)};                               \
        static constexpr const char *function_ident[] = {MODULES(UTL_DLG_FUNCTION_IDENT_)};        \
        static constexpr int nbr_states = static_cast<int>(std::size(state_name));                 \
        static constexpr int nbr_events = static_cast<int>(std::size(event_name));                 \
        static constexpr int nbr_modules = static_cast<int>(std::size(module_name));               \
        static constexpr int defaults_state =                                                      \
            ::utl::dialog_find_name(state_name, nbr_states, "Defaults");                           \
    };                                                                                             \
    typedef ::utl::dialog_row<dialog> Row;                                                         \
    static_assert(::utl::dialog_idents_are(dialog::function_ident, dialog::module_name,            \
                                           dialog::nbr_modules, true),                             \
                  "dialog: a module's function must be its name in lower case with '_' for '-'");  \
    static_assert(::utl::dialog_same_text(dialog::state_name[0], FIRST),                           \
                  "dialog: state 0 must be After-Init (or the FIRST of DIALOG_DECLARE_FROM)");     \
    static_assert(::utl::dialog_defaults_placed(dialog::state_name, dialog::nbr_states),           \
                  "dialog: Defaults must be the last state, or last but one before End-Thread");   \
    static_assert(::utl::dialog_events_sorted(dialog::event_name, dialog::nbr_events),             \
                  "dialog: events must be in alphabetical order of their names without -Event");   \
    }                                                                                              \
    }

// -- Dump --------------------------------------------------------------------

// One line per accepted (state, event), by state number then event number:
// "state | event | modules | next state", read back from the derived tables.
// A next state that is the Defaults state shows as its name, "Defaults".
template <class Fn>
std::string dialog_dump(const DIALOG_TABLES<Fn> &tables, const char *const *state_name,
                        const char *const *event_name, const char *const *module_name) {
    std::string text;
    for (int state = 0; state < tables.nbr_states; state++)
        for (int event = 0; event < tables.nbr_events; event++) {
            const int cell = state * tables.nbr_events + event;
            const dbyte action = tables.action[cell];
            if (action == 0) continue;
            text += state_name[state];
            text += " | ";
            text += event_name[event];
            text += " | ";
            const dbyte *list = tables.offset ? tables.vector + tables.offset[action]
                                              : tables.vector + (action - 1) * tables.row_width;
            for (int i = 0; list[i] != DIALOG_END_OF_LIST; i++) {
                if (i) text += ", ";
                text += module_name[list[i]];
            }
            text += " | ";
            text += state_name[tables.nextst[cell]];
            text += "\n";
        }
    return text;
}

// The agent form carries its own names.
template <class Fn> std::string dialog_dump(const DIALOG_TABLES<Fn> &tables) {
    return dialog_dump(tables, tables.state_name, tables.event_name, tables.module_name);
}

// -- Standalone driver ---------------------------------------------------------

// What a standalone dialog's modules read and set; each module that runs a
// dialog keeps one as a module global.
struct DIALOG_DRIVER {
    // The state whose list runs; a module may set it and raise an exception
    // to go on in another state (a dialog call's return).
    int16_t the_state = 0;
    int16_t the_next_event = NO_EVENT;
    int16_t the_exception_event = NO_EVENT;
    Bool exception_raised = FALSE;
    int feedback = 0; // what execute_dialog returns

    // The rest of the list is skipped and the event is handled next, in the
    // state where the list began; a negative event keeps the current one.
    void raise_exception(int16_t event) {
        exception_raised = TRUE;
        if (event >= 0) the_exception_event = event;
    }
};

// Runs a standalone dialog from state 0 until a module sets
// TERMINATE_EVENT or the dialog fails (a message on standard output);
// returns the driver's feedback. The initialiser sets the first event;
// get_external_event (none: the lists set every event themselves) is asked
// whenever a list ends without one.
template <class Fn>
int execute_dialog(const DIALOG_TABLES<Fn> &tables, DIALOG_DRIVER &driver,
                   void (*initialise_the_program)(void), void (*get_external_event)(void)) {
    const int nbr_events = tables.nbr_events;
    driver.the_state = 0;
    driver.the_next_event = NO_EVENT;
    driver.the_exception_event = NO_EVENT;
    driver.exception_raised = FALSE;
    initialise_the_program();

    while (driver.the_next_event != TERMINATE_EVENT) {
        int event = driver.the_next_event;
        if (event < 0 || event >= nbr_events) {
            printf("State %d - event %d is out of range\n", driver.the_state, event);
            break;
        }
        // A state without a row for the event takes the Defaults row, and
        // stays where it is.
        int cell = driver.the_state * nbr_events + event;
        if (tables.action[cell] == 0 && tables.defaults_state >= 0)
            cell = tables.defaults_state * nbr_events + event;
        const int action = tables.action[cell];
        if (action == 0) {
            printf("State %d - event %d is not accepted\n", cell / nbr_events, event);
            break;
        }
        driver.the_next_event = NO_EVENT;
        driver.the_exception_event = NO_EVENT;
        driver.exception_raised = FALSE;
        for (const dbyte *list = tables.vector + (action - 1) * tables.row_width;
             *list != DIALOG_END_OF_LIST && !driver.exception_raised; list++)
            tables.module[*list]();

        if (driver.exception_raised) {
            if (driver.the_exception_event != NO_EVENT) event = driver.the_exception_event;
            driver.the_next_event = static_cast<int16_t>(event);
        } else if (tables.nextst[cell] != tables.defaults_state)
            driver.the_state = static_cast<int16_t>(tables.nextst[cell]);

        if (driver.the_next_event == NO_EVENT) {
            if (get_external_event) get_external_event();
            if (driver.the_next_event == NO_EVENT) {
                printf("No event set after event %d in state %d\n", event, driver.the_state);
                break;
            }
        }
    }
    return driver.feedback;
}
