// User and group identity: numbers to names for listings, the switch to
// the server's configured user and group, and the privilege hooks.
#pragma once

#include <sys/types.h>

// The name from the user / group database through a small cache of the
// last 10 numbers; "<none>" for a number the database does not know. The
// text stays valid while its number remains cached: copy it to keep it.
const char *get_uid_name(uid_t uid);
const char *get_gid_name(gid_t gid);

// Makes the user (and the group, or the user's own group when the group
// is NULL or "") the process's real, effective and saved identity, with
// the user's supplementary groups and no others. A process that was root
// keeps, of root's rights, only the right to bind ports below 1024, so
// that a restart and a service started later still open theirs; the
// programs it starts do not inherit it. 0 on success, -1 when the
// database does not know the user or group (nothing changed), -2 when
// the system refuses a change (identity left as far as it got).
int set_uid_gid(const char *user, const char *group);

// The numbers set_uid_gid would take for the user and group: 0, or -1
// when the database does not know one.
int get_uid_gid(const char *user, const char *group, uid_t *uid, gid_t *gid);

// Gives the directory and the regular files directly in it (symbolic
// links untouched) to the user and group, so that a process that has
// taken their identity may write there. 0, or -1 with errno set when the
// directory cannot be read or changed (a file that cannot be changed is
// passed over).
int give_directory(const char *path, uid_t uid, gid_t gid);

// Gives the file, made empty when it is not there, to the user and group;
// a symbolic link is refused. 0, or -1 with errno set.
int give_file(const char *path, uid_t uid, gid_t gid);

// Privilege hooks: each returns 0 and changes nothing.
int set_uid_user(void);
int set_uid_root(void);
int set_gid_user(void);
int set_gid_root(void);

// The login name of the process's user; the effective user's name when
// the system keeps no login name for the process.
const char *get_login(void);
