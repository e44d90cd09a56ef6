// Console agent: configuration editing, one profile at a time, loaded
// whole into config_table and written back on Save.
#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "utl/utlsymb.h"

static const char module_name[] = "dvadmin_config";

namespace dvadmin {

namespace {

void drop_config_table(void) {
    sym_delete_table(config_table);
    config_table = NULL;
}

} // namespace

void use_defaults_config_name(THREAD *) {
    config_file = "defaults";
}

void use_basehost_config_name(THREAD *) {
    config_file = "basehost";
}

void load_current_config_file(THREAD *) {
    drop_config_table();
    config_full = config_file + ".cfg";
    config_table = ini_dyn_load(NULL, config_full.c_str());
    if (config_table) sym_sort_table(config_table, NULL);
}

void save_current_config_file(THREAD *) {
    if (config_table == NULL) return;
    ini_dyn_save(config_table, config_full.c_str());
    drop_config_table();
}

void cancel_current_config_file(THREAD *) {
    drop_config_table();
}

} // namespace dvadmin
