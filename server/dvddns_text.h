// The dynamic-DNS agent's text work, without a kernel: loading the service
// definitions, finding a profile's service, forming its request, judging
// the provider's answer and hiding secrets in traced text.
//
// A definition file holds one top element (any name) with one child per
// service (any name). Attribute names on a service element are compared
// with case (NAME, HOST, PORT, VERBOSE, TRACE); the request elements
// "SIGNON" and "SIGNOFF" and their attributes ("SEND", "EXPECT", and any
// other, which defines a variable of its own name) without.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "server/krnhttpl_set.h"
#include "utl/utlxml.h"

namespace dvddns {

enum : size_t {
    ANSWER_MAX = 512,      // bytes of an answer judged at most
    REQUEST_MAX = 65535,   // bytes of a request, sent in one write
    CREDENTIALS_MAX = 100, // characters of "user:password" put into Base64
};

inline constexpr char DEFAULT_EXPECT[] = "HTTP/1.? 200*";
inline constexpr char MASK[] = "****";

// Loads the definition file, found in the working directory and then along
// PATH, into a new tree (*root); 0. Otherwise -1 and *error holds the
// console line: "dvddns: cannot read '<name>': ..." when it cannot be
// found or opened, "dvddns: error in '<name>': ..." when it is not
// well-formed (or memory ran out).
int load_definitions(const char *name, XML_NODE **root, std::string *error);

// The service element whose NAME equals the name, with case; NULL when
// none does. Each service element without NAME that the search passes adds
// one to *nameless.
XML_NODE *find_service(XML_NODE *root, const char *name, int *nameless);

// A service's connection and its switches, each with its default.
struct SERVICE {
    std::string host; // "localhost"
    std::string port; // "80"
    bool verbose;     // on unless VERBOSE is given and does not begin with "1"
    bool trace;       // on when TRACE begins with "1"
};
SERVICE service_of(XML_NODE *service);

// The first child of the service named kind ("SIGNON" or "SIGNOFF"),
// compared without case; NULL when there is none.
XML_NODE *request_element(XML_NODE *service, const char *kind);

// Backslash and "r" becomes a carriage return, backslash and "n" a line
// feed; everything else stays.
std::string line_ends(const char *text);

// "Authorization: Basic " and the Base64 form of "user:password", cut to
// its first CREDENTIALS_MAX characters, and "\r\n".
std::string basic_authorization(const char *username, const char *password);
// The Base64 part of it alone, which a trace hides.
std::string basic_credentials(const char *username, const char *password);

// What a request element gives for one profile.
struct REQUEST {
    std::string text;   // the bytes to send
    std::string expect; // the pattern of a good answer
};
enum FORM_RESULT { FORM_OK, FORM_NO_SEND, FORM_TOO_LONG, FORM_NO_MEMORY };

// Forms the request of the element for the profile: the variables
// username, password, domain, ipaddr, httpauth and httpheaders (with the
// service's host), then every attribute but SEND and EXPECT in file order
// as a variable, its value with the line ends and the variables so far put
// in; SEND with its line ends and every variable put in. FORM_NO_SEND when
// the element has no SEND, FORM_TOO_LONG when the request would exceed
// REQUEST_MAX bytes.
FORM_RESULT form_request(XML_NODE *element, const DDNS_PROFILE &profile, const char *host,
                         const char *ipaddr, REQUEST *request);

// Whether the whole answer matches the pattern, without case: "?" stands
// for any one byte, "*" for any run of bytes.
bool answer_matches(const char *answer, size_t size, const char *pattern);

// The text with every occurrence of each non-empty secret written as MASK,
// whatever its length; the first secret listed wins where two start alike.
std::string masked(const std::string &text, const std::vector<std::string> &secrets);

} // namespace dvddns
