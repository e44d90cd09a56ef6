// The DKTX wire format: registration, admission, challenge, acceptance and
// rejection, length fields and printable names.
#include "server/dvdktx_wire.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "server/krnhttpl_realm.h"
#include "server/krnhttpl_set.h"
#include "utl/utlmem.h"
#include "utl/utlsock.h"

// Reads and builds the messages exchanged while a peer registers, and decides whether it may.
// Bytes are gathered until dktx_registration_complete says they can be judged,
// dktx_parse_registration splits them, and dktx_admit weighs the result against the peer's address
// and the settings. Where a challenge is used, dktx_challenge_message frames it and
// dktx_answer_matches checks the reply; dktx_acceptance or dktx_rejection words the outcome for
// the peer's version. The functions share no changing state, so each result depends on the
// arguments, the settings and the socket.
static const char module_name[] = "dvdktx_wire";

namespace {

enum { HEADER_SIZE = 5 }; // 0xFF, digit, ".", digit, 0xFF

// Indexed by the DKTX_REFUSAL value, so the texts must stand in the order of the enumeration. The
// assertion below checks only their number, not their order.
const char *const refusal_texts[] = {
    "",
    "ERROR: Malformed startup string",
    "Malformed DKTX2 connection string",
    "ERROR: Unknown DKTX version",
    "ERROR: Registration component too long",
    "ERROR: Out of resources",
    "ERROR: Unauthorized access",
    "ERROR: Application not permitted",
    "ERROR: Connection requires DKTX2 authentication",
    "Incorrect DKTX challenge response",
};
static_assert(sizeof refusal_texts / sizeof *refusal_texts == DKTX_BAD_RESPONSE + 1);

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// What each byte of the header must be: a digit, ".", a digit, 0xFF.
bool header_byte_fits(size_t position, char ch) {
    switch (position) {
    case 0:
    case 4:
        return ch == DKTX_SEPARATOR;
    case 2:
        return ch == '.';
    default:
        return is_digit(ch);
    }
}

bool known_major(int major) {
    return major == 1 || major == 2;
}

} // namespace

const char *dktx_refusal_text(DKTX_REFUSAL refusal) {
    sys_check(refusal <= DKTX_BAD_RESPONSE);
    return refusal_texts[refusal];
}

// TRUE means that waiting for more would not change the verdict, not that the registration is
// valid. Input that can already be refused counts as complete, so the parser gets to refuse it at
// once.
Bool dktx_registration_complete(const char *data, size_t size) {
    sys_check(data != NULL || size == 0);
    if (size >= DKTX_REGISTRATION_MAX) return TRUE;
    size_t fields = 0;
    if (size > 0 && data[0] == DKTX_SEPARATOR) {
        // Checks as much of the header as has arrived: 0xFF followed by "x" is complete after two
        // bytes, because no later byte can mend it.
        for (size_t at = 1; at < size && at < HEADER_SIZE; at++)
            if (!header_byte_fits(at, data[at])) return TRUE;
        if (size < HEADER_SIZE) return FALSE;
        if (!known_major(data[1] - '0')) return TRUE;
        fields = HEADER_SIZE;
    }
    const char *first = static_cast<const char *>(memchr(data + fields, DKTX_SEPARATOR, size - fields));
    if (first == NULL) return FALSE;
    const size_t after = static_cast<size_t>(first - data) + 1;
    // The second separator ends the host. Anything after it is not waited for.
    return memchr(data + after, DKTX_SEPARATOR, size - after) != NULL;
}

// Fills parsed step by step: after a refusal, name and host may already be set while major and
// minor still have their initial values. For example, "/app", 0xFF, 0xFF, "x" gives name "app",
// any host, third "x" and version 1.0.
DKTX_REFUSAL dktx_parse_registration(const char *data, size_t size, DKTX_REGISTRATION *parsed) {
    sys_check((data != NULL || size == 0) && parsed != NULL);
    *parsed = DKTX_REGISTRATION{};
    if (size > DKTX_REGISTRATION_MAX) size = DKTX_REGISTRATION_MAX;
    if (size == 0) return DKTX_MALFORMED;
    // Data without a header counts as version 1.0.
    int major = 1, minor = 0;
    size_t at = 0;
    if (data[0] == DKTX_SEPARATOR) {
        if (size < HEADER_SIZE) return DKTX_MALFORMED;
        for (size_t position = 1; position < HEADER_SIZE; position++)
            if (!header_byte_fits(position, data[position])) return DKTX_MALFORMED;
        major = data[1] - '0';
        minor = data[3] - '0';
        at = HEADER_SIZE;
    }
    if (!known_major(major)) return DKTX_UNKNOWN_VERSION;
    // From here on a malformed registration is refused with the text for its own version.
    const DKTX_REFUSAL malformed = major == 2 ? DKTX_MALFORMED_V2 : DKTX_MALFORMED;
    const std::string fields(data + at, size - at);
    const size_t first = fields.find(DKTX_SEPARATOR);
    if (first == std::string::npos) return malformed;
    const size_t second = fields.find(DKTX_SEPARATOR, first + 1);
    if (second == std::string::npos) return malformed;
    parsed->name = fields.substr(0, first);
    parsed->host = fields.substr(first + 1, second - first - 1);
    if (major == 1) parsed->third = fields.substr(second + 1);
    // dktx_match drops one leading "/" from the URL, so a name that kept its own would not match.
    if (!parsed->name.empty() && parsed->name[0] == '/') parsed->name.erase(0, 1);
    // An empty name would bind no URL of its own and match every one; a
    // NUL would cut the name that is kept from the one that was checked.
    if (parsed->name.empty() || parsed->name.find('\0') != std::string::npos ||
        parsed->host.find('\0') != std::string::npos)
        return malformed;
    // Measured after the "/" is gone, so that byte does not count towards the limit. The third
    // field is not measured here.
    if (parsed->name.size() > DKTX_COMPONENT_MAX || parsed->host.size() > DKTX_COMPONENT_MAX)
        return DKTX_TOO_LONG;
    if (parsed->host.empty()) parsed->host = DKTX_ANY_HOST;
    parsed->major = major;
    parsed->minor = minor;
    return DKTX_ADMITTED;
}

// The name is lowered before the lookup, so the settings must hold application names in lower
// case. A missing entry and an empty one both come back as "", which dktx_admit refuses.
const char *dktx_application_key(const HTTP_SETTINGS &settings, const std::string &name) {
    std::string key = name;
    for (char &ch : key) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    const char *value = http_section_value(settings.dktx.applications, key.c_str());
    return value ? value : "";
}

// The order of the tests decides which refusal a peer sees: its address comes first, then
// allow_all, which makes the application's key irrelevant, then the key. The second member is TRUE
// only for a version 2 peer whose key is neither empty nor "*".
DKTX_ADMISSION dktx_admit(const HTTP_SETTINGS &settings, int sock,
                          const DKTX_REGISTRATION &registration) {
    char *mask = http_webmask(settings.dktx.webmask, sock);
    if (mask == NULL) return {DKTX_NO_RESOURCES, FALSE};
    const Bool permitted = socket_is_permitted(socket_peeraddr(sock), mask);
    mem_free(mask);
    if (!permitted) return {DKTX_UNAUTHORIZED, FALSE};
    if (settings.dktx.allow_all) return {DKTX_ADMITTED, FALSE};
    const char *key = dktx_application_key(settings, registration.name);
    if (*key == '\0') return {DKTX_NOT_PERMITTED, FALSE};
    if (strcmp(key, "*") == 0) return {DKTX_ADMITTED, FALSE};
    if (registration.major != 2) return {DKTX_NEEDS_V2, FALSE};
    return {DKTX_ADMITTED, TRUE};
}

std::string dktx_challenge_message(const byte_t challenge[DKTX_CHALLENGE_SIZE]) {
    sys_check(challenge != NULL);
    char length[DKTX_LENGTH_DIGITS + 1];
    snprintf(length, sizeof length, "%09d", static_cast<int>(DKTX_CHALLENGE_SIZE));
    std::string message = "CHALLENGE";
    message += DKTX_SEPARATOR;
    message += length;
    // The challenge is raw bytes that may include NUL, so it is appended by size and not as a
    // string.
    message.append(reinterpret_cast<const char *>(challenge), DKTX_CHALLENGE_SIZE);
    return message;
}

Bool dktx_answer_matches(const byte_t challenge[DKTX_CHALLENGE_SIZE], const char *password,
                         const byte_t *answer, size_t size) {
    sys_check(challenge != NULL && password != NULL && (answer != NULL || size == 0));
    const size_t length = strlen(password);
    // An empty password must be turned away here, as the loop below takes a remainder by its
    // length.
    if (length == 0 || size != DKTX_CHALLENGE_SIZE) return FALSE;
    byte_t differences = 0;
    // The expected answer is the challenge XORed with the password, repeated as needed: for
    // password "ab" and a first challenge byte of 0x10, the first answer byte is 0x10 ^ 0x61 =
    // 0x71. Differences are collected over the whole answer with no early exit, so the running
    // time does not tell where the first one lies.
    for (size_t i = 0; i < DKTX_CHALLENGE_SIZE; i++)
        differences |= static_cast<byte_t>(answer[i] ^ challenge[i] ^
                                           static_cast<byte_t>(password[i % length]));
    return differences == 0;
}

std::string dktx_acceptance(int major) {
    return major == 2 ? std::string("OK") + DKTX_SEPARATOR : std::string("OK");
}

std::string dktx_rejection(int major, const char *text) {
    sys_check(text != NULL);
    if (major != 2) return text;
    return std::string("REJECTED") + DKTX_SEPARATOR + text + DKTX_SEPARATOR;
}

// Reads a fixed number of digits and needs no NUL after them: "000000123" gives 123. A sign or a
// space gives -1, and nine digits cannot overflow a long.
long dktx_length_value(const char digits[DKTX_LENGTH_DIGITS]) {
    sys_check(digits != NULL);
    long value = 0;
    for (size_t i = 0; i < DKTX_LENGTH_DIGITS; i++) {
        if (!is_digit(digits[i])) return -1;
        value = value * 10 + (digits[i] - '0');
    }
    return value;
}

std::string dktx_printable(const std::string &text) {
    std::string shown;
    for (const char ch : text) {
        // Without the unsigned type, 0xFF could be negative and would print as more than the two
        // hex digits that escape has room for.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += ch;
            continue;
        }
        char escape[5];
        snprintf(escape, sizeof escape, "\\x%02x", byte);
        shown += escape;
    }
    return shown;
}
