/*
 * Works from a tree of service definitions to the bytes of a request and a verdict on the reply.
 * load_definitions builds the tree, find_service and request_element return pointers into it, and
 * form_request combines such an element with a profile into the text to send and the pattern to
 * expect. answer_matches holds a reply against such a pattern, and masked hides secrets in text.
 * The tree must outlive the use of its elements, while service_of and form_request hand back
 * copies.
 */
#include "server/dvddns_text.h"

#include <cctype>
#include <cstring>

#include "utl/utlmem.h"
#include "utl/utlmime.h"
#include "utl/utlstr.h"
#include "utl/utlsymb.h"
#include "utl/utltok.h"
#include "utl/utlxmll.h"

static const char module_name[] = "dvddns";

namespace dvddns {

namespace {

constexpr char SEARCH_PATH[] = "PATH";

// Elements only: the loader keeps text between them as nameless items.
XML_NODE *next_element(XML_NODE *item) {
    while (item && xml_item_name(item) == NULL) item = xml_next_sibling(item);
    return item;
}

XML_NODE *first_element(XML_NODE *parent) {
    return parent ? next_element(xml_first_child(parent)) : NULL;
}

const char *attribute(XML_NODE *item, const char *name, const char *deflt) {
    return xml_get_attr_ic(item, name, deflt, FALSE);
}

bool is_named(const char *name, const char *wanted) {
    return lexcmp(name, wanted) == 0;
}

// A table of the variables, freed with the holder.
struct Variables {
    SYMBOL_TABLE *table = sym_create_table();
    ~Variables() { sym_delete_table(table); }
    bool set(const char *name, const std::string &value) {
        return sym_assume_symbol(table, name, value.c_str()) != NULL;
    }
    // The text with the line ends and then the variables put in; false
    // without memory.
    bool substitute(const char *text, std::string *result) const {
        // Line ends are turned first, in the text alone, so a backslash and "n" inside a
        // variable's value, such as a password, are not turned into a line feed here.
        char *done = tok_subst(line_ends(text).c_str(), table);
        if (done == NULL) return false;
        *result = done;
        mem_free(done);
        return true;
    }
};

} // namespace

int load_definitions(const char *name, XML_NODE **root, std::string *error) {
    *root = NULL;
    const int result = xml_load_file(root, SEARCH_PATH, name, FALSE);
    if (result == 0) return 0;
    // A failed load may leave part of a tree; freeing it here means the caller owns a tree only
    // when 0 is returned.
    if (*root) xml_free(*root);
    *root = NULL;
    *error = std::string(result == 1 ? "dvddns: cannot read '" : "dvddns: error in '") + name +
             "': " + xml_error_line();
    return -1;
}

XML_NODE *find_service(XML_NODE *root, const char *name, int *nameless) {
    // The inner call steps from the root to the top element, the outer one to its first service; a
    // NULL from either ends the loop at once.
    for (XML_NODE *service = first_element(first_element(root)); service;
         service = next_element(xml_next_sibling(service))) {
        const char *own = attribute(service, "NAME", NULL);
        if (own == NULL)
            ++*nameless;
        else if (strcmp(own, name) == 0)
            return service;
    }
    return NULL;
}

SERVICE service_of(XML_NODE *service) {
    return {attribute(service, "HOST", "localhost"), attribute(service, "PORT", "80"),
            attribute(service, "VERBOSE", "1")[0] == '1', attribute(service, "TRACE", "0")[0] == '1'};
}

XML_NODE *request_element(XML_NODE *service, const char *kind) {
    for (XML_NODE *element = first_element(service); element;
         element = next_element(xml_next_sibling(element)))
        if (is_named(xml_item_name(element), kind)) return element;
    return NULL;
}

std::string line_ends(const char *text) {
    std::string result;
    for (const char *at = text; *at; at++) {
        // A lone backslash at the end is kept, since at[1] is then the closing NUL. Backslashes do
        // not escape each other: of two before an "n", the first stays and the second makes a line
        // feed.
        if (at[0] == '\\' && (at[1] == 'r' || at[1] == 'n')) {
            result += at[1] == 'r' ? '\r' : '\n';
            at++;
        } else {
            result += *at;
        }
    }
    return result;
}

std::string basic_credentials(const char *username, const char *password) {
    const std::string joined = (std::string(username) + ':' + password).substr(0, CREDENTIALS_MAX);
    // Base64 writes 4 characters for each group of up to 3 bytes: 100 bytes give 34 groups, so 136
    // characters and the closing NUL, 137 in all.
    char encoded[(CREDENTIALS_MAX + 2) / 3 * 4 + 1];
    encode_base64(joined.data(), encoded, joined.size());
    return encoded;
}

std::string basic_authorization(const char *username, const char *password) {
    return "Authorization: Basic " + basic_credentials(username, password) + "\r\n";
}

FORM_RESULT form_request(XML_NODE *element, const DDNS_PROFILE &profile, const char *host,
                         const char *ipaddr, REQUEST *request) {
    Variables variables;
    const std::string headers =
        std::string("User-Agent: Dorvel DDNS Agent\r\nHost: ") + host + "\r\n\r\n";
    if (variables.table == NULL || !variables.set("username", profile.username) ||
        !variables.set("password", profile.password) || !variables.set("domain", profile.domain) ||
        !variables.set("ipaddr", ipaddr) ||
        !variables.set("httpauth", basic_authorization(profile.username, profile.password)) ||
        !variables.set("httpheaders", headers))
        return FORM_NO_MEMORY;

    const char *send = NULL;
    const char *expect = DEFAULT_EXPECT;
    for (XML_ATTRIBUTE *attr = xml_first_attr(element); attr; attr = xml_next_attr(attr)) {
        const char *name = xml_attr_name(attr);
        const char *value = xml_attr_value(attr) ? xml_attr_value(attr) : "";
        if (is_named(name, "SEND")) {
            // Names are compared without case, so an element can hold both "SEND" and "send": the
            // first one counts, whereas for EXPECT the last does.
            if (send == NULL) send = value;
        } else if (is_named(name, "EXPECT")) {
            expect = value;
        } else {
            std::string defined;
            if (!variables.substitute(value, &defined) || !variables.set(name, defined))
                return FORM_NO_MEMORY;
        }
    }
    if (send == NULL) return FORM_NO_SEND;
    // Substituting after the loop lets SEND stand before the attributes it uses, while an
    // attribute's own value can use just the variables set before it.
    if (!variables.substitute(send, &request->text)) return FORM_NO_MEMORY;
    if (request->text.size() > REQUEST_MAX) return FORM_TOO_LONG;
    // The pattern gets its line ends but no variables. It is set last, so the request is complete
    // only with FORM_OK.
    request->expect = line_ends(expect);
    return FORM_OK;
}

bool answer_matches(const char *answer, size_t size, const char *pattern) {
    const auto same = [](char one, char other) {
        return tolower(static_cast<unsigned char>(one)) == tolower(static_cast<unsigned char>(other));
    };
    const size_t length = strlen(pattern);
    size_t at = 0, in = 0;
    // The last star met, and where in the answer its run would end now:
    // on a mismatch the run takes one byte more and the match goes on from
    // there. Earlier stars need no retrial, so the work stays bounded by
    // the answer's length times the pattern's.
    size_t star = std::string::npos, resume = 0;
    // With pattern "a*bc" and answer "abbc", the star first stands for nothing and "b" matches,
    // but "c" then meets the second "b". The run grows to one byte, matching resumes at that
    // second "b", and "bc" completes it.
    while (at < size) {
        if (in < length && pattern[in] == '*') {
            star = in++;
            resume = at;
        } else if (in < length && (pattern[in] == '?' || same(pattern[in], answer[at]))) {
            in++;
            at++;
        } else if (star != std::string::npos) {
            in = star + 1;
            at = ++resume;
        } else {
            return false;
        }
    }
    while (in < length && pattern[in] == '*') in++;
    return in == length;
}

std::string masked(const std::string &text, const std::vector<std::string> &secrets) {
    std::string result;
    for (size_t at = 0; at < text.size();) {
        size_t covered = 0;
        for (const std::string &secret : secrets)
            if (!secret.empty() && text.compare(at, secret.size(), secret) == 0) {
                covered = secret.size();
                break;
            }
        // Matching goes on after the covered bytes, so order counts: with secrets "ab" and "abc",
        // the text "abcd" becomes "****cd". A secret that begins with another belongs before it.
        if (covered) {
            result += MASK;
            at += covered;
        } else {
            result += text[at++];
        }
    }
    return result;
}

} // namespace dvddns
