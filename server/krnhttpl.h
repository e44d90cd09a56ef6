// The HTTP library: everything the HTTP agent, the extension agents and the
// FTP server ask of the web server's shared state and protocol vocabulary.
// One module split over several files by area; include this header.
#pragma once

#include "server/krnhttpl_conf.h"  // configuration model, module state
#include "server/krnhttpl_set.h"   // the settings record
#include "server/krnhttpl_help.h"  // request helpers
#include "server/krnhttpl_ctx.h"   // HTTP context and request parsing
#include "server/krnhttpl_resp.h"  // status table, response headers, error pages
#include "server/krnhttpl_url.h"   // URL types, mapping, file resolution
#include "server/krnhttpl_cgi.h"   // CGI and filter processes, program output
#include "server/krnhttpl_realm.h" // realms and the password file

#include "server/krnhttpl_list.h"   // directory listings and template runs
#include "server/krnhttpl_update.h" // PUT, DELETE, MOVE and COPY
