// ztlgen: runs ZTL scripts and templates over XML data. Switches become the
// attributes of the global scope for the file names after them; each file
// name is one run of the template engine.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/main/ztlgen_dlg.h"
#include "utl/utlcvdp.h"
#include "utl/utlcvtp.h"
#include "utl/utldate.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "utl/utlxmll.h"
#include "ztl/zgcode.h"

static const char module_name[] = "ztlgen";

namespace ztlgen {

using namespace ztlgen_dlg;

namespace {

const char me[] = "ztlgen";
const char version[] = "0.1";

DIALOG_DRIVER driver;

int argument_count = 0;
char **arguments = nullptr;
int next_argument = 1;
const char *file_name = nullptr; // the file being handled
Bool quiet = FALSE;

XML_NODE *switches = nullptr; // for the whole command line
XML_NODE *holder = nullptr;   // the tree of the file being handled
XML_NODE *data = nullptr;     // the item the run works on, inside holder

void raise_exception(int16_t event) {
    driver.raise_exception(event);
}

// Without memory for its own items ztlgen stops with an error, as for a
// file it cannot have.
void no_memory(void) {
    fprintf(stderr, "%s E: Out of memory.\n", me);
    driver.feedback = -1;
    raise_exception(Error_Event);
}

void put_switch(const char *name, const char *value) {
    if (!driver.exception_raised && xml_put_attr_ic(switches, name, value, FALSE) < 0) no_memory();
}

void initialise_the_program(void) {
    driver.the_next_event = argument_count > 1 ? Ok_Event : Error_Event;
}

void get_external_event(void) {}

// An item "root" below an unnamed holder, run in script mode.
void prepare_empty_root(void) {
    holder = xml_create("", nullptr);
    data = holder ? xml_new(holder, "root", nullptr) : nullptr;
    if (data == nullptr)
        no_memory();
    else
        put_switch("template", "0");
}

// Which kind of file the name is: by its extension, else by a look at it.
enum FILE_KIND { SCRIPT_FILE_KIND, DATA_FILE_KIND, MISSING_FILE_KIND };

FILE_KIND kind_of(const char *name) {
    const char *dot = strrchr(name, '.');
    if (dot && strcmp(dot + 1, "ztl") == 0) return SCRIPT_FILE_KIND;
    if (dot && strcmp(dot + 1, "xml") == 0) return DATA_FILE_KIND;
    switch (xml_seems_to_be("PATH", name)) {
    case 0:
        return DATA_FILE_KIND;
    case 2:
        return SCRIPT_FILE_KIND;
    default:
        return file_where('r', "PATH", name, "ztl") ? SCRIPT_FILE_KIND : MISSING_FILE_KIND;
    }
}

// A file that cannot be had ends the program; it counts as a failed run.
void file_error(const char *message) {
    fprintf(stderr, "%s E: Error processing %s...\n", me, file_name);
    const size_t length = strlen(message);
    fprintf(stderr, "%s%s", message, length && message[length - 1] == '\n' ? "" : "\n");
    driver.feedback = -1;
    raise_exception(Error_Event);
}

} // namespace

static void initialise_program_data(void) {
    holder = nullptr;
    data = nullptr;
    switches = xml_create("switches", nullptr);
    if (switches == nullptr) no_memory();
}

static void define_standard_values(void) {
    put_switch("date", conv_date_pict(date_now(), "yyyy/mm/dd"));
    put_switch("time", conv_time_pict(time_now(), "h:mm:ss"));
    put_switch("version", version);
    put_switch("me", me);
    put_switch("shuffle", "1");
    put_switch("ignorecase", "1");
}

static void get_next_argument_value(void) {
    if (next_argument >= argument_count) {
        driver.the_next_event = End_Of_Arguments_Event;
        return;
    }
    file_name = arguments[next_argument++];
    driver.the_next_event = file_name[0] == '-' ? Switch_Event : Ok_Event;
}

static void display_welcome_if_not_quiet(void) {
    if (!quiet) fprintf(stderr, "%s - Tarsel Generator V%s\n", me, version);
}

static void display_command_line_syntax(void) {
    fprintf(stderr, "syntax: %s -<option> ... -<attr>[:<value>] ... <filename> ...\n", me);
    fputs("    Options:\n", stderr);
    fputs("        -q   quiet: suppress routine messages\n", stderr);
}

static void terminate_the_program(void) {
    mem_assert();
    driver.the_next_event = TERMINATE_EVENT;
}

// -name[:value]: the value may hold further ":".
static void process_the_switch(void) {
    const char *name = file_name + 1;
    const char *colon = strchr(name, ':');
    const std::string key = colon ? std::string(name, size_t(colon - name)) : std::string(name);
    if (colon == nullptr && (lexcmp(name, "q") == 0 || lexcmp(name, "quiet") == 0)) {
        quiet = TRUE;
        return;
    }
    put_switch(key.c_str(), colon ? colon + 1 : "");
}

static void read_xml_or_ztl_file(void) {
    if (!quiet) fprintf(stderr, "%s I: Processing %s...\n", me, file_name);
    switch (kind_of(file_name)) {
    case MISSING_FILE_KIND:
        file_error("File not found");
        return;
    case SCRIPT_FILE_KIND:
        prepare_empty_root();
        if (!driver.exception_raised && xml_put_attr_ic(data, "script", file_name, FALSE) < 0)
            no_memory();
        return;
    case DATA_FILE_KIND:
        break;
    }
    if (xml_load_file(&holder, "PATH", file_name, FALSE) != 0) {
        file_error(xml_error());
        return;
    }
    data = xml_first_child(holder);
    while (data && xml_item_name(data) == nullptr) data = xml_next_sibling(data);
    if (data == nullptr) { // nothing to run over: the engine says so
        xml_free(holder);
        holder = nullptr;
    }
    put_switch("filename", file_name);
    put_switch("template", "1");
}

static void call_code_generator(void) {
    driver.feedback = zg_code(data, switches);
}

static void free_xml_structures(void) {
    if (holder) xml_free(holder);
    holder = nullptr;
    data = nullptr;
}

// No file name: one run over an empty item; the script must come from a
// -script switch. Nothing is read from standard input.
static void use_standard_input(void) {
    prepare_empty_root();
}

static void free_switches_structure(void) {
    if (switches) xml_free(switches);
    switches = nullptr;
}

} // namespace ztlgen

int main(int argc, char **argv) {
    ztlgen::argument_count = argc;
    ztlgen::arguments = argv;
    return execute_dialog(ztlgen::ztlgen_dlg::tables, ztlgen::driver,
                          ztlgen::initialise_the_program, ztlgen::get_external_event);
}
