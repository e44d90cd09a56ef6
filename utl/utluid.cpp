// User and group identity.
#include "utl/utluid.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
int get_uid_gid(const char *user, const char *group, uid_t *uid, gid_t *gid) {
    sys_check(user != NULL && uid != NULL && gid != NULL);
    const bool have_group = group != NULL && *group != '\0';
    if (have_group) {
        const struct group *group_entry = getgrnam(group);
        if (group_entry == NULL) return -1;
        *gid = group_entry->gr_gid;
    }
    const struct passwd *user_entry = getpwnam(user);
    if (user_entry == NULL) return -1;
    *uid = user_entry->pw_uid;
    if (!have_group) *gid = user_entry->pw_gid;
    return 0;
}

int give_directory(const char *path, uid_t uid, gid_t gid) {
    sys_check(path != NULL);
    const int dir_fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) return -1;
    DIR *dir = fdopendir(dir_fd);
    if (dir == NULL) {
        close(dir_fd);
        return -1;
    }
    // Names are taken relative to the directory opened, and links are not
    // followed, so nothing outside it changes owner.
    while (const struct dirent *entry = readdir(dir)) {
        struct stat info;
        if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && (info.st_uid != uid || info.st_gid != gid))
            fchownat(dir_fd, entry->d_name, uid, gid, AT_SYMLINK_NOFOLLOW);
    }
    const int result = fchown(dir_fd, uid, gid);
    const int error = errno;
    closedir(dir);
    errno = error;
    return result == 0 ? 0 : -1;
}

namespace {

// Of root's capabilities, keeps the right to bind ports below 1024 alone.
void keep_bind_right_only(void) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    const unsigned bit = 1u << (CAP_NET_BIND_SERVICE % 32);
    data[CAP_NET_BIND_SERVICE / 32].effective = data[CAP_NET_BIND_SERVICE / 32].permitted = bit;
    syscall(SYS_capset, &header, data);
}

} // namespace

int give_file(const char *path, uid_t uid, gid_t gid) {
    sys_check(path != NULL);
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const int result = fchown(fd, uid, gid);
    const int error = errno;
    close(fd);
    errno = error;
    return result == 0 ? 0 : -1;
}

int set_uid_gid(const char *user, const char *group) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (get_uid_gid(user, group, &uid, &gid) != 0) return -1;

    if (initgroups(user, gid) != 0) return -2;
    if (setresgid(gid, gid, gid) != 0) return -2;
    // Root's capabilities outlive the change only to be cut down at once.
    const bool root = geteuid() == 0;
    if (root) prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0);
    if (setresuid(uid, uid, uid) != 0) return -2;
    if (root) {
        keep_bind_right_only();
        prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    }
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
