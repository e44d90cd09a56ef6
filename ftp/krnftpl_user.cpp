// The FTP library: users of the host's user file, their passwords, and
// what a login sets up (root, aliases, pipe).
#include <cctype>
#include <cstring>

#include "ftp/krnftpl.h"
#include "ftp/krnftpl_priv.h"
#include "server/krnhttpl_realm.h"
#include "utl/utldir.h"
#include "utl/utlmem.h"

// Takes a session from a user name to a working root, reading values from the user's section of
// the user file. ftpc_get_user sets the name that the other lookups use, ftpc_get_password fetches
// the stored password, and ftpc_verify_password judges the typed one against it. ftpc_get_rootdir
// then sets the directories that path mapping, rights and quotas build on.
static const char module_name[] = "krnftpl_user";

namespace {

void replace_text(char **field, char *value) {
    mem_strfree(field);
    *field = value;
}

void lower_case(char *text) {
    for (; *text; text++) *text = static_cast<char>(tolower(static_cast<unsigned char>(*text)));
}

} // namespace

// Before USER, or on a host without a user file, the default is the answer.
const char *ftpc_user_value(const FTP_CONNECTION *connection, const char *key,
                            const char *default_value) {
    sys_check(connection != NULL && key != NULL);
    if (connection->user_name == NULL || connection->users == NULL) return default_value;
    return ini_dyn_value(connection->users, connection->user_name, key, default_value);
}

Bool ftpc_get_user(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    if (connection->argument == NULL || connection->users == NULL) {
        connection->reply = FTP_REPLY_501;
        return FALSE;
    }
    char name[FTP_USER_MAX + 1];
    snprintf(name, sizeof name, "%s", connection->argument);
    // Lower case makes "Bob" and "bob" the same user in later lookups.
    lower_case(name);
    char *copy = mem_strdup(name);
    if (copy == NULL) {
        connection->reply = FTP_REPLY_501;
        return FALSE;
    }
    replace_text(&connection->user_name, copy);
    // The name is not checked against the user file here; an unknown one is refused at the
    // password.
    connection->reply = FTP_REPLY_331;
    return TRUE;
}

Bool ftpc_get_password(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    if (connection->user_name == NULL) return FALSE;
    // The default "-" is a password that ftpc_verify_password refuses, so a user without an entry
    // cannot log in.
    char *stored = mem_strdup(ftpc_user_value(connection, "password", "-"));
    if (stored == NULL) return FALSE;
    replace_text(&connection->password, stored);
    return TRUE;
}

Bool ftpc_verify_password(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    const char *stored = connection->password;
    const char *given = connection->argument;
    const HTTP_SETTINGS &settings = ftpl::settings_of(connection);
    bool okay = false;
    if (stored == NULL || given == NULL || *stored == '\0' || strcmp(stored, "-") == 0)
        okay = false;
    else if (strcmp(stored, "*") == 0) {
        // A stored "*" takes whatever is typed, or with email_check only text holding an "@", and
        // keeps it as the email address.
        okay = !settings.ftp.email_check || strchr(given, '@') != NULL;
        if (okay) {
            char *email = mem_strdup(given);
            okay = email != NULL;
            replace_text(&connection->email, email);
        }
    } else {
        char typed[FTP_PATH_MAX + 1];
        snprintf(typed, sizeof typed, "%s", given);
        // Only the typed text is lowered, so with password_case off the stored password has to
        // match its lower-case form.
        if (!settings.ftp.password_case) lower_case(typed);
        okay = http_password_okay(stored, typed) != FALSE;
        memset(typed, 0, sizeof typed);
    }
    connection->logged_in = okay ? 1 : 0;
    connection->reply = okay ? FTP_REPLY_230 : FTP_REPLY_530;
    return okay ? TRUE : FALSE;
}

Bool ftpc_get_rootdir(FTP_CONNECTION *connection, const char *host_root) {
    sys_check(connection != NULL && host_root != NULL);
    const char *given = ftpc_user_value(connection, "root", "");
    char *root_given = mem_strdup(given);
    char *root = locate_path(host_root, given);
    char *current = mem_strdup("/");
    // All three copies are made before a field changes, so a failure leaves the session's old
    // directories in place.
    if (root_given == NULL || root == NULL || current == NULL) {
        mem_free(root_given);
        mem_free(root);
        mem_free(current);
        return FALSE;
    }
    replace_text(&connection->root_given, root_given);
    replace_text(&connection->root, root);
    replace_text(&connection->current_dir, current);
    // Users on the host's own root get aliases by default, while those with a root of their own
    // must have them switched on.
    const char *aliases = ftpc_user_value(connection, "aliases", *given ? "0" : "1");
    connection->aliases = aliases[0] == '1' ? 1 : 0;
    return TRUE;
}

Bool ftpc_get_pipe(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    char *pipe = mem_strdup(ftpc_user_value(connection, "pipe", ftpl::settings_of(connection).ftp.pipe));
    if (pipe == NULL) return FALSE;
    replace_text(&connection->pipe, pipe);
    return TRUE;
}
