// Console agent: the button images, served whatever page is shown.
#include "console/dvadmin_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/dvadmin_dlg.h"
#include "console/dvadmin_priv.h"
#include "server/krnhttpl_conf.h"
#include "server/krnhttpl_resp.h"
#include "utl/utlsymb.h"

// Answers requests for button images from a table built into the program. The handler turns the
// URL into an image name, and a binary search finds it, which works only while the table stays in
// strcmp order. A request record gets one reply (304, the image or 404) and is then released.
const DVADMIN_IMAGE *dvadmin_image(const char *name) {
    const DVADMIN_IMAGE *end = lookup_dvadmin + lookup_dvadmin_size;
    const DVADMIN_IMAGE *found =
        std::lower_bound(lookup_dvadmin, end, name, [](const DVADMIN_IMAGE &image, const char *key) {
            return strcmp(image.name, key) < 0;
        });
    // The search yields the first name not below the key, perhaps the end or another name, so both
    // are ruled out.
    return found != end && strcmp(found->name, name) == 0 ? found : NULL;
}

namespace dvadmin {

// Pages name a button "$<name>": the large form when the console wants
// large icons.
void send_resource_file_if_known(THREAD *) {
    const KRN_WSX_REQUEST_RECORD *request = call.request;
    if (request == NULL) return;
    SYMBOL_TABLE *headers = wsx_request_table(request->symbols_size, request->symbols_data);
    // The header's presence alone decides; its date is not compared.
    const bool cached = headers && sym_lookup_symbol(headers, "HTTP_IF_MODIFIED_SINCE") != NULL;
    sym_delete_table(headers);
    if (cached) {
        wsx_answer_error(&call, HTTP_304);
    } else {
        const char *url = request->request_url ? request->request_url : "";
        // Starting past the first character skips the leading slash: "/admin/$back.gif" gives
        // "$back.gif".
        const char *slash = url[0] ? strchr(url + 1, '/') : NULL;
        std::string name = slash ? slash + 1 : "";
        if (!name.empty() && name[0] == '$') {
            // "$back.gif" becomes "lback.gif" for large icons, otherwise "back.gif".
            if (http_config(config, "console:large-icons")[0] == '1')
                name[0] = 'l';
            else
                name.erase(0, 1);
        }
        const DVADMIN_IMAGE *image = dvadmin_image(name.c_str());
        if (image)
            lsend_wsx_bin(&call.client, &call.agent, NULL, NULL, NULL, 0, image->size,
                          image->bytes);
        else
            wsx_answer_error(&call, HTTP_404);
    }
    wsx_release_request(&call);
    event_wait();
}

} // namespace dvadmin
