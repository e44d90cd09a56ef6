/*
 * Checks the HTTP helpers: URL escaping, HTML entities, query strings, multipart form bodies, URL
 * building, log time stamps, input for CGI programs and the printing of form pages. Most tests
 * walk a table of inputs and expected outputs, and buffers are often filled with "#" first so that
 * a byte written too far shows up. The multipart tests go round in a circle: a body file is
 * decoded into an escaped query and stored uploads, and the query is parsed back into a symbol
 * table where fields are looked up by name. Results must be released with the function that
 * belongs to them, because the fixture watches tracked memory. The CGI tests also replace standard
 * input and two environment variables and put them back afterwards.
 */
#include "utl/utlhttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/testkit.h"
#include "utl/utldate.h"
#include "utl/utlstr.h"
#include "utl/utlsymb.h"

static const char module_name[] = "utlhttp_test";

namespace {

namespace fs = std::filesystem;

using testkit::read_file;
using testkit::write_file;

std::string fixture(const char *name) {
    return testkit::data_path(name);
}

// Every test leaves tracked memory as it found it and gets a scratch folder.
class HttpTest : public testkit::TempDirTest {
  protected:
    HttpTest() : TempDirTest("utlhttp") {}
};

// ---------------------------------------------------------------------------
// URL escaping

TEST_F(HttpTest, EscapeWritesWhatFitsAndPairsLineEnds) {
    // The size includes the closing NUL. "a&b" needs 1 + 3 + 1 + 1 = 6 bytes, so 5 leaves out the
    // "b" and 4 the whole escape. CR and LF side by side, in either order, count as one line end
    // and give a single "%0A%0D", while two LFs give two.
    const struct {
        bool hex;
        const char *text;
        size_t size; // 0: computed
        const char *expected;
    } cases[] = {
        {false, "a b&c", 0, "a+b%26c"},
        {true, "a b&c", 0, "a%20b%26c"},
        {false, "x\r\ny", 0, "x%0A%0Dy"},
        {false, "x\n\ry", 0, "x%0A%0Dy"},
        {false, "\r\n\r\n", 0, "%0A%0D%0A%0D"},
        {false, "\n\n", 0, "%0A%0D%0A%0D"},
        {true, "\r", 0, "%0A%0D"},
        {false, "caf\xC3\xA9/~", 0, "caf%C3%A9%2F%7E"},
        {false, "", 0, ""},
        // The output stops at the first character that does not fit.
        {false, "a&b", 4, "a"},
        {false, "a&b", 5, "a%26"},
        {false, "a&b", 6, "a%26b"},
        {false, "ab", 1, ""},
        {false, "a\r\nb", 7, "a"},
        {false, "a\r\nb", 8, "a%0A%0D"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.hex ? " hex" : "") + " size " +
                     std::to_string(c.size));
        char buffer[64];
        memset(buffer, '#', sizeof(buffer));
        // This is the size in effect, needed to find the byte just behind it; the calls below
        // still get the 0, so that the functions compute it themselves.
        const size_t size = c.size ? c.size : http_escape_size(c.text);
        ASSERT_LE(size, sizeof(buffer));
        char *result =
            c.hex ? http_escape_hex(c.text, buffer, c.size) : http_escape(c.text, buffer, c.size);
        EXPECT_EQ(result, buffer);
        EXPECT_STREQ(buffer, c.expected);
        // Nothing beyond the size given is touched.
        EXPECT_EQ(buffer[size], '#');

        // Without a buffer one of the size is allocated.
        char *owned =
            c.hex ? http_escape_hex(c.text, NULL, c.size) : http_escape(c.text, NULL, c.size);
        ASSERT_NE(owned, nullptr);
        EXPECT_STREQ(owned, c.expected);
        // The block has exactly the requested size, even when the text stopped early and fills
        // less of it.
        EXPECT_EQ(mem_size(owned), size);
        mem_free(owned);
    }
}

TEST_F(HttpTest, EscapeSizeHoldsEveryByte) {
    // A space counts as three although it may come out as "+", so one size serves both forms: 1 +
    // 3 + 1 + 3 + 1 and the NUL make 10.
    EXPECT_EQ(http_escape_size("a b&c"), 10u);
    // The CR LF pair takes six bytes as a whole and the lone LF takes six as well: 1 + 6 + 1 + 6
    // and the NUL make 15.
    EXPECT_EQ(http_escape_size("x\r\ny\n"), 15u);
    EXPECT_EQ(http_escape_size(""), 1u);
    // Every byte value, alone and between others: the computed size is
    // always enough and the allocated buffer never overflows.
    std::string all;
    // Zero is left out because it would end the text. LF (10) and CR (13) are not neighbours in
    // this sequence, so each is escaped as a line end of its own.
    for (int byte = 1; byte < 256; byte++) all += static_cast<char>(byte);
    char *escaped = http_escape(all.c_str(), NULL, 0);
    ASSERT_NE(escaped, nullptr);
    // Strictly less, because the computed size also counts the NUL.
    EXPECT_LT(strlen(escaped), http_escape_size(all.c_str()));
    // Unescaping gives the text back, but a lone CR, escaped like any line
    // end, comes back as LF.
    std::string expected = all;
    expected[expected.find('\r')] = '\n';
    std::string decoded(escaped);
    // Decoding in place shortens the text but not the std::string, so the comparison goes through
    // c_str() and stops at the new NUL.
    http_unescape(decoded.data(), NULL);
    EXPECT_STREQ(decoded.c_str(), expected.c_str());
    mem_free(escaped);
}

TEST_F(HttpTest, EscapeCharNeedsItsWholeRoom) {
    // Here the room does not include a NUL: one byte is enough for "a". A line end takes all six
    // bytes or none, so with 5 there is no half "%0A".
    const struct {
        char code;
        size_t room;
        Bool hex;
        const char *expected; // "" when it does not fit
    } cases[] = {
        {'a', 1, FALSE, "a"},      {'a', 0, FALSE, ""},       {' ', 1, FALSE, "+"},
        {' ', 2, TRUE, ""},        {' ', 3, TRUE, "%20"},     {'&', 2, FALSE, ""},
        {'&', 3, FALSE, "%26"},    {'\n', 5, FALSE, ""},      {'\n', 6, FALSE, "%0A%0D"},
        {'\r', 6, TRUE, "%0A%0D"}, {'\xFF', 3, FALSE, "%FF"},
    };
    for (const auto &c : cases) {
        // Starts out zeroed, so the bytes written can be compared as a text without relying on the
        // function to end them.
        char out[8] = {};
        const size_t written = http_escape_char(c.code, out, c.room, c.hex);
        EXPECT_EQ(written, strlen(c.expected)) << c.code << " " << c.room;
        EXPECT_STREQ(out, c.expected) << c.code << " " << c.room;
    }
}

TEST_F(HttpTest, UnescapeDecodesOnlyWholeEscapes) {
    // The two decoders differ in two ways: http_unescape turns "+" into a space and a CR LF pair
    // into one LF, while http_unescape_hex keeps both as they are. In "%%41" the first "%" is not
    // followed by two digits and stays, and reading resumes right behind it, so "%41" still
    // becomes "A". A decoded NUL ends the text.
    const struct {
        const char *text;
        const char *plain; // http_unescape
        const char *hex;   // http_unescape_hex
    } cases[] = {
        {"a+b%41", "a bA", "a+bA"},
        {"%0A%0D", "\n", "\n\r"},
        {"%0d%0a", "\n", "\r\n"},
        {"50%", "50%", "50%"},
        {"50%4", "50%4", "50%4"},
        {"%4z", "%4z", "%4z"},
        {"%%41", "%A", "%A"},
        // A "%" without two hexadecimal digits stays; it used to cut the text.
        {"/a%zzb", "/a%zzb", "/a%zzb"},
        // Bytes above 0x7F are no digits: 0xB2 0xC5 must not become ".".
        {"/%\xB2\xC5/", "/%\xB2\xC5/", "/%\xB2\xC5/"},
        {"%2e%2E%2f", "../", "../"},
        {"a%00b", "a", "a"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string in_place(c.text);
        // With NULL as target the text is decoded over itself, which works because decoding never
        // makes it longer.
        EXPECT_EQ(http_unescape(in_place.data(), NULL), in_place.data());
        EXPECT_STREQ(in_place.c_str(), c.plain);

        std::string source(c.text);
        char result[32];
        EXPECT_EQ(http_unescape_hex(source.data(), result), result);
        EXPECT_STREQ(result, c.hex);
        // With a separate target the source must stay unchanged.
        EXPECT_EQ(source, c.text);
    }
}

TEST_F(HttpTest, DecodeHexReadsAsciiDigitsUpToTheLimit) {
    // A limit of 0 means no limit, and the pointer ends up behind the last digit taken. The bytes
    // 0xB1, 0xB2 and 0xC1 would be "1", "2" and "A" without their top bit, so they show that
    // digits are not looked up in seven bits only.
    const struct {
        const char *text;
        size_t limit;
        unsigned long value;
        size_t taken;
    } cases[] = {
        {"1fZ", 0, 0x1F, 2},   {"1fZ", 1, 0x1, 1},   {"ABCDEF12", 0, 0xABCDEF12, 8},
        {"abc", 2, 0xAB, 2},   {"", 0, 0, 0},        {"g1", 0, 0, 0},
        {"\xB1\xB2", 0, 0, 0}, {"7\xC1", 0, 0x7, 1},
    };
    for (const auto &c : cases) {
        const char *scan = c.text;
        EXPECT_EQ(decode_hex(&scan, c.limit), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(scan - c.text), c.taken) << c.text;
    }
}

// ---------------------------------------------------------------------------
// Entities

TEST_F(HttpTest, EncodeMetaWritesWholeEntitiesOnly) {
    // The size includes the NUL, and the input pointer moves only past what was written, so a
    // caller can go on from there with a new buffer. With size 7, "a&b" gives "a&amp;" in 1 + 5 +
    // 1 bytes and leaves "b" for the next call. With html set, markup passes through unchanged.
    const struct {
        const char *text;
        size_t size;
        Bool html;
        const char *expected;
        size_t taken;
    } cases[] = {
        {"<a href=\"x\">", 64, FALSE, "&lt;a href=&quot;x&quot;&gt;", 12},
        {"<a href=\"x\">", 64, TRUE, "<a href=\"x\">", 12},
        {"a&b", 64, FALSE, "a&amp;b", 3},
        {"a&b", 6, FALSE, "a", 1}, // "&amp;" needs 5 of the 5 left: no room for the NUL
        {"a&b", 7, FALSE, "a&amp;", 2},
        {"abc", 3, FALSE, "ab", 2},
        {"abc", 1, FALSE, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " size " + std::to_string(c.size));
        char out[64];
        memset(out, '#', sizeof(out));
        const char *input = c.text;
        EXPECT_EQ(http_encode_meta(out, &input, c.size, c.html), strlen(c.expected));
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(static_cast<size_t>(input - c.text), c.taken);
        // With a size of 64 there is no byte behind the output left to look at.
        if (c.size < sizeof(out)) {
            EXPECT_EQ(out[c.size], '#');
        }
    }
    char untouched = '#';
    const char *input = "abc";
    // A size of 0 has no room even for the NUL, so nothing at all may be written.
    EXPECT_EQ(http_encode_meta(&untouched, &input, 0, FALSE), 0u);
    EXPECT_EQ(untouched, '#');
}

TEST_F(HttpTest, DecodeMetaLeavesWhatItCannotRead) {
    // What cannot be decoded is copied as it stands. Numbers keep only their low byte: 321 - 256 =
    // 65, which is "A", and 0x141 is the same number. A code of 0 is refused, as it would end the
    // output. Unlike the encoder, a full output loses the rest: "abcdef" in 4 bytes gives "abc"
    // but takes all six characters.
    const struct {
        const char *text;
        size_t size;
        const char *expected;
        size_t taken;
    } cases[] = {
        {"&lt;b&gt;", 64, "<b>", 9},
        {"&#x41;&#66;", 64, "AB", 11},
        {"&unknown;", 64, "&unknown;", 9},
        {"&#0;", 64, "&#0;", 4},
        {"&AMP;", 64, "&AMP;", 5},   // names are case-sensitive
        {"&#X41;", 64, "&#X41;", 6}, // only a lower-case x
        {"&#321;", 64, "A", 6},      // taken modulo 256
        {"&#x141;", 64, "A", 7},
        {"&#12a;", 64, "&#12a;", 6}, // junk after the digits
        {"&#;&#x;", 64, "&#;&#x;", 7},
        {"a&&amp;", 64, "a&&", 7},
        {"&quot;x&quot;", 64, "\"x\"", 13},
        // No semicolon: a short tail may be an entity the caller completes.
        {"x &amp", 64, "x ", 2},
        {"tail &#x4", 64, "tail ", 5},
        {"& no semicolon at all", 64, "& no semicolon at all", 21},
        // A full output still consumes the input.
        {"abcdef", 4, "abc", 6},
        {"&lt;&lt;&lt;", 3, "<<", 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char out[64];
        memset(out, '#', sizeof(out));
        const char *input = c.text;
        EXPECT_EQ(http_decode_meta(out, &input, c.size), strlen(c.expected));
        EXPECT_STREQ(out, c.expected);
        // For "x &amp" only 2 characters are taken. The caller finds the unfinished entity at the
        // input pointer and can add more text behind it before calling again.
        EXPECT_EQ(static_cast<size_t>(input - c.text), c.taken);
    }
}

TEST_F(HttpTest, DecodeMetaCharnNamesOneByte) {
    // The name comes without its "&" and ";", and '\0' is the answer for anything unreadable. The
    // long number is 10^20 - 191. Since 10^20 is a multiple of 256, the low byte is 256 - 191 =
    // 65, or "A", although the number does not fit in 64 bits; a conversion that stops at the
    // largest value would give another byte.
    const struct {
        const char *text;
        char code;
    } cases[] = {
        {"amp", '&'},     {"lt", '<'},    {"gt", '>'},
        {"quot", '"'},    {"#65", 'A'},   {"#x7e", '~'},
        {"#xFF", '\xFF'}, {"#0", '\0'},   {"#x", '\0'},
        {"#", '\0'},      {"apos", '\0'}, {"am", '\0'},
        {"ampx", '\0'},   {"", '\0'},     {"#99999999999999999809", 'A'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode_meta_charn(c.text, strlen(c.text)), c.code) << c.text;
    // Only the given length counts: the semicolon and beyond are not read.
    EXPECT_EQ(decode_meta_charn("lt;gt", 2), '<');
}

// ---------------------------------------------------------------------------
// Queries

std::vector<std::string> texts_of(STRING_TABLE table) {
    std::vector<std::string> texts;
    // The table has no count; a null pointer marks its end.
    for (char **text = table; *text; text++) texts.push_back(*text);
    return texts;
}

TEST_F(HttpTest, QuerySplitsBeforeUnescaping) {
    // Both "&" and ";" separate fields. One leading "&" is skipped, but a second one encloses an
    // empty field, as does a separator at the end. Because the split comes before the decoding,
    // "%26%3B" ends up as "&;" inside a value and does not cut it.
    const struct {
        const char *query;
        std::vector<std::string> fields;
    } cases[] = {
        {"&a=1;b=2&c", {"a=1", "b=2", "c"}},
        {"", {""}},
        {"&", {""}},
        {"x=%26%3B;y=a+b%3Dc", {"x=&;", "y=a b=c"}},
        {"a&&b;", {"a", "", "b", ""}},
        {"&&a", {"", "a"}},
    };
    for (const auto &c : cases) {
        STRING_TABLE table = http_query2strt(c.query);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(texts_of(table), c.fields) << c.query;
        strtfree(table);
    }

    SIZED_BLOCK *block = http_query2descr("&a=1;b=%26");
    ASSERT_NE(block, nullptr);
    // The nine bytes are two fields of three characters, a NUL behind each and one more NUL that
    // closes the list. The last one is the terminator of the literal itself.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block->data), block->size),
              std::string("a=1\0b=&\0", 9));
    mem_free(block);

    SYMBOL_TABLE *symbols = http_query2symb("a=1&b=x+y&c&a=3&d=%3D");
    ASSERT_NE(symbols, nullptr);
    // The name "a" occurs twice, and the later value wins.
    EXPECT_STREQ(sym_get_value(symbols, "a", "?"), "3");
    EXPECT_STREQ(sym_get_value(symbols, "b", "?"), "x y");
    // A field without "=" makes no variable, so the lookup falls back to the default text.
    EXPECT_STREQ(sym_get_value(symbols, "c", "?"), "?");
    EXPECT_STREQ(sym_get_value(symbols, "d", "?"), "=");
    sym_delete_table(symbols);
}

TEST_F(HttpTest, QueryVarsTakeThePrefix) {
    SYMBOL_TABLE *table = sym_create_table();
    // The result counts variables made, not fields read: "c" has no "=" and is left out.
    EXPECT_EQ(cgi_parse_query_vars(table, "a=1&b=x+y&c", "f_"), 2);
    EXPECT_STREQ(sym_get_value(table, "f_a", "?"), "1");
    EXPECT_STREQ(sym_get_value(table, "f_b", "?"), "x y");
    EXPECT_EQ(table->size, 2u);
    // An "=" that was escaped splits like any other once decoded.
    EXPECT_EQ(cgi_parse_query_vars(table, "k%3Dv=w&f_a=2", NULL), 2);
    EXPECT_STREQ(sym_get_value(table, "k", "?"), "v=w");
    EXPECT_STREQ(sym_get_value(table, "f_a", "?"), "2");

    // From a stream: only the bytes asked for are read.
    FILE *stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    fputs("g=7&h=8&i=9", stream);
    // A stream that was written must be repositioned before it is read.
    rewind(stream);
    // Seven bytes are exactly "g=7&h=8", so "i" must remain undefined.
    EXPECT_EQ(cgi_parse_file_vars(table, stream, "s_", 7), 2);
    EXPECT_STREQ(sym_get_value(table, "s_g", "?"), "7");
    EXPECT_STREQ(sym_get_value(table, "s_h", "?"), "8");
    EXPECT_STREQ(sym_get_value(table, "s_i", "?"), "?");
    fclose(stream);
    sym_delete_table(table);
}

TEST_F(HttpTest, MultipartToUrlJoinsNewestFirst) {
    // No table gives no block, while an empty table gives a block that holds just the NUL.
    EXPECT_EQ(http_multipart2url(NULL), nullptr);
    SYMBOL_TABLE *table = sym_create_table();
    SIZED_BLOCK *block = http_multipart2url(table);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, 1u);
    EXPECT_STREQ(reinterpret_cast<char *>(block->data), "");
    mem_free(block);

    sym_create_symbol(table, "a", "1");
    sym_create_symbol(table, "b", NULL);
    // Values are joined as they stand, without another escaping: "%20" must not become "%2520".
    sym_create_symbol(table, "c", "x%20y");
    block = http_multipart2url(table);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(block->data), "c=x%20y&b=&a=1");
    EXPECT_EQ(block->size, strlen("c=x%20y&b=&a=1") + 1);
    mem_free(block);
    sym_delete_table(table);
}

// ---------------------------------------------------------------------------
// Multipart bodies

struct Decoded {
    bool ok = false;
    std::string query;
    SYMBOL_TABLE *fields = NULL; // the query read back as variables
    ~Decoded() {
        if (fields) sym_delete_table(fields);
    }
    // Usable only after a successful decode(), since fields is NULL otherwise. The default text
    // tells a missing field from an empty one.
    std::string operator[](const char *name) const { return sym_get_value(fields, name, "<none>"); }
};

// Decodes a body file and reads the resulting query back. One object may be used for several
// calls: the former table is deleted first. After a failure ok is false and fields is NULL, but
// query still has its earlier text.
void decode(Decoded &out, const std::string &body_file, const std::string &store,
            const char *format) {
    if (out.fields) sym_delete_table(out.fields);
    out.fields = NULL;
    SIZED_BLOCK *block = http_multipart_decode(body_file.c_str(), store.c_str(), format);
    out.ok = block != NULL;
    if (!block) return;
    out.query = reinterpret_cast<char *>(block->data);
    // The text was copied up to its first NUL, so equal sizes also show that no NUL lies inside
    // the query.
    EXPECT_EQ(block->size, out.query.size() + 1);
    mem_free(block);
    out.fields = sym_create_table();
    cgi_parse_query_vars(out.fields, out.query.c_str(), NULL);
}

std::string escaped(const std::string &text) {
    char *result = http_escape(text.c_str(), NULL, 0);
    // Copied into a std::string so that the tracked block can be released here and callers need
    // not care.
    std::string copy = result;
    mem_free(result);
    return copy;
}

std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().string());
    // Directory entries come in no defined order, so they are sorted before tests compare them by
    // position.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(HttpTest, MultipartFromCurlGivesFieldsAndTheUploadByteForByte) {
    // The fixture is a request body that curl -F sent; its first line is the
    // boundary it announced.
    const std::string body = read_file(fixture("utlhttp_form.body"));
    const std::string upload = read_file(fixture("utlhttp_upload.bin"));
    // Makes sure the fixtures belong together, since rfind from position 0 tests for a prefix. The
    // next two checks confirm that the upload still has the hard cases in it: a NUL, and a line
    // that begins like a separator.
    ASSERT_EQ(body.rfind("--" + read_file(fixture("utlhttp_form.boundary")) + "\r\n", 0), 0u);
    ASSERT_NE(upload.find('\0'), std::string::npos);
    ASSERT_NE(upload.find("\r\n--------------------------lookalike"), std::string::npos);

    Decoded form;
    // The format names the extra field that carries the path of the stored file: "%s" stands for
    // the field name, so "upload" gives "upload_tmp".
    decode(form, fixture("utlhttp_form.body"), dir, "%s_tmp");
    ASSERT_TRUE(form.ok);
    const std::vector<std::string> stored = files_in(dir);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], dir + "/00000001.tmp");
    // The last field of the form comes first.
    EXPECT_EQ(form.query, "upload_tmp=" + escaped(stored[0]) +
                              "&upload=upload%2Ebin&note=two%0A%0Dlines"
                              "&title=Hello+world+%26+more%3Dstuff");
    EXPECT_EQ(form["title"], "Hello world & more=stuff");
    EXPECT_EQ(form["note"], "two\nlines");
    EXPECT_EQ(form["upload"], "upload.bin");
    EXPECT_EQ(form["upload_tmp"], stored[0]);
    EXPECT_EQ(read_file(stored[0]), upload);
    struct stat info;
    ASSERT_EQ(stat(stored[0].c_str(), &info), 0);
    // Only the owner may read or write a stored upload.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HttpTest, MultipartNameFormatIsTextNotAPrintfFormat) {
    // "%n" would write through a pointer if the format ever reached printf.
    Decoded form;
    decode(form, fixture("utlhttp_form.body"), dir, "%n_%s_%d%s");
    ASSERT_TRUE(form.ok);
    const std::vector<std::string> stored = files_in(dir);
    ASSERT_EQ(stored.size(), 1u);
    // Only the first "%s" is replaced by the field name; "%n", "%d" and the second "%s" remain
    // plain text.
    EXPECT_EQ(form.query.rfind("%n_upload_%d%s=" + escaped(stored[0]) + "&", 0), 0u) << form.query;
    // The name survives the way back through the query because none of its "%" signs is followed
    // by two hexadecimal digits.
    EXPECT_EQ(form["%n_upload_%d%s"], stored[0]);

    Decoded refused;
    // A format without "%s" is refused, as the path field could not carry the name of its upload.
    decode(refused, fixture("utlhttp_form.body"), dir, "upload_%d");
    EXPECT_FALSE(refused.ok);
    decode(refused, at("missing.body"), dir, "%s");
    EXPECT_FALSE(refused.ok);
    // Neither of the failed calls may leave a file behind, so the one from the first decoding is
    // still alone.
    EXPECT_EQ(files_in(dir).size(), 1u);
}

// A body with the given parts: {name, filename or NULL, content}.
struct Part {
    std::string name;
    const char *filename;
    std::string content;
};

// The line end behind each content belongs to the next separator and not to the data. Without the
// closing separator the body looks like one whose transfer broke off.
std::string multipart_body(const std::string &boundary, const std::vector<Part> &parts,
                           bool closed = true) {
    std::string body;
    for (const Part &part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        if (part.filename) body += std::string("; filename=\"") + part.filename + "\"";
        body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + part.content + "\r\n";
    }
    if (closed) body += "--" + boundary + "--\r\n";
    return body;
}

TEST_F(HttpTest, MultipartUploadsOfAnyLengthArriveWhole) {
    // Contents full of near-separators, at lengths around the read blocks,
    // so that separators and their look-alikes straddle block edges.
    const std::string boundary = "----dorvelBoundary7MA4YWxkTrZu0gW";
    // This is a separator without its last character, the longest text that can start like one and
    // still be data.
    const std::string near = "\r\n--" + boundary.substr(0, boundary.size() - 1);
    std::mt19937 random(5);
    std::vector<Part> parts;
    std::vector<std::string> contents;
    // The lengths lie just below, at and just above 16384, and then span several such blocks.
    for (size_t length : {1u, 2u, 16383u, 16384u, 16385u, 32768u, 70001u}) {
        std::string content;
        while (content.size() < length) {
            if (random() % 50 == 0)
                content += near.substr(0, random() % near.size() + 1);
            else
                content += static_cast<char>(random() % 256);
        }
        // The last piece may overshoot the wanted length, so the content is cut to size.
        content.resize(length);
        contents.push_back(content);
        parts.push_back({"file" + std::to_string(length), "data.bin", content});
    }
    // Many short parts put separators at every offset of the read blocks.
    for (int i = 0; i < 1500; i++) {
        // The number keeps contents distinct and never empty. That matters for the count at the
        // end, because empty uploads are not stored.
        std::string content = near.substr(0, i % near.size()) + std::to_string(i);
        // One part in three is an upload and the others are plain fields, so both kinds meet the
        // same near separators.
        parts.push_back({"short" + std::to_string(i), i % 3 ? NULL : "s.bin", content});
        contents.push_back(content);
    }
    // Has no entry in contents, so that parts[i] and contents[i] keep matching for the indices the
    // loop below uses.
    parts.push_back({"after", NULL, "text after the uploads"});
    write_file(at("form.body"), multipart_body(boundary, parts));
    // A folder of its own keeps the body file out of the count of stored uploads.
    fs::create_directory(at("store"));

    Decoded form;
    decode(form, at("form.body"), at("store"), "%s_file");
    ASSERT_TRUE(form.ok);
    EXPECT_EQ(form["after"], "text after the uploads");
    size_t uploads = 0;
    for (size_t i = 0; i < contents.size(); i++) {
        const std::string name = parts[i].name;
        SCOPED_TRACE(name);
        if (parts[i].filename) {
            uploads++;
            EXPECT_EQ(form[name.c_str()], parts[i].filename);
            const std::string stored = form[(name + "_file").c_str()];
            ASSERT_EQ(read_file(stored), contents[i]);
        } else {
            // Values lose their CRs: "%0A%0D" reads back as one LF.
            std::string expected = contents[i];
            // First each CR LF loses its CR, then a CR that is left alone becomes LF. For example,
            // part 1 holds "\r1" and reads back as "\n1", and part 2 holds "\r\n2" and reads back
            // as "\n2".
            for (size_t cr; (cr = expected.find("\r\n")) != std::string::npos;)
                expected.erase(cr, 1);
            std::replace(expected.begin(), expected.end(), '\r', '\n');
            ASSERT_EQ(form[name.c_str()], expected);
        }
    }
    EXPECT_EQ(files_in(at("store")).size(), uploads);
}

TEST_F(HttpTest, MultipartDropsEmptyAndCutOffUploads) {
    const std::string boundary = "b0undary";
    write_file(at("empty.body"), multipart_body(boundary, {{"none", "", ""}, {"f", NULL, "v"}}));
    Decoded form;
    decode(form, at("empty.body"), dir, "%s_tmp");
    ASSERT_TRUE(form.ok);
    EXPECT_EQ(form["none"], "");
    EXPECT_EQ(form["none_tmp"], ""); // no name of a file that is gone
    EXPECT_EQ(form["f"], "v");
    // The body file itself is all that may be in the folder, so the empty upload left nothing.
    EXPECT_EQ(files_in(dir), std::vector<std::string>{at("empty.body")});

    // A body that ends inside an upload keeps the whole parts before it.
    write_file(at("cut.body"),
               multipart_body(boundary, {{"f", NULL, "v"}, {"up", "x.bin", "partial"}}, false)
                   .substr(0, 150));
    // The first part takes 99 bytes with its line end, so the cut at 150 leaves it whole and falls
    // within the part named "up". The new folder starts empty, so that anything stored for that
    // part would be seen.
    fs::create_directory(at("store"));
    Decoded cut;
    decode(cut, at("cut.body"), at("store"), "%s_tmp");
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.query, "f=v");
    EXPECT_TRUE(files_in(at("store")).empty());

    // An upload that cannot be stored still gives the other fields.
    write_file(at("form.body"),
               multipart_body(boundary, {{"up", "x.bin", "data"}, {"f", NULL, "v"}}));
    Decoded unstored;
    // The folder for uploads was never created, so no file can be opened in it. The path field is
    // then empty, while the name the client sent is still reported.
    decode(unstored, at("form.body"), at("missing"), "%s_tmp");
    ASSERT_TRUE(unstored.ok);
    EXPECT_EQ(unstored.query, "f=v&up_tmp=&up=x%2Ebin");
}

TEST_F(HttpTest, MultipartNeverWritesThroughAPlantedName) {
    // The first upload name is taken by a link to a file that must survive.
    write_file(at("victim"), "keep");
    fs::create_directory(at("store"));
    // The link has to exist before the decoding, under the name that the first upload would get.
    fs::create_symlink(at("victim"), at("store/00000001.tmp"));
    write_file(at("form.body"), multipart_body("xyz", {{"up", "a.txt", "payload"}}));
    Decoded form;
    decode(form, at("form.body"), at("store"), "%s_tmp");
    ASSERT_TRUE(form.ok);
    EXPECT_EQ(read_file(at("victim")), "keep");
    // A name already taken is skipped and the next number tried, so the link is neither followed
    // nor replaced.
    EXPECT_EQ(form["up_tmp"], at("store/00000002.tmp"));
    EXPECT_EQ(read_file(at("store/00000002.tmp")), "payload");
}

// ---------------------------------------------------------------------------
// URLs and time

TEST_F(HttpTest, FullUrlsAndRelativeOnes) {
    // A full URL starts with a scheme of ASCII letters, digits, "+", "-" or "." that is not empty
    // and ends in a colon; nothing needs to follow. In "/a:b" the slash comes before the colon, so
    // it is a path.
    const struct {
        const char *url;
        Bool full;
    } schemes[] = {{"ftp:x", TRUE}, {"news:comp.x", TRUE}, {"svn+ssh.v-2:", TRUE},
                   {"/a:b", FALSE}, {":x", FALSE},         {"a b:c", FALSE},
                   {"", FALSE},     {"http", FALSE},       {"\xC3\xA9:x", FALSE}};
    for (const auto &c : schemes) EXPECT_EQ(is_full_url(c.url), c.full) << c.url;

    // A relative address replaces what follows the last slash of the base. A base without a slash
    // counts as the root, so "b.html" on "a.html" gives "/b.html". The ".." steps are kept and not
    // resolved.
    const struct {
        const char *uri, *base, *expected;
    } urls[] = {
        {"b.html", "/docs/a.html", "/docs/b.html"}, {"/b", "/docs/a.html", "/b"},
        {"http://h/x", "/docs/", "http://h/x"},     {"b.html", "a.html", "/b.html"},
        {"../up", "/docs/sub/", "/docs/sub/../up"}, {"", "/docs/a", "/docs/"},
    };
    for (const auto &c : urls) {
        char *full = build_full_url(c.uri, c.base);
        ASSERT_NE(full, nullptr);
        EXPECT_STREQ(full, c.expected) << c.uri << " on " << c.base;
        mem_free(full);
    }
}

time_t fixed_moment() {
    return 1772697843; // 2026-03-05 08:04:03 GMT
}

TEST_F(HttpTest, TimeStampOfTheLogFile) {
    testkit::ScopedZone zone;
    // POSIX zone texts count hours west of Greenwich, so "XST-1" lies one hour east and prints as
    // +0100, and "NST3:30" prints as -0330: 08:04 less 3:30 is 04:34.
    zone.use("XST-1");
    date_set_clock(fixed_moment);
    EXPECT_STREQ(http_time_str(), "05/Mar/2026:09:04:03 +0100");
    zone.use("Europe/Berlin");
    EXPECT_STREQ(http_time_str(), "05/Mar/2026:09:04:03 +0100");
    zone.use("NST3:30");
    EXPECT_STREQ(http_time_str(), "05/Mar/2026:04:34:03 -0330");
    // The clock is set for the whole module, so it must not stay fixed for the tests that follow.
    date_set_clock(NULL);
}

// ---------------------------------------------------------------------------
// CGI program helpers

// Sets or clears environment variables for one test and puts them back.
class CgiTest : public HttpTest {
  protected:
    void SetUp() override {
        HttpTest::SetUp();
        // Keeps the real standard input open under another number while descriptor 0 is pointed at
        // files.
        saved_stdin = dup(0);
    }
    void TearDown() override {
        query.restore();
        content_length.restore();
        dup2(saved_stdin, 0);
        close(saved_stdin);
        // The stream may still carry the end-of-file mark of the last input, which would make
        // later reads fail at once.
        clearerr(stdin);
        HttpTest::TearDown();
    }
    // Standard input reads the given bytes.
    void feed_stdin(const std::string &data) {
        write_file(at("stdin"), data);
        const int handle = open(at("stdin").c_str(), O_RDONLY);
        ASSERT_GE(handle, 0);
        dup2(handle, 0);
        // Descriptor 0 now refers to the open file by itself, so the first handle is no longer
        // needed.
        close(handle);
        __fpurge(stdin); // drop what was read ahead from the last input
        clearerr(stdin);
    }

    testkit::ScopedEnv query{"QUERY_STRING"}, content_length{"CONTENT_LENGTH"};
    int saved_stdin = -1;
};

TEST_F(CgiTest, InputComesFromTheQueryOrAWholeBody) {
    // Method 0 reads the query and method 1 the body. Method 2 takes the body when a length is
    // given and falls back to the query when it is unset or "0". A malformed length such as "abc"
    // does not fall back but gives no input. The body "x=1&y=2" has 7 bytes, so a length of 8 asks
    // for more than there is.
    const struct {
        int method;
        const char *query;          // NULL: unset
        const char *content_length; // NULL: unset
        const char *body;
        const char *expected; // NULL: no input
    } cases[] = {
        {0, "a=1&b=2", "5", "x=1&y", "a=1&b=2"},
        {0, "", NULL, "", NULL},
        {0, NULL, NULL, "", NULL},
        {1, "q=1", "5", "x=1&y=2", "x=1&y"},
        {1, NULL, "7", "x=1&y=2", "x=1&y=2"},
        {2, "q=1", "5", "x=1&y=2", "x=1&y"},
        {2, "q=1", "0", "x=1&y=2", "q=1"},
        {2, "q=1", NULL, "x=1&y=2", "q=1"},
        // A length that is no number, or more than there is, gives nothing.
        {1, NULL, "8", "x=1&y=2", NULL},
        {1, NULL, "0", "x", NULL},
        {1, NULL, "-1", "x", NULL},
        {1, NULL, "5x", "x=1&y=2", NULL},
        {1, NULL, " 5", "x=1&y=2", NULL},
        {1, NULL, "", "x=1&y=2", NULL},
        {1, NULL, NULL, "x=1&y=2", NULL},
        {1, NULL, "99999999999999999999", "x", NULL},
        {2, "q=1", "abc", "x=1&y=2", NULL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " " + (c.query ? c.query : "(unset)") + " " +
                     (c.content_length ? c.content_length : "(unset)"));
        query.set(c.query);
        content_length.set(c.content_length);
        feed_stdin(c.body);
        char *input = cgi_get_input(c.method);
        if (c.expected) {
            ASSERT_NE(input, nullptr);
            EXPECT_STREQ(input, c.expected);
        } else
            EXPECT_EQ(input, nullptr);
        // This result comes from plain malloc and not from tracked memory; free accepts the NULL
        // of the failing rows.
        free(input);
    }
}

TEST_F(CgiTest, FieldsByNameAndByIndex) {
    // The input combines a space before a value, a field without "=", an escaped character and an
    // empty field. The empty field ends the list, so "hidden" is not reachable by name or index.
    const char *input = "Name= John+Doe&age=42&flag&name2=%41x&&hidden=1";
    char result[64];
    const struct {
        const char *name, *value;
    } by_name[] = {
        {" age ", "42"}, {"AGE", "42"},
        {"name2", "Ax"}, {"name", "Ax"}, // the last field that begins with the name
        {"flag", ""},    {"hidden", ""}, // beyond the empty field
        {"none", ""},
    };
    for (const auto &c : by_name) {
        // The name is trimmed in the caller's own buffer, so a literal must not be passed; the
        // check with "  age\t" shows the trimmed text.
        std::string name = c.name;
        memset(result, '#', sizeof(result));
        EXPECT_EQ(cgi_fld_by_name(name.data(), input, result), result);
        EXPECT_STREQ(result, c.value) << c.name;
    }
    std::string trimmed = "  age\t";
    cgi_fld_by_name(trimmed.data(), input, result);
    EXPECT_STREQ(trimmed.c_str(), "age");

    const struct {
        int index;
        const char *value, *name;
    } by_index[] = {
        {0, "John Doe", "Name"}, {1, "42", "age"}, {2, "", "flag"},
        {3, "Ax", "name2"},      {4, "", ""},      {-1, "", ""},
    };
    for (const auto &c : by_index) {
        SCOPED_TRACE(c.index);
        char value[64], name[64];
        EXPECT_EQ(cgi_fld_by_index(c.index, input, value, name), value);
        EXPECT_STREQ(value, c.value);
        EXPECT_STREQ(name, c.name);
        // The field name is optional, and NULL leaves it out.
        EXPECT_EQ(cgi_fld_by_index(c.index, input, value, NULL), value);
        // Starting from -1 shows that both lengths are also written when they are 0.
        int value_length = -1, name_length = -1;
        // The lengths are those of the decoded and trimmed texts: "%41x" counts as 2, and "
        // John+Doe" as 8.
        EXPECT_EQ(cgi_fld_len_by_index(c.index, input, &value_length, &name_length),
                  static_cast<int>(strlen(c.value)));
        EXPECT_EQ(value_length, static_cast<int>(strlen(c.value)));
        EXPECT_EQ(name_length, static_cast<int>(strlen(c.name)));
    }
}

TEST_F(HttpTest, DisplayFormPrintsEachLineOnceWithItsReplacements) {
    EXPECT_EQ(displayform(at("missing.htm").c_str(), ""), 1);

    // The list holds pairs of search text and replacement, with "|" inside a pair and commas
    // between pairs. Case is ignored, and blanks at the end of a line are dropped. A line that
    // fills a piece of 1023 exactly must not print its leftover line end as an empty line. In the
    // last row each "a" becomes ten, giving 10230; the inserted text is not searched again, or it
    // would grow without end.
    const struct {
        std::string file, list, expected;
    } cases[] = {
        {"Hello NAME   \r\nline two\t\n", "name|World", "Hello World\nline two\n"},
        {"a\nb", "", "a\nb\n"},
        {"keep $x\n", "$y|1", "keep $x\n"},
        {"", "x|y", ""},
        // Longer lines come in pieces of 1023 characters.
        {std::string(1500, 'x') + "\nend\n", "",
         std::string(1023, 'x') + "\n" + std::string(477, 'x') + "\nend\n"},
        {std::string(1023, 'y') + "\r\nend\n", "", std::string(1023, 'y') + "\nend\n"},
        // Replacements may make a line much longer than it was read.
        {std::string(1023, 'a') + "\n", "a|aaaaaaaaaa,b|c", std::string(10230, 'a') + "\n"},
    };
    for (const auto &c : cases) {
        write_file(at("form.htm"), c.file);
        testing::internal::CaptureStdout();
        const int result = displayform(at("form.htm").c_str(), c.list.c_str());
        // Pushes out what stdio still holds, so that it lands in the capture.
        fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        // Checked only after the capture has ended, so that a failure message reaches the real
        // output.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(printed, c.expected) << c.list;
    }
}

TEST(UtlHttpDeathTest, MissingTextsEndTheProgram) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The missing text is the fault here; a NULL buffer with size 0 is a valid request to allocate
    // one.
    EXPECT_DEATH(http_escape(NULL, NULL, 0), "Assertion failed: utlhttp, line");
    EXPECT_DEATH(http_unescape(NULL, NULL), "Assertion failed: utlhttp, line");
    EXPECT_DEATH(http_query2strt(NULL), "Assertion failed: utlhttp, line");
    // Here the query is valid and the table is what is missing.
    EXPECT_DEATH(cgi_parse_query_vars(NULL, "a=1", NULL), "Assertion failed: utlhttp, line");
}

} // namespace
