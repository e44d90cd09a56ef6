#include "server/dvsuper.h"

#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "krn/krnlib.h"
#include "krn/krnmsg.h"
#include "krn/krnoper.h"
#include "krn/krntime.h"
#include "server/dvsuper_dlg.h"
#include "server/krnhttpl_conf.h"
#include "utl/utldate.h"
#include "utl/utldir.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"

static const char module_name[] = "dvsuper";

using namespace dvsuper_dlg;

namespace {

enum : qbyte {
    HOUR = 360000,          // centiseconds between two checks
    BUSY_MAX = 24 * HOUR,   // busy time after which the clean-up is done all the same
    DAY_SECONDS = 86400,
};

QUEUE_ID timeq = {}; // the timer agent's thread
QUEUE_ID operq = {}; // the operator agent's thread

qbyte busy_time = 0; // how long the clean-up has been put off because the server was busy

// Whether this process holds the file open: one of its descriptors names
// the same device and inode. TRUE also when that cannot be told.
bool held_open(const char *path) {
    struct stat file;
    if (stat(path, &file) != 0) return false;
    DIR *descriptors = opendir("/proc/self/fd");
    if (descriptors == NULL) return true;
    bool held = false;
    while (const dirent *entry = held ? NULL : readdir(descriptors)) {
        struct stat open;
        held = entry->d_name[0] != '.' &&
               fstatat(dirfd(descriptors), entry->d_name, &open, 0) == 0 &&
               open.st_dev == file.st_dev && open.st_ino == file.st_ino;
    }
    closedir(descriptors);
    return held;
}

// Deletes the files of the directory whose names match the pattern and
// that were last changed more than the days ago; directories, hidden
// entries and files the server holds open stay. Every old match counts,
// whether or not it could be deleted, and the console hears how many.
void cleanup_directory(const char *directory, const char *pattern, int days) {
    const time_t limit = date_clock() - static_cast<time_t>(days) * DAY_SECONDS;
    int count = 0;
    DIRECTORY_ENTRY entry;
    for (Bool more = open_dir(&entry, directory); more; more = read_dir(&entry)) {
        if (entry.file_attrs & (ATTR_SUBDIR | ATTR_HIDDEN)) continue;
        if (!file_matches(entry.file_name, pattern)) continue;
        // Times before 1970 read as far in the future: such a file is not old.
        if (static_cast<uint64_t>(entry.file_time) >= static_cast<uint64_t>(limit)) continue;
        char *path = xstrcpy(NULL, directory, "/", entry.file_name, NULL);
        if (path == NULL || held_open(path)) {
            mem_free(path);
            continue;
        }
        count++;
        file_delete(path);
        mem_free(path);
    }
    close_dir(&entry);
    if (count > 0) sendfmt(&operq, INFO, "%d files deleted in directory '%s'", count, directory);
}

// Each directory the virtual hosts use: logs, temporary files and debug
// files alike.
void cleanup_every_directory(const char *pattern, int days) {
    if (http_dirs == NULL) return;
    for (const SYMBOL *directory = http_dirs->symbols; directory; directory = directory->next)
        cleanup_directory(directory->name, pattern, days);
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int dvsuper_init(void) {
    if (agent_lookup(module_name) != NULL) return 0;
    static const METHOD_ROW methods[] = {{SHUTDOWN, Shutdown_Event, 255},
                                         {TIME_ALARM, Ok_Event, 100}};
    if (agent_define(module_name, tables, initialise_the_thread, 0, 1, 100, methods) == NULL)
        return -1;
    static const SERVICE_ROW services[] = {
        {krntime_init, "krntime", &timeq},
        {krnoper_init, "krnoper", &operq},
    };
    if (service_start(services) != 0) return -1;
    return thread_create(module_name, "main") != NULL ? 0 : -1;
}

static void initialise_the_thread(THREAD *) {
    busy_time = 0;
    the_next_event = Ok_Event;
}

// The timer answers with "TIME_ALARM" in an hour.
static void sleep_for_an_hour_or_so(THREAD *thread) {
    lsend_alarm(&timeq, &thread->queue->qid, NULL, NULL, NULL, 0, 0, HOUR, 0, NULL);
}

// Open connections, HTTP or FTP, put the clean-up off.
static void check_whether_dorvel_busy(THREAD *) {
    if (cur_connects != 0) {
        busy_time += HOUR;
        the_next_event = Busy_Event;
    } else {
        busy_time = 0;
        the_next_event = Not_Busy_Event;
    }
}

// Put off for more than a day: the clean-up goes ahead all the same.
static void check_whether_overdue(THREAD *) {
    if (busy_time <= BUSY_MAX) return;
    busy_time = 0;
    raise_exception(Not_Busy_Event);
}

// The temporary files of CGI programs, filters and includes.
static void clean_up_temporary_files(THREAD *) {
    cleanup_every_directory("pipe*", 1);
}

static void clean_up_log_files(THREAD *) {
    cleanup_every_directory("*.log", 14);
}

static void terminate_the_thread(THREAD *) {
    the_next_event = TERMINATE_EVENT;
}
