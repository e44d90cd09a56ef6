// HTTP library: the settings record, filled from a table by the typed rows
// of config_list.
#include "server/krnhttpl_set.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "utl/utlcons.h"
#include "utl/utlenv.h"
#include "utl/utlmem.h"

static const char module_name[] = "krnhttpl";

const HTTP_SETTINGS *global_settings = NULL;

namespace {

enum { KEY_MAX = 96 }; // "section:key" of every row, with room for a list's number

// The built-in default of a key, or "" for a key without one.
const char *builtin_value(const char *name) {
    const char *section = "";
    size_t section_length = 0;
    for (const CONFIG_ROW *row = config_list; row->name; row++) {
        if (row->value == NULL) {
            section = row->name;
            section_length = strlen(section);
        } else if (strncmp(name, section, section_length) == 0 &&
                   strcmp(name + section_length, row->name) == 0) {
            return row->value;
        }
    }
    return "";
}

// Where a record's texts go: Counter measures them, Arena copies them
// behind the record, Pointer leaves them where they are (the built-in
// record, whose texts are the rows' own).
struct Counter {
    size_t list_bytes = 0;
    size_t text_bytes = 0;
    const char *text(const char *value) {
        text_bytes += strlen(value) + 1;
        return value;
    }
    const char *const *list(const char *const *items, size_t count) {
        list_bytes += (count + 1) * sizeof(char *);
        for (size_t index = 0; index < count; index++) text(items[index]);
        return items;
    }
    const DDNS_PROFILE *profiles(const DDNS_PROFILE *items, size_t count) {
        list_bytes += (count + 1) * sizeof(DDNS_PROFILE);
        for (size_t index = 0; index < count; index++)
            for (const char *value : {items[index].service, items[index].username,
                                      items[index].password, items[index].domain})
                text(value);
        return items;
    }
};

struct Arena {
    char *lists; // pointer arrays first, so that they stay aligned
    char *texts;
    const char *text(const char *value) {
        const size_t size = strlen(value) + 1;
        char *copy = texts;
        memcpy(copy, value, size);
        texts += size;
        return copy;
    }
    const char *const *list(const char *const *items, size_t count) {
        auto **array = reinterpret_cast<const char **>(lists);
        lists += (count + 1) * sizeof(char *);
        for (size_t index = 0; index < count; index++) array[index] = text(items[index]);
        array[count] = NULL;
        return array;
    }
    const DDNS_PROFILE *profiles(const DDNS_PROFILE *items, size_t count) {
        auto *array = reinterpret_cast<DDNS_PROFILE *>(lists);
        lists += (count + 1) * sizeof(DDNS_PROFILE);
        for (size_t index = 0; index < count; index++)
            array[index] = {text(items[index].service), text(items[index].username),
                            text(items[index].password), text(items[index].domain)};
        array[count] = DDNS_PROFILE{};
        return array;
    }
};

struct Pointer {
    const char *pages[SETTINGS_LIST_MAX + 1]; // the one list of the built-in record with items
    const char *text(const char *value) { return value; }
    const char *const *list(const char *const *items, size_t count) {
        static const char *const none[] = {NULL};
        if (count == 0) return none;
        for (size_t index = 0; index < count; index++) pages[index] = items[index];
        pages[count] = NULL;
        return pages;
    }
    // The built-in defaults name no profile.
    const DDNS_PROFILE *profiles(const DDNS_PROFILE *, size_t) {
        static const DDNS_PROFILE none = {};
        return &none;
    }
};

// The file that gave the table the key's value: of the files a table is
// built from ("dorvel.cfg", the defaults file it names, and the host's
// profile or the base-host file, which the table names as its last file),
// the last that sets the key to that value; else the table's last file.
// Read again from disk, which only a value that cannot be used asks for.
std::string source_file(const CONFIG_TABLE *table, const char *name, const char *value) {
    const std::string last = sym_get_value(table, "filename", "the configuration");
    const std::string candidates[] = {
        last, sym_get_value(table, "server:defaults", builtin_value("server:defaults")),
        "dorvel.cfg"};
    for (const std::string &file : candidates) {
        if (file.empty()) continue;
        CONFIG_TABLE *layer = ini_dyn_loade(NULL, file.c_str());
        if (layer == NULL) continue;
        const SYMBOL_ENTRY *symbol = sym_lookup_symbol(layer, name);
        const bool sets = symbol && strcmp(symbol->value ? symbol->value : "", value) == 0;
        sym_delete_table(layer);
        if (sets) return file;
    }
    return last;
}

// Reads the rows' values from one table (NULL: every key is "").
class Reader {
  public:
    // builtin: every key has its default; warn: values that cannot be
    // used are told on the console.
    Reader(const CONFIG_TABLE *table, bool builtin, bool warn)
        : table_(table), builtin_(builtin), warn_(warn) {}

    // The key's value: the table's, else the built-in default given.
    const char *value(const char *name, const char *builtin) const {
        if (builtin_) return builtin;
        if (table_ == NULL) return "";
        const SYMBOL_ENTRY *symbol = sym_lookup_symbol(table_, name);
        if (symbol == NULL) return builtin;
        return symbol->value ? symbol->value : "";
    }
    // "key=value" of every key of the section (its name with the colon)
    // that has a value in the table, newest first as the table finds them;
    // an empty value reads as no key.
    std::vector<std::string> section(const char *prefix) const {
        std::vector<std::string> items;
        if (builtin_ || table_ == NULL) return items;
        const size_t length = strlen(prefix);
        for (const SYMBOL *symbol = table_->symbols; symbol; symbol = symbol->next)
            if (strncmp(symbol->name, prefix, length) == 0 && symbol->value && *symbol->value)
                items.push_back(std::string(symbol->name + length) + '=' + symbol->value);
        return items;
    }
    // The key's value in the table alone, "" when it has none.
    const char *file_value(const char *name) const {
        if (builtin_ || table_ == NULL) return "";
        const SYMBOL_ENTRY *symbol = sym_lookup_symbol(table_, name);
        return symbol && symbol->value ? symbol->value : "";
    }
    // Says on the console that a value could not be used, naming the file
    // that set it; the same value of the same key in the same file only
    // once, however many tables are built from that file.
    void refuse(const char *name, const char *value, const char *builtin) const {
        if (!warn_ || builtin_ || table_ == NULL) return;
        const std::string file = source_file(table_, name, value);
        static std::set<std::string> told;
        if (!told.insert(file + '\n' + name + '\n' + value).second) return;
        coprintf("Warning: '%s' = '%s' in %s cannot be used; the default '%s' is used instead",
                 name, value, file.c_str(), builtin);
    }

  private:
    const CONFIG_TABLE *table_;
    bool builtin_;
    bool warn_;
};

// The number at the start of the text as atol reads it (0 when there is
// none); false when it does not fit.
bool read_number(const char *text, long *number) {
    errno = 0;
    *number = strtol(text, NULL, 10);
    return errno != ERANGE;
}

template <class T> T &field_of(HTTP_SETTINGS *record, const CONFIG_ROW &row) {
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(record) + row.field);
}

// The row's number, or its default's when the value cannot be one.
long row_number(const Reader &reader, const char *name, const CONFIG_ROW &row) {
    const char *value = reader.value(name, row.value);
    long number = 0;
    if (read_number(value, &number)) return number;
    reader.refuse(name, value, row.value);
    read_number(row.value, &number);
    return number;
}

template <class Store>
void fill_row(HTTP_SETTINGS *record, const Reader &reader, const char *name, const CONFIG_ROW &row,
              Store &store) {
    const char *value = reader.value(name, row.value);
    switch (row.type) {
    case SETTING_NONE:
        break;
    case SETTING_FLAG:
        field_of<bool>(record, row) = value[0] == '1';
        break;
    case SETTING_FLAG_UNLESS_0:
        field_of<bool>(record, row) = value[0] != '0';
        break;
    case SETTING_FLAG_EXACT:
        field_of<bool>(record, row) = strcmp(value, "1") == 0;
        break;
    case SETTING_NUMBER:
        field_of<long>(record, row) = row_number(reader, name, row);
        break;
    case SETTING_SECONDS:
        field_of<std::chrono::seconds>(record, row) =
            std::chrono::seconds(row_number(reader, name, row));
        break;
    case SETTING_SECONDS_OR_HOUR: {
        const long seconds = row_number(reader, name, row);
        field_of<std::chrono::seconds>(record, row) = std::chrono::seconds(seconds > 0 ? seconds
                                                                                       : 3600);
        break;
    }
    case SETTING_MILLISECONDS:
        field_of<std::chrono::milliseconds>(record, row) =
            std::chrono::milliseconds(row_number(reader, name, row));
        break;
    case SETTING_PREFIX:
        // Empty, request data could name any variable (PATH, LD_PRELOAD).
        if (*value == '\0') {
            reader.refuse(name, value, row.value);
            value = row.value;
        }
        field_of<const char *>(record, row) = store.text(value);
        break;
    case SETTING_TEXT:
        field_of<const char *>(record, row) = store.text(value);
        break;
    case SETTING_LIST: {
        // The row's key ends in "1": the items follow by number.
        const char *items[SETTINGS_LIST_MAX];
        size_t count = 0;
        const size_t stem = strlen(name) - 1;
        char key[KEY_MAX];
        for (int number = 1; number <= SETTINGS_LIST_MAX; number++) {
            snprintf(key, sizeof key, "%.*s%d", static_cast<int>(stem), name, number);
            const char *item = reader.value(key, number == 1 ? row.value : builtin_value(key));
            if (*item == '\0') break;
            items[count++] = item;
        }
        field_of<const char *const *>(record, row) = store.list(items, count);
        break;
    }
    case SETTING_SECTION: {
        const std::vector<std::string> keys = reader.section(name);
        std::vector<const char *> items;
        for (const std::string &key : keys) items.push_back(key.c_str());
        field_of<const char *const *>(record, row) = store.list(items.data(), items.size());
        break;
    }
    }
}

// The dynamic-DNS profiles: "ddns", then "ddns1", "ddns2", ... up to the
// first section without a service.
template <class Store>
void fill_profiles(HTTP_SETTINGS *record, const Reader &reader, Store &store) {
    std::vector<DDNS_PROFILE> found;
    char section[KEY_MAX];
    for (int number = 0;; number++) {
        // The first has no number.
        const int length = number == 0 ? snprintf(section, sizeof section, "ddns:")
                                        : snprintf(section, sizeof section, "ddns%d:", number);
        const auto key = [&](const char *name) {
            snprintf(section + length, sizeof section - static_cast<size_t>(length), "%s", name);
            return reader.file_value(section);
        };
        const char *service = key("service");
        if (*service == '\0') break;
        found.push_back({service, key("username"), key("password"), key("domain")});
    }
    record->ddns.profiles = store.profiles(found.data(), found.size());
}

// Fills every typed row's field of the record.
template <class Store> void fill(HTTP_SETTINGS *record, const Reader &reader, Store &store) {
    char name[KEY_MAX];
    size_t section_end = 0; // just past the section's colon
    for (const CONFIG_ROW *row = config_list; row->name; row++) {
        if (row->value == NULL) {
            section_end = static_cast<size_t>(snprintf(name, sizeof name, "%s", row->name));
            continue;
        }
        if (row->type == SETTING_NONE) continue;
        snprintf(name + section_end, sizeof name - section_end, "%s", row->name);
        fill_row(record, reader, name, *row, store);
    }
    fill_profiles(record, reader, store);
    const char *header_dir = record->server.header_dir;
    const char *listed = *header_dir ? env_get_string(header_dir, NULL) : NULL;
    record->server.header_dir_listed = listed ? store.text(listed) : NULL;
}

void free_record(const HTTP_SETTINGS *record) {
    mem_free(const_cast<HTTP_SETTINGS *>(record));
}

} // namespace

HTTP_SETTINGS *http_settings_load(const CONFIG_TABLE *table) {
    static_assert(std::is_trivially_default_constructible_v<HTTP_SETTINGS> &&
                      std::is_standard_layout_v<HTTP_SETTINGS>,
                  "the record is filled in place in a tracked block");
    // Measured first (saying what cannot be used), so that the record and
    // its texts are one block; the table does not change in between.
    HTTP_SETTINGS measure{};
    Counter counter;
    fill(&measure, Reader(table, false, true), counter);
    const size_t size = sizeof(HTTP_SETTINGS) + counter.list_bytes + counter.text_bytes;
    char *block = static_cast<char *>(mem_alloc(size));
    if (block == NULL) return NULL;
    auto *record = new (block) HTTP_SETTINGS{};
    // Pointer arrays right behind the record, so that they stay aligned.
    char *lists = block + sizeof(HTTP_SETTINGS);
    Arena arena{lists, lists + counter.list_bytes};
    fill(record, Reader(table, false, false), arena);
    record->references = 1;
    static uint64_t records_made = 0;
    record->serial = ++records_made;
    return record;
}

const HTTP_SETTINGS *http_settings_take(const HTTP_SETTINGS *record) {
    sys_check(record != NULL && record->references > 0);
    record->references++;
    return record;
}

void http_settings_drop(const HTTP_SETTINGS **record) {
    sys_check(record != NULL);
    const HTTP_SETTINGS *held = *record;
    *record = NULL;
    if (held == NULL || held == &server::builtin_settings()) return;
    sys_check(held->references > 0);
    if (--held->references == 0) free_record(held);
}

const char *http_section_value(const char *const *section, const char *key) {
    sys_check(section != NULL && key != NULL);
    const size_t length = strlen(key);
    for (const char *const *item = section; *item; item++)
        if (strncmp(*item, key, length) == 0 && (*item)[length] == '=') return *item + length + 1;
    return NULL;
}

int http_settings_reload(void) {
    HTTP_SETTINGS *record = http_settings_load(config);
    if (record == NULL) return -1;
    http_settings_drop(&global_settings);
    global_settings = record;
    return 0;
}

namespace server {

const HTTP_SETTINGS &builtin_settings(void) {
    static Pointer store;
    static HTTP_SETTINGS record = [] {
        HTTP_SETTINGS made{};
        fill(&made, Reader(NULL, true, false), store);
        made.references = 1;
        return made;
    }();
    return record;
}

void settings_view::hold(const HTTP_SETTINGS *record, const CONFIG_TABLE *table) {
    if (record) {
        record_ = http_settings_take(record);
        counted_ = true;
        return;
    }
    record_ = http_settings_load(table);
    counted_ = record_ != NULL;
    if (record_ == NULL) record_ = &builtin_settings();
}

settings_view::settings_view(const HTTP_CONTEXT *context) {
    sys_check(context != NULL);
    // Whoever set the context's record holds it for the whole request.
    if (context->settings) {
        record_ = context->settings;
        return;
    }
    hold(NULL, context->config);
}

settings_view::settings_view() {
    hold(global_settings, config);
}

settings_view::~settings_view() {
    if (counted_) http_settings_drop(&record_);
}

} // namespace server
