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
// the user's supplementary groups and no others. 0 on success, -1 when
// the database does not know the user or group (nothing changed), -2
// when the system refuses a change (identity left as far as it got).
int set_uid_gid(const char *user, const char *group);

// Privilege hooks: each returns 0 and changes nothing.
int set_uid_user(void);
int set_uid_root(void);
int set_gid_user(void);
int set_gid_root(void);

// The login name of the process's user; the effective user's name when
// the system keeps no login name for the process.
const char *get_login(void);
