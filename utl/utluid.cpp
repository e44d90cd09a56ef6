// User and group identity.
#include "utl/utluid.h"

#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "utl/utlsyst.h"

static const char module_name[] = "utluid";

namespace {

const char NO_NAME[] = "<none>";

// The last numbers looked up and their names. Names are malloc'd copies,
// or NO_NAME, which is never released. Slots fill in order; when all are
// taken the oldest is replaced, in turn.
struct NAME_CACHE {
    enum { SIZE = 10 };
    unsigned long number[SIZE];
    const char *name[SIZE];
    int used;
    int oldest;
};

NAME_CACHE user_cache;
NAME_CACHE group_cache;

const char *cached_name(NAME_CACHE &cache, unsigned long number,
                        const char *(*database)(unsigned long)) {
    for (int slot = 0; slot < cache.used; slot++)
        if (cache.number[slot] == number) return cache.name[slot];

    // A name that cannot be copied is given out as the database holds it
    // (valid until its next look-up) and not remembered.
    const char *found = database(number);
    char *copy = NULL;
    if (found != NULL && (copy = strdup(found)) == NULL) return found;

    int slot;
    if (cache.used < NAME_CACHE::SIZE) {
        slot = cache.used++;
    } else {
        slot = cache.oldest;
        cache.oldest = (cache.oldest + 1) % NAME_CACHE::SIZE;
        if (cache.name[slot] != NO_NAME) free(const_cast<char *>(cache.name[slot]));
    }
    cache.number[slot] = number;
    cache.name[slot] = copy != NULL ? copy : NO_NAME;
    return cache.name[slot];
}

const char *user_database(unsigned long number) {
    const struct passwd *entry = getpwuid(static_cast<uid_t>(number));
    return entry != NULL ? entry->pw_name : NULL;
}

const char *group_database(unsigned long number) {
    const struct group *entry = getgrgid(static_cast<gid_t>(number));
    return entry != NULL ? entry->gr_name : NULL;
}

} // namespace

const char *get_uid_name(uid_t uid) {
    return cached_name(user_cache, uid, user_database);
}

const char *get_gid_name(gid_t gid) {
    return cached_name(group_cache, gid, group_database);
}

// Everything is looked up before anything changes. The supplementary
// groups are set first and the user last, because each step needs the
// privilege the next one gives up; real, effective and saved ids all
// change, so root cannot be taken back.
int set_uid_gid(const char *user, const char *group) {
    sys_check(user != NULL);
    gid_t gid = 0;
    const bool have_group = group != NULL && *group != '\0';
    if (have_group) {
        const struct group *group_entry = getgrnam(group);
        if (group_entry == NULL) return -1;
        gid = group_entry->gr_gid;
    }
    const struct passwd *user_entry = getpwnam(user);
    if (user_entry == NULL) return -1;
    const uid_t uid = user_entry->pw_uid;
    if (!have_group) gid = user_entry->pw_gid;

    if (initgroups(user, gid) != 0) return -2;
    if (setresgid(gid, gid, gid) != 0) return -2;
    if (setresuid(uid, uid, uid) != 0) return -2;
    return 0;
}

int set_uid_user(void) {
    return 0;
}

int set_uid_root(void) {
    return 0;
}

int set_gid_user(void) {
    return 0;
}

int set_gid_root(void) {
    return 0;
}

const char *get_login(void) {
    const char *login = getlogin();
    return login != NULL ? login : get_uid_name(geteuid());
}
