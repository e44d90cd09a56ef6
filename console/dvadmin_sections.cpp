// Console agent: the pages that list the sections of a file a profile names
// beside itself (the password file's resources, the FTP directory-access
// file's directories). Each row is a section, its name a link to the
// section's own list; the rows' names are the ones last shown, kept here,
// so that a click never takes a name from the post.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "utl/utlsymb.h"

using namespace dvadmin_dlg;

namespace dvadmin {

namespace {

enum { SECTION_ROWS = 15 };

// The page whose sections were shown last, and their names by row.
Page shown_page = PAGE_NONE;
std::vector<std::string> shown_names;

void refuse(int field, const char *message) {
    fxattr_put(field, 0, FORM_ATTR_ERROR);
    fxputn_text(MESSAGE_FIELD, 0, message);
    raise_exception(Exception_Event);
}

std::string lower_case(std::string text) {
    for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::vector<SIDE_SECTION> side_sections(CONFIG_TABLE *table) {
    std::vector<SIDE_SECTION> sections;
    if (table == NULL) return sections;
    sym_sort_table(table, NULL);
    // The name order puts ":" before every other character: a section's
    // keys follow it, though a section of its own may stand among them.
    for (const SYMBOL_ENTRY *symbol = table->symbols; symbol; symbol = symbol->next) {
        if (symbol->value == NULL || *symbol->value != '\0') continue;
        SIDE_SECTION section = {symbol->name, {}};
        const size_t length = strlen(symbol->name);
        for (const SYMBOL_ENTRY *key = symbol->next;
             key && strncmp(key->name, symbol->name, length) == 0; key = key->next)
            if (key->name[length] == ':' && key->name[length + 1] != '\0')
                section.keys.push_back({key->name + length + 1, key->value ? key->value : ""});
        sections.push_back(section);
    }
    return sections;
}

void open_section_file(const SECTION_PAGE &page) {
    set_form_focus(page.below);
    if (current_form_instance() == NULL) return;
    const char *typed = fxgetn_text(page.file_field, 0);
    const std::string name = typed ? typed : "";
    if (name.empty()) {
        refuse(page.file_field, page.no_file);
        return;
    }
    *page.file = name;
    if (load_side_table(page.table, name)) open_form(page.page);
}

void show_sections(const SECTION_PAGE &page, int base) {
    set_form_focus(page.page);
    if (current_form_instance() == NULL && !open_form(page.page)) {
        show_form();
        return;
    }
    const std::vector<SIDE_SECTION> sections = side_sections(*page.table);
    list_base = base;
    list_count = static_cast<int>(sections.size());
    shown_page = page.page;
    shown_names.clear();
    for (int row = 0; row < SECTION_ROWS; row++) {
        const size_t index = static_cast<size_t>(list_base + row);
        const SIDE_SECTION *section = index < sections.size() ? &sections[index] : NULL;
        fxputn_text(page.name_field, row, section ? section->name : "");
        if (section) shown_names.push_back(section->name);
        page.put_row(row, section);
    }
    fxputn_int(page.rows_field, 0, static_cast<int>(shown_names.size()));
    show_first_next(SECTION_ROWS);
    resource_base = list_base;
    show_form();
}

void show_next_sections(const SECTION_PAGE &page) {
    show_sections(page, list_base < list_count ? list_base + SECTION_ROWS : list_base);
}

const std::string *shown_section(const SECTION_PAGE &page, int row) {
    if (shown_page != page.page || row < 0 || row >= static_cast<int>(shown_names.size()))
        return NULL;
    return &shown_names[static_cast<size_t>(row)];
}

void check_section_livelink(const SECTION_PAGE &page) {
    FORM_INSTANCE *form = current_form_instance();
    const std::string *name = form && current_page() == page.page && form->livelink[0] == '\0' &&
                                      form->click_field == page.name_field
                                  ? shown_section(page, form->click_row)
                                  : NULL;
    if (name == NULL) {
        livelink_event();
        return;
    }
    resource_name = *name;
    resource_full = resource_name + ':';
    raise_exception(Select_Resource_Event);
}

void check_new_section_name(const SECTION_PAGE &page) {
    set_form_focus(page.page);
    if (current_form_instance() == NULL) return;
    const char *typed = fxgetn_text(page.new_field, 0);
    std::string name = lower_case(typed ? typed : "");
    if (name.empty()) {
        refuse(page.new_field, page.no_name);
        return;
    }
    if (page.section_name) name = page.section_name(name);
    if (!list_name_valid(name)) {
        refuse(page.new_field, "Invalid name");
        return;
    }
    resource_name = name;
    resource_full = resource_name + ':';
}

} // namespace dvadmin
