// The FTP control agent's commands: the command table, the reading of a
// command line into verb and argument, and the commands that only set a
// value of the session (TYPE, STRU, MODE, REST).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "ftp/krnftpc_priv.h"
#include "utl/utlmem.h"
#include "utl/utltron.h"

// Splits the command line at the head of the thread's input buffer into a verb of up to four
// letters and an argument, and turns the verb into the dialog event its table row names.
// get_ftp_command runs first and leaves its findings in tcb->connection; a row chosen by that
// event may then call one of the set_ functions, which read session.argument and answer through
// session.reply. The argument points into the input buffer, so it lasts no longer than the line
// held there.
static const char module_name[] = "krnftpc_command";

namespace krnftpc {

namespace {

enum {
    TRACE_MAX = 80,          // characters of a command line the trace shows
    // The value is too big for an int; the enum has no fixed underlying type, so it widens to hold
    // it. An offset of 4294967294 is accepted and 4294967295 is refused.
    REST_MAX = 4294967294LL, // a restart offset the data agent's messages carry
};

struct Command {
    const char *verb;
    Event event;
};

// Sorted by verb in byte order, for a binary search.
constexpr Command commands[] = {
    {"ABOR", Abort_Event},       {"ACCT", Unsupported_Event}, {"ALLO", Unsupported_Event},
    {"APPE", Append_Event},      {"CDUP", Cdup_Event},        {"CWD", Cwd_Event},
    {"DELE", Delete_Event},      {"HELP", Help_Event},        {"LIST", List_Event},
    {"MAIL", Unsupported_Event}, {"MKD", Mkdir_Event},        {"MLFL", Unsupported_Event},
    {"MODE", Mode_Event},        {"MRCP", Unsupported_Event}, {"MRSQ", Unsupported_Event},
    {"MSAM", Unsupported_Event}, {"MSND", Unsupported_Event}, {"MSOM", Unsupported_Event},
    {"NLST", Names_Event},       {"NOOP", Noop_Event},        {"PASS", Password_Event},
    {"PASV", Passive_Event},     {"PORT", Port_Event},        {"PWD", Pwd_Event},
    {"QUIT", Quit_Event},        {"REIN", Reinit_Event},      {"REST", Restart_Event},
    {"RETR", Retrieve_Event},    {"RMD", Rmdir_Event},        {"RNFR", Rename_From_Event},
    {"RNTO", Rename_To_Event},   {"SITE", Unsupported_Event}, {"SIZE", Size_Event},
    {"STAT", Unsupported_Event}, {"STOR", Store_Event},       {"STOU", Unsupported_Event},
    {"STRU", Structure_Event},   {"SYST", System_Event},      {"TYPE", Type_Event},
    {"USER", User_Event},        {"XCUP", Unsupported_Event}, {"XCWD", Cwd_Event},
    {"XEXC", Unsupported_Event}, {"XMKD", Mkdir_Event},       {"XPWD", Pwd_Event},
    {"XRMD", Rmdir_Event},       {"XSYS", Unsupported_Event},
};
static_assert(std::size(commands) == 47, "the command table has 47 verbs");

// Serves both the compile-time check and the search, so the two cannot disagree about the order. A
// verb that begins a longer one sorts first, because its closing zero byte is the lowest value:
// "CWD" comes before "CWDX".
constexpr bool verb_before(const char *left, const char *right) {
    while (*left && *left == *right) left++, right++;
    return static_cast<unsigned char>(*left) < static_cast<unsigned char>(*right);
}
constexpr bool commands_sorted(void) {
    for (size_t i = 1; i < std::size(commands); i++)
        if (!verb_before(commands[i - 1].verb, commands[i].verb)) return false;
    return true;
}
static_assert(commands_sorted(), "the command table must be sorted by verb");

const Command *find_command(const char *verb) {
    const Command *end = std::end(commands);
    const Command *found = std::lower_bound(
        std::begin(commands), end, verb,
        [](const Command &row, const char *key) { return verb_before(row.verb, key); });
    // A verb beyond the last row, such as "ZZZZ", makes the search return end, which must be
    // tested before the row is read.
    return found != end && strcmp(found->verb, verb) == 0 ? found : NULL;
}

// A client's text as a trace shows it: control characters as "?".
std::string shown(const char *text, size_t most) {
    std::string result(text, strnlen(text, most));
    for (char &ch : result)
        if (static_cast<unsigned char>(ch) < ' ' || ch == 0x7F) ch = '?';
    return result;
}

// "\\" made "/" and runs of "/" made one, in place.
void fold_slashes(char *text) {
    // The writing pointer never overtakes the reading one, so no second buffer is needed: a\\b//c
    // becomes a/b/c.
    char *to = text;
    for (const char *from = text; *from; from++) {
        const char ch = *from == '\\' ? '/' : *from;
        if (ch == '/' && to > text && to[-1] == '/') continue;
        *to++ = ch;
    }
    *to = '\0';
}

} // namespace

void record_command(const char *line, const char *verb) {
    // The password goes nowhere but into its check.
    const char *recorded = strcmp(verb, "PASS") == 0 ? verb : line;
    char *copy = mem_strdup(recorded);
    if (copy) {
        // The old text is freed only when the new copy exists, so a failed copy keeps the previous
        // record. summary.request shares this pointer and has to change with it, or it would point
        // to freed memory.
        mem_strfree(&tcb->last_request);
        tcb->last_request = copy;
        tcb->summary.request = tcb->last_request;
    }
    trace("FTP input: %s", shown(recorded, TRACE_MAX).c_str());
}

void get_ftp_command(THREAD *) {
    FTP_CONNECTION &session = tcb->connection;
    char *line = tcb->input;
    // A line ends at its first line feed; what follows waits for the next
    // command.
    char *end = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(tcb->input_count)));
    // The caller must have read a whole line already; without a line feed there is no command to
    // cut off.
    sys_check(end != NULL);
    // Counts the line feed and any carriage return, so that "NOOP" with both gives 6, the bytes
    // this command takes from the buffer.
    tcb->line_length = static_cast<int>(end - line) + 1;
    *end = '\0';
    if (end > line && end[-1] == '\r') end[-1] = '\0';

    char verb[sizeof session.verb] = "";
    size_t length = 0;
    while (length < 4 && line[length]) {
        verb[length] = static_cast<char>(toupper(static_cast<unsigned char>(line[length])));
        length++;
    }
    // A three-letter verb picks up the blank behind it: "cwd /pub" gives "CWD " and then "CWD".
    if (length == 4 && verb[3] == ' ') verb[3] = '\0';
    verb[length] = '\0';
    snprintf(session.verb, sizeof session.verb, "%s", verb);
    // Recorded before trailing blanks and slashes are changed below, so the record keeps them as
    // the client sent them.
    record_command(line, session.verb);

    const Command *command = find_command(session.verb);
    if (command == NULL) {
        session.argument = line;
        the_next_event = Invalid_Event;
        return;
    }
    // With trailing blanks gone, "QUIT " has no blank left and its argument is NULL, not an empty
    // string.
    for (size_t last = strlen(line); last > 0 && line[last - 1] == ' '; last--) line[last - 1] = '\0';
    char *blank = strchr(line, ' ');
    session.argument = blank ? blank + 1 : NULL;
    if (session.argument) fold_slashes(session.argument);
    // The default for rows that write the reply without a module setting it, such as NOOP's.
    session.reply = FTP_REPLY_200;
    the_next_event = command->event;
}

void set_representation_type(THREAD *) {
    FTP_CONNECTION &session = tcb->connection;
    static const struct {
        char letter;
        dbyte bit;
    } types[] = {{'A', FTP_TYPE_A}, {'E', FTP_TYPE_E}, {'I', FTP_TYPE_I}, {'N', FTP_TYPE_N},
                 {'T', FTP_TYPE_T}, {'C', FTP_TYPE_C}, {'L', FTP_TYPE_L}};
    if (session.argument == NULL) {
        session.reply = FTP_REPLY_501;
        return;
    }
    // Each known letter adds its bit and other characters add nothing: "A N" gives the bits of A
    // and N. An argument with no known letter leaves 0 and is answered 501.
    dbyte type = 0;
    for (const char *scan = session.argument; *scan; scan++)
        for (const auto &row : types)
            if (toupper(static_cast<unsigned char>(*scan)) == row.letter) type |= row.bit;
    session.type = type;
    session.reply = type ? FTP_REPLY_200 : FTP_REPLY_501;
}

namespace {
// 200 when the argument begins with the letter (either case), else 504.
void accept_only(char letter) {
    FTP_CONNECTION &session = tcb->connection;
    // Only the first letter counts, so "F" and "file" are both accepted for STRU.
    const bool okay = session.argument &&
                      toupper(static_cast<unsigned char>(session.argument[0])) == letter;
    session.reply = okay ? FTP_REPLY_200 : FTP_REPLY_504;
}
} // namespace

void set_structure_type(THREAD *) {
    accept_only('F');
}

void set_stream_mode(THREAD *) {
    accept_only('S');
}

void set_restart_position(THREAD *) {
    FTP_CONNECTION &session = tcb->connection;
    const char *argument = session.argument;
    // strtoll would accept a sign or leading blanks; asking for a digit first refuses "-1" with
    // 504.
    if (argument == NULL || !isdigit(static_cast<unsigned char>(argument[0]))) {
        session.reply = FTP_REPLY_504;
        return;
    }
    // strtoll reports overflow through errno but does not clear it on success, so an old ERANGE
    // would refuse a good offset.
    errno = 0;
    const long long offset = strtoll(argument, NULL, 10);
    // Too big for the data agent's messages: refused like a word.
    if (errno == ERANGE || offset > REST_MAX) {
        session.reply = FTP_REPLY_504;
        return;
    }
    session.restart_offset = offset;
    session.reply = FTP_REPLY_350;
}

} // namespace krnftpc
