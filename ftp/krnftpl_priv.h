// What the FTP library's files share; not for use outside the library.
#pragma once

#include "ftp/krnftpl.h"

namespace ftpl {

// The host's settings; the built-in ones for a record without a host.
inline const HTTP_SETTINGS &settings_of(const FTP_CONNECTION *connection) {
    return connection->settings ? *connection->settings : server::builtin_settings();
}

// The user's name, or "" before USER.
inline const char *user_of(const FTP_CONNECTION *connection) {
    return connection->user_name ? connection->user_name : "";
}

} // namespace ftpl
