#include "server/dvimap.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "krn/krnmsg.h"
#include "server/dvimap_dlg.h"
#include "server/dvwsx.h"
#include "server/krnhttpl_resp.h"
#include "utl/utlfile.h"
#include "utl/utlhttp.h"
#include "utl/utlmath.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"

static const char module_name[] = "dvimap";

using namespace dvimap_dlg;

namespace {

enum { PAIRS_MAX = 100 }; // coordinate pairs read from one line

WSX_CALL call = {}; // the request being answered

// --- The click -----------------------------------------------------------------

// Reads a decimal integer at the text and moves past it: FALSE when none
// stands there. One that does not fit an int counts as 0.
bool read_integer(const char *&text, double *value) {
    char *end = NULL;
    errno = 0;
    const long number = strtol(text, &end, 10);
    if (end == text) return false;
    const bool fits = errno != ERANGE && number >= INT_MIN && number <= INT_MAX;
    *value = fits ? static_cast<double>(number) : 0;
    text = end;
    return true;
}

// The click's position, "x,y"; what cannot be read stays 0.
GEO_POINT click_point(const char *query) {
    GEO_POINT click = {0, 0};
    if (query && read_integer(query, &click.x) && *query == ',') {
        query++;
        read_integer(query, &click.y);
    }
    return click;
}

// --- The map file --------------------------------------------------------------

// A line of the map: shape, URL and the coordinate pairs after them.
struct MapLine {
    const char *shape;
    const char *url;
    GEO_POINT pairs[PAIRS_MAX];
    int count;
};

// The next word of the text, ended in place; NULL at the end.
char *next_word(char **text) {
    char *at = *text;
    while (isspace(static_cast<unsigned char>(*at))) at++;
    if (*at == '\0') return NULL;
    char *word = at;
    while (*at && !isspace(static_cast<unsigned char>(*at))) at++;
    if (*at) *at++ = '\0';
    *text = at;
    return word;
}

// Splits the line in place; FALSE for a comment and a line of fewer than
// two words. The pairs end at the first word without a ",".
bool split_line(char *line, MapLine *parts) {
    if (line[0] == '\0' || line[0] == '#') return false;
    char *rest = line;
    parts->shape = next_word(&rest);
    parts->url = parts->shape ? next_word(&rest) : NULL;
    if (parts->url == NULL) return false;
    parts->count = 0;
    for (char *word; parts->count < PAIRS_MAX && (word = next_word(&rest)) != NULL;) {
        char *comma = strchr(word, ',');
        if (comma == NULL) break;
        parts->pairs[parts->count++] = {strtod(word, NULL), strtod(comma + 1, NULL)};
    }
    return true;
}

Bool in_poly(const GEO_POINT *click, const GEO_POINT *pairs, int count) {
    return point_in_poly(click, pairs, count);
}
Bool in_circle(const GEO_POINT *click, const GEO_POINT *pairs, int) {
    return point_in_circle(click, pairs);
}
Bool in_rect(const GEO_POINT *click, const GEO_POINT *pairs, int) {
    return point_in_rect(click, pairs);
}
// Within a few pixels of the point.
Bool near_point(const GEO_POINT *click, const GEO_POINT *pairs, int) {
    const double dx = click->x - pairs[0].x, dy = click->y - pairs[0].y;
    return dx * dx + dy * dy < 10.0 ? TRUE : FALSE;
}

// The shapes an area may have: the pairs each uses, and its hit test.
struct Shape {
    const char *name;
    int pairs;
    Bool (*hit)(const GEO_POINT *click, const GEO_POINT *pairs, int count);
};
const Shape shapes[] = {
    {"poly", 0, in_poly},
    {"circle", 2, in_circle},
    {"rect", 2, in_rect},
    {"point", 1, near_point},
};

bool hits(const MapLine &parts, const GEO_POINT &click) {
    for (const Shape &shape : shapes)
        if (lexcmp(parts.shape, shape.name) == 0)
            return parts.count >= shape.pairs && shape.hit(&click, parts.pairs, parts.count);
    return false;
}

// Puts into target the URL of the first area the click hits, else that of
// the last default line; FALSE when there is neither. A line's URL fits a
// buffer of a line's size.
bool find_target(FILE *map, const GEO_POINT &click, char (&target)[FILE_LINE_MAX + 1]) {
    char line[FILE_LINE_MAX + 1];
    static MapLine parts;
    bool fallback = false;
    while (file_read(map, line)) {
        if (!split_line(line, &parts)) continue;
        if (lexcmp(parts.shape, "default") == 0) {
            snprintf(target, sizeof target, "%s", parts.url);
            fallback = true;
        } else if (hits(parts, click)) {
            snprintf(target, sizeof target, "%s", parts.url);
            return true;
        }
    }
    return fallback;
}

} // namespace

// The initialiser belongs to no transition, so the dialog does not list it.
static void initialise_the_thread(THREAD *);

int dvimap_init(void) {
    return wsx_agent_start(module_name, tables, initialise_the_thread, Shutdown_Event,
                           Request_Event);
}

static void initialise_the_thread(THREAD *) {
    the_next_event = Ok_Event;
}

static void decode_wsx_request(THREAD *thread) {
    wsx_take_request(thread, &call, Ok_Event, Exception_Event);
}

// The map is read afresh for every click.
static void return_url_from_image_map(THREAD *) {
    const KRN_WSX_REQUEST_RECORD *request = call.request;
    FILE *map = request->file_name && *request->file_name ? file_open(request->file_name, 'r')
                                                          : NULL;
    char target[FILE_LINE_MAX + 1];
    const bool found = map != NULL && find_target(map, click_point(request->arguments), target);
    file_close(map);
    if (!found) {
        wsx_answer_error(&call, HTTP_404);
        return;
    }
    // A full URL or a path stands as given; any other target lies in the
    // map's directory.
    utl::mem_ptr<char> url(build_full_url(target, request->request_url ? request->request_url : ""));
    if (url == NULL)
        wsx_answer_error(&call, HTTP_502);
    else
        wsx_answer_redirect(&call, url.get());
}

static void free_wsx_request(THREAD *) {
    wsx_release_request(&call);
}

static void terminate_the_thread(THREAD *) {
    wsx_release_request(&call);
    the_next_event = TERMINATE_EVENT;
}
