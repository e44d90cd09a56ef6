// The log agent's lines: its templates compiled and cut, and each
// request's line filled from them.
#include "server/dvxlog_line.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "utl/utldate.h"
#include "utl/utlmem.h"
#include "utl/utltok.h"

static const char module_name[] = "dvxlog_line";

namespace dvxlog {

namespace {

// The variables of a request line, set afresh for every line.
enum Variable {
    VAR_CLIENT,
    VAR_IPCLI,
    VAR_IPSRV,
    VAR_REQUEST,
    VAR_QUERY,
    VAR_METHOD,
    VAR_STATUS,
    VAR_RECD,
    VAR_SENT,
    VAR_TIME,
    VAR_TIME_MS,
    VAR_STIME,
    VAR_FILE,
    VAR_AGENT,
    VAR_REFERER,
    VAR_FROM,
    VAR_SERVICE,
    VAR_USER,
    VAR_VHOST,
    VAR_DATETIME,
    VAR_YY,
    VAR_YEAR,
    VAR_MON,
    VAR_DAY,
    VAR_HH,
    VAR_MM,
    VAR_SS,
    VAR_COUNT
};
const char *const variable_names[VAR_COUNT] = {
    "client", "ipcli",    "ipsrv", "request", "query", "method",  "status", "recd",    "sent",
    "time",   "time_ms",  "stime", "file",    "agent", "referer", "from",   "service", "user",
    "vhost",  "datetime", "yy",    "year",    "mon",   "day",     "hh",     "mm",      "ss"};

// In a compiled template a request variable stands as MARK and its number
// plus one, so every line is one pass that copies text and inserts values.
// The environment's variables are already in, escaped.
constexpr char MARK = '\x01';
static_assert(VAR_COUNT < 0x20, "a variable's number must read as a control character");

// How a value is written: in a plain line, in a plain line's field that
// no quotes hold (the user name, which a blank would cut in two), in an
// XML line.
enum Escape { ESCAPE_PLAIN, ESCAPE_FIELD, ESCAPE_XML, ESCAPE_KINDS };

// Whether a value's character is written other than as it stands, by
// kind: control characters always, then '"' and '\' (and in a field the
// blank) or the markup characters.
struct EscapeTable {
    bool escaped[ESCAPE_KINDS][256];
    constexpr EscapeTable() : escaped{} {
        for (int c = 0; c < 256; c++) {
            const bool control = c < 0x20 || c == 0x7F;
            escaped[ESCAPE_PLAIN][c] = control || c == '"' || c == '\\';
            escaped[ESCAPE_FIELD][c] = escaped[ESCAPE_PLAIN][c] || c == ' ';
            escaped[ESCAPE_XML][c] = control || c == '&' || c == '<' || c == '>' || c == '"';
        }
    }
};
constexpr EscapeTable escapes;

// Appends the value: control characters (and a field's blanks) as "\xHH",
// and for an XML line the markup characters as entities, else '"' and '\'
// behind a '\'. Runs that need no escape go out whole.
template <class Text> void append_value(Text &out, const char *value, Escape kind) {
    const bool *escaped = escapes.escaped[kind];
    for (const char *at = value;;) {
        const char *start = at;
        // The NUL is a control character: the scan stops there too.
        while (!escaped[static_cast<unsigned char>(*at)]) at++;
        out.append(start, static_cast<size_t>(at - start));
        if (*at == '\0') return;
        const unsigned char c = static_cast<unsigned char>(*at++);
        if (c <= ' ' || c == 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            const char hex[] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
            out.append(hex, sizeof hex);
        } else if (kind != ESCAPE_XML) {
            const char pair[] = {'\\', static_cast<char>(c)};
            out.append(pair, sizeof pair);
        } else {
            const std::string_view entity = c == '&'   ? "&amp;"
                                            : c == '<' ? "&lt;"
                                            : c == '>' ? "&gt;"
                                                       : "&quot;";
            out.append(entity.data(), entity.size());
        }
    }
}

} // namespace

char *compile_template(const char *line, const SYMBOL_TABLE *environment, Bool xml) {
    SYMBOL_TABLE *table = sym_create_table();
    bool complete = table != NULL;
    std::string value;
    for (SYMBOL *symbol = environment->symbols; complete && symbol; symbol = symbol->next) {
        value.clear();
        append_value(value, symbol->value ? symbol->value : "", xml ? ESCAPE_XML : ESCAPE_PLAIN);
        complete = sym_create_symbol(table, symbol->name, value.c_str()) != NULL;
    }
    for (int number = 0; complete && number < VAR_COUNT; number++) {
        const char mark[] = {MARK, static_cast<char>(number + 1), '\0'};
        complete = sym_create_symbol(table, variable_names[number], mark) != NULL;
    }
    char *compiled = complete ? tok_subst(line, table) : NULL;
    if (table) sym_delete_table(table);
    return compiled;
}

DVXLOG_PIECE *cut_template(const char *compiled) {
    std::vector<DVXLOG_PIECE> pieces;
    const char *start = compiled;
    for (const char *at = compiled; (at = strchr(at, MARK)) != NULL;) {
        const int number = static_cast<unsigned char>(at[1]) - 1;
        if (number >= 0 && number < VAR_COUNT) {
            pieces.push_back({size_t(start - compiled), size_t(at - start), number});
            start = at += 2;
        } else // the template's own character
            at++;
    }
    pieces.push_back({size_t(start - compiled), strlen(start), -1});
    auto *cut = static_cast<DVXLOG_PIECE *>(mem_alloc(pieces.size() * sizeof(DVXLOG_PIECE)));
    if (cut != NULL) std::copy(pieces.begin(), pieces.end(), cut);
    return cut;
}

namespace {

// The texts of the date and time variables of one second in one zone.
struct DateValues {
    time_t made_for;
    unsigned zone; // date_zone_serial when made
    char datetime[96], yy[12], year[12], mon[12], day[12], hh[12], mm[12], ss[12];
};

// The date and time texts change once a second (or with the zone): a busy
// log makes them once for all the lines of that second.
const DateValues &date_values(time_t now) {
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static DateValues d = {-1, 0, "", "", "", "", "", "", "", ""};
    if (d.made_for == now && d.zone == date_zone_serial()) return d;
    const struct tm &local = *safe_localtime(&now);
    snprintf(d.datetime, sizeof d.datetime, "%02d/%s/%04d:%02d:%02d:%02d %s", local.tm_mday,
             months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
             timezone_string_at(now));
    snprintf(d.yy, sizeof d.yy, "%02d", (local.tm_year + 1900) % 100);
    snprintf(d.year, sizeof d.year, "%04d", local.tm_year + 1900);
    snprintf(d.mon, sizeof d.mon, "%02d", local.tm_mon + 1);
    snprintf(d.day, sizeof d.day, "%02d", local.tm_mday);
    snprintf(d.hh, sizeof d.hh, "%02d", local.tm_hour);
    snprintf(d.mm, sizeof d.mm, "%02d", local.tm_min);
    snprintf(d.ss, sizeof d.ss, "%02d", local.tm_sec);
    d.made_for = now;
    d.zone = date_zone_serial();
    return d;
}

// The texts of the line's request variables, each made when the template
// first asks for it; the date and time fields share one reading of the clock.
class LineValues {
  public:
    explicit LineValues(const DVXLOG_TCB *tcb) : tcb_(tcb), log_(tcb->log_record) {}
    // The text of a variable that came with the request (or its client's
    // host name), to be escaped; NULL for one the agent makes.
    const char *sent(int number);
    // The text of a variable the agent makes from numbers and the clock:
    // digits, month names and punctuation that no line escapes. Valid until
    // the next call.
    std::string_view made(int number);

  private:
    const DateValues &date() {
        if (date_ == NULL) date_ = &date_values(date_clock());
        return *date_;
    }
    std::string_view decimal(uint64_t value) {
        const char *end = std::to_chars(scratch_, scratch_ + sizeof scratch_, value).ptr;
        return std::string_view(scratch_, static_cast<size_t>(end - scratch_));
    }
    const DVXLOG_TCB *tcb_;
    const DVXLOG_LOG_RECORD *log_;
    const DateValues *date_ = NULL;
    char scratch_[32];
    std::string query_;
};

const char *LineValues::sent(int number) {
    switch (number) {
    case VAR_CLIENT:
        return tcb_->resolved_name ? tcb_->resolved_name : log_->client_address;
    case VAR_IPCLI:
        return log_->client_address;
    case VAR_IPSRV:
        return log_->server_address;
    case VAR_REQUEST:
        return log_->request;
    case VAR_QUERY:
        query_.clear();
        if (*log_->query) query_.append("?").append(log_->query);
        return query_.c_str();
    case VAR_METHOD:
        return log_->method;
    case VAR_STATUS:
        return log_->status;
    case VAR_FILE:
        return log_->file;
    case VAR_AGENT:
        return log_->user_agent;
    case VAR_REFERER:
        return log_->referer;
    case VAR_FROM:
        return log_->from_header;
    case VAR_SERVICE:
        return log_->service;
    case VAR_USER:
        return *log_->user ? log_->user : "-";
    case VAR_VHOST:
        return *log_->virtual_host ? log_->virtual_host : "-";
    default:
        return NULL;
    }
}

std::string_view LineValues::made(int number) {
    switch (number) {
    case VAR_RECD:
        return decimal(log_->bytes_received);
    case VAR_SENT:
        return decimal(log_->bytes_sent);
    case VAR_TIME:
    case VAR_TIME_MS:
        return decimal(log_->duration);
    case VAR_STIME: {
        const int length =
            snprintf(scratch_, sizeof scratch_, "%f", static_cast<double>(log_->duration / 1000));
        return std::string_view(scratch_, length > 0 ? strnlen(scratch_, sizeof scratch_) : 0);
    }
    case VAR_DATETIME:
        return date().datetime;
    case VAR_YY:
        return date().yy;
    case VAR_YEAR:
        return date().year;
    case VAR_MON:
        return date().mon;
    case VAR_DAY:
        return date().day;
    case VAR_HH:
        return date().hh;
    case VAR_MM:
        return date().mm;
    case VAR_SS:
        return date().ss;
    default:
        return {};
    }
}

} // namespace

void fill_line(const DVXLOG_TCB *tcb, Line &line) {
    LineValues values(tcb);
    line.clear();
    for (const DVXLOG_PIECE *piece = tcb->pieces;; piece++) {
        line.append(tcb->compiled + piece->start, piece->length);
        if (piece->variable < 0) return;
        if (const char *text = values.sent(piece->variable))
            append_value(line, text,
                         tcb->xml_values               ? ESCAPE_XML
                         : piece->variable == VAR_USER ? ESCAPE_FIELD
                                                       : ESCAPE_PLAIN);
        else
            line.append(values.made(piece->variable));
    }
}

} // namespace dvxlog
