// HTTP library: the status and bytes of delivered files, kept until an
// inotify watch reports a change.
#include "server/krnhttpl_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "krn/krnsock.h"
#include "utl/utlfile.h"

namespace {

enum {
    ENTRIES_MAX = 8192,           // names kept; one more empties the cache
    BYTES_MAX = 32 * 1024 * 1024, // file bytes kept; more empties the cache
    EVENTS_SIZE = 64 * 1024,      // one read of the watch descriptor
};

// Every change that can make a cached answer wrong, on a directory (a name
// in it) or on a file (its bytes, size, mode or times).
constexpr uint32_t WATCHED = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                             IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

struct ENTRY {
    int error; // 0: info holds the status; else the errno of stat()
    struct stat info;
    bool loaded;    // bytes tried
    bool has_bytes; // bytes hold the whole file
    std::vector<char> bytes;
    int directory_watch;
    std::string base; // the last component of the name
};

struct WATCH {
    bool directory;                 // a directory watched for its names
    std::vector<std::string> names; // the cached names that depend on it
};

// Names are looked up as the caller holds them: no key is built per look-up.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

int watcher = -1;
std::unordered_map<std::string, ENTRY, NameHash, std::equal_to<>> entries;
std::unordered_map<int, WATCH> watches;
size_t bytes_kept = 0;
uint64_t reads_seen = 0;
uint64_t reads_at_clear = 0; // the socket reads counted when last emptied
uint64_t generation = 0;

// The entry found last and the generation it was found in: a request looks
// its file up several times in a row, and while no entry has gone (which
// raises the generation) the entry and its key are still there.
const std::string *last_name = nullptr;
ENTRY *last_entry = nullptr;
uint64_t last_generation = 0;

void forget(const std::string &name) {
    auto found = entries.find(name);
    if (found == entries.end()) return;
    bytes_kept -= found->second.bytes.size();
    entries.erase(found);
    generation++;
}

void forget_watch(int wd) {
    auto found = watches.find(wd);
    if (found == watches.end()) return;
    for (const std::string &name : found->second.names) forget(name);
    watches.erase(found);
}

void clear_all(void) {
    generation++;
    entries.clear();
    watches.clear();
    bytes_kept = 0;
    // Closing the descriptor drops every watch at once.
    if (watcher >= 0) close(watcher);
    watcher = -1;
}

// A change to a name in a watched directory drops the entries of that name;
// a directory of its own renamed or removed there may lie on any cached
// path below it, and so may a watched directory that moves or goes.
void apply(const inotify_event &event) {
    if (event.mask & IN_Q_OVERFLOW) {
        clear_all();
        return;
    }
    auto found = watches.find(event.wd);
    const bool directory = found != watches.end() && found->second.directory;
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) && directory) {
        clear_all();
        return;
    }
    if (event.len > 0 && (event.mask & IN_ISDIR) && (event.mask & (IN_DELETE | IN_MOVED_FROM))) {
        clear_all();
        return;
    }
    if (found == watches.end()) return;
    if (event.len == 0 || !directory) {
        forget_watch(event.wd);
        return;
    }
    // Only the names in this directory that the event names.
    std::vector<std::string> &names = found->second.names;
    for (size_t i = 0; i < names.size();) {
        auto entry = entries.find(names[i]);
        if (entry == entries.end()) {
            names[i] = names.back(); // an entry already gone
            names.pop_back();
        } else if (entry->second.directory_watch != event.wd || entry->second.base == event.name) {
            // The name itself, or the directory whose own status changed.
            forget(names[i]);
            names[i] = names.back();
            names.pop_back();
        } else {
            i++;
        }
    }
}

void read_changes(void) {
    if (watcher < 0) return;
    alignas(inotify_event) char events[EVENTS_SIZE];
    for (;;) {
        const ssize_t got = read(watcher, events, sizeof events);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return;
        }
        for (ssize_t at = 0; at < got && watcher >= 0;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            apply(*event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (watcher < 0) return; // emptied: the rest is about names no longer kept
    }
}

// Reads the watches when a socket was read since the last time: a change
// made before a request was sent is then queued before the look-up. false
// before the first read from a socket since the start or the last
// http_file_cache_clear: a program that serves no request (a test of the
// library, which may also change its working directory under relative
// names) is answered by stat() alone.
bool refresh(void) {
    const uint64_t reads = krnsock_reads();
    if (reads == reads_at_clear) return false;
    if (reads == reads_seen) return true;
    reads_seen = reads;
    read_changes();
    return true;
}

int add_watch(const std::string &path, bool directory) {
    if (watcher < 0) {
        watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watcher < 0) return -1;
    }
    const uint32_t mask = WATCHED | (directory ? IN_ONLYDIR : 0);
    const int wd = inotify_add_watch(watcher, path.c_str(), mask);
    if (wd >= 0) watches[wd].directory = watches[wd].directory || directory;
    return wd;
}

ENTRY *remembered(std::pair<const std::string, ENTRY> &found) {
    last_name = &found.first;
    last_entry = &found.second;
    last_generation = generation;
    return last_entry;
}

ENTRY *lookup_kept(const char *name);

// The entry of the name, made when missing; NULL when it cannot be watched.
ENTRY *lookup(const char *name) {
    if (!refresh()) return nullptr;
    if (last_entry && last_generation == generation && strcmp(last_name->c_str(), name) == 0)
        return last_entry;
    return lookup_kept(name);
}

// lookup of a name other than the last. Out of line: a request mostly
// looks up its file again.
[[gnu::noinline]] ENTRY *lookup_kept(const char *name) {
    auto found = entries.find(std::string_view(name));
    if (found != entries.end()) return remembered(*found);

    std::string key = name;
    const size_t slash = key.rfind('/');
    if (key.empty() || key.back() == '/') return nullptr;
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : key.substr(0, slash);
    if (entries.size() >= ENTRIES_MAX) clear_all();
    // The watches come first: a change after them is reported, one before
    // them is seen by stat() below.
    const int directory_watch = add_watch(directory, true);
    if (directory_watch < 0) return nullptr;
    ENTRY entry{};
    entry.directory_watch = directory_watch;
    entry.base = slash == std::string::npos ? key : key.substr(slash + 1);
    int file_watch = -1;
    struct stat link;
    if (lstat(name, &link) == 0) {
        file_watch = add_watch(key, false); // through a link: its target
        if (file_watch < 0) return nullptr;
    }
    entry.error = stat(name, &entry.info) == 0 ? 0 : errno;
    if (entry.error == 0 && !S_ISREG(entry.info.st_mode) && !S_ISDIR(entry.info.st_mode))
        return nullptr;
    if (entry.error == ENOENT && file_watch >= 0) return nullptr; // a link to nothing
    if (entry.error != 0 && entry.error != ENOENT) return nullptr;
    watches[directory_watch].names.push_back(key);
    if (file_watch >= 0 && file_watch != directory_watch) watches[file_watch].names.push_back(key);
    return remembered(*entries.emplace(std::move(key), std::move(entry)).first);
}

// The file's bytes, read once; false when they do not match its status.
bool load(const char *name, ENTRY &entry) {
    entry.loaded = true;
    const size_t size = static_cast<size_t>(entry.info.st_size);
    const int handle = open(name, O_RDONLY | O_CLOEXEC);
    if (handle < 0) return false;
    struct stat now;
    bool same = fstat(handle, &now) == 0 && now.st_ino == entry.info.st_ino &&
                now.st_dev == entry.info.st_dev && now.st_size == entry.info.st_size;
    if (same) {
        entry.bytes.resize(size + 1); // one more tells a file that grew
        same = file_read_all(handle, entry.bytes.data(), size + 1) == static_cast<ssize_t>(size);
    }
    close(handle);
    if (!same) {
        entry.bytes.clear();
        entry.bytes.shrink_to_fit();
        return false;
    }
    entry.bytes.resize(size);
    bytes_kept += size;
    entry.has_bytes = true;
    return true;
}

} // namespace

const struct stat *http_file_status(const char *name) {
    const ENTRY *entry = name && *name ? lookup(name) : nullptr;
    if (entry == nullptr) {
        static struct stat uncached; // a name the cache does not keep
        return stat(name, &uncached) == 0 ? &uncached : nullptr;
    }
    if (entry->error != 0) {
        errno = entry->error;
        return nullptr;
    }
    return &entry->info;
}

int http_file_stat(const char *name, struct stat *info) {
    const struct stat *status = http_file_status(name);
    if (status == nullptr) return -1;
    *info = *status;
    return 0;
}

const char *http_file_bytes(const char *name, size_t *size) {
    ENTRY *entry = name && *name ? lookup(name) : nullptr;
    if (entry == nullptr || entry->error != 0 || !S_ISREG(entry->info.st_mode) ||
        entry->info.st_size > HTTP_FILE_BYTES_MAX)
        return nullptr;
    if (!entry->loaded) {
        if (bytes_kept + static_cast<size_t>(entry->info.st_size) > BYTES_MAX) {
            clear_all();
            entry = lookup(name);
            if (entry == nullptr || entry->error != 0) return nullptr;
        }
        load(name, *entry);
    }
    if (!entry->has_bytes) return nullptr;
    *size = entry->bytes.size();
    return entry->bytes.data();
}

uint64_t http_file_generation(void) {
    refresh(); // the changes reported so far count
    return generation;
}

void http_file_cache_clear(void) {
    clear_all();
    reads_seen = reads_at_clear = krnsock_reads();
}
