// The DKTX wire format (registration, admission, challenge, acceptance and
// rejection, length fields, printable names) and the agent's dialog.
#include "server/dvdktx.h"

#include <gtest/gtest.h>

#include <string>

#include "server/dvdktx_wire.h"
#include "server/krnhttpl_set.h"
#include "tests/krnkit.h"
#include "tests/testkit.h"
#include "utl/utlini.h"

namespace {

using namespace std::string_literals;

// These tests hold the DKTX wire functions to exact bytes, from the first registration to the last
// rejection, and then check how the agent starts. Registrations go through
// dktx_parse_registration; an admitted one is passed with the loaded settings to dktx_admit, which
// refuses, admits or asks for a challenge. The challenge, answer, acceptance and rejection are
// tested apart from any socket. SEP is the one byte 0xFF that parts the fields; as a std::string
// it lets a literal be joined to it with +.
const std::string SEP = "\xff";

// --- Registration -------------------------------------------------------------

TEST(DktxRegistration, ParsesEachFormAndRefusesWhatCannotBeRead) {
    // The longest component admitted is 200 bytes, so 200 and 201 stand on either side of the
    // limit, for the name and for the host alike.
    const std::string name200(200, 'n'), name201(201, 'n'), host201(201, 'h');
    // In a refused case an empty name or host means "not compared", because a refusal may leave
    // either field partly filled. The third field and both version digits are compared in every
    // case, so a refusal must leave them empty and 0.
    struct Case {
        const char *what;
        std::string bytes;
        const char *refusal; // "" when admitted
        int major, minor;
        std::string name, host, third;
    };
    // The 1,024-byte case is 3 + 1 + 1 + 1,019 bytes; 1,023 are kept, which leaves 1,018 for the
    // third field. The slash is taken off before the name is tested for emptiness, so "/" alone is
    // refused in both versions. The wording of a refusal depends on how far parsing got: a broken
    // header gets the general text, while a sound 2.x header with bad fields gets the DKTX2 text.
    const Case cases[] = {
        {"version 1, base host", "app" + SEP + SEP, "", 1, 0, "app", "<any>", ""},
        {"a 1.0 header changes nothing", SEP + "1.0" + SEP + "app" + SEP + SEP, "", 1, 0, "app",
         "<any>", ""},
        {"version 2 for a host", SEP + "2.0" + SEP + "app" + SEP + "www.example.com" + SEP, "", 2,
         0, "app", "www.example.com", ""},
        {"the minor digit is kept", SEP + "2.7" + SEP + "app" + SEP + SEP, "", 2, 7, "app",
         "<any>", ""},
        {"a leading slash goes", "/app" + SEP + SEP, "", 1, 0, "app", "<any>", ""},
        {"only one slash goes", "//app" + SEP + SEP, "", 1, 0, "/app", "<any>", ""},
        {"version 1 keeps its third field", "app" + SEP + "h" + SEP + "third part", "", 1, 0,
         "app", "h", "third part"},
        {"version 2 ignores what follows", SEP + "2.0" + SEP + "app" + SEP + "h" + SEP + "junk", "",
         2, 0, "app", "h", ""},
        {"the 1,024th byte is dropped", "app" + SEP + SEP + std::string(1019, 'x'), "", 1, 0,
         "app", "<any>", std::string(1018, 'x')},
        {"a name of 200 bytes", name200 + SEP + SEP, "", 1, 0, name200, "<any>", ""},
        {"a name of 201 bytes", name201 + SEP + SEP, "ERROR: Registration component too long", 0, 0,
         name201, "", ""},
        {"a host of 201 bytes", SEP + "2.0" + SEP + "app" + SEP + host201 + SEP,
         "ERROR: Registration component too long", 0, 0, "app", host201, ""},
        {"version 3", SEP + "3.0" + SEP + "app" + SEP + SEP, "ERROR: Unknown DKTX version", 0, 0,
         "", "", ""},
        {"no separators", "noseparators", "ERROR: Malformed startup string", 0, 0, "", "", ""},
        {"one separator", "app" + SEP, "ERROR: Malformed startup string", 0, 0, "", "", ""},
        {"a broken header", SEP + "2x0" + SEP + "app" + SEP + SEP,
         "ERROR: Malformed startup string", 0, 0, "", "", ""},
        {"a short header", SEP + "2.", "ERROR: Malformed startup string", 0, 0, "", "", ""},
        {"no data", "", "ERROR: Malformed startup string", 0, 0, "", "", ""},
        {"version 2 without a name", SEP + "2.0" + SEP + SEP + "h" + SEP,
         "Malformed DKTX2 connection string", 0, 0, "", "h", ""},
        {"version 2 with one separator", SEP + "2.0" + SEP + "app" + SEP + "h",
         "Malformed DKTX2 connection string", 0, 0, "", "", ""},
        {"version 2 named by a slash alone", SEP + "2.0" + SEP + "/" + SEP + SEP,
         "Malformed DKTX2 connection string", 0, 0, "", "", ""},
        {"version 1 named by a slash alone", "/" + SEP + SEP, "ERROR: Malformed startup string", 0,
         0, "", "", ""},
        {"a NUL in the name", "a\0b"s + SEP + SEP, "ERROR: Malformed startup string", 0, 0, "a\0b"s,
         "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DKTX_REGISTRATION parsed;
        // The length is passed beside the pointer, since a registration may hold a NUL: "a\0b"
        // must reach the parser whole to be refused for it.
        const DKTX_REFUSAL refusal = dktx_parse_registration(c.bytes.data(), c.bytes.size(), &parsed);
        EXPECT_STREQ(dktx_refusal_text(refusal), c.refusal);
        EXPECT_EQ(parsed.major, c.major);
        EXPECT_EQ(parsed.minor, c.minor);
        // An admitted case is compared even if its expected value is empty; a refused one only
        // where the table gives a value.
        if (*c.refusal == '\0' || !c.name.empty()) {
            EXPECT_EQ(parsed.name, c.name);
        }
        if (*c.refusal == '\0' || !c.host.empty()) {
            EXPECT_EQ(parsed.host, c.host);
        }
        EXPECT_EQ(parsed.third, c.third);
    }
}

// A registration is judged once its form is complete, its header broken or
// its room full; before that, more is awaited.
TEST(DktxRegistration, IsJudgedOnceCompleteBrokenOrFull) {
    // Here "complete" means ready to be judged, not valid: a header that can no longer become
    // right counts as complete, so that the refusal need not wait for more bytes.
    struct Case {
        std::string bytes;
        bool complete;
    };
    // Version 1 is complete at its second separator, although a third field may follow. Version 2
    // has two separators in its header and needs two more, after the name and after the host. "2x"
    // is complete at once because a dot had to follow the digit, while "2.0" still waits for its
    // separator. Without any separator, 1,022 bytes wait and 1,023 are judged, the same limit at
    // which the parser drops the 1,024th byte.
    const Case cases[] = {
        {"", false},
        {"app", false},
        {"app" + SEP, false},
        {"app" + SEP + SEP, true},
        {"app" + SEP + "host", false},
        {SEP, false},
        {SEP + "2.0", false},
        {SEP + "2.0" + SEP, false},
        {SEP + "2.0" + SEP + "app" + SEP, false},
        {SEP + "2.0" + SEP + "app" + SEP + "h" + SEP, true},
        {SEP + "2x", true},
        {SEP + "x", true},
        {SEP + "2.0x", true},
        {SEP + "3.0" + SEP, true},
        {std::string(1022, 'a'), false},
        {std::string(1023, 'a'), true},
    };
    for (const Case &c : cases) {
        // The separator is not printable, so the bytes are shown through dktx_printable. They are
        // cut to 40, and the size tells the two long cases apart.
        SCOPED_TRACE(dktx_printable(c.bytes.substr(0, 40)) + " (" + std::to_string(c.bytes.size()) +
                     " bytes)");
        EXPECT_EQ(dktx_registration_complete(c.bytes.data(), c.bytes.size()) != FALSE, c.complete);
    }
}

// --- Admission --------------------------------------------------------------------

// Admission on a loopback connection, whose server side is the peer's socket.
class DktxAdmission : public testkit::TempDirTest {
  protected:
    DktxAdmission() : TempDirTest("dvdktx_admission", true) {}
    // Admission of the registration under the configuration text.
    DKTX_ADMISSION admit(const std::string &config, const std::string &bytes) {
        // The file is written through at() but loaded by its bare name, as the "@" mask files are
        // named too, so the scratch directory has to be where bare names are looked up.
        testkit::write_file(at("dorvel.cfg"), config);
        CONFIG_TABLE *table = ini_dyn_load(NULL, "dorvel.cfg");
        // GoogleTest's ASSERT macros return without a value and cannot stand in a function that
        // returns one. A failed load is therefore only recorded here, and the pointers are tested
        // again before use.
        EXPECT_NE(table, nullptr);
        HTTP_SETTINGS *settings = http_settings_load(table);
        EXPECT_NE(settings, nullptr);
        DKTX_REGISTRATION parsed;
        EXPECT_EQ(dktx_parse_registration(bytes.data(), bytes.size(), &parsed), DKTX_ADMITTED);
        // The result starts as a refusal, so settings that fail to load cannot pass for an
        // admission.
        DKTX_ADMISSION admission = {DKTX_NO_RESOURCES, FALSE};
        if (settings) admission = dktx_admit(*settings, connection.server(), parsed);
        // http_settings_drop takes the address of a pointer to const, which &settings is not;
        // hence the second pointer. The settings go before the table they were loaded from.
        const HTTP_SETTINGS *held = settings;
        http_settings_drop(&held);
        if (table) sym_delete_table(table);
        return admission;
    }

    // One connection serves all cases of a test; only the configuration and the registration
    // change between them.
    testkit::Loopback connection;
};

// The checks run in a fixed order, and the first that decides gives the answer: a peer outside the
// mask is refused even if its application has a "*" key, and with allow-all on no key is needed.
TEST_F(DktxAdmission, MaskThenAllowAllThenTheApplicationsKey) {
    testkit::write_file(at("loopback.txt"), "127.0.0.1\n");
    testkit::write_file(at("elsewhere.txt"), "10.*\n");
    // Both strings register "app" without a host. They differ in version only, which matters once
    // the key is a password, as version 1 has no step in which to answer a challenge.
    const std::string v1 = "app" + SEP + SEP, v2 = SEP + "2.0" + SEP + "app" + SEP + SEP;
    // This text ends inside the section [dktx], so a case may add another line of that section
    // before it opens [dktx-application].
    const std::string closed = "[dktx]\nallow-all = 0\n";
    struct Case {
        const char *what;
        std::string config;
        std::string bytes;
        const char *refusal; // "" when admitted
        bool challenge;
    };
    // Mask files fail closed: a missing one refuses the peer just as one without its address does.
    // An empty key counts as no key. A password does not refuse version 2 but sets the challenge
    // flag, with an empty refusal text, and the decision then waits for the answer.
    const Case cases[] = {
        {"built-in: local peers, all applications", "", v1, "", false},
        {"\"local\" is this connection's own address", "[dktx]\nwebmask = local\n", v2, "", false},
        {"a mask that leaves loopback out", "[dktx]\nwebmask = 10.*\n", v1,
         "ERROR: Unauthorized access", false},
        {"the mask comes before the key", closed + "webmask = 10.*\n[dktx-application]\napp = *\n",
         v2, "ERROR: Unauthorized access", false},
        {"a mask from a file", "[dktx]\nwebmask = @loopback.txt\n", v1, "", false},
        {"a mask file that leaves loopback out", "[dktx]\nwebmask = @elsewhere.txt\n", v1,
         "ERROR: Unauthorized access", false},
        {"a mask file that is missing", "[dktx]\nwebmask = @missing.txt\n", v1,
         "ERROR: Unauthorized access", false},
        {"allow-all begins with 1", "[dktx]\nallow-all = 1 \n", v1, "", false},
        {"allow-all 0 and no key", closed, v1, "ERROR: Application not permitted", false},
        {"an empty key", closed + "[dktx-application]\napp =\n", v2,
         "ERROR: Application not permitted", false},
        {"\"*\" admits", closed + "[dktx-application]\napp = *\n", v1, "", false},
        {"the key is found in lower case", closed + "[dktx-application]\nAPP = *\n",
         "APP" + SEP + SEP, "", false},
        {"another application's key", closed + "[dktx-application]\nother = *\n", v1,
         "ERROR: Application not permitted", false},
        {"a password refuses version 1", closed + "[dktx-application]\napp = secret\n", v1,
         "ERROR: Connection requires DKTX2 authentication", false},
        {"a password challenges version 2", closed + "[dktx-application]\napp = secret\n", v2, "",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const DKTX_ADMISSION admission = admit(c.config, c.bytes);
        EXPECT_STREQ(dktx_refusal_text(admission.refusal), c.refusal);
        // Both results are checked in every case, so a refusal that also asked for a challenge
        // would fail.
        EXPECT_EQ(admission.challenge != FALSE, c.challenge);
    }
}

// --- Challenge ----------------------------------------------------------------------

TEST(DktxChallenge, MessageIsTheWordTheLengthAndTheBytes) {
    byte_t challenge[DKTX_CHALLENGE_SIZE];
    // The bytes run from 200 to 231, all different, so a lost or swapped byte shows. All are above
    // 127, so a mistake with signed characters would show too.
    for (size_t i = 0; i < sizeof challenge; i++) challenge[i] = static_cast<byte_t>(200 + i);
    const std::string message = dktx_challenge_message(challenge);
    // 51 is 9 for the word, 1 for the separator, 9 for the digits and 32 for the challenge. The
    // challenge starts at offset 19 and has no separator after it, since its length is given.
    ASSERT_EQ(message.size(), 51u);
    EXPECT_EQ(message.substr(0, 19), "CHALLENGE" + SEP + "000000032");
    EXPECT_EQ(message.substr(19), std::string(reinterpret_cast<char *>(challenge), 32));
}

// Byte i of the answer is byte i of the challenge XOR byte i modulo the password's length. "abcde"
// thus goes in six times whole and then as "ab", 32 bytes in all; against 0xFF its "a", 0x61,
// becomes 0x9E.
TEST(DktxChallenge, AnswerIsTheChallengeXorTheRepeatedPassword) {
    // With a challenge of zeros the answer is the password repeated from its
    // first byte; with one of 0xFF bytes, each of those bytes inverted.
    const byte_t zeros[DKTX_CHALLENGE_SIZE] = {};
    byte_t ones[DKTX_CHALLENGE_SIZE];
    memset(ones, 0xFF, sizeof ones);
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    // The text is taken by value, so the caller's string stays as it was. ~ works on an int, hence
    // the cast back to char.
    auto inverted = [](std::string text) {
        for (char &ch : text) ch = static_cast<char>(~ch);
        return text;
    };
    struct Case {
        const char *what;
        const byte_t *challenge;
        const char *password;
        std::string answer;
        bool matches;
    };
    const std::string five = "abcdeabcdeabcdeabcdeabcdeabcdeab";
    // The length must be exactly 32, even if the first 32 bytes are right. An empty password
    // matches nothing: 32 zero bytes against a challenge of zeros are refused, though a XOR with
    // nothing would give just that.
    const Case cases[] = {
        {"one byte", zeros, "k", std::string(32, 'k'), true},
        {"five bytes", zeros, "abcde", five, true},
        {"forty bytes: the first 32", zeros, forty.c_str(), forty.substr(0, 32), true},
        {"against 0xFF", ones, "abcde", inverted(five), true},
        {"the first byte off", zeros, "abcde", "b" + five.substr(1), false},
        {"the last byte off", zeros, "abcde", five.substr(0, 31) + "c", false},
        {"another password", zeros, "other", five, false},
        {"31 bytes", zeros, "abcde", five.substr(0, 31), false},
        {"33 bytes", zeros, "abcde", five + "c", false},
        {"the key emptied before the answer", zeros, "", "", false},
        {"the key emptied, 32 bytes", zeros, "", std::string(32, '\0'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dktx_answer_matches(c.challenge, c.password,
                                      reinterpret_cast<const byte_t *>(c.answer.data()),
                                      c.answer.size()) != FALSE,
                  c.matches);
    }
}

// --- Acceptance, rejection, lengths and names ----------------------------------------

TEST(DktxWire, AcceptanceAndRejectionFollowTheVersion) {
    // Only version 2 frames its replies with separators. Version 0 is what a refused parse leaves
    // in major, so it must have a plain form as well.
    EXPECT_EQ(dktx_acceptance(1), "OK");
    EXPECT_EQ(dktx_acceptance(2), "OK" + SEP);
    const char *text = "ERROR: Unauthorized access";
    EXPECT_EQ(dktx_rejection(1, text), text);
    EXPECT_EQ(dktx_rejection(0, text), text) << "a version not known: the text alone";
    EXPECT_EQ(dktx_rejection(2, text), "REJECTED" + SEP + text + SEP);
}

TEST(DktxWire, LengthFieldsAreNineDigits) {
    // -1 marks a field with anything but digits in it. A sign and a leading space are tried
    // because strtol would take both. The largest value, 999999999, fits in a long of 32 bits.
    const struct {
        const char *digits;
        long value;
    } cases[] = {
        {"000000032", 32}, {"000000000", 0},  {"999999999", 999999999},
        {"00000003a", -1}, {"-00000032", -1}, {" 00000032", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(dktx_length_value(c.digits), c.value);
    }
}

TEST(DktxWire, NamesShowControlAndHighBytesAsHex) {
    // Bytes from 0x20 to 0x7E stand as they are; others become \x and two lower-case digits. The
    // fixed width keeps "a\nb" readable: in a\x0ab the last b is text. The s suffix keeps the NUL
    // inside the string.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"app", "app"},
        {"a\nb", "a\\x0ab"},
        {"tab\there", "tab\\x09here"},
        {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
        {"nul\0"s, "nul\\x00"},
        {"<any> ~!", "<any> ~!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(dktx_printable(c.text), c.shown);
    }
}

// --- The agent ---------------------------------------------------------------------------

class DktxAgent : public testkit::MemoryTest {
  protected:
    void SetUp() override {
        // The base fixture is set up before the kernel and torn down after it, so the kernel lives
        // wholly within it.
        MemoryTest::SetUp();
        ASSERT_EQ(krn_init(), 0);
    }
    void TearDown() override {
        krn_term();
        MemoryTest::TearDown();
    }
};

// Started twice, the agent is there once, with its listener and its router
// "main"; neither has run, so no port is opened.
TEST_F(DktxAgent, StartsOnceWithListenerAndRouterAndItsDialog) {
    // The listener is the thread with the empty name. Nothing here calls krn_exec_full, which
    // would let the two threads run.
    testkit::expect_started({.name = "dvdktx",
                             .threads = 2,
                             .max_threads = 0,
                             .thread_names = {"main", ""},
                             .golden = "dvdktx.dlg",
                             .init = dvdktx_init});
}

} // namespace
