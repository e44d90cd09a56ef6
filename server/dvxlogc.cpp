// Log cycling: due dates of the timed conditions and the work of the cycle
// methods on an old log file.
#include "server/dvxlogc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include "krn/krnmsg.h"
#include "utl/utlfile.h"
#include "utl/utllang.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "utl/utltok.h"

static const char module_name[] = "dvxlogc";

namespace {

const char *const condition_names[] = {"startup", "hourly", "daily", "weekly",
                                       "monthly", "manual", "size",  "lines"};
const char *const method_names[] = {"rename", "delete", "move", "concat", "process"};

// The index of the name in the list, or of the digit below its count.
int index_of(const char *name, const char *const *names, int count) {
    sys_check(name != NULL);
    for (int i = 0; i < count; i++)
        if (lexcmp(name, names[i]) == 0) return i;
    if (name[0] >= '0' && name[0] < '0' + count && name[1] == '\0') return name[0] - '0';
    return -1;
}

LONG_TIME hour_minute(int hour, int minute) {
    return hour * 1000000 + minute * 10000;
}

// A child of the process method not yet seen to end: its command, where
// what it writes goes, and where its end is told.
struct CYCLE_CHILD {
    PROCESS pid;
    std::string command;
    int output; // a file in memory; -1 when none could be made
    QUEUE_ID operq;
};

// The process library's trace of the start, which stands first in the
// output; the program may write behind it before the start returns.
const char start_trace[] = "About to run: ";
std::vector<CYCLE_CHILD> children;

// What a command may write that its end tells, at most.
enum : size_t { OUTPUT_MAX = 8192 };

// Tells how the child ended, when it failed, and the lines it wrote.
void tell_end(const CYCLE_CHILD &child, int status) {
    const bool failed = status == 2 || status == 3;
    if (status == 2)
        sendfmt(&child.operq, ERROR, "Command '%s' failed with status %d", child.command.c_str(),
                static_cast<int>(process_errno));
    else if (status == 3)
        sendfmt(&child.operq, ERROR, "Command '%s' was ended by a signal", child.command.c_str());
    if (child.output < 0) return;
    char text[OUTPUT_MAX + 1];
    const ssize_t got = pread(child.output, text, OUTPUT_MAX, 0);
    text[got > 0 ? got : 0] = '\0';
    char *own = text;
    if (strncmp(own, start_trace, sizeof start_trace - 1) == 0) {
        char *end = strchr(own, '\n');
        own = end ? end + 1 : own + strlen(own);
    }
    char *next = NULL;
    for (char *line = strtok_r(own, "\r\n", &next); line; line = strtok_r(NULL, "\r\n", &next))
        sendfmt(&child.operq, failed ? ERROR : INFO, "%s", line);
}

// The first "_NNN" form of the file whose last name begins no name in its
// directory: a new tracked text, NULL without memory.
char *free_family_name(const char *file) {
    const char *slash = strrchr(file, '/');
    const std::string directory = slash ? std::string(file, slash == file ? 1 : slash - file) : ".";
    std::vector<std::string> names;
    if (DIR *dir = opendir(directory.c_str())) {
        while (const dirent *entry = readdir(dir)) names.emplace_back(entry->d_name);
        closedir(dir);
    }
    const std::string last = slash ? slash + 1 : file;
    for (unsigned number = 0;; number++) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, "_%03u", number);
        const std::string candidate = last + suffix;
        const bool taken = std::any_of(names.begin(), names.end(), [&](const std::string &name) {
            return name.compare(0, candidate.size(), candidate) == 0;
        });
        if (!taken) return mem_strdup((std::string(file) + suffix).c_str());
    }
}

// Expands one word of a command as a picture, with every "%f" giving the
// file name unexpanded. FALSE without memory.
bool expand_word(const char *word, const char *file, std::string &out) {
    std::string picture;
    auto flush = [&]() {
        if (picture.empty()) return true;
        char *expanded = timestamp_string(NULL, picture.c_str());
        if (expanded == NULL) return false;
        out += expanded;
        mem_free(expanded);
        picture.clear();
        return true;
    };
    for (const char *at = word; *at;) {
        if (at[0] == '%' && at[1] == '%') {
            picture.append(at, 2);
            at += 2;
        } else if (at[0] == '%' && at[1] == 'f' && at[2] != 'f') {
            if (!flush()) return false;
            out += file;
            at += 2;
        } else
            picture += *at++;
    }
    return flush();
}

// The target itself, or its first free "_NNN" form when it is taken: a new
// tracked text, NULL without memory.
char *free_name(const char *target) {
    return file_exists(target) ? get_new_filename(target) : mem_strdup(target);
}

// Renames the file to the target or its first free form; a failure is
// told as "Could not <verb> '<file>' to '<name>'".
void rename_to(const char *file, const char *target, const char *verb, const QUEUE_ID *operq) {
    char *name = free_name(target);
    int error = name == NULL ? ENOMEM : file_rename(file, name) == 0 ? 0 : errno;
    if (error)
        dvxlog_report_failure(operq, error, "Could not %s '%s' to '%s'", verb, file,
                              name ? name : target);
    mem_free(name);
}

} // namespace

int dvxlog_cycle_when(const char *name) {
    return index_of(name, condition_names, int(std::size(condition_names)));
}

int dvxlog_cycle_how(const char *name) {
    return index_of(name, method_names, int(std::size(method_names)));
}

long dvxlog_cycle_number(const char *text) {
    sys_check(text != NULL);
    long value = strtol(text, NULL, 10);
    return value > 0 ? value : 0;
}

int dvxlog_next_cycle(int when, LONG_TIME cycle_time, long cycle_day, LONG_DATE today,
                      LONG_TIME now, LONG_DATE *date, LONG_TIME *time) {
    sys_check(date != NULL && time != NULL);
    const int hour = now / 1000000, minute = now / 10000 % 100;
    const int cycle_minute = cycle_time / 10000 % 100;
    const LONG_TIME at = hour_minute(cycle_time / 1000000, cycle_minute);
    const long day_number = date_to_days(today);

    switch (when) {
    case DVXLOG_CYCLE_STARTUP:
    case DVXLOG_CYCLE_MANUAL:
    case DVXLOG_CYCLE_SIZE:
    case DVXLOG_CYCLE_LINES:
        *date = today;
        *time = hour_minute(hour, minute);
        return 0;
    case DVXLOG_CYCLE_HOURLY:
        if (minute < cycle_minute) {
            *date = today;
            *time = hour_minute(hour, cycle_minute);
        } else if (hour < 23) {
            *date = today;
            *time = hour_minute(hour + 1, cycle_minute);
        } else {
            *date = days_to_date(day_number + 1);
            *time = hour_minute(0, cycle_minute);
        }
        return 0;
    case DVXLOG_CYCLE_DAILY:
        *date = now < at ? today : days_to_date(day_number + 1);
        *time = at;
        return 0;
    case DVXLOG_CYCLE_WEEKLY: {
        long target = day_number - day_of_week(today) + cycle_day;
        if (target < day_number || (target == day_number && now >= at)) target += 7;
        *date = days_to_date(target);
        *time = at;
        return 0;
    }
    case DVXLOG_CYCLE_MONTHLY: {
        const long day = std::max(cycle_day, 1L);
        int year = today / 10000, month = today / 100 % 100;
        const long mday = today % 100;
        if (mday > day || (mday == day && now >= at)) {
            if (++month > 12) month = 1, year++;
        }
        // Counted from the first, so a day past the month's end runs into the next.
        *date = days_to_date(date_to_days(year * 10000 + month * 100 + 1) + day - 1);
        *time = at;
        return 0;
    }
    default:
        return -1;
    }
}

Bool dvxlog_cycle_due(LONG_DATE date, LONG_TIME time, LONG_DATE today, LONG_TIME now) {
    return today > date || (today == date && now >= time) ? TRUE : FALSE;
}

void dvxlog_rename_old(const char *file, const char *directory, const char *argument,
                       const QUEUE_ID *operq) {
    sys_check(file != NULL && directory != NULL && argument != NULL);
    char *expanded = timestamp_string(NULL, argument);
    if (expanded == NULL) {
        dvxlog_report_failure(operq, ENOMEM, "Could not rename '%s' to '%s'", file, argument);
        return;
    }
    char *target = mem_strdup(file_where('s', directory, expanded, NULL));
    mem_free(expanded);
    if (target == NULL)
        dvxlog_report_failure(operq, ENOMEM, "Could not rename '%s' to '%s'", file, argument);
    else if (strcmp(target, file) == 0)
        sendfmt(operq, ERROR, "Can't rename '%s' to '%s'", file, target);
    else
        rename_to(file, target, "rename", operq);
    mem_free(target);
}

void dvxlog_move_old(const char *file, const char *argument, const QUEUE_ID *operq) {
    sys_check(file != NULL && argument != NULL);
    const char *slash = strrchr(file, '/');
    std::string target = argument;
    if (!target.empty() && target.back() != '/') target += '/';
    target += slash ? slash + 1 : file;
    rename_to(file, target.c_str(), "move", operq);
}

void dvxlog_concat_old(const char *file, const char *argument, const QUEUE_ID *operq) {
    sys_check(file != NULL && argument != NULL);
    char *target = timestamp_string(NULL, argument);
    if (target == NULL)
        dvxlog_report_failure(operq, ENOMEM, "Could not write to '%s'", argument);
    else if (file_concat(file, target) != 0)
        dvxlog_report_failure(operq, errno, "Could not write to '%s'", target);
    else
        file_delete(file);
    mem_free(target);
}

PROCESS dvxlog_process_old(const char *file, const char *argument, const QUEUE_ID *operq,
                           Bool *set_aside) {
    sys_check(file != NULL && argument != NULL && set_aside != NULL);
    dvxlog_reap_children();
    *set_aside = FALSE;
    char *aside = free_family_name(file);
    if (aside == NULL || file_rename(file, aside) != 0) {
        dvxlog_report_failure(operq, aside ? errno : ENOMEM, "Could not rename '%s' to '%s'", file,
                              aside ? aside : file);
        mem_free(aside);
        return 0;
    }
    *set_aside = TRUE;

    // The words of the command, each one argument; the name may hold blanks.
    std::vector<std::string> words;
    bool expanded = true;
    TOKEN_LIST tokens = tok_split(argument);
    if (tokens == NULL) expanded = false;
    for (TOKEN_LIST token = tokens; expanded && *token; token++)
        expanded = expand_word(*token, aside, words.emplace_back());
    tok_free(tokens);
    mem_free(aside);

    std::string command;
    for (const std::string &word : words) command += (command.empty() ? "" : " ") + word;
    PROCESS_SPEC launch = process_default;
    char *program = expanded && !words.empty() ? process_esc(NULL, words[0].c_str()) : NULL;
    std::vector<const char *> argv;
    for (size_t i = 1; i < words.size(); i++) argv.push_back(words[i].c_str());
    argv.push_back(NULL);
    // Its output and errors are kept, to be told in the server log when it
    // ends, not only on a console nobody may be reading.
    const int output = memfd_create("dvxlog-cycle", MFD_CLOEXEC);
    if (program != NULL) {
        launch.filename = program;
        launch.argv = argv.data();
        launch.searchpath = TRUE;
        if (output >= 0) launch.out = launch.err = output;
        process_create_full(&launch);
    } else
        launch.error = expanded ? ENOENT : ENOMEM;
    mem_free(program);

    if (launch.pid == 0) {
        if (output >= 0) close(output);
        dvxlog_report_failure(operq, launch.error, "Can't run '%s'", command.c_str());
        return 0;
    }
    children.push_back({launch.pid, command, output, operq ? *operq : QUEUE_ID{0, 0}});
    return launch.pid;
}

void dvxlog_reap_children(void) {
    std::erase_if(children, [](const CYCLE_CHILD &child) {
        const int status = process_status(child.pid);
        if (status == 0) return false;
        tell_end(child, status);
        if (child.output >= 0) close(child.output);
        process_close(child.pid);
        return true;
    });
}

void dvxlog_report_failure(const QUEUE_ID *operq, int error, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    va_end(args);
    sendfmt(operq, ERROR, "%s", text);
    errno = error;
    senderr(operq);
}
