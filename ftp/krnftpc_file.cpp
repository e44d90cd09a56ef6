// The FTP control agent's file commands: the file a command names, its
// size (SIZE), DELE, RNFR and RNTO, and the replies that refuse a file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>

#include "ftp/krnftpc_priv.h"
#include "utl/utlfile.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnftpc_file";

namespace krnftpc {

namespace {

bool has_rights(const char *local, dbyte wanted) {
    return (ftpc_permissions(&tcb->connection, local, TRUE) & wanted) == wanted;
}

// Renames without replacing a file that is there: a rename onto an
// existing name is refused, as on systems whose rename never replaces.
int rename_new(const char *from, const char *to) {
    const int result = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (result == 0 || (errno != EINVAL && errno != ENOSYS)) return result;
    // A file system without the flag.
    return file_exists(to) ? -1 : file_rename(from, to);
}

} // namespace

// The connection's file becomes the local name of the argument's FTP
// path; without memory it is none, and the file is not found.
void make_file_name(THREAD *) {
    FTP_CONNECTION &session = tcb->connection;
    char path[FTP_PATH_MAX + 1];
    ftpc_file_name(&session, path, sizeof path);
    mem_strfree(&session.file);
    session.file = ftpc_map_name(&session, path);
    session.file_size = 0; // known once the file is found
}

void check_if_file_exists(THREAD *) {
    FTP_CONNECTION &session = tcb->connection;
    const bool found =
        session.file != NULL && file_exists(session.file) && !file_is_directory(session.file);
    if (found) session.file_size = get_file_size(session.file);
    the_next_event = found ? Ok_Event : Not_Found_Event;
}

void write_file_size(THREAD *thread) {
    if (!has_rights(tcb->connection.file, FTP_ACCESS_GET)) {
        raise_exception(Unauthorised_Event);
        return;
    }
    write_reply(thread, FTP_REPLY_213);
}

KRNFTPC_REPLY_MODULE(write_pending_action, FTP_REPLY_350)

// DELE: without D, a refusal; else 250 and the file's bytes leave the
// usage, or 450 when it cannot be deleted (none, or a directory).
void delete_the_file(THREAD *) {
    FTP_CONNECTION &session = tcb->connection;
    if (session.file && !has_rights(session.file, FTP_ACCESS_DELETE)) {
        raise_exception(Unauthorised_Event);
        return;
    }
    session.reply = FTP_REPLY_450;
    if (session.file == NULL || file_is_directory(session.file)) return;
    const int64_t size = get_file_size(session.file);
    if (file_delete(session.file) != 0) return;
    ftpc_file_deleted(&session, size);
    session.reply = FTP_REPLY_250;
}

// RNTO: the file of RNFR takes the argument's name; G and D on the old
// name and P on the new one, else a refusal. 250, or 450 when the system
// refuses (a name that is there, another file system).
void rename_the_file(THREAD *) {
    FTP_CONNECTION &session = tcb->connection;
    char path[FTP_PATH_MAX + 1];
    ftpc_file_name(&session, path, sizeof path);
    if (!has_rights(session.file, FTP_ACCESS_GET | FTP_ACCESS_DELETE) ||
        !(ftpc_permissions(&session, path, FALSE) & FTP_ACCESS_PUT)) {
        raise_exception(Unauthorised_Event);
        return;
    }
    char *target = ftpc_map_name(&session, path);
    session.reply = target && rename_new(session.file, target) == 0 ? FTP_REPLY_250 : FTP_REPLY_450;
    mem_free(target);
}

KRNFTPC_REPLY_MODULE(write_file_not_found, FTP_REPLY_550)
KRNFTPC_REPLY_MODULE(write_user_not_authorised, FTP_REPLY_553)
KRNFTPC_REPLY_MODULE(write_user_over_quota, FTP_REPLY_452)

} // namespace krnftpc
