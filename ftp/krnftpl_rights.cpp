// The FTP library: access letters, the rights of a path from the host's
// directory file and the user file, and the user's quotas.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "ftp/krnftpl.h"
#include "ftp/krnftpl_priv.h"
#include "utl/utldir.h"
#include "utl/utlmem.h"
#include "utl/utltron.h"

// Decides what a session may do at a path and how many bytes it may still store. Rights come from
// the nearest level of the path with an entry for the user, else from the user's access value, and
// the last answer is cached on the connection. Sessions with quotas on one root share a count of
// bytes used and bytes promised to running uploads. A limit call before an upload reserves room;
// ftpc_upload_ended gives it back and counts what was stored.
static const char module_name[] = "krnftpl_rights";

namespace {

constexpr double BYTES_PER_MB = 1048576.0;

// The bits of each character code; letters in either case.
dbyte access_table[256];
bool table_built = false;

struct Letter {
    char letter;
    dbyte bits;
};
constexpr Letter letters[] = {
    {'G', FTP_ACCESS_GET},   {'P', FTP_ACCESS_PUT},   {'S', FTP_ACCESS_PUT},
    {'D', FTP_ACCESS_DELETE}, {'M', FTP_ACCESS_MKDIR}, {'R', FTP_ACCESS_RMDIR},
    {'U', FTP_ACCESS_UPLOAD}, {'*', FTP_ACCESS_ALL},
};

// The field takes over value, so the caller must not free it afterwards.
void replace_text(char **field, char *value) {
    mem_strfree(field);
    *field = value;
}

// A quota in megabytes as bytes, rounded; what is no number is 0.
uint64_t quota_bytes(const char *megabytes) {
    const double value = strtod(megabytes, NULL);
    // Negated so that a NaN also ends as 0, which a test for value <= 0 would let through.
    if (!(value > 0)) return 0;
    const double bytes = std::round(value * BYTES_PER_MB);
    // Converting a double of 2^64 or more to uint64_t is undefined, so huge quotas are capped just
    // below it. A quota of "1.5" gives 1572864.
    return bytes < 1.8e19 ? static_cast<uint64_t>(bytes) : UINT64_MAX;
}

// The path whose rights a user is given: below the root as written in the
// user file, folded.
std::string lookup_path(const FTP_CONNECTION *connection, const char *path, Bool local) {
    // With root "/srv/users/bob" written as "users/bob", the local name "/srv/users/bob/pub/a" and
    // the FTP path "/pub/a" both become "users/bob/pub/a", so one directory entry covers both
    // forms.
    const char *rest = path;
    const char *root = connection->root;
    if (local && root && strncmp(path, root, strlen(root)) == 0) rest = path + strlen(root);
    if (*rest == '/') rest++;
    const std::string given = connection->root_given ? connection->root_given : "";
    std::string joined;
    if (given.empty())
        joined = rest;
    else if (*rest == '\0')
        joined = given;
    else
        joined = given + (given.back() == '/' ? "" : "/") + rest;
    char *folded = resolve_path(joined.c_str());
    if (folded == NULL) return joined;
    const std::string result = folded;
    mem_free(folded);
    return result;
}

} // namespace

// The bytes used under one root, and what the uploads under way there may
// still add; as many holders as sessions with quotas on the root.
struct FTP_USAGE {
    // An upload is added here when it ends; until then its allowance stands in reserved.
    uint64_t bytes = 0;
    uint64_t reserved = 0;
    int holders = 0;
};

namespace {

// The shared counts by root; an entry goes with its last holder.
std::map<std::string, FTP_USAGE> usages;

uint64_t &usage_bytes(FTP_CONNECTION *connection) {
    return connection->shared_usage ? connection->shared_usage->bytes : connection->usage;
}

// What uploads of every session on the root may still add.
uint64_t reserved_bytes(const FTP_CONNECTION *connection) {
    return connection->shared_usage ? connection->shared_usage->reserved : connection->reserved;
}

// The upload under way may add up to bytes more.
void reserve(FTP_CONNECTION *connection, uint64_t bytes) {
    // This overwrites the session's own figure but adds to the shared one, so release_reserve has
    // to come first, or the earlier amount would stay in the shared sum for good.
    connection->reserved = bytes;
    if (connection->shared_usage) connection->shared_usage->reserved += bytes;
}

void release_reserve(FTP_CONNECTION *connection) {
    // Capped at what is there, as an unsigned sum below zero would wrap and leave no room for
    // anyone on the root.
    if (FTP_USAGE *shared = connection->shared_usage)
        shared->reserved -= std::min(shared->reserved, connection->reserved);
    connection->reserved = 0;
}

// The bytes the hard quota leaves, less what other uploads may still add.
uint64_t room_left(FTP_CONNECTION *connection) {
    // Callers release their own reserve first, so the rest belongs to other sessions. A hard quota
    // of 100 with 60 used and 30 reserved leaves 10.
    const uint64_t taken = usage_bytes(connection) + reserved_bytes(connection);
    return taken < connection->hard_quota ? connection->hard_quota - taken : 0;
}

} // namespace

void ftpc_leave_usage(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    release_reserve(connection);
    FTP_USAGE *shared = connection->shared_usage;
    connection->shared_usage = NULL;
    if (shared == NULL) return;
    // The last shared count is kept, so ftpc_usage still has a figure once the session has left.
    connection->usage = shared->bytes;
    if (--shared->holders > 0) return;
    // Found by address and not by connection->root, which ftpc_get_rootdir may have replaced since
    // the session joined.
    for (auto entry = usages.begin(); entry != usages.end(); ++entry)
        if (&entry->second == shared) {
            usages.erase(entry);
            break;
        }
}

uint64_t ftpc_usage(const FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    return connection->shared_usage ? connection->shared_usage->bytes : connection->usage;
}

void ftp_initialise(void) {
    memset(access_table, 0, sizeof access_table);
    for (const Letter &entry : letters) {
        access_table[static_cast<unsigned char>(entry.letter)] = entry.bits;
        access_table[static_cast<unsigned char>(tolower(entry.letter))] = entry.bits;
    }
    table_built = true;
}

dbyte ftpc_access_bits(const char *text) {
    sys_check(text != NULL);
    // Rights asked for before ftp_initialise has run would otherwise all come out as none.
    if (!table_built) ftp_initialise();
    dbyte bits = 0;
    for (const char *scan = text; *scan; scan++) bits |= access_table[static_cast<unsigned char>(*scan)];
    return bits;
}

// Climbs from path towards the root until a level has an entry for the user. The caller's buffer
// is lower-cased and cut on the way, and on TRUE it holds the level that matched.
Bool ftp_path_protected(CONFIG_TABLE *directories, char *path, const char *user) {
    sys_check(path != NULL && user != NULL);
    for (char *scan = path; *scan; scan++)
        *scan = *scan == '\\' ? '/' : static_cast<char>(tolower(static_cast<unsigned char>(*scan)));
    for (;;) {
        if (*path && ini_dyn_value(directories, path, user, NULL) != NULL) return TRUE;
        if (*path == '\0' || strcmp(path, "/") == 0) return FALSE;
        // "/pub/docs" is cut to "/pub" and then to "/", whose slash is kept so that the root is
        // looked up too. A relative "a/b" goes to "a" and then to the empty string, which ends the
        // climb.
        char *slash = strrchr(path, '/');
        if (slash == NULL)
            *path = '\0';
        else if (slash == path)
            path[1] = '\0';
        else
            *slash = '\0';
    }
}

dbyte ftpc_permissions(FTP_CONNECTION *connection, const char *path, Bool local) {
    sys_check(connection != NULL && path != NULL && connection->user_name != NULL);
    const std::string lookup = lookup_path(connection, path, local);
    // The cache holds one path, which suits repeated questions about the same file.
    if (connection->rights_path && lookup == connection->rights_path) return connection->rights;
    replace_text(&connection->rights_path, mem_strdup(lookup.c_str()));
    std::string level = lookup;
    std::string found;
    // The search writes its terminator inside level, so c_str() below reads the shortened path
    // that matched, while lookup stays whole for the cache and the trace.
    if (ftp_path_protected(connection->directories, level.data(), connection->user_name))
        found = ini_dyn_value(connection->directories, level.c_str(), connection->user_name, "");
    else
        found = ftpc_user_value(connection, "access", "");
    connection->rights = ftpc_access_bits(found.c_str());
    trace("FTP access: user=%s resource=%s permissions=%s", connection->user_name, lookup.c_str(),
          found.c_str());
    return connection->rights;
}

void ftpc_get_quotas(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    // The old share goes first: the root may differ by now, and a session counted twice would keep
    // its entry alive.
    ftpc_leave_usage(connection);
    connection->quotas = ftpc_user_value(connection, "use-quotas", "0")[0] == '1' ? 1 : 0;
    connection->usage = connection->soft_quota = connection->hard_quota = 0;
    if (!connection->quotas) return;
    connection->soft_quota = quota_bytes(ftpc_user_value(connection, "soft-quota", "0"));
    connection->hard_quota = quota_bytes(ftpc_user_value(connection, "hard-quota", "0"));
    // A user given only a soft quota gets the same figure as the hard one.
    if (connection->hard_quota < connection->soft_quota)
        connection->hard_quota = connection->soft_quota;
    // Without a root the quotas still hold, counted for this session alone from 0.
    if (connection->root == NULL) return;
    // A session already on the root knows its count better than the disk,
    // where its uploads may be half done.
    FTP_USAGE &shared = usages[connection->root];
    if (shared.holders++ == 0) {
        const int64_t used = dir_usage(connection->root, TRUE);
        shared.bytes = used > 0 ? static_cast<uint64_t>(used) : 0;
    }
    // Elements of a std::map stay put while others come and go, so this pointer holds until the
    // last holder leaves.
    connection->shared_usage = &shared;
    connection->usage = shared.bytes;
}

// Returns the bytes that may be written after offset, -1 for no limit, or FTP_OVER_QUOTA. With a
// hard quota of 1000, 700 used, an old file of 200 and offset 100, usage drops to 500, the limit
// is 400 and 500 are reserved.
int64_t ftpc_store_limit(FTP_CONNECTION *connection, int64_t existing, int64_t offset) {
    sys_check(connection != NULL);
    release_reserve(connection);
    uint64_t &usage = usage_bytes(connection);
    // The old file is replaced: its bytes leave the usage first.
    const uint64_t replaced =
        existing > 0 ? std::min<uint64_t>(static_cast<uint64_t>(existing), usage) : 0;
    usage -= replaced;
    if (!connection->quotas) return -1;
    // The bytes before the offset stay in the file.
    const uint64_t kept = offset > 0 ? static_cast<uint64_t>(offset) : 0;
    // Usage is compared first, so the subtraction cannot wrap. A refusal puts the old file's bytes
    // back, since that file is not replaced.
    if (usage > connection->hard_quota || kept > connection->hard_quota - usage) {
        usage += replaced;
        return FTP_OVER_QUOTA;
    }
    const uint64_t room = room_left(connection);
    const uint64_t limit = room > kept ? room - kept : 0;
    // The kept bytes are reserved too, because they left the usage with the old file and count
    // again only when the upload ends.
    reserve(connection, kept + limit);
    return static_cast<int64_t>(limit);
}

int64_t ftpc_append_limit(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    release_reserve(connection);
    if (!connection->quotas) return -1;
    // Usage exactly at the quota is not over it and gives a limit of 0 or more, not a refusal.
    if (usage_bytes(connection) > connection->hard_quota) return FTP_OVER_QUOTA;
    const uint64_t limit = room_left(connection);
    reserve(connection, limit);
    return static_cast<int64_t>(limit);
}

void ftpc_upload_ended(FTP_CONNECTION *connection, int64_t size, Bool append) {
    sys_check(connection != NULL);
    release_reserve(connection);
    connection->file_size = size;
    // An append from 300 to 450 bytes adds 150. Otherwise the whole size is added, as
    // ftpc_store_limit already took the old file out.
    const int64_t added = append ? size - connection->size_before_append : size;
    if (added > 0) usage_bytes(connection) += static_cast<uint64_t>(added);
}

void ftpc_file_deleted(FTP_CONNECTION *connection, int64_t size) {
    sys_check(connection != NULL);
    uint64_t &usage = usage_bytes(connection);
    // Capped so that a file larger than the count brings it to 0 and not round to a huge number.
    if (size > 0) usage -= std::min<uint64_t>(static_cast<uint64_t>(size), usage);
}

const char *ftpc_quota_warning(const FTP_CONNECTION *connection, char *text, size_t size) {
    sys_check(connection != NULL && text != NULL && size > 0);
    text[0] = '\0';
    if (!connection->quotas) return text;
    const uint64_t usage = ftpc_usage(connection);
    // The hard quota is tested first, as a user over it is over the soft one too and gets just one
    // warning.
    if (usage > connection->hard_quota)
        snprintf(text, size, "krnftpc: user '%s' exceeded hard quota, %llu/%llu",
                 ftpl::user_of(connection), static_cast<unsigned long long>(usage),
                 static_cast<unsigned long long>(connection->hard_quota));
    else if (usage > connection->soft_quota)
        snprintf(text, size, "krnftpc: user '%s' exceeded soft quota, %llu/%llu",
                 ftpl::user_of(connection), static_cast<unsigned long long>(usage),
                 static_cast<unsigned long long>(connection->soft_quota));
    return text;
}
