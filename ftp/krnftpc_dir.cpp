// The FTP control agent's directory commands: CWD, CDUP, MKD and RMD, each
// the FTP library's, whose reply the row then writes.
#include "ftp/krnftpc_priv.h"

namespace krnftpc {

void change_current_directory(THREAD *) {
    ftpc_chdir(&tcb->connection);
}

void directory_move_up(THREAD *) {
    ftpc_cdup(&tcb->connection);
}

void make_new_directory(THREAD *) {
    ftpc_mkdir(&tcb->connection);
}

void remove_directory(THREAD *) {
    ftpc_rmdir(&tcb->connection);
}

} // namespace krnftpc
