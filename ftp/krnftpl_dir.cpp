// The FTP library: directories named by a command's argument, and the
// directory commands CWD, CDUP, MKD and RMD, each of which leaves its
// reply in the connection's record.
#include <cstdio>
#include <cstring>

#include "ftp/krnftpl.h"
#include "utl/utldir.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnftpl_dir";

namespace {

// Enough to enter or list a directory.
constexpr dbyte ENTER_RIGHTS = FTP_ACCESS_GET | FTP_ACCESS_PUT;

bool has_rights(FTP_CONNECTION *connection, const char *path, dbyte wanted) {
    return (ftpc_permissions(connection, path, FALSE) & wanted) != 0;
}

// The FTP path becomes the current directory: 250, or 451 when memory runs
// out (the old one stays).
void enter(FTP_CONNECTION *connection, const char *path) {
    char *copy = mem_strdup(path);
    if (copy == NULL) {
        connection->reply = FTP_REPLY_451;
        return;
    }
    mem_strfree(&connection->current_dir);
    connection->current_dir = copy;
    connection->reply = FTP_REPLY_250;
}

} // namespace

Bool ftpc_dir_name(FTP_CONNECTION *connection, char *path, size_t size) {
    sys_check(connection != NULL && path != NULL && size > FTP_PATH_MAX);
    ftpc_file_name(connection, path, size);
    char *local = ftpc_map_name(connection, path);
    const bool found = local != NULL && *local && file_is_directory(local);
    mem_free(local);
    if (!found)
        snprintf(path, size, "%s", connection->current_dir ? connection->current_dir : "/");
    return found ? TRUE : FALSE;
}

void ftpc_chdir(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    if (connection->argument == NULL) {
        connection->reply = FTP_REPLY_250;
        return;
    }
    char path[FTP_PATH_MAX + 1];
    if (!ftpc_dir_name(connection, path, sizeof path))
        connection->reply = FTP_REPLY_550;
    else if (!has_rights(connection, path, ENTER_RIGHTS))
        connection->reply = FTP_REPLY_553;
    else
        enter(connection, path);
}

void ftpc_cdup(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    char parent[FTP_PATH_MAX + 1];
    snprintf(parent, sizeof parent, "%s", connection->current_dir ? connection->current_dir : "/");
    // Cut at the last "/" behind the first character: /a/b gives /a, /a gives /.
    char *slash = strrchr(parent, '/');
    if (slash == NULL || slash == parent)
        snprintf(parent, sizeof parent, "/");
    else
        *slash = '\0';
    if (!has_rights(connection, parent, ENTER_RIGHTS))
        connection->reply = FTP_REPLY_553;
    else
        enter(connection, parent);
}

void ftpc_mkdir(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    if (connection->argument == NULL) {
        connection->reply = FTP_REPLY_501;
        return;
    }
    char path[FTP_PATH_MAX + 1];
    ftpc_file_name(connection, path, sizeof path);
    connection->reply = FTP_REPLY_553;
    if (!has_rights(connection, path, FTP_ACCESS_MKDIR)) return;
    char *local = ftpc_map_name(connection, path);
    // make_dir takes a directory that is there as made: MKD refuses it.
    if (local != NULL && !file_exists(local) && make_dir(local) == 0)
        connection->reply = FTP_REPLY_250;
    mem_free(local);
}

void ftpc_rmdir(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    char path[FTP_PATH_MAX + 1];
    if (!ftpc_dir_name(connection, path, sizeof path)) {
        connection->reply = FTP_REPLY_550;
        return;
    }
    connection->reply = FTP_REPLY_553;
    // The top of the user's tree stays, even when it is empty.
    if (strcmp(path, "/") == 0 || !has_rights(connection, path, FTP_ACCESS_RMDIR)) return;
    char *local = ftpc_map_name(connection, path);
    if (local != NULL && remove_dir(local) == 0) connection->reply = FTP_REPLY_250;
    mem_free(local);
}
