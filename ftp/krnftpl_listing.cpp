// The FTP library: the listing of LIST and NLST, written to a file of its
// own in the host's temporary directory and then sent like any file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ftp/krnftpl.h"
#include "ftp/krnftpl_priv.h"
#include "utl/utldir.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnftpl_listing";

namespace {

// The listing files' counter, process-wide: 1 for the first, 0 after 65535.
dbyte listing_counter = 0;

// The options and path an argument gives: "-l *.txt" asks for full lines
// of the .txt files.
struct ListingAsk {
    bool full;
    std::string pattern; // the path asked for, its last part a pattern; "" for none
};

ListingAsk read_argument(const char *argument, bool full) {
    ListingAsk ask{full, ""};
    if (argument == NULL) return ask;
    if (argument[0] != '-') {
        ask.pattern = argument;
        return ask;
    }
    const char *blank = strchr(argument, ' ');
    const std::string options(argument, blank ? static_cast<size_t>(blank - argument) : strlen(argument));
    if (options.find('l') != std::string::npos) ask.full = true;
    if (blank) ask.pattern = blank + 1;
    return ask;
}

bool wanted(const char *name, const std::string &pattern) {
    return pattern.empty() || file_matches(name, pattern.c_str());
}

// An entry as listed: its name behind the directory part of the path
// asked for, as the client wrote it ("pub/a.txt" for "pub/*.txt").
DIRECTORY_LIST_ITEM *add_shown(RING_LINKS *list, const DIRECTORY_ENTRY *entry,
                               const std::string &prefix) {
    if (prefix.empty()) return add_dir_list(list, entry);
    const std::string name = prefix + entry->file_name;
    DIRECTORY_ENTRY shown = *entry;
    shown.file_name = name.c_str();
    return add_dir_list(list, &shown);
}

// The directory's entries that the user may see, hidden ones left out.
bool add_directory(RING_LINKS *list, const char *local, const std::string &pattern,
                   const std::string &prefix) {
    DIRECTORY_ENTRY dir;
    bool okay = true;
    if (open_dir(&dir, local)) {
        do {
            if ((dir.file_attrs & ATTR_HIDDEN) || !wanted(dir.file_name, pattern)) continue;
            if (add_shown(list, &dir, prefix) == NULL) okay = false;
        } while (okay && read_dir(&dir));
    }
    close_dir(&dir);
    return okay;
}

// One directory entry for each alias key of the section, owned by
// "dorvel", group "alias".
bool add_aliases(RING_LINKS *list, const CONFIG_TABLE *table, const char *section,
                 const std::string &pattern, const std::string &prefix) {
    const std::string keys = std::string(section) + ":";
    for (const SYMBOL *symbol = table ? table->symbols : NULL; symbol; symbol = symbol->next) {
        if (strncmp(symbol->name, keys.c_str(), keys.size()) != 0 || symbol->value == NULL ||
            *symbol->value == '\0')
            continue;
        const char *name = symbol->name + keys.size();
        if (*name == '/') name++;
        if (*name == '\0' || !wanted(name, pattern)) continue;
        DIRECTORY_ENTRY entry{};
        entry.owner = "dorvel";
        entry.group = "alias";
        entry.file_name = name;
        entry.file_time = time(NULL);
        entry.file_mode = S_IFDIR | 0777;
        entry.file_attrs = ATTR_SUBDIR;
        entry.file_nlink = 1;
        if (add_shown(list, &entry, prefix) == NULL) return false;
    }
    return true;
}

// The listing's text: one line per entry, each ended by CR LF.
std::string listing_text(const RING_LINKS *list, bool full) {
    std::string text;
    for (auto *item = static_cast<DIRECTORY_LIST_ITEM *>(list->next);
         item != static_cast<const void *>(list);
         item = reinterpret_cast<DIRECTORY_LIST_ITEM *>(item->links.next)) {
        text += full ? format_dir(&item->dir, FALSE) : item->dir.file_name;
        text += "\r\n";
    }
    return text;
}

// A new listing file under the next free counter value: its handle, its
// name in *name (a new tracked text); -1 when none can be made.
int create_listing(const HTTP_SETTINGS &settings, char **name) {
    *name = NULL;
    for (long tries = 0; tries <= 0xFFFF; tries++) {
        char base[32];
        snprintf(base, sizeof base, "ls%06u.ftp", static_cast<unsigned>(++listing_counter));
        const char *where = file_where('s', settings.server.temp_dir, base, NULL);
        const int handle = file_create_private(where ? where : base);
        if (handle >= 0) {
            *name = mem_strdup(where ? where : base);
            if (*name == NULL) {
                close(handle);
                file_delete(where ? where : base);
                return -1;
            }
            return handle;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// TRUE when the text names an existing directory, whose FTP path the
// buffer then holds; else the buffer holds the current directory.
bool names_directory(const FTP_CONNECTION *connection, const std::string &text, char *path,
                     size_t size) {
    FTP_CONNECTION asked = *connection; // read only: nothing of it is freed
    std::string argument = text;
    asked.argument = argument.data();
    return ftpc_dir_name(&asked, path, size) != FALSE;
}

// Where a listing reads and what it shows of it.
struct ListingPlace {
    std::string pattern; // over the directory's names; "" for every name
    std::string prefix;  // before each name shown
};

// A directory named whole is listed whole. Otherwise the last part of the
// path is a pattern (a file's own name among them) over the directory the
// rest names, its names shown behind that rest as written; with no such
// directory, the whole text is a pattern over the current directory.
ListingPlace find_listing_place(const FTP_CONNECTION *connection, const std::string &asked,
                                char *path, size_t size) {
    if (names_directory(connection, asked.empty() ? "." : asked, path, size)) return {"", ""};
    const size_t slash = asked.rfind('/');
    if (slash != std::string::npos && slash + 1 < asked.size() &&
        names_directory(connection, asked.substr(0, slash + 1), path, size))
        return {asked.substr(slash + 1), asked.substr(0, slash + 1)};
    return {asked, ""};
}

} // namespace

Bool ftpc_make_listing(FTP_CONNECTION *connection, Bool full) {
    sys_check(connection != NULL);
    const ListingAsk ask = read_argument(connection->argument, full != FALSE);
    char path[FTP_PATH_MAX + 1];
    const ListingPlace place = find_listing_place(connection, ask.pattern, path, sizeof path);
    const std::string &pattern = place.pattern;

    auto *list = static_cast<RING_LINKS *>(mem_alloc(sizeof(RING_LINKS)));
    if (list == NULL) return FALSE;
    list_reset(list);
    bool okay = true;
    if (ftpc_permissions(connection, path, FALSE) & (FTP_ACCESS_GET | FTP_ACCESS_PUT)) {
        char *local = ftpc_map_name(connection, path);
        okay = local != NULL && add_directory(list, local, pattern, place.prefix);
        mem_free(local);
    }
    if (okay && connection->aliases && strcmp(path, "/") == 0) {
        okay = add_aliases(list, connection->config, "ftp-alias", pattern, place.prefix);
        if (okay && ftpl::settings_of(connection).ftp.http_aliases)
            okay = add_aliases(list, connection->config, "alias", pattern, place.prefix);
    }
    if (!okay) {
        free_dir_list(list);
        return FALSE;
    }
    sort_dir_list(list, ftpl::settings_of(connection).ftp.dirsort);
    const std::string text = listing_text(list, ask.full);
    free_dir_list(list);

    char *name = NULL;
    const int handle = create_listing(ftpl::settings_of(connection), &name);
    if (handle < 0) return FALSE;
    const bool written = file_write_all(handle, text.data(), text.size()) == text.size();
    close(handle);
    if (!written) {
        file_delete(name);
        mem_free(name);
        return FALSE;
    }
    ftpc_drop_listing(connection);
    mem_strfree(&connection->file);
    connection->file = name;
    connection->file_size = static_cast<int64_t>(text.size());
    connection->temp_listing = 1;
    return TRUE;
}

void ftpc_drop_listing(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    if (connection->temp_listing && connection->file) file_delete(connection->file);
    connection->temp_listing = 0;
}
