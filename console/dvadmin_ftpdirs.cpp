// Console agent: the FTP directory-access file's pages. The directory page
// lists the file's directories with their numbers of users; a directory's
// user list edits each user's access letters for it. A new directory's
// section is made when its user list is saved.
#include <string>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm16.gen.hpp"
#include "console/forms/dvadm18.gen.hpp"
#include "utl/utlsymb.h"

static const char module_name[] = "dvadmin_ftpdirs";

using namespace dvadmin_dlg;

namespace dvadmin {

namespace {

// The directory shows again under "Translated path:".
void put_directory_row(int row, const SIDE_SECTION *section) {
    fxputn_text(dvadm18::ftp_dir_path, row, section ? section->name : "");
    if (section)
        fxputn_int(dvadm18::ftp_dir_users, row, static_cast<int>(section->keys.size()));
    else
        fxputn_text(dvadm18::ftp_dir_users, row, "");
}

// The FTP server names a directory by its path below the FTP root, with
// slashes and without a slash before or after it: "/pub" is typed as the
// FTP path, and stored as "pub".
std::string directory_name(const std::string &typed) {
    std::string name = typed;
    for (char &c : name)
        if (c == '\\') c = '/';
    const size_t first = name.find_first_not_of('/');
    if (first == std::string::npos) return "";
    return name.substr(first, name.find_last_not_of('/') - first + 1);
}

const SECTION_PAGE directory_page = {.page = PAGE_CONFIG_FTP_DIRS,
                                     .table = &direct_table,
                                     .file = &direct_file,
                                     .below = PAGE_CONFIG_FTP,
                                     .file_field = dvadm16::ftp_directory_file,
                                     .no_file = "Supply name for directory access file",
                                     .name_field = dvadm18::ftp_dir_name,
                                     .rows_field = dvadm18::ftp_dir_list,
                                     .new_field = dvadm18::new_ftp_dir,
                                     .no_name = "Please supply name for directory",
                                     .section_name = directory_name,
                                     .put_row = put_directory_row};

} // namespace

void open_config_ftp_dirs(THREAD *) {
    open_section_file(directory_page);
}

void show_config_ftp_dirs_first(THREAD *) {
    show_sections(directory_page, 0);
}

void show_config_ftp_dirs_next(THREAD *) {
    show_next_sections(directory_page);
}

void show_config_ftp_dirs_same(THREAD *) {
    show_sections(directory_page, resource_base);
}

void check_ftp_dir_livelink(THREAD *) {
    check_section_livelink(directory_page);
}

void check_new_ftp_dir_name(THREAD *) {
    check_new_section_name(directory_page);
}

void open_config_ftp_user_list(THREAD *) {
    open_value_list(PAGE_CONFIG_FTP_URI_USERS, resource_full.c_str(), &direct_table);
}

void update_config_ftp_user_list(THREAD *) {
    if (direct_table == NULL || !store_value_list()) return;
    sym_assume_symbol(direct_table, resource_name.c_str(), "");
    sym_sort_table(direct_table, NULL);
}

} // namespace dvadmin
