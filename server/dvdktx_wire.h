// The DKTX agent's wire format, apart from the kernel: the registration a
// peer sends and when it is complete, the admission rules, the challenge
// and the check of its answer, the acceptance and rejection bytes, the
// 9-digit length fields, and names made safe for an operator line.
//
// Bytes go as they are; 0xFF separates fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "utl/utlsyst.h"

struct HTTP_SETTINGS;

enum {
    DKTX_REGISTRATION_MAX = 1023, // bytes of a registration that are judged
    DKTX_COMPONENT_MAX = 200,     // bytes of a name or a host
    DKTX_CHALLENGE_SIZE = 32,     // random bytes of a challenge, and of its answer
    DKTX_CHALLENGE_MESSAGE = 51,  // "CHALLENGE", 0xFF, 9 digits, the bytes
    DKTX_LENGTH_DIGITS = 9,       // of every length field
};

inline constexpr char DKTX_SEPARATOR = '\xff';
inline constexpr char DKTX_ANY_HOST[] = "<any>"; // the host of a registration for the base host

// Why a peer is refused; DKTX_ADMITTED when it is not.
enum DKTX_REFUSAL : uint8_t {
    DKTX_ADMITTED = 0,
    DKTX_MALFORMED,       // "ERROR: Malformed startup string"
    DKTX_MALFORMED_V2,    // "Malformed DKTX2 connection string"
    DKTX_UNKNOWN_VERSION, // "ERROR: Unknown DKTX version"
    DKTX_TOO_LONG,        // "ERROR: Registration component too long"
    DKTX_NO_RESOURCES,    // "ERROR: Out of resources"
    DKTX_UNAUTHORIZED,    // "ERROR: Unauthorized access"
    DKTX_NOT_PERMITTED,   // "ERROR: Application not permitted"
    DKTX_NEEDS_V2,        // "ERROR: Connection requires DKTX2 authentication"
    DKTX_BAD_RESPONSE,    // "Incorrect DKTX challenge response"
};

// The text a refused peer receives.
const char *dktx_refusal_text(DKTX_REFUSAL refusal);

// A registration as parsed. name and host are filled once their fields
// are found, also when they are then refused for their length.
struct DKTX_REGISTRATION {
    int major = 0; // 0 until the registration is parsed
    int minor = 0;
    std::string name;  // less one leading "/"
    std::string host;  // DKTX_ANY_HOST for the base host
    std::string third; // version 1 only: the rest of the data
};

// TRUE when the bytes gathered so far are to be judged now: the form is
// complete (the header when the first byte is 0xFF, then both
// separators), the header is broken or names an unknown version, or
// DKTX_REGISTRATION_MAX bytes have come.
Bool dktx_registration_complete(const char *data, size_t size);

// Parses the first DKTX_REGISTRATION_MAX bytes of data into *parsed.
// DKTX_ADMITTED, or the refusal of a registration that cannot be read.
DKTX_REFUSAL dktx_parse_registration(const char *data, size_t size, DKTX_REGISTRATION *parsed);

// The value of the application's key ("dktx-application:" and the name in
// lower case) in the settings; "" when there is none.
const char *dktx_application_key(const HTTP_SETTINGS &settings, const std::string &name);

// What admission decided: the refusal, or whether a challenge comes first.
struct DKTX_ADMISSION {
    DKTX_REFUSAL refusal;
    Bool challenge; // admitted once the peer answers the challenge
};

// The admission rules, in order: the peer's address on the connection
// against "dktx:webmask" ("local" is this connection's own address, "@file"
// the file's contents), "dktx:allow-all", then the application's key: ""
// refuses, "*" admits, anything else is a password that a version-2 peer
// must prove with the challenge and that refuses a version-1 peer.
DKTX_ADMISSION dktx_admit(const HTTP_SETTINGS &settings, int sock,
                          const DKTX_REGISTRATION &registration);

// The 51 bytes of the challenge that sends the 32 bytes given.
std::string dktx_challenge_message(const byte_t challenge[DKTX_CHALLENGE_SIZE]);

// TRUE when the answer (size bytes) is the challenge with each byte
// exclusive-or'ed with the password, repeated from its first byte. An
// answer of another size, or an empty password, never matches.
Bool dktx_answer_matches(const byte_t challenge[DKTX_CHALLENGE_SIZE], const char *password,
                         const byte_t *answer, size_t size);

// "OK" for version 1; "OK" and 0xFF for version 2.
std::string dktx_acceptance(int major);
// The text alone, or for a peer known to speak version 2 "REJECTED", 0xFF,
// the text, 0xFF.
std::string dktx_rejection(int major, const char *text);

// The number of a 9-digit length field, or -1 when a byte is no digit.
long dktx_length_value(const char digits[DKTX_LENGTH_DIGITS]);

// The text with control characters and bytes from 0x7F up written as
// "\xHH", so that it stays on its operator line as it was sent.
std::string dktx_printable(const std::string &text);
