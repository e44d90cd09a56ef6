/*
 * Builds DNS queries for the address of a host or the name of an address, and reads the replies
 * back into requests. A query maker encodes the name and new_query frames it; the reply can then
 * be matched by rdns_same_question, walked by rdns_check_answer_size and read by rdns_read_answer,
 * which completes the request or links follow-up requests into its ring. Records pass through
 * get_rr_record and read_record_data, which fill result slots and build a trace line. Decoded
 * names, cname and that line are file-wide state that the next record overwrites, so one reply
 * must be finished before another is read.
 */
#include "krn/krnrdnsl.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <strings.h>

#include "utl/utlcons.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"

static const char module_name[] = "krnrdnsl";

SERVER_LIST server_list = {};
// Copied into the server list by rdns_init and into a request when it is allocated, so a later
// change does not reach those that already exist.
Bool dns_recursive = FALSE;
Bool dns_debug_mode = FALSE;
// Points into name_buffer or alias_buffer, not at memory of its own: the text lasts until the next
// record is decoded, and whoever wants to keep it must copy it first.
const char *cname = NULL;

namespace {

enum {
    HEADER_SIZE = 12,
    // Enough for the longest name with every byte escaped: 255 encoded bytes hold at most 250 data
    // bytes in four labels, which become 250 * 4 + 3 dots = 1003 characters.
    TEXT_SIZE = 1025,     // decoded names and the trace line
    PRINT_MAX = 255,      // a trace line is cut here when printed
    QUESTION_ROOM = 1524, // the block less its header
    ENCODED_MAX = 255,    // an encoded name with its final zero
    // A length byte keeps its top two bits for marking compression pointers, which leaves six bits
    // for the length.
    LABEL_MAX = 63,
    FIXED_RR = 10 // type, class, TTL and data length
};

// Numbers as they stand in the packet; C_IN is a class, not a type, and shares its value with T_A.
enum : int {
    T_A = 1,
    T_NS = 2,
    T_CNAME = 5,
    T_SOA = 6,
    T_MB = 7,
    T_MG = 8,
    T_MR = 9,
    T_WKS = 11,
    T_PTR = 12,
    T_HINFO = 13,
    T_MINFO = 14,
    T_MX = 15,
    T_TXT = 16,
    T_RP = 17,
    T_AFSDB = 18,
    T_X25 = 19,
    T_ISDN = 20,
    T_RT = 21,
    T_SRV = 33,
    T_NAPTR = 35,
    C_IN = 1
};

bool loaded = false; // rdns_init has filled the table once

// Holds a record's owner name first and then the names in its data, each overwriting the one
// before.
char name_buffer[TEXT_SIZE];
char alias_buffer[TEXT_SIZE];
// Rewritten by each call of format_host_ip; new_query copies it into the block before another call
// can change it.
byte_t reverse_name[256];

// --- Big-endian reads --------------------------------------------------------

dbyte ns_get16(const byte_t *from) {
    return static_cast<dbyte>(from[0] << 8 | from[1]);
}

qbyte ns_get32(const byte_t *from) {
    // Each of the upper bytes is widened before the shift, because a plain int cannot hold a first
    // byte of 0x80 or more shifted by 24.
    return static_cast<qbyte>(from[0]) << 24 | static_cast<qbyte>(from[1]) << 16 |
           static_cast<qbyte>(from[2]) << 8 | from[3];
}

// --- The trace line ----------------------------------------------------------

struct TraceLine {
    char text[TEXT_SIZE];
    size_t length = 0;

    void clear() {
        length = 0;
        text[0] = '\0';
    }
    // Appends what fits; the rest of a long text is lost.
    void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        // A full line takes nothing more; length stays at most TEXT_SIZE - 1, so there is room for
        // the final zero.
        if (length >= sizeof text - 1) return;
        va_list args;
        va_start(args, format);
        int written = vsnprintf(text + length, sizeof text - length, format, args);
        va_end(args);
        if (written < 0) return;
        length += static_cast<size_t>(written);
        // vsnprintf returns the length the whole text would have had, so after a cut the sum can
        // point past the buffer and is brought back to the final zero.
        if (length > sizeof text - 1) length = sizeof text - 1;
    }
    // Copies the bytes raw, without format or escapes. A zero byte among them ends what print
    // shows, since printing takes the text up to its first zero.
    void add_bytes(const byte_t *bytes, size_t count) {
        for (size_t i = 0; i < count && length < sizeof text - 1; i++)
            text[length++] = static_cast<char>(bytes[i]);
        text[length] = '\0';
    }
    void print() const { print_text(text); }

    // Cuts a copy and leaves the line itself whole, so text can still be added after it has been
    // printed.
    static void print_text(const char *text) {
        char cut[PRINT_MAX + 1];
        size_t length = strnlen(text, PRINT_MAX);
        memcpy(cut, text, length);
        cut[length] = '\0';
        coputs(cut);
    }
};

// Built for each record whether or not debug mode is on; the mode decides only about printing.
TraceLine line;

void debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
void debug(const char *format, ...) {
    if (!dns_debug_mode) return;
    char text[TEXT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TraceLine::print_text(text);
}

// --- Encoding names ----------------------------------------------------------

// The reverse name of a dotted address in reverse_name: the numbers read,
// last first, then "in-addr" and "arpa"; its length.
int format_host_ip(const char *dotted_address) {
    unsigned long numbers[4];
    int count = 0;
    const char *scan = dotted_address;
    while (count < 4 && isdigit(static_cast<unsigned char>(*scan))) {
        char *end = NULL;
        numbers[count++] = strtoul(scan, &end, 10);
        scan = end;
        if (*scan != '.') break;
        scan++;
    }
    int length = 0;
    for (int i = count - 1; i >= 0; i--) {
        char digits[24];
        int size = snprintf(digits, sizeof digits, "%lu", numbers[i]);
        reverse_name[length++] = static_cast<byte_t>(size);
        memcpy(reverse_name + length, digits, static_cast<size_t>(size));
        length += size;
    }
    static const byte_t arpa[] = "\007in-addr\004arpa";
    memcpy(reverse_name + length, arpa, sizeof arpa); // with the root's zero
    // sizeof counts the string's own terminating zero, which serves as the root label, so the
    // length needs no extra byte.
    return length + static_cast<int>(sizeof arpa);
}

// A text name encoded into labels in dest (room bytes); its length with the
// final zero, or -1 for a name that cannot be encoded.
int format_host_name(const char *text, byte_t *dest, int room) {
    if (room < 1) return -1;
    int label_start = 0, label_length = 0, out = 1;
    const char *scan = text;
    while (*scan) {
        if (*scan == '.') {
            // An empty label is accepted only at the very end of the text; a leading dot before a
            // name or two dots in the middle make the name invalid.
            if (label_length == 0) {
                if (scan[1] == '\0') break; // "." or ".." at the end: the root
                return -1;
            }
            dest[label_start] = static_cast<byte_t>(label_length);
            label_start = out++;
            label_length = 0;
            if (out > room) return -1;
            scan++;
            continue;
        }
        int value;
        // A backslash takes the next character literally, or three decimal digits as a byte value:
        // "a\.b" and "a\046b" both give one label of three bytes, not two labels. Values above 255
        // and incomplete digit groups are refused.
        if (*scan == '\\') {
            scan++;
            if (*scan == '\0') return -1;
            if (isdigit(static_cast<unsigned char>(scan[0]))) {
                if (!isdigit(static_cast<unsigned char>(scan[1])) ||
                    !isdigit(static_cast<unsigned char>(scan[2])))
                    return -1;
                value = (scan[0] - '0') * 100 + (scan[1] - '0') * 10 + (scan[2] - '0');
                if (value > 255) return -1;
                scan += 3;
            } else
                value = static_cast<unsigned char>(*scan++);
        } else
            value = static_cast<unsigned char>(*scan++);
        if (label_length == LABEL_MAX || out >= room) return -1;
        dest[out++] = static_cast<byte_t>(value);
        label_length++;
    }
    // Text without a closing dot still has its last label open here. After a closing dot,
    // label_start already points at the byte reserved for the final zero, so "a" and "a." encode
    // alike.
    if (label_length > 0) {
        dest[label_start] = static_cast<byte_t>(label_length);
        if (out >= room) return -1;
        label_start = out++;
    }
    dest[label_start] = 0;
    return out > ENCODED_MAX ? -1 : out;
}

// --- Decoding names ----------------------------------------------------------

// Steps over the name at *position (an offset below end): 0 and the
// position moved, or -1.
int ns_name_skip(const byte_t *answer, size_t *position, size_t end) {
    size_t at = *position;
    while (at < end) {
        byte_t size = answer[at];
        switch (size & 0xC0) {
        case 0x00:
            at += 1u + size;
            if (size == 0) {
                *position = at;
                return 0;
            }
            break;
        case 0xC0:
            // A pointer takes two bytes, and the second must lie before end as well.
            if (end - at < 2) return -1;
            *position = at + 2;
            return 0;
        default:
            return -1;
        }
    }
    return -1;
}

bool ns_special_char(byte_t ch) {
    return ch == '"' || ch == '$' || ch == '.' || ch == ';' || ch == '@' || ch == '\\';
}

// Decompresses the name at position within the first view bytes of the
// answer and writes it as text (at most size - 3 characters); the bytes it
// takes at the position, or -1.
int ns_expand(const byte_t *answer, size_t view, size_t position, char *text, size_t size) {
    if (position >= view || size < 3) return -1;
    const size_t room = size - 2; // the text and its NUL
    // encoded starts at 1 for the final zero, so it can be compared with ENCODED_MAX directly;
    // steps adds up the bytes visited and is what ends a circle of pointers.
    size_t at = position, consumed = 0, encoded = 1, steps = 0, out = 0;
    bool jumped = false;
    for (;;) {
        if (at >= view) return -1;
        byte_t label = answer[at];
        if ((label & 0xC0) == 0xC0) {
            if (at + 1 >= view) return -1;
            // The low six bits and the next byte form an offset from the start of the answer: C0
            // 0C gives 12, the first byte after the header.
            size_t target = static_cast<size_t>(label & 0x3F) << 8 | answer[at + 1];
            if (target >= view) return -1;
            // Only the first jump sets the count; later labels and pointers lie elsewhere and do
            // not move the caller's position.
            if (!jumped) consumed = at + 2 - position;
            jumped = true;
            steps += 2;
            // Pointers may lead forward or back, even to themselves, so the total of bytes visited
            // must stay below the view size; a loop adds 2 each round and soon reaches it.
            if (steps >= view) return -1;
            at = target;
            continue;
        }
        if (label & 0xC0) return -1;
        if (label == 0) {
            if (!jumped) consumed = at + 1 - position;
            break;
        }
        // The label's last byte is at + label, so that offset itself has to lie within the view
        // before the copy below reads it.
        if (at + label >= view) return -1;
        encoded += label + 1u;
        steps += label + 1u;
        if (encoded > ENCODED_MAX || steps >= view) return -1;
        if (out > 0) {
            if (out + 2 > room) return -1;
            text[out++] = '.';
        }
        for (size_t i = 1; i <= label; i++) {
            byte_t ch = answer[at + i];
            // The longest piece is a backslash and three digits with the final zero, five bytes. A
            // space, for example, is written as \032, and a dot inside a label as \. so that it
            // cannot be taken for a separator.
            char piece[5];
            int width;
            if (ns_special_char(ch))
                width = snprintf(piece, sizeof piece, "\\%c", ch);
            else if (ch > 0x20 && ch < 0x7F)
                width = snprintf(piece, sizeof piece, "%c", ch);
            else
                width = snprintf(piece, sizeof piece, "\\%03d", ch);
            if (out + static_cast<size_t>(width) + 1 > room) return -1;
            memcpy(text + out, piece, static_cast<size_t>(width));
            out += static_cast<size_t>(width);
        }
        at += label + 1u;
    }
    // The root has no labels and is written as a single dot; other names carry no closing dot. A
    // decoded name is therefore not empty, which keeps it distinct from an unused slot.
    if (out == 0) text[out++] = '.';
    text[out] = '\0';
    return static_cast<int>(consumed);
}

// The name at position as text in buffer, decoded within the first 512
// bytes of the answer (and never past its length); the position after it,
// or -1.
long get_cdname(const byte_t *answer, size_t length, size_t position, char *buffer, size_t size) {
    // The limit applies to pointer targets and to the name's own place alike, so a record whose
    // name starts beyond the view cannot be read even if its bytes were received.
    size_t view = std::min<size_t>(length, RDNS_VIEW_SIZE);
    int consumed = ns_expand(answer, view, position, buffer, size);
    return consumed < 0 ? -1 : static_cast<long>(position) + consumed;
}

// --- Results -----------------------------------------------------------------

bool slot_empty(const RDNS_RESULT *slot) {
    return slot->name[0] == '\0' && slot->address == 0 && slot->ttl == 0;
}

// The slot holding the name, else the first empty one, else the last; with
// one slot always that one; NULL without slots.
RDNS_RESULT *get_first_result(RDNS_RESULT *results, int slots, const char *name) {
    if (results == NULL || slots <= 0) return NULL;
    if (slots == 1) return results;
    for (int i = 0; i < slots; i++)
        if (strcmp(results[i].name, name) == 0) return &results[i];
    for (int i = 0; i < slots; i++)
        if (slot_empty(&results[i])) return &results[i];
    return &results[slots - 1];
}

// A name longer than a slot holds is taken as absent.
bool name_fits(const char *name) {
    return strlen(name) <= RDNS_NAME_MAX;
}

void store_name(RDNS_RESULT *slot, const char *name, qbyte ttl) {
    // A missing slot is normal here: rdns_check_answer_size walks the records with no slots at
    // all.
    if (slot == NULL || !name_fits(name)) return;
    snprintf(slot->name, sizeof slot->name, "%s", name);
    slot->ttl = ttl;
}

// --- Records -----------------------------------------------------------------

// Reads within one record's data; any read past it fails the record.
struct RecordData {
    const byte_t *answer;
    size_t length; // of the answer
    size_t at;
    size_t end; // of the data
    bool ok = true;

    // A failure sticks: once ok is false, later reads fail too and number16 and number32 give 0.
    // Callers can thus read several numbers in a row and test ok once. The subtraction comes after
    // the test of at against end, so it cannot wrap.
    bool room(size_t count) {
        if (!ok || at > end || end - at < count) ok = false;
        return ok;
    }
    long number16() {
        if (!room(2)) return 0;
        at += 2;
        return ns_get16(answer + at - 2);
    }
    long number32() {
        if (!room(4)) return 0;
        at += 4;
        return static_cast<long>(ns_get32(answer + at - 4));
    }
    // A name into the buffer; the position moves past it (which may lie
    // beyond the data's end, as the trace then says).
    const char *name(char *buffer) {
        // The name is bounded by the answer and not by the data's end, because a compressed name
        // may continue anywhere in the view.
        if (!ok) return NULL;
        long next = get_cdname(answer, length, at, buffer, TEXT_SIZE);
        if (next < 0) {
            ok = false;
            return NULL;
        }
        at = static_cast<size_t>(next);
        return buffer;
    }
    // A character string: its length byte and bytes.
    bool string(const byte_t **bytes, size_t *count) {
        if (!room(1)) return false;
        size_t size = answer[at];
        // Counts the length byte again along with the text, as the position has not moved yet. The
        // pointer handed out leads into the answer, and the bytes have no final zero.
        if (!room(1 + size)) return false;
        *bytes = answer + at + 1;
        *count = size;
        at += 1 + size;
        return true;
    }
};

void trace_string(const byte_t *bytes, size_t count) {
    line.add("\t");
    line.add_bytes(bytes, count);
}

// The data names of NS, MB, MG, MR and PTR (and CNAME's second reading).
bool read_data_name(RecordData &data, qbyte ttl, RDNS_RESULT *results, int slots) {
    if (data.name(name_buffer) == NULL) return false;
    line.add("\t%s", name_buffer);
    if (name_fits(name_buffer)) {
        cname = name_buffer;
        store_name(get_first_result(results, slots, name_buffer), name_buffer, ttl);
    }
    return true;
}

bool read_wks(RecordData &data) {
    // Four address bytes and one protocol byte precede the port map.
    if (!data.room(5)) return false;
    const byte_t *address = data.answer + data.at;
    int protocol = data.answer[data.at + 4];
    data.at += 5;
    char dotted[16];
    snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    const struct protoent *entry = getprotobynumber(protocol);
    if (entry)
        line.add("%c%s %s", '\t', dotted, entry->p_name);
    else
        line.add("%c%s %d", '\t', dotted, protocol);
    // The highest bit of the first map byte is port 0, so port 25 is bit 0x40 of the fourth byte
    // (3 * 8 + 1). get_rr_record has already checked that the data's end lies within the answer,
    // so the map needs no further check.
    for (int port = 0; data.at < data.end; data.at++)
        for (int bit = 0x80; bit; bit >>= 1, port++) {
            if (!(data.answer[data.at] & bit)) continue;
            const struct servent *service =
                getservbyport(htons(static_cast<uint16_t>(port)), entry ? entry->p_name : NULL);
            if (service)
                line.add(" %s", service->s_name);
            else
                line.add(" %d", port);
        }
    return true;
}

// Reads the type's data and adds its trace; false when it cannot be read.
bool read_record_data(RecordData &data, int type, qbyte ttl, RDNS_RESULT *results, int slots,
                      const char *owner) {
    const byte_t *bytes = NULL;
    size_t count = 0;
    switch (type) {
    case T_A: {
        if (!data.room(4)) return false;
        qbyte address;
        // Copied byte for byte, so the address stays in network order and the source need not be
        // aligned.
        memcpy(&address, data.answer + data.at, 4);
        line.add("\t%s", sock_ntoa(address));
        if (name_fits(owner)) {
            RDNS_RESULT *slot = get_first_result(results, slots, owner);
            if (slot) {
                slot->address = address;
                slot->ttl = ttl;
            }
        }
        // Whatever follows the four address bytes is passed over, so that reading goes on at the
        // next record.
        data.at = data.end;
        return true;
    }
    case T_CNAME: {
        const size_t start = data.at;
        if (data.name(alias_buffer) == NULL) return false;
        if (name_fits(alias_buffer)) {
            // Goes straight to the first slot and replaces the name there. In the answer section
            // that is the one slot in use, so the A record that usually follows an alias puts its
            // address beside the target's name.
            if (results) store_name(results, alias_buffer, ttl);
            cname = alias_buffer;
        }
        data.at = start; // then the target once more, as an NS record reads it
        return read_data_name(data, ttl, results, slots);
    }
    case T_NS:
    case T_MB:
    case T_MG:
    case T_MR:
    case T_PTR:
        return read_data_name(data, ttl, results, slots);
    case T_SOA: {
        if (data.name(name_buffer) == NULL) return false;
        line.add("\t%s", name_buffer);
        if (data.name(name_buffer) == NULL) return false;
        line.add(" %s", name_buffer);
        // The initializers run in the order written, which is the order of the fields in the
        // packet; keep them so. The one test below covers all five reads.
        long serial = data.number32(), refresh = data.number32(), retry = data.number32(),
             expire = data.number32(), minimum = data.number32();
        if (!data.ok) return false;
        line.add("(\n\t\t\t%ld\t;serial (version)", serial);
        line.add("\n\t\t\t%ld\t;refresh period", refresh);
        line.add("\n\t\t\t%ld\t;retry refresh this often", retry);
        line.add("\n\t\t\t%ld\t;expiration period", expire);
        line.add("\n\t\t\t%ld\t;minimum TTL\n\t\t\t)", minimum);
        return true;
    }
    case T_MX:
    case T_AFSDB:
    case T_RT: {
        long preference = data.number16();
        if (!data.ok || data.name(name_buffer) == NULL) return false;
        line.add("\t%ld %s", preference, name_buffer);
        return true;
    }
    case T_SRV: {
        long priority = data.number16(), weight = data.number16(), port = data.number16();
        if (!data.ok || data.name(name_buffer) == NULL) return false;
        line.add(" %ld %ld %ld%s", priority, weight, port, name_buffer);
        return true;
    }
    case T_NAPTR: {
        long order = data.number16(), preference = data.number16();
        if (!data.ok) return false;
        line.add(" %ld %ld", order, preference);
        // Three character strings (flags, services and the substitution expression) come before
        // the replacement name; empty ones are shown as a pair of quotes to keep the columns
        // readable.
        for (int i = 0; i < 3; i++) {
            if (!data.string(&bytes, &count)) return false;
            if (count)
                trace_string(bytes, count);
            else
                line.add("\t\"\"");
        }
        if (data.name(name_buffer) == NULL) return false;
        line.add("\t%s", name_buffer);
        return true;
    }
    case T_MINFO:
    case T_RP: {
        if (data.name(name_buffer) == NULL) return false;
        if (type == T_RP)
            if (char *dot = strchr(name_buffer, '.')) *dot = '@';
        line.add("\t%s", name_buffer);
        if (data.name(name_buffer) == NULL) return false;
        line.add(" %s", name_buffer);
        return true;
    }
    case T_HINFO:
    case T_ISDN:
        if (!data.string(&bytes, &count)) return false;
        trace_string(bytes, count);
        // The second string may be absent. For an ISDN record that is normal; for HINFO it is
        // noted in the trace, but the record still counts as read.
        if (data.at < data.end) {
            if (!data.string(&bytes, &count)) return false;
            trace_string(bytes, count);
        } else if (type == T_HINFO)
            line.add("\n; *** Warning *** OS-type missing");
        return true;
    case T_X25:
        if (!data.string(&bytes, &count)) return false;
        if (count) trace_string(bytes, count);
        return true;
    case T_TXT:
        // The data is a run of strings with no count, so its end alone closes the list; empty data
        // is accepted and adds nothing.
        while (data.at < data.end) {
            if (!data.string(&bytes, &count)) return false;
            line.add(" \"");
            for (size_t i = 0; i < count; i++) {
                if (bytes[i] == '\n' || bytes[i] == '"' || bytes[i] == '\\') line.add("\\");
                line.add_bytes(bytes + i, 1);
            }
            line.add("\"");
        }
        return true;
    case T_WKS:
        return read_wks(data);
    default:
        line.add("%c???", '\t');
        data.at = data.end;
        return true;
    }
}

// Reads the record at position: stores its result in a slot (A and the
// name types) and prints its trace; the position after it, or -1.
long get_rr_record(const byte_t *answer, size_t length, size_t position, RDNS_RESULT *results,
                   int slots) {
    long next = get_cdname(answer, length, position, name_buffer, TEXT_SIZE);
    if (next < 0) return -1;
    size_t at = static_cast<size_t>(next);
    // The name ended within the answer, so this subtraction cannot wrap. The fixed part is 2 + 2 +
    // 4 + 2 bytes.
    if (length - at < FIXED_RR) return -1;
    int type = ns_get16(answer + at), class_value = ns_get16(answer + at + 2);
    qbyte ttl = ns_get32(answer + at + 4);
    size_t size = ns_get16(answer + at + 8);
    at += FIXED_RR;
    // Data that runs past the bytes received is not read at all.
    if (length - at < size) return -1;

    char owner[TEXT_SIZE];
    // The owner needs its own copy because the data's names are decoded into name_buffer, while an
    // A record still has to find its slot by owner.
    memcpy(owner, name_buffer, sizeof owner);
    line.clear();
    line.add("name:%s TTL:%ld %s %s", owner, static_cast<long>(ttl), ns_strclass(class_value),
             ns_strtype(type));
    // Printed before the data is read, so a record whose data then fails still leaves its owner
    // and type in the trace; the full line follows once the data has been read.
    if (dns_debug_mode) line.print();

    RecordData data = {answer, length, at, at + size};
    if (!read_record_data(data, type, ttl, results, slots, owner)) return -1;
    if (dns_debug_mode) {
        if (data.at != data.end)
            line.add("\npacket size error (%p != %p)\n",
                     static_cast<const void *>(answer + data.at),
                     static_cast<const void *>(answer + data.end));
        line.print();
    }
    return static_cast<long>(data.at);
}

// Steps over the questions; false when one cannot be stepped over.
bool skip_questions(const byte_t *answer, size_t length, size_t *position, int count) {
    // Running out of bytes ends the loop without failure; the record loops of the caller then find
    // nothing left to read.
    for (int i = 0; i < count && *position < length; i++) {
        if (ns_name_skip(answer, position, length) != 0) return false;
        if (length - *position < 4) return false;
        *position += 4;
    }
    return true;
}

struct Counts {
    int questions, answers, authority, additional;
};

Counts counts_of(const byte_t *answer) {
    return {ns_get16(answer + 4), ns_get16(answer + 6), ns_get16(answer + 8),
            ns_get16(answer + 10)};
}

// --- Request rings -----------------------------------------------------------

template <class Match> bool ring_holds(const RDNS_REQUEST *current, Match match) {
    const RDNS_REQUEST *request = current;
    do {
        if (match(request)) return true;
        request = request->next;
    } while (request != current);
    return false;
}

// A new request behind previous, for the referral in the slot.
RDNS_REQUEST *queue_referral(RDNS_REQUEST *previous, const RDNS_REQUEST *request,
                             const RDNS_RESULT *slot) {
    RDNS_REQUEST *referral;
    if (slot->address) {
        referral = rdns_request_alloc(request->address, request->dotted_address, request->host_name,
                                      request->kind);
        if (referral == NULL) return previous;
        referral->server_address = slot->address;
        referral->server_name = mem_strdup(slot->name);
    } else {
        referral = rdns_request_alloc(0, NULL, slot->name, RDNS_HOST_IP);
        if (referral == NULL) return previous;
        referral->server_address = request->server_address;
    }
    list_relink(previous, referral, previous->next);
    return referral;
}

} // namespace

// --- The interface -----------------------------------------------------------

int rdns_init(SERVER_LIST *list) {
    sys_check(list != NULL);
    // A second call leaves the list it is given untouched and still returns 0, so only the list of
    // the first call is filled.
    if (loaded) return 0;
    loaded = true;
    memset(list, 0, sizeof *list);
    list->count = static_cast<dbyte>(get_name_server(list->ns_addr, RDNS_MAX_SERVERS));
    for (int i = 0; i < list->count; i++) list->recursive[i] = dns_recursive;
    return 0;
}

// RDNS_HOST_NAME asks for the name of a dotted address, RDNS_HOST_IP for the address of a host
// name, and each needs its own text. Another kind gives a bare request whose kind stays 0. The
// request owns copies of its strings and is released with rdns_request_free.
RDNS_REQUEST *rdns_request_alloc(qbyte address, const char *dotted_address, const char *host_name,
                                 byte_t kind) {
    if (kind == RDNS_HOST_NAME && dotted_address == NULL) return NULL;
    if (kind == RDNS_HOST_IP && host_name == NULL) return NULL;
    auto *request = static_cast<RDNS_REQUEST *>(mem_alloc(sizeof(RDNS_REQUEST)));
    if (request == NULL) return NULL;
    memset(static_cast<void *>(request), 0, sizeof *request);
    // Must follow the memset, which would wipe the links again.
    list_reset(request);
    request->port = htons(RDNS_PORT);
    request->recursive = dns_recursive;
    if (kind == RDNS_HOST_NAME) {
        request->address = address;
        request->dotted_address = mem_strdup(dotted_address);
        if (request->dotted_address == NULL) {
            mem_free(request);
            return NULL;
        }
    } else if (kind == RDNS_HOST_IP) {
        request->host_name = mem_strdup(host_name);
        if (request->host_name == NULL) {
            mem_free(request);
            return NULL;
        }
    } else
        return request;
    request->kind = kind;
    return request;
}

void rdns_request_free(RDNS_REQUEST *request) {
    sys_check(request != NULL);
    // Taken out of the ring first, as its neighbours would otherwise still point at freed memory.
    list_unlink(request);
    mem_strfree(&request->host_name);
    mem_strfree(&request->dotted_address);
    mem_strfree(&request->server_name);
    mem_free(request);
}

// Compares without regard to case, as DNS names do. A request without a host name is no match.
Bool is_request_host_exist(const RDNS_REQUEST *current, const char *name, byte_t kind) {
    sys_check(current != NULL && name != NULL);
    return ring_holds(current, [&](const RDNS_REQUEST *request) {
        return request->kind == kind && request->host_name &&
               strcasecmp(request->host_name, name) == 0;
    });
}

Bool is_request_ns_exist(const RDNS_REQUEST *current, qbyte server_address, byte_t kind) {
    sys_check(current != NULL);
    return ring_holds(current, [&](const RDNS_REQUEST *request) {
        return request->kind == kind && request->server_address == server_address;
    });
}

// The header and the question of a new query block.
static byte_t *new_query(const byte_t *name, int name_length, int type, qbyte identifier,
                         int *length, Bool recursive) {
    auto *query = static_cast<byte_t *>(mem_alloc(RDNS_BLOCK_SIZE));
    if (query == NULL) return NULL;
    memset(query, 0, RDNS_BLOCK_SIZE);
    query[0] = static_cast<byte_t>(identifier >> 8);
    query[1] = static_cast<byte_t>(identifier);
    query[2] = static_cast<byte_t>(recursive & 1);
    query[5] = 1;
    if (name) memcpy(query + HEADER_SIZE, name, static_cast<size_t>(name_length));
    byte_t *tail = query + HEADER_SIZE + name_length;
    tail[1] = static_cast<byte_t>(type);
    tail[3] = C_IN;
    *length = HEADER_SIZE + name_length + 4;
    return query;
}

// NULL means that there was no memory for the block, and *length is then 0.
byte_t *rdns_make_query(const char *dotted_address, qbyte identifier, int *length, Bool recursive) {
    sys_check(dotted_address != NULL && length != NULL);
    debug("Request ip address %s", dotted_address);
    *length = 0;
    int name_length = format_host_ip(dotted_address);
    return new_query(reverse_name, name_length, T_PTR, identifier, length, recursive);
}

byte_t *rdns_make_ip_query(const char *host_name, qbyte identifier, int *length, Bool recursive) {
    sys_check(host_name != NULL && length != NULL);
    debug("Request ip address for host name %s", host_name);
    *length = 0;
    byte_t encoded[QUESTION_ROOM];
    int name_length = format_host_name(host_name, encoded, QUESTION_ROOM);
    if (name_length < 0) {
        *length = -1;
        return NULL;
    }
    return new_query(encoded, name_length, T_A, identifier, length, recursive);
}

// Walks every counted record by the same code that reads results, but without slots, so nothing is
// stored. The walk still overwrites cname and the name buffers, and prints the trace in debug
// mode. Sections must be complete, and at most 4 bytes may be left over.
Bool rdns_check_answer_size(const byte_t *answer, int length) {
    sys_check(answer != NULL);
    if (length < HEADER_SIZE) return FALSE;
    const size_t end = static_cast<size_t>(length);
    Counts counts = counts_of(answer);
    cname = NULL;
    size_t position = HEADER_SIZE;
    int read = 0;
    for (; read < counts.questions && position < end; read++) {
        if (ns_name_skip(answer, &position, end) != 0 || end - position < 4) return FALSE;
        position += 4;
    }
    if (read < counts.questions) return FALSE;
    for (int records : {counts.answers, counts.authority, counts.additional}) {
        for (read = 0; read < records && position < end; read++) {
            long next = get_rr_record(answer, end, position, NULL, 0);
            if (next < 0) return FALSE;
            position = static_cast<size_t>(next);
        }
        if (read < records) return FALSE;
    }
    return position >= end || end - position <= 4;
}

Bool rdns_same_question(const byte_t *query, int query_length, const byte_t *answer, int length) {
    sys_check(query != NULL && answer != NULL);
    // The shortest query is the header, a root name of one byte, and type and class.
    if (query_length < HEADER_SIZE + 5 || length < query_length) return FALSE;
    if (answer[0] != query[0] || answer[1] != query[1] || ns_get16(answer + 4) != 1) return FALSE;
    const int type_at = query_length - 4;
    for (int i = HEADER_SIZE; i < type_at; i++)
        if (tolower(answer[i]) != tolower(query[i])) return FALSE;
    return memcmp(answer + type_at, query + type_at, 4) == 0;
}

// Without answers the larger of the other two counts is taken, so 4 authority and 6 additional
// records give 6; the sections overlap where a server's name and address share a slot. The
// header's 12 bytes must be present, as no length is checked here.
int rdns_get_nbr_rr_result(const byte_t *answer) {
    sys_check(answer != NULL);
    Counts counts = counts_of(answer);
    if (counts.answers) return counts.answers;
    return counts.authority > counts.additional ? counts.authority : counts.additional;
}

int rdns_is_recursive(const byte_t *answer) {
    sys_check(answer != NULL);
    // The recursion-available bit: it tells what the server offers, not what the query asked for.
    return answer[3] >> 7 & 1;
}

int rdns_answer_code(const byte_t *answer) {
    sys_check(answer != NULL);
    // Four bits give 0 to 15; ns_strerror has texts for codes up to 5.
    return answer[3] & 0x0F;
}

// Returns 1 when the request itself was completed, and 0 otherwise, whether referrals were queued,
// nothing useful came or memory ran out. The slots must arrive cleared: an address left in the
// first one would be taken for the answer.
int rdns_read_answer(const byte_t *answer, int length, RDNS_REQUEST *request,
                     const SYMBOL_TABLE *tried_names, RDNS_RESULT *results, int slots) {
    sys_check(answer != NULL && request != NULL);
    if (length < HEADER_SIZE) return 0;
    const size_t end = static_cast<size_t>(length);
    Counts counts = counts_of(answer);
    int code = rdns_answer_code(answer);
    debug("Return code = %d (%s), ancount=%d", code, ns_strerror(code), counts.answers);
    if ((counts.answers == 0 && counts.authority == 0 && counts.additional == 0) ||
        results == NULL || slots <= 0)
        return 0;

    // A size check made before this leaves cname pointing at a name from its own walk, which must
    // not pass for an answer.
    cname = NULL;
    size_t position = HEADER_SIZE;
    if (!skip_questions(answer, end, &position, counts.questions)) return 0;

    bool failed = false;
    if (counts.answers) {
        // The authoritative-answer bit of the header.
        if (!(answer[2] & 4)) debug("The following answer is not authoritative:");
        if (request->kind == RDNS_HOST_IP && request->host_name)
            store_name(results, request->host_name, 0);
        for (int i = 0; i < counts.answers && position < end; i++) {
            // One slot gathers the whole answer section, so an alias and the address that follows
            // it end up together in results[0].
            long next = get_rr_record(answer, end, position, results, 1);
            if (next < 0) {
                failed = true;
                break;
            }
            position = static_cast<size_t>(next);
            if (request->kind == RDNS_HOST_IP && results[0].address) {
                // The copy is made before the old text is freed, so running out of memory leaves
                // the request as it was.
                char *dotted = mem_strdup(sock_ntoa(results[0].address));
                if (dotted == NULL) return 0;
                mem_strfree(&request->dotted_address);
                request->dotted_address = dotted;
                request->address = results[0].address;
                request->ttl = results[0].ttl;
                return 1;
            }
            // Set by the record just read if its data was a name that fits a slot; the copy is
            // needed because the next decoding overwrites the buffer behind it.
            if (request->kind == RDNS_HOST_NAME && cname) {
                char *name = mem_strdup(cname);
                if (name == NULL) return 0;
                mem_strfree(&request->host_name);
                request->host_name = name;
                request->ttl = results[0].ttl;
                return 1;
            }
        }
    }
    static const char *const headings[] = {"For authoritative answers, see:",
                                           "Additional information:"};
    const int section_counts[] = {counts.authority, counts.additional};
    for (int section = 0; section < 2 && !failed; section++) {
        if (section_counts[section]) debug("%s", headings[section]);
        for (int i = 0; i < section_counts[section] && position < end; i++) {
            // Here all slots are open: authority records bring the server names, and additional
            // records add the addresses to the slots of the same name.
            long next = get_rr_record(answer, end, position, results, slots);
            if (next < 0) {
                failed = true;
                break;
            }
            position = static_cast<size_t>(next);
        }
    }
    // An error code rules out referrals, but an address or name found among the answers has
    // already been returned above.
    if (code != 0) return 0;

    RDNS_REQUEST *previous = request;
    for (int i = 0; i < slots; i++) {
        const RDNS_RESULT *slot = &results[i];
        if (slot->name[0] == '\0' && slot->address == 0) continue;
        // Referrals queued in earlier turns are part of the ring by now, so two slots with the
        // same address give one request. The host name put in the first slot at the start is found
        // here as well and does not lead back to itself.
        if (slot->address ? is_request_ns_exist(request, slot->address, request->kind)
                          : is_request_host_exist(request, slot->name, request->kind))
            continue;
        if (tried_names && sym_lookup_symbol(tried_names, slot->name)) continue;
        // Each referral goes behind the one before, which keeps them in slot order.
        previous = queue_referral(previous, request, slot);
    }
    return 0;
}

// --- Texts -------------------------------------------------------------------

const char *ns_strerror(int code) {
    static const char *const texts[] = {"Non-authoritative answer",
                                        "Unspecified error",
                                        "No information",
                                        "Timed out",
                                        "Success",
                                        "Format error",
                                        "Server failed",
                                        "Non-existent domain",
                                        "Not implemented",
                                        "Query refused"};
    if (code < -4 || code > 5) return "BAD ERROR VALUE";
    return texts[code + 4];
}

// The position in the first table is the type number, 0 to 35, so entries must not be moved or
// left out; the second table starts at 251. Types between or beyond give an empty text, not NULL,
// and can go straight into the trace format.
const char *ns_strtype(int type) {
    static const char *const low[] = {"",
                                      "has address",
                                      "name server",
                                      "mail destination (deprecated)",
                                      "mail forwarder (deprecated)",
                                      "is a nickname for",
                                      "start of authority",
                                      "mailbox",
                                      "mail group member",
                                      "mail rename",
                                      "null",
                                      "well-known service (deprecated)",
                                      "domain name pointer",
                                      "host information",
                                      "mailbox information",
                                      "mail is handled",
                                      "descriptive text",
                                      "responsible person",
                                      "DCE or AFS service from",
                                      "X25 address",
                                      "ISDN address",
                                      "router",
                                      "nsap address",
                                      "domain name pointer",
                                      "signature",
                                      "key",
                                      "mapping information",
                                      "geographical position (withdrawn)",
                                      "IPv6 address",
                                      "location",
                                      "next valid name (unimplemented)",
                                      "endpoint identifier (unimplemented)",
                                      "NIMROD locator (unimplemented)",
                                      "server selection",
                                      "ATM address (unimplemented)",
                                      "URN Naming Authority"};
    static const char *const high[] = {"incremental zone transfer", "zone transfer",
                                       "mailbox-related data (deprecated)",
                                       "mail agent (deprecated)", "\"any\""};
    if (type >= 0 && type < static_cast<int>(std::size(low))) return low[type];
    if (type >= 251 && type <= 255) return high[type - 251];
    return "";
}

// Classes other than 1 and 4 give an empty text, which the trace can print as it is.
const char *ns_strclass(int class_value) {
    return class_value == 1 ? "IN" : class_value == 4 ? "HS" : "";
}
