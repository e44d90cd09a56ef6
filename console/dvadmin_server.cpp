// Console agent: what the server pages show and store beyond their
// field-to-key tables. The server page's throttle pipe and the advanced
// page's address are choices built from a file or from the host; the SSI
// page binds up to six extensions to the SSI agent; the DDNS page offers the
// services of its definition file and signs on and off through the DDNS
// agent; the advanced page tests how a URL maps to a file. Passwords go
// into a profile hashed when the server checks them, as typed when it
// presents them to others.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "console/forms/dvadm03.gen.hpp"
#include "console/forms/dvadm28.gen.hpp"
#include "console/forms/dvadm30.gen.hpp"
#include "console/forms/dvadm31.gen.hpp"
#include "server/dvddns.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_ctx.h"
#include "server/krnhttpl_realm.h"
#include "server/krnhttpl_url.h"
#include "utl/utlsock.h"
#include "utl/utlsymb.h"
#include "utl/utlxml.h"
#include "utl/utlxmll.h"

static const char module_name[] = "dvadmin_server";

using namespace dvadmin_dlg;

namespace dvadmin {

namespace {

// The secrets that the server checks, and so keeps only as hashes.
const char *const hashed_keys[] = {"security:superuser"};

// The SSI agent, whose extensions the SSI page shows, and the page's six
// extension fields.
constexpr char SSI_AGENT[] = "dvxssi";
constexpr char WSX_PREFIX[] = "wsx:";
const int extension_fields[] = {dvadm28::extension_1, dvadm28::extension_2, dvadm28::extension_3,
                                dvadm28::extension_4, dvadm28::extension_5, dvadm28::extension_6};

// A definition file of the choices, found along PATH; the name is fixed,
// whatever the profile says, since the profile may be another host's.
constexpr char SEARCH_PATH[] = "PATH";
constexpr char PIPE_FILE[] = "pipedef.xml";
constexpr char DDNS_FILE[] = "ddnsdef.xml";

void emphasise(int label, const char *key, const char *value) {
    if (label)
        fxattr_put(label, 0, strcmp(value, builtin(key)) == 0 ? FORM_ATTR_DEFAULT : FORM_ATTR_EM);
}

// The file's tree, or NULL with the reason in the message line.
XML_NODE *load_definitions(const char *name) {
    XML_NODE *root = NULL;
    const int result = xml_load_file(&root, SEARCH_PATH, name, FALSE);
    if (result != 0) {
        const std::string message =
            result == 1 ? std::string(1, '\'').append(name).append("' is not readable")
                        : std::string("Syntax error in '").append(name).append("'");
        fxputn_text(MESSAGE_FIELD, 0, message.c_str());
        if (root) xml_free(root);
        return NULL;
    }
    return root;
}

// The elements below the item, text items left out.
std::vector<XML_NODE *> elements(XML_NODE *item) {
    std::vector<XML_NODE *> found;
    for (XML_NODE *child = item ? xml_first_child(item) : NULL; child;
         child = xml_next_sibling(child))
        if (xml_item_name(child)) found.push_back(child);
    return found;
}

// The file's top element, the one element of the root.
XML_NODE *top_element(XML_NODE *root) {
    const std::vector<XML_NODE *> top = elements(root);
    return top.empty() ? NULL : top.front();
}

const char *name_of(XML_NODE *element) {
    return xml_get_attr_ic(element, "NAME", NULL, TRUE);
}

// Selects the key's value in the choice field.
void select_value(const char *key, int field, int label) {
    const char *value = profile_value(key);
    fxlist_set(field, 0, value);
    emphasise(label, key, value);
}

// The SSI agent's extensions of the table into the fields from *filled
// on, with the attribute, each extension once.
void put_extensions(const SYMBOL_TABLE *table, int attr, size_t *filled,
                    std::vector<std::string> *shown) {
    const size_t prefix = strlen(WSX_PREFIX);
    for (const SYMBOL_ENTRY *symbol = table ? table->symbols : NULL;
         symbol && *filled < std::size(extension_fields); symbol = symbol->next) {
        if (strncmp(symbol->name, WSX_PREFIX, prefix) != 0) continue;
        if (symbol->value == NULL || strcmp(symbol->value, SSI_AGENT) != 0) continue;
        const std::string extension = symbol->name + prefix;
        bool seen = false;
        for (const std::string &one : *shown) seen = seen || one == extension;
        if (seen) continue;
        shown->push_back(extension);
        const int field = extension_fields[(*filled)++];
        fxputn_text(field, 0, extension.c_str());
        fxattr_put(field, 0, attr);
    }
}

// The built-in extensions, read only, then (with the profile) the
// profile's, editable; fields left over keep what they hold.
void show_extensions(bool profile) {
    if (defaults == NULL) load_defaults_table();
    size_t filled = 0;
    std::vector<std::string> shown;
    put_extensions(defaults, FORM_ATTR_DEFAULT, &filled, &shown);
    if (profile) put_extensions(config_table, FORM_ATTR_INPUT, &filled, &shown);
}

void show_server(void) {
    show_pipe_choice("server:pipe", dvadm03::http_pipe, dvadm03::http_pipe_label);
}

void store_server(void) {
    update_choice("server:pipe", dvadm03::http_pipe);
}

void show_advanced(void) {
    show_address_choice("server:ipaddress", dvadm31::server_address, dvadm31::server_address_label);
}

void show_advanced_defaults(void) {
    select_builtin_address("server:ipaddress", dvadm31::server_address);
    fxattr_put(dvadm31::server_address_label, 0, FORM_ATTR_DEFAULT);
}

void store_advanced(void) {
    update_ipaddress("server:ipaddress", dvadm31::server_address);
}

void show_ssi(void) {
    show_extensions(true);
}

void show_ssi_defaults(void) {
    show_extensions(false);
}

// Every binding of the profile to the SSI agent goes; those of the
// editable fields come back. A ":" in a field names a full key.
void store_ssi(void) {
    if (config_table == NULL) return;
    const size_t prefix = strlen(WSX_PREFIX);
    for (SYMBOL_ENTRY *symbol = config_table->symbols; symbol;) {
        SYMBOL_ENTRY *next = symbol->next;
        if (strncmp(symbol->name, WSX_PREFIX, prefix) == 0 && symbol->value &&
            strcmp(symbol->value, SSI_AGENT) == 0)
            sym_delete_symbol(config_table, symbol);
        symbol = next;
    }
    for (const int field : extension_fields) {
        if (fxattr_get(field, 0) != FORM_ATTR_INPUT) continue;
        const char *text = fxgetn_text(field, 0);
        if (text == NULL || *text == '\0') continue;
        const std::string key = strchr(text, ':') ? text : WSX_PREFIX + std::string(text);
        store_value(config_table, key, SSI_AGENT, FORM_TEXTUAL);
    }
}

// The services of the definition file, the profile's selected (also on
// the defaults shown).
void show_ddns(void) {
    XML_NODE *root = load_definitions(DDNS_FILE);
    if (root == NULL) return;
    if (fxlist_reset(dvadm30::ddns_service, 0) == 0)
        for (XML_NODE *service : elements(top_element(root))) {
            const char *name = name_of(service);
            if (name == NULL) continue;
            const char *title = xml_get_attr_ic(service, "TITLE", name, TRUE);
            fxlist_append(dvadm30::ddns_service, 0, name, title);
        }
    xml_free(root);
    select_value("ddns:service", dvadm30::ddns_service, dvadm30::ddns_service_label);
}

void store_ddns(void) {
    update_choice("ddns:service", dvadm30::ddns_service);
}

// Sends the event, as a text event with an empty text, to the DDNS agent.
void tell_ddns_agent(const char *event) {
    set_form_focus(PAGE_CONFIG_DDNS);
    const THREAD *ddns = thread_lookup(DVDDNS_AGENT, "main");
    if (ddns == NULL) {
        fxputn_text(MESSAGE_FIELD, 0, "DDNS agent not running - enable it and restart Dorvel");
        return;
    }
    const byte_t empty = 0;
    event_send(&ddns->queue->qid, &call.agent, event, &empty, 1, NULL, NULL, NULL, 0);
    fxputn_text(MESSAGE_FIELD, 0, "");
}

} // namespace

const PAGE_EXTRAS server_extras = {show_server, NULL, store_server};
const PAGE_EXTRAS advanced_extras = {show_advanced, show_advanced_defaults, store_advanced};
const PAGE_EXTRAS ssi_extras = {show_ssi, show_ssi_defaults, store_ssi};
const PAGE_EXTRAS ddns_extras = {show_ddns, show_ddns, store_ddns};

bool hash_password(const char *typed, std::string *hash) {
    char *made = http_password_hash(typed);
    if (made == NULL) {
        fxputn_text(MESSAGE_FIELD, 0, "The password could not be hashed; it is not stored");
        return false;
    }
    *hash = made;
    mem_free(made);
    return true;
}

bool mask_allowed(int field, int row, const char *mask, const char *stored) {
    if (strcmp(mask, stored) == 0 || http_webmask_valid(mask)) return true;
    fxattr_put(field, row, FORM_ATTR_ERROR);
    return false;
}

void refuse_mask(const char *mask) {
    const std::string message = std::string("Invalid address mask: ") + mask;
    fxputn_text(MESSAGE_FIELD, 0, message.c_str());
    raise_exception(Exception_Event);
}

void update_password(const char *section, const char *key, const char *value, int field) {
    if (*value == '\0') return;
    const std::string full = config_key(section, key);
    for (const char *hashed : hashed_keys) {
        if (full != hashed) continue;
        std::string hash;
        if (hash_password(value, &hash)) update_value(section, key, hash.c_str(), field);
        return;
    }
    update_value(section, key, value, field);
}

bool put_pipe_choices(int field) {
    XML_NODE *root = load_definitions(PIPE_FILE);
    if (root == NULL) return false;
    if (fxlist_reset(field, 0) == 0) {
        fxlist_append(field, 0, "", "- no throttle -");
        for (XML_NODE *definition : elements(top_element(root)))
            for (XML_NODE *instance : elements(definition))
                if (const char *name = name_of(instance)) fxlist_append(field, 0, name, name);
    }
    xml_free(root);
    return true;
}

void show_pipe_choice(const char *key, int field, int label) {
    if (put_pipe_choices(field)) select_value(key, field, label);
}

void show_address_choice(const char *key, int field, int label) {
    static const char loopback[] = "127.0.0.1";
    if (fxlist_reset(field, 0) != 0) return;
    fxlist_append(field, 0, "*", "All addresses (recommended)");
    qbyte *addresses = get_interface_addrs();
    for (const qbyte *address = addresses; address && *address; address++) {
        const std::string text = sock_ntoa(*address);
        if (text != loopback) fxlist_append(field, 0, text.c_str(), text.c_str());
    }
    mem_free(addresses);
    fxlist_append(field, 0, loopback, loopback);
    if (key == NULL) return;
    // An address the host does not list stays what the profile says.
    const char *value = profile_value(key);
    fxlist_set(field, 0, value);
    if (fxgetn_int(field, 0) == 0 && *value) {
        fxlist_append(field, 0, value, value);
        fxlist_set(field, 0, value);
    }
    emphasise(label, key, value);
}

void select_builtin_address(const char *key, int field) {
    if (fxlist_size(field, 0) > 0) fxlist_set(field, 0, builtin(key));
}

// A choice the page did not draw, or whose list was never built, says
// nothing about the key.
void update_choice(const char *key, int field) {
    if (fxdrawn_get(field, 0) != FORM_DRAWN_INPUT || fxlist_size(field, 0) == 0) return;
    update_value("", key, fxlist_key(field, 0), 0);
}

void update_ipaddress(const char *key, int field) {
    if (fxdrawn_get(field, 0) != FORM_DRAWN_INPUT || fxlist_size(field, 0) == 0) return;
    const char *chosen = fxlist_key(field, 0);
    update_value("", key, *chosen ? chosen : "*", 0);
}

// The URL to test, mapped as a file request with the page's values, so
// that the CGI aliases are left out.
void test_url_mapping(THREAD *) {
    set_form_focus(PAGE_CONFIG_ADVANCED);
    if (current_form_instance() == NULL || config_table == NULL) return;
    const char *url = fxgetn_text(dvadm31::test_uri, 0);
    char *file = http_map_uri(config_table, profile_value("server:webpages"),
                              profile_value("server:cgi-bin"), url ? url : "",
                              profile_value("server:cgi-url"), URL_TYPE_FILE);
    fxputn_text(dvadm31::mapped_file, 0, file ? file : "");
    mem_free(file);
}

void send_signon_to_ddns_agent(THREAD *) {
    tell_ddns_agent(DDNS_SIGNON);
}

void send_signoff_to_ddns_agent(THREAD *) {
    tell_ddns_agent(DDNS_SIGNOFF);
}

} // namespace dvadmin
