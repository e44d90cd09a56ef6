// The engine's entry and its interpreter: a dialog (zgcode_dlg.h) turns each
// script line into an event by its node type; the action modules run the
// command and fetch the next line. The commands live in zgctrl (control),
// zgdata (data), zgout (output) and zgmacro (macros and functions); here
// each failure becomes the anomaly event that ends the run.
#include "ztl/zgcode.h"

#include <csignal>
#include <cstring>
#include <string>

#include <unistd.h>

#include "ztl/zgcode_dlg.h"
#include "ztl/zgctrl.h"
#include "ztl/zgdata.h"
#include "ztl/zgmacro.h"
#include "ztl/zgout.h"
#include "ztl/zgpars.h"
#include "ztl/zgsrc.h"

static const char module_name[] = "zgcode";

// -- The interpreter --------------------------------------------------------------

namespace zgcode {

using namespace zgcode_dlg;

namespace {

DIALOG_DRIVER driver;

long line_limit = 0; // zg_set_line_limit's
long lines_run = 0;  // in this run

// The rest of the action list is skipped and the event is handled next.
void raise_exception(int16_t event) {
    driver.raise_exception(event);
}

// A command that failed has reported why; the run ends at its line.
void check(int rc) {
    if (rc != 0) raise_exception(Anomaly_Event);
}

void initialise_the_program(void) {
    driver.the_next_event = Start_Event;
}

// Every action list sets the next event itself.
void get_external_event(void) {}

} // namespace

static void get_next_script_line(void) {
    zg_read_settings();
    const int got = parse_next_script_line();
    if (got <= 0) {
        zg_run.script_root = NULL;
        if (got < 0)
            raise_exception(Anomaly_Event);
        else
            driver.the_next_event = End_Of_Script_Event;
        return;
    }
    // The line past the limit is named and not run; the script's end is
    // no line.
    if (line_limit > 0 && ++lines_run > line_limit) {
        zg_run.script_root = NULL;
        zg_report_error('E', ztl::msg::line_limit);
        raise_exception(Anomaly_Event);
        return;
    }
    SCRIPT_NODE *tree = script_position()->tree;
    zg_run.script_root = tree;
    if (tree == NULL) {
        zg_report_error('E', ztl::msg::text, zg_error());
        driver.the_next_event = Anomaly_Event;
        return;
    }
    sys_check(tree->type >= 0 && tree->type <= NODE_UNDEFINED);
    const int16_t event = node_event[tree->type];
    if (event == NOT_A_COMMAND) {
        zg_report_error('E', ztl::msg::unknown_construct);
        raise_exception(Anomaly_Event);
        return;
    }
    driver.the_next_event = event;
}

// A command of its own module, whose failure ends the run.
#define ZGCODE_COMMAND(function)                                                                   \
    static void function(void) {                                                                   \
        check(::function());                                                                       \
    }
ZGCODE_COMMAND(copy_line_to_output)
ZGCODE_COMMAND(store_symbol_definition)
ZGCODE_COMMAND(store_macro_definition)
ZGCODE_COMMAND(skip_macro_body)
ZGCODE_COMMAND(store_function_definition)
ZGCODE_COMMAND(skip_function_body)
ZGCODE_COMMAND(initialise_macro_block)
ZGCODE_COMMAND(close_macro_block)
ZGCODE_COMMAND(close_function_block)
ZGCODE_COMMAND(open_file_for_output)
ZGCODE_COMMAND(open_file_for_append)
ZGCODE_COMMAND(prepare_to_interpret_ztl)
ZGCODE_COMMAND(copy_direct_to_output)
ZGCODE_COMMAND(load_source_xml)
ZGCODE_COMMAND(echo_text_to_console)
ZGCODE_COMMAND(initialise_new_block)
ZGCODE_COMMAND(close_new_block)
ZGCODE_COMMAND(delete_xml_item)
ZGCODE_COMMAND(move_xml_item)
ZGCODE_COMMAND(copy_xml_item)
ZGCODE_COMMAND(save_xml_file)
ZGCODE_COMMAND(sort_xml_items)
ZGCODE_COMMAND(skip_if_block_if_false)
ZGCODE_COMMAND(skip_elsif_block_always)
ZGCODE_COMMAND(skip_else_block_always)
ZGCODE_COMMAND(close_if_block)
ZGCODE_COMMAND(initialise_for_block)
ZGCODE_COMMAND(iterate_for_block)
ZGCODE_COMMAND(initialise_while_block)
ZGCODE_COMMAND(iterate_while_block)
ZGCODE_COMMAND(iterate_for_or_while_block)
ZGCODE_COMMAND(terminate_for_or_while_block)
ZGCODE_COMMAND(push_template_control)
ZGCODE_COMMAND(pop_template_control)
ZGCODE_COMMAND(verify_all_controls_closed)
#undef ZGCODE_COMMAND

static void push_script_position(void) {
    check(::push_script_position());
}
// With nothing saved, the outermost script has ended: the run is over.
static void pop_script_position(void) {
    const int restored = ::pop_script_position();
    if (restored <= 0) raise_exception(restored < 0 ? Anomaly_Event : Finish_Event);
}
static void close_output_file(void) {
    ::close_output_file();
}
static void close_script_file(void) {
    close_script();
}
static void load_source_javascript(void) {
    zg_report_error('E', ztl::msg::no_javascript);
    raise_exception(Anomaly_Event);
}
static void return_abort_feedback(void) {
    zg_run.feedback = -1;
}
static void return_anomaly_feedback(void) {
    zg_run.feedback = -1;
}
static void terminate_the_program(void) {
    driver.the_next_event = TERMINATE_EVENT;
}

// Runs the dialog over the current script until the run ends.
static void start_interpreter(void) {
    execute_dialog(tables, driver, initialise_the_program, get_external_event);
}

} // namespace zgcode

// -- Fault signals ---------------------------------------------------------------------

namespace {

const int fault_signals[] = {SIGSEGV, SIGABRT};
struct sigaction saved_actions[std::size(fault_signals)];

void install_fault_handlers(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = zg_handle_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(fault_signals); i++)
        sigaction(fault_signals[i], &action, &saved_actions[i]);
}

void restore_fault_handlers(void) {
    for (size_t i = 0; i < std::size(fault_signals); i++)
        sigaction(fault_signals[i], &saved_actions[i], NULL);
}

// The report is put together without the C library's streams or
// allocator, which a fault may have left in any state.
char signal_report[1200];
size_t signal_report_length = 0;

void append_report(const char *text) {
    while (*text && signal_report_length < sizeof signal_report - 1)
        signal_report[signal_report_length++] = *text++;
}

void append_number(unsigned number) {
    char digits[16];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    char text[16];
    for (size_t i = 0; i < count; i++) text[i] = digits[count - 1 - i];
    text[count] = '\0';
    append_report(text);
}

} // namespace

void zg_handle_signal(int signal_number) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int fault : fault_signals) sigaction(fault, &action, NULL);

    const char *me = global_attr("me");
    signal_report_length = 0;
    append_report(me ? me : "");
    append_report(" E: ");
    if (cur_script_file) {
        append_report("(");
        append_report(cur_script_file->name ? cur_script_file->name : "");
        append_report(" ");
        SCRIPT_LINE *current = cur_script_file->current;
        if (current && current != &cur_script_file->lines)
            append_number(current->line_number);
        else
            append_report("<End>");
        append_report(") ");
    }
    append_report(signal_number == SIGSEGV   ? ztl::msg::segmentation_violation
                  : signal_number == SIGABRT ? ztl::msg::abort_signal
                                             : ztl::msg::unknown_signal);
    append_report("\n");
    ssize_t written = write(STDOUT_FILENO, signal_report, signal_report_length);
    (void)written;
    abort();
}

// -- The entry ----------------------------------------------------------------------------

namespace {

bool running = false;

// The script the run starts with: the switches' choice, else the data's.
const char *chosen_script(XML_NODE *data) {
    const char *script = global_attr("script");
    return script ? script : xml_get_attr_ic(data, "script", NULL, FALSE);
}

} // namespace

int zg_code(XML_NODE *data, XML_NODE *switches) {
    sys_check(!running);
    running = true;
    install_fault_handlers();

    zg_run.data = data;
    zg_run.switches = switches;
    zg_run.feedback = 0;
    zg_run.script_root = NULL;
    zgcode::lines_run = 0;
    reset_scope_stack();
    reset_script_stack();
    reset_output();

    if (data == NULL)
        zg_report_error('E', ztl::msg::no_xml_data);
    else {
        if (create_macro_table() == 0 && open_run_scopes(data, switches) == 0) {
            const char *script = chosen_script(data);
            if (script == NULL)
                zg_report_error('E', ztl::msg::no_script);
            else if (prepare_script(std::string(script).c_str()) == 0) {
                cur_script_block.template_mode = global_decimal("template");
                zgcode::start_interpreter();
            }
        }
        destroy_macro_table();
        close_output_file();
        reset_script_stack();
        destroy_script_data();
        close_run_scopes();
    }

    const int result = zg_run.feedback == 0 ? 0 : -1;
    zg_run.data = NULL;
    zg_run.switches = NULL;
    zg_run.script_root = NULL;
    restore_fault_handlers();
    running = false;
    return result;
}

void zg_set_line_limit(long lines) {
    zgcode::line_limit = lines;
}

void zg_send_stdout(ZG_OUTPUT_FCT function, Bool echo) {
    stdout_fct = function;
    stdout_echo = echo;
}
