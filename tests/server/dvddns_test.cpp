// The dynamic-DNS agent's text work without a kernel: forming requests
// from definitions and profiles, judging answers, masking secrets and
// loading the definition file. The agent itself on a real kernel is in
// dvddns_agent_test.cpp.
#include "server/dvddns_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testkit.h"
#include "utl/utlxml.h"
#include "utl/utlxmll.h"

namespace {

// The raw string keeps \r\n as backslash and letter; form_request turns them into line ends. The
// XML loader turns &amp; into &. Neither element has an EXPECT, so the default pattern applies.
const char DONE_WHEN[] = R"~(<services>
  <svc NAME="fake" HOST="127.0.0.1" PORT="4711">
    <signon SEND="GET /update?h=$(domain)&amp;ip=$(ipaddr) HTTP/1.0\r\n$(httpauth)$(httpheaders)"/>
    <signoff SEND="GET /off?h=$(domain) HTTP/1.0\r\n$(httpauth)$(httpheaders)"/>
  </svc>
</services>)~";

// A definition loaded from text, freed with the holder.
struct Definitions {
    XML_NODE *root = nullptr;
    // A failed load is only an EXPECT, so the test goes on with whatever root holds; the
    // destructor therefore checks it before freeing.
    explicit Definitions(const std::string &text) {
        EXPECT_EQ(xml_load_string(&root, text.c_str(), FALSE), 0) << xml_error();
    }
    ~Definitions() {
        if (root) xml_free(root);
    }
};

struct Profile {
    // These defaults give the credentials text "u:s3cret", which is dTpzM2NyZXQ= in Base64, the
    // value the expected Authorization lines carry.
    std::string username = "u", password = "s3cret", domain = "x.example";
};

// The request the service "fake" of the definitions forms for the profile.
struct Formed {
    dvddns::FORM_RESULT result;
    std::string text, expect;
    int nameless = 0; // service elements without NAME passed on the way
    bool defined = false;
    bool element = false; // the service has the request's element
};
// Follows the path from definition text to request: load, find the service by NAME, pick the
// element for kind, then expand it. It stops at the first step that finds nothing, and the flags
// in Formed tell which one that was.
Formed form(const std::string &definitions, const Profile &profile, const char *ipaddr,
            const char *kind = "SIGNON") {
    Definitions loaded(definitions);
    // The result starts as FORM_NO_SEND because both early returns leave it untouched; tests that
    // expect no service or no element rely on that value.
    Formed formed{dvddns::FORM_NO_SEND, "", ""};
    XML_NODE *service = dvddns::find_service(loaded.root, "fake", &formed.nameless);
    formed.defined = service != nullptr;
    if (service == nullptr) return formed;
    XML_NODE *element = dvddns::request_element(service, kind);
    formed.element = element != nullptr;
    if (element == nullptr) return formed;
    // Filled by position: service, user name, password, domain. A changed field order in
    // DDNS_PROFILE would swap values here without a compile error.
    const DDNS_PROFILE values = {"fake", profile.username.c_str(), profile.password.c_str(),
                                 profile.domain.c_str()};
    dvddns::REQUEST request;
    formed.result = dvddns::form_request(element, values, dvddns::service_of(service).host.c_str(),
                                         ipaddr, &request);
    // The texts are copied out because the definitions are freed when this function returns.
    formed.text = request.text;
    formed.expect = request.expect;
    return formed;
}

// The root is called s here and services in DONE_WHEN; the tests find the service through its NAME
// attribute in both.
std::string service(const std::string &attributes, const std::string &children) {
    return "<s><svc " + attributes + ">" + children + "</svc></s>";
}

class DdnsText : public testkit::MemoryTest {};

TEST_F(DdnsText, RequestsFormedFromDefinitionAndProfile) {
    const std::string a60b60 = std::string(60, 'a');
    // Long enough to show that neither the host in the headers nor $(password) is cut, unlike the
    // credentials.
    const std::string host600(600, 'h');
    const std::string auth = "Authorization: Basic dTpzM2NyZXQ=\r\n";
    struct Case {
        const char *what;
        std::string definitions;
        Profile profile;
        const char *ipaddr;
        std::string bytes;
    };
    // Attributes are expanded in document order, so a="[$(b)]" before b="B" gives "[]" while SEND
    // after both sees B. Escapes are converted in the definition but not in profile values: the
    // four-character password a\nb stays as it is. Credentials are cut to 100 characters before
    // encoding: 60 a, the colon and 39 of the 60 b remain, which makes 136 Base64 characters. With
    // the user "u", 98 of the 600 p remain.
    const Case cases[] = {
        {"the HTTP sign-on", DONE_WHEN, {}, "127.0.0.1",
         "GET /update?h=x.example&ip=127.0.0.1 HTTP/1.0\r\n" + auth +
             "User-Agent: Dorvel DDNS Agent\r\nHost: 127.0.0.1\r\n\r\n"},
        {"an unknown variable is nothing",
         service(R"~(NAME="fake")~", R"~(<signon SEND="[$(nosuch)]$(domain)"/>)~"), {}, "10.0.0.1",
         "[]x.example"},
        {"an attribute used in SEND",
         service(R"~(NAME="fake")~",
                 R"~(<signon url="http://$(domain)/u" SEND="GET $(url) HTTP/1.0\r\n\r\n"/>)~"),
         {}, "10.0.0.1", "GET http://x.example/u HTTP/1.0\r\n\r\n"},
        {"a variable defined after the attribute that uses it",
         service(R"~(NAME="fake")~", R"~(<signon a="[$(b)]" b="B" SEND="$(a)$(b)"/>)~"), {},
         "10.0.0.1", "[]B"},
        {"element and attribute names without case, the first element counts",
         service(R"~(NAME="fake")~", R"~(<SignOn send="first\n"/><SIGNON SEND="second"/>)~"), {},
         "10.0.0.1", "first\n"},
        {"the password keeps its backslash",
         service(R"~(NAME="fake")~", R"~(<signon SEND="P=$(password)\r\n$(httpauth)$(ipaddr)"/>)~"),
         {"u", "a\\nb", "d"}, "192.168.1.2",
         "P=a\\nb\r\nAuthorization: Basic dTphXG5i\r\n192.168.1.2"},
        {"credentials over 100 characters are cut",
         service(R"~(NAME="fake")~", R"~(<signon SEND="$(httpauth)"/>)~"),
         {std::string(60, 'a'), std::string(60, 'b'), "d"}, "10.0.0.1",
         "Authorization: Basic "
         "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhOmJi"
         "YmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYg==\r\n"},
        {"a 600-character host and password",
         service("NAME=\"fake\" HOST=\"" + host600 + "\"",
                 R"~(<signon SEND="$(httpauth)$(httpheaders)$(password)"/>)~"),
         {"u", std::string(600, 'p'), "d"}, "10.0.0.1",
         "Authorization: Basic "
         "dTpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw"
         "cHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcA==\r\n"
         "User-Agent: Dorvel DDNS Agent\r\nHost: " +
             host600 + "\r\n\r\n" + std::string(600, 'p')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Formed formed = form(c.definitions, c.profile, c.ipaddr);
        // The result below means something only once the service was found, so this one ends the
        // test.
        ASSERT_TRUE(formed.defined);
        EXPECT_EQ(formed.result, dvddns::FORM_OK);
        EXPECT_EQ(formed.text, c.bytes);
        // Each service in the table has a NAME, so nothing may be counted as passed over.
        EXPECT_EQ(formed.nameless, 0);
    }
    // The sign-off of the same service.
    const Formed off = form(DONE_WHEN, {}, "127.0.0.1", "SIGNOFF");
    // The same profile and host give the same header lines; only the SEND text differs, which
    // shows that kind chose the other element.
    EXPECT_EQ(off.text, "GET /off?h=x.example HTTP/1.0\r\n" + auth +
                            "User-Agent: Dorvel DDNS Agent\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(DdnsText, DefinitionsThatGiveNoRequest) {
    struct Case {
        const char *what;
        std::string definitions;
        bool defined;
        int nameless;
        bool element;
        dvddns::FORM_RESULT result;
    };
    // With 70,000 characters in one attribute, the SEND text is a short $(big) and the limit is
    // passed only on expansion.
    const std::string huge(70000, 'x');
    // A service whose attribute is spelled name counts as nameless and is not found, so form
    // returns its initial FORM_NO_SEND. In the second row the element a is counted but b is not,
    // because the search ends at the match; that row does form a request.
    const Case cases[] = {
        {"NAME is compared with case on the service element",
         service(R"~(name="fake")~", R"~(<signon SEND="x"/>)~"), false, 1, false,
         dvddns::FORM_NO_SEND},
        {"elements without NAME before the one found are told",
         R"~(<s><a HOST="h"/><svc NAME="fake"><signon SEND="x"/></svc><b/></s>)~", true, 1,
         true, dvddns::FORM_OK},
        {"no SEND", service(R"~(NAME="fake")~", R"~(<signon EXPECT="*"/>)~"), true, 0,
         true, dvddns::FORM_NO_SEND},
        {"no element for the request", service(R"~(NAME="fake")~", R"~(<signoff SEND="x"/>)~"), true,
         0, false, dvddns::FORM_NO_SEND},
        {"a request over 65,535 bytes",
         service(R"~(NAME="fake")~", R"~(<signon big=")~" + huge + R"~(" SEND="$(big)"/>)~"), true, 0,
         true, dvddns::FORM_TOO_LONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Formed formed = form(c.definitions, {}, "10.0.0.1");
        EXPECT_EQ(formed.defined, c.defined);
        EXPECT_EQ(formed.nameless, c.nameless);
        EXPECT_EQ(formed.element, c.element);
        EXPECT_EQ(formed.result, c.result);
    }
}

TEST_F(DdnsText, ServiceAttributesAndTheirDefaults) {
    // The line break inside the second tag is plain white space between attributes to XML.
    Definitions loaded(R"~(<s><svc NAME="fake"/><svc NAME="full" HOST="h.example" PORT="8053"
        VERBOSE="0" TRACE="1"/><svc NAME="lower" host="h" verbose="0" trace="1"/></s>)~");
    int nameless = 0;
    struct Case {
        const char *name, *host, *port;
        bool verbose, trace;
    };
    // Without attributes a service gets localhost, port 80, verbose on and trace off. The third
    // row sets the opposite values in lower case and still gets these defaults, whereas attributes
    // of a request element are found in either case.
    const Case cases[] = {
        {"fake", "localhost", "80", true, false},
        {"full", "h.example", "8053", false, true},
        {"lower", "localhost", "80", true, false}, // service attributes keep their case
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XML_NODE *found = dvddns::find_service(loaded.root, c.name, &nameless);
        // Ends the test on a missing service, since service_of is called on the node next.
        ASSERT_NE(found, nullptr);
        const dvddns::SERVICE service = dvddns::service_of(found);
        EXPECT_EQ(service.host, c.host);
        EXPECT_EQ(service.port, c.port);
        EXPECT_EQ(service.verbose, c.verbose);
        EXPECT_EQ(service.trace, c.trace);
    }
    // The value of NAME is compared with case as well, not just the attribute's name.
    EXPECT_EQ(dvddns::find_service(loaded.root, "FAKE", &nameless), nullptr);
    EXPECT_EQ(nameless, 0);
}

TEST_F(DdnsText, ExpectGetsLineEndsButNoVariables) {
    const Formed plain = form(service(R"~(NAME="fake")~", R"~(<signon SEND="x"/>)~"), {}, "1.2.3.4");
    EXPECT_EQ(plain.expect, dvddns::DEFAULT_EXPECT);
    // The attribute is spelled Expect to show that its name is taken without case, as SEND is.
    const Formed own = form(
        service(R"~(NAME="fake")~", R"~(<signon Expect="*\r\n\r\n$(domain)" SEND="x"/>)~"), {},
        "1.2.3.4");
    // This is an ordinary literal, so it holds real CR and LF bytes where the definition has
    // backslashes; $(domain) comes through letter for letter.
    EXPECT_EQ(own.expect, "*\r\n\r\n$(domain)");
}

TEST_F(DdnsText, AnswersJudgedWhole) {
    // Thirty stars against 512 characters catch a matcher that tries each way of sharing the text
    // among the stars: the failing row would then not end in any useful time.
    const std::string stars(30, '*');
    std::string long_answer(512, 'a');
    // The only b is the last character, so a pattern ending in b has to reach the very end, and
    // one ending in c must fail.
    long_answer[511] = 'b';
    struct Case {
        std::string pattern;
        std::string answer;
        bool matches;
    };
    // A pattern has to cover the whole answer: "HTTP/1.? 200" refuses a trailing " OK", and
    // "a*b*c" refuses an X after the c. A star may stand for nothing, a question mark needs one
    // character. The six-byte row has a NUL after x and must still match.
    const Case cases[] = {
        {dvddns::DEFAULT_EXPECT, "HTTP/1.0 200 OK\r\n\r\nok", true},
        {dvddns::DEFAULT_EXPECT, "http/1.1 200 ok", true},
        {dvddns::DEFAULT_EXPECT, "HTTP/1.1 401 Unauthorized", false},
        {dvddns::DEFAULT_EXPECT, "HTTP/1.0 20", false},
        {dvddns::DEFAULT_EXPECT, "", false},
        {"*good*", "HTTP/1.0 200 OK\r\n\r\nall good\n", true},
        {"*good*", "HTTP/1.0 200 OK\r\n\r\nall bad\n", false},
        {"*good*", std::string("x\0good", 6), true},
        {"HTTP/1.? 200", "HTTP/1.0 200", true},
        {"HTTP/1.? 200", "HTTP/1.0 200 OK", false},
        {"", "", true},
        {"*", "", true},
        {"?", "", false},
        {"a*b*c", "aXbXbXc", true},
        {"a*b*c", "aXbXbXcX", false},
        {stars, long_answer, true},
        {stars + "c", long_answer, false},
        {"a" + stars + "b", long_answer, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pattern) + " against " +
                     testing::PrintToString(c.answer.substr(0, 40)));
        // The length is passed beside the data, so a NUL within an answer does not end it.
        EXPECT_EQ(dvddns::answer_matches(c.answer.data(), c.answer.size(), c.pattern.c_str()), c.matches);
    }
}

TEST_F(DdnsText, SecretsAreMasked) {
    const std::string credentials = dvddns::basic_credentials("u", "s3cret");
    EXPECT_EQ(credentials, "dTpzM2NyZXQ=");
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string shown;
    };
    // Each occurrence becomes four stars whatever its length, so a 16-character secret shows no
    // more than a short one, and two in a row give eight stars. An empty secret must be skipped,
    // since it would match at every position. Only listed texts are replaced, so the Base64 form
    // is listed beside the password.
    const Case cases[] = {
        {"P=s3cret\r\nAuthorization: Basic dTpzM2NyZXQ=\r\n", {"s3cret", credentials},
         "P=****\r\nAuthorization: Basic ****\r\n"},
        {"no password here", {"", "Og=="}, "no password here"},
        {"s3crets3cret and s3cre", {"s3cret"}, "******** and s3cre"},
        {"a very long secret, once", {"very long secret"}, "a ****, once"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dvddns::masked(c.text, c.secrets), c.shown);
    }
}

class DdnsDefinitionFile : public testkit::TempDirTest {
  protected:
    // The test writes to relative paths and puts dir + "/bin" into PATH, so it needs the temporary
    // directory to be the current one.
    DdnsDefinitionFile() : TempDirTest("dvddns_file", true) {}
};

TEST_F(DdnsDefinitionFile, LoadedHereOrAlongThePath) {
    namespace fs = std::filesystem;
    fs::create_directory("bin");
    // The first entry names a directory that is not created, so the search has to go on past it to
    // reach bin.
    testkit::ScopedEnv path("PATH", (dir + "/elsewhere:" + dir + "/bin").c_str());
    struct Case {
        const char *what;
        const char *file;    // written where, NULL: none
        const char *content;
        const char *error;   // start of the console line, NULL when it loads
    };
    // The order of the rows matters, because files stay from one row to the next: "missing" needs
    // an empty directory, the third row needs the copy in bin still there to show which is
    // preferred, and the last overwrites the file written by the third.
    const Case cases[] = {
        {"missing", NULL, "", "dvddns: cannot read 'ddnsdef.xml': "},
        {"found along PATH only", "bin/ddnsdef.xml", DONE_WHEN, NULL},
        {"here before PATH", "ddnsdef.xml", R"~(<s><svc NAME="here"/></s>)~", NULL},
        {"not well-formed", "ddnsdef.xml", "<services><svc NAME=\"x\"></services>",
         "dvddns: error in 'ddnsdef.xml': "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file) testkit::write_file(c.file, c.content);
        XML_NODE *root = nullptr;
        std::string error;
        const int result = dvddns::load_definitions("ddnsdef.xml", &root, &error);
        if (c.error) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(root, nullptr);
            // rfind with position 0 tests only the start of the text, so the loader's own words
            // after it may vary.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            EXPECT_GT(error.size(), strlen(c.error)) << "the loader's text follows";
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        } else {
            ASSERT_EQ(result, 0) << error;
            int nameless = 0;
            // The two files name different services, so finding "here" while bin/ddnsdef.xml also
            // exists proves that the current directory came first. Rows that load have a file, so
            // c.file is not NULL here.
            const char *wanted = strcmp(c.file, "ddnsdef.xml") == 0 ? "here" : "fake";
            EXPECT_NE(dvddns::find_service(root, wanted, &nameless), nullptr);
            // After a successful load the tree belongs to the caller; on failure root stays null
            // and there is nothing to free.
            xml_free(root);
        }
    }
}

} // namespace
