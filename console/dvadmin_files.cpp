// Console agent: the files a profile names beside itself. The password
// file and the FTP user file share passwd_table (one of them is open at a
// time), the FTP directory-access file has direct_table; each is loaded
// whole when its first page opens, edited in memory and written only by
// that page's Save, so leaving any other way leaves the file untouched.
#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"

using namespace dvadmin_dlg;

namespace dvadmin {

std::string passwd_file;
CONFIG_TABLE *passwd_table = NULL;
std::string direct_file;
CONFIG_TABLE *direct_table = NULL;
std::string resource_name;
std::string resource_full;
int resource_base = 0;

void drop_side_table(CONFIG_TABLE **table) {
    sym_delete_table(*table);
    *table = NULL;
}

bool load_side_table(CONFIG_TABLE **table, const std::string &file) {
    drop_side_table(table);
    *table = ini_dyn_load(NULL, file.c_str());
    if (*table == NULL) return false;
    sym_sort_table(*table, NULL);
    return true;
}

// A file that cannot be written keeps its table and its page, and says why;
// so does a password file that would shut the operator out of the console.
void save_config_resource_file(THREAD *) {
    if (current_page() == PAGE_CONFIG_RESOURCE && !console_realm_kept()) return;
    if (passwd_table != NULL && save_table_file(passwd_table, passwd_file))
        drop_side_table(&passwd_table);
}

void cancel_config_resource_file(THREAD *) {
    drop_side_table(&passwd_table);
}

void save_config_ftp_dir_file(THREAD *) {
    if (direct_table != NULL && save_table_file(direct_table, direct_file))
        drop_side_table(&direct_table);
}

void cancel_config_ftp_dir_file(THREAD *) {
    drop_side_table(&direct_table);
}

} // namespace dvadmin
