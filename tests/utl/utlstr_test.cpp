/*
 * Checks the string routines of utl/utlstr.h through their return values, the buffers they edit
 * and the blocks they allocate. Most tests are tables of cases walked by a loop whose failure
 * message names the case. In-place edits share run_edits, which gives each case its own buffer and
 * checks both the text and the returned pointer. Blocks handed out by a routine are freed within
 * the same test, because the fixture watches tracked memory; only the death tests at the end run
 * without it. Many rows fix edge behaviour such as clamped positions, missing fields and empty
 * texts, so changing an expected value means changing what callers get.
 */
#include "utl/utlstr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "tests/testkit.h"

// The header of a block allocated by xstrcpy must carry this text as its file name;
// XstrcpyAllocatesForTheCaller compares the two.
static const char module_name[] = "utlstr_test";

namespace {

using testkit::header_of;

// Every test leaves tracked memory as it found it.
using StrTest = testkit::MemoryTest;

// Reduces a comparison result to -1, 0 or 1, because the lexical functions return character
// differences whose size is not what most rows are about.
int sign(int value) {
    return (value > 0) - (value < 0);
}

// One in-place edit: the buffer starts as `input` and must end as `expected`.
struct EditCase {
    // Text together with its NUL must fit the 256-byte buffer of run_edits, and so must whatever
    // the edit makes of it.
    const char *input;
    // Wraps the routine under test in a one-argument call, so that routines with different extra
    // arguments fit one table.
    std::function<char *(char *)> edit;
    const char *expected;
};

// Runs each case on its own copy of the input, so no edit sees the leftovers of an earlier one.
// The edit has to return the buffer it was given: a routine that answered with another pointer
// would fail even with the right text.
void run_edits(const EditCase *cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
        // Larger than the inputs on purpose: strpad, insertstring, searchreplace and others
        // lengthen the text where it stands.
        char buffer[256] = {};
        strcpy(buffer, cases[i].input);
        char *result = cases[i].edit(buffer);
        // The message prints the table's input, not the buffer, which the edit has already
        // changed.
        EXPECT_EQ(result, buffer) << "case " << i << " (" << cases[i].input << ")";
        EXPECT_STREQ(buffer, cases[i].expected) << "case " << i << " (" << cases[i].input << ")";
    }
}

} // namespace

TEST_F(StrTest, Copies) {
    char *copy = strdupl("abc");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    // strfree takes the address of the pointer, so it can clear the caller's variable as well as
    // free the text, and it returns that same address.
    char **address = strfree(&copy);
    EXPECT_EQ(address, &copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(strdupl(nullptr), nullptr);
    EXPECT_EQ(*strfree(&copy), nullptr); // NULL pointer: nothing to free

    char buffer[64] = "ab";
    // NULL ends the argument list, while an empty text adds nothing and lets the list go on: "ab"
    // + "cd" + "" + "ef" gives "abcdef".
    EXPECT_EQ(xstrcat(buffer, "cd", "", "ef", NULL), buffer);
    EXPECT_STREQ(buffer, "abcdef");
    EXPECT_STREQ(xstrcpy(buffer, "x", "y", NULL), "xy");
    // With no texts before the closing NULL the destination becomes empty; it does not keep its
    // former "xy".
    EXPECT_STREQ(xstrcpy(buffer, NULL), "");
    // A text may be copied onto itself or appended to itself.
    strcpy(buffer, "ab");
    // The destination is also two of the sources. Both must count as the "ab" held before the
    // call, although writing the result overwrites it: "ab" + "-" + "ab" + "-".
    EXPECT_STREQ(xstrcpy(buffer, buffer, "-", buffer, NULL), "ab-ab-");
    strcpy(buffer, "ab");
    EXPECT_STREQ(xstrcat(buffer, buffer, NULL), "abab");
}

TEST_F(StrTest, XstrcpyAllocatesForTheCaller) {
    // Must stay directly above the xstrcpy call: the line recorded in the block header is compared
    // with this number, so a line inserted between them breaks the test.
    int line = __LINE__ + 1;
    // The first NULL asks for a new block in place of a destination; the last one ends the list.
    char *text = xstrcpy(NULL, "name", "=", "value", NULL);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "name=value");
    // The block is exactly as large as the text needs: 10 characters and the NUL, 11 bytes.
    EXPECT_EQ(mem_size(text), strlen("name=value") + 1);
    EXPECT_STREQ(header_of(text)->file, module_name);
    EXPECT_EQ(header_of(text)->line, line);
    // The attribution is used once.
    EXPECT_STREQ(xstrcpy_file, "");
    // File and line of the caller sit in shared variables until an allocation consumes them. They
    // must be cleared afterwards, or a later block could be attributed to this call.
    EXPECT_EQ(xstrcpy_line, 0);
    mem_free(text);

    // The first NULL means allocate, the second ends an empty list. The result is still a block of
    // its own holding "", which the caller has to free.
    char *empty = xstrcpy(NULL, NULL);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    mem_free(empty);
}

TEST_F(StrTest, CaseAndCharacterEdits) {
    // Case conversion touches ASCII letters only, so the bytes 0xC9 and 0xE9 come through
    // unchanged. Converting '\0' must leave the terminator alone, and strcset overwrites the
    // characters but keeps the length. strunique shortens each run of the given character to one,
    // at the ends of the text too.
    const EditCase cases[] = {
        {"AbC-z\xc9", [](char *s) { return strlwc(s); }, "abc-z\xc9"},
        {"AbC-z\xe9", [](char *s) { return strupc(s); }, "ABC-Z\xe9"},
        {"a.b.c", [](char *s) { return strconvch(s, '.', '/'); }, "a/b/c"},
        {"abc", [](char *s) { return strconvch(s, '\0', 'x'); }, "abc"},
        {"abc", [](char *s) { return strcset(s, 'x'); }, "xxx"},
        {"a  b   c ", [](char *s) { return strunique(s, ' '); }, "a b c "},
        {"--a--b-", [](char *s) { return strunique(s, '-'); }, "-a-b-"},
        {"hello world", [](char *s) { return removechars(s, "lo"); }, "he wrd"},
        {"a,b;c", [](char *s) { return replacechrswith(s, ",;", '_'); }, "a_b_c"},
        // A replacement that is itself in the set is not replaced again.
        {"ab", [](char *s) { return replacechrswith(s, "ab", 'a'); }, "aa"},
    };
    run_edits(cases, std::size(cases));

    EXPECT_EQ(strlwc(nullptr), nullptr);
    EXPECT_EQ(strupc(nullptr), nullptr);
    EXPECT_EQ(strconvch(nullptr, 'a', 'b'), nullptr);
    EXPECT_EQ(strcntch("a,b,,c", ','), 3);
    EXPECT_EQ(strcntch("abc", 'x'), 0);
    // The terminator is not counted as an occurrence of '\0'.
    EXPECT_EQ(strcntch("abc", '\0'), 0);
}

TEST_F(StrTest, TrimPadAndShift) {
    // Widths for strpad, leftfill and rightfill are total lengths, not amounts to add: "ab" padded
    // to 4 gains two dots, and a longer text is neither cut nor changed. Insert positions are
    // clamped, 99 to the end and -1 to the start. The last argument of deletestring turns case
    // sensitivity on, while searchreplace and stringreplace ignore case. Replaced text is not
    // searched again, so "aaa" with a to aa stops at six characters. A stringreplace entry without
    // "|", such as "a", changes nothing.
    const EditCase cases[] = {
        {"ab \t\r\n", [](char *s) { return strcrop(s); }, "ab"},
        {" \t\nab ", [](char *s) { return ltrim(s); }, "ab "},
        {" \t a b \n", [](char *s) { return trim(s); }, "a b"},
        {"   ", [](char *s) { return trim(s); }, ""},
        {"ab", [](char *s) { return strpad(s, '.', 4); }, "ab.."},
        {"abcdef", [](char *s) { return strpad(s, '.', 4); }, "abcdef"},
        {"7", [](char *s) { return leftfill(s, '0', 3); }, "007"},
        {"1234", [](char *s) { return leftfill(s, '0', 3); }, "1234"},
        {"7", [](char *s) { return rightfill(s, '0', 3); }, "700"},
        {"ab", [](char *s) { return stropen(s, FALSE); }, " ab"},
        // Aligned: the text after the first pair of blanks keeps its place.
        {"ab  cd  ef", [](char *s) { return stropen(s, TRUE); }, " ab cd  ef"},
        {"abc", [](char *s) { return stropen(s, TRUE); }, " abc"},
        {"ab  cd", [](char *s) { return strclose(s, FALSE); }, "b  cd"},
        {"ab  cd", [](char *s) { return strclose(s, TRUE); }, "b   cd"},
        {"abc", [](char *s) { return strclose(s, TRUE); }, "bc"},
        {"", [](char *s) { return strclose(s, FALSE); }, ""},
        {"abef", [](char *s) { return insertstring(s, "cd", 2); }, "abcdef"},
        {"ab", [](char *s) { return insertstring(s, "cd", 99); }, "abcd"},
        {"ab", [](char *s) { return insertstring(s, "cd", -1); }, "cdab"},
        {"ac", [](char *s) { return insertchar(s, 'b', 1); }, "abc"},
        {"ab", [](char *s) { return insertchar(s, 'c', 2); }, "abc"},
        {"aXbxc", [](char *s) { return deletestring(s, "x", TRUE); }, "aXbc"},
        {"aXbxc", [](char *s) { return deletestring(s, "x", FALSE); }, "abc"},
        {"abc", [](char *s) { return deletestring(s, "", FALSE); }, "abc"},
        // Removing an occurrence can join a new one: none is left.
        {"aabb", [](char *s) { return deletestring(s, "ab", TRUE); }, ""},
        {"Hello hello", [](char *s) { return searchreplace(s, "hello", "bye"); }, "bye bye"},
        {"aaa", [](char *s) { return searchreplace(s, "a", "aa"); }, "aaaaaa"},
        {"abcabc", [](char *s) { return searchreplace(s, "B", ""); }, "acac"},
        {"abc", [](char *s) { return searchreplace(s, "", "x"); }, "abc"},
        {"Red cat", [](char *s) { return stringreplace(s, "cat|dog,red|blue"); }, "blue dog"},
        {"a b", [](char *s) { return stringreplace(s, "a,b|c"); }, "a c"},
    };
    run_edits(cases, std::size(cases));

    EXPECT_EQ(strcrop(nullptr), nullptr);
    const char *text = "  \tab";
    EXPECT_EQ(strskp(text), text + 2); // blanks only, not tabs
}

TEST_F(StrTest, LexicalComparison) {
    struct Case {
        const char *a, *b;
        // Any other value, negative ones included, goes to lexncmp, so a lexncmp call with count 0
        // cannot be written in this table.
        int count; // 0: lexcmp
        // Expected direction only; exact differences are checked after the loop.
        int sign;
    } cases[] = {
        {"ABC", "abc", 0, 0},   {"abc", "abd", 0, -1}, {"ab", "abc", 0, -1},
        {"abc", "AB", 0, 1},    {"", "", 0, 0},        {"[", "A", 0, -1}, // A folds to a, above [
        {"abcx", "ABCy", 3, 0}, {"abx", "aby", 3, -1}, {"ax", "ay", 0, -1},
        {"ab", "ac", -5, 0},    {"b", "a", -5, 1}, // at least the first pair is compared
    };
    for (const Case &c : cases) {
        int result = c.count ? lexncmp(c.a, c.b, c.count) : lexcmp(c.a, c.b);
        EXPECT_EQ(sign(result), c.sign) << c.a << " vs " << c.b << " count " << c.count;
    }
    EXPECT_EQ(lexcmp("abd", "ABC"), 1); // difference of the folded characters
    // Bytes compare as unsigned and only ASCII letters fold: 0xE9 is 233, "A" folds to 97, and the
    // result is +136. Signed characters would turn the order round.
    EXPECT_EQ(lexcmp("a\xe9", "a\x41"), 0xe9 - 'a');
}

TEST_F(StrTest, WildcardComparison) {
    struct Case {
        const char *text, *pattern;
        // True stands for a return of 0, as in strcmp.
        bool match;
    } cases[] = {
        {"readme.txt", "READ*", true},
        {"a1c", "a?c", true},
        {"A1C", "a?c", true},
        {"a", "a?", true},   // the text may end at a "?"
        {"a", "a??b", true}, // ...whatever follows it
        {"ab", "abc", false},
        {"abc", "ab", false},
        // A "*" in first place stands for one character, like "?".
        {"", "*", true},
        {"a", "*", true},
        {"ab", "*", false},
        {"ax", "*x", true},
        {"x", "*x", false},
        // A later "*" ends the comparison once all before it matched.
        {"a", "a*", true},
        {"abc", "a*", true},
        {"abbbd", "a*c", true},
        {"b", "a*", false},
        {"a", "ab*", false},
        {"xyz", "**", true},
        {"", "?*", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lexwcmp(c.text, c.pattern) == 0, c.match) << c.text << " vs " << c.pattern;
    // On a mismatch the result is the character difference, here 'd' - 'c'.
    EXPECT_EQ(lexwcmp("abd", "abc"), 1);
    // The text ends where the pattern still wants a "c", so it sorts below the pattern.
    EXPECT_LT(lexwcmp("ab", "abc"), 0);
}

TEST_F(StrTest, PrefixesAndSearch) {
    EXPECT_TRUE(strprefixed("abc", "ab"));
    EXPECT_FALSE(strprefixed("abc", "AB"));
    // An empty prefix is accepted only for an empty text, unlike the usual rule that it begins
    // every text.
    EXPECT_FALSE(strprefixed("abc", ""));
    EXPECT_TRUE(strprefixed("", ""));
    EXPECT_FALSE(strprefixed("a", "ab"));

    const char *url = "http://host";
    EXPECT_EQ(strdefix(url, "http://"), url + 7);
    EXPECT_EQ(strdefix(url, "HTTP://"), nullptr);
    EXPECT_EQ(strdefix(url, "http://hostx"), nullptr);

    // The second argument is a set of delimiters, not a sequence. The ":" at index 3 comes before
    // the "=", so the key is "key", in a new block that the caller frees.
    char *key = strprefix("key:sub=value", "=:");
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, "key");
    mem_free(key);
    // Without a delimiter there is no prefix, and the result is NULL, not a copy of the whole
    // text.
    EXPECT_EQ(strprefix("novalue", "="), nullptr);

    const char *text = "aab Content-Type";
    // The attempt at index 0 fails on its second character, so the search has to start again at
    // index 1 and not skip past what it has already read.
    EXPECT_EQ(stricstr(text, "ab"), text + 1);
    EXPECT_EQ(stricstr(text, "content-TYPE"), text + 4);
    // Differs from strstr, which finds an empty text at the start.
    EXPECT_EQ(stricstr(text, ""), nullptr);
    EXPECT_EQ(stricstr(text, "Type!"), nullptr);

    // The entry with the NULL key ends the table and also supplies the answer for keys that are
    // not found, so each table needs one.
    const STRLOOKUP table[] = {{"a", "1"}, {"b", "2"}, {NULL, "none"}};
    EXPECT_STREQ(strlookup(table, "b"), "2");
    EXPECT_STREQ(strlookup(table, "B"), "none");
    EXPECT_STREQ(strlookup(table, ""), "none");

    struct {
        const char *text;
        Bool case_sensitive;
        // Position counted from 0, or -1 when nothing matches. Fields lose their surrounding
        // blanks before the comparison but keep inner ones, so the list below reads "a", "b", ""
        // and "c d". The empty field holds index 2 and can itself be matched.
        int index;
    } matches[] = {{"b", TRUE, 1},   {"B", TRUE, -1}, {"B", FALSE, 1},
                   {"d", FALSE, -1}, {"", TRUE, 2},   {"c d", TRUE, 3}};
    for (const auto &m : matches)
        EXPECT_EQ(matchtable(m.text, "a, b ,, c d ", ",", m.case_sensitive), m.index) << m.text;
}

TEST_F(StrTest, TemplatesAndHash) {
    struct {
        const char *text, *templ;
        // 0 for a match, 1 for a mismatch. Comparison stops at the end of the shorter side, which
        // is why "123" fits "9" and "1" fits "999". A backslash makes the next template character
        // literal: "9\y" wants a digit and then a real y.
        int result;
    } cases[] = {
        {"12ab", "99AA", 0}, {"1x", "9\\y", 1}, {"1y", "9\\y", 0}, {"\ta", " _", 0},
        {"a1", "@@", 0},     {"a!", "@@", 1},   {"x", "#", 1},     {"1", "A", 1},
        {"zz", "??", 0},     {"123", "9", 0},   {"1", "999", 0},   {"12", "9\\", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(strtempcmp(c.text, c.templ), c.result) << c.text << " vs " << c.templ;

    EXPECT_EQ(strhash(""), 0u);
    EXPECT_EQ(strhash("a"), 97u);
    // Each step multiplies the hash by 16 and adds the next byte: 97 * 16 + 98 = 1650. The value
    // expected for 0xFF below agrees with taking -1 as 0xFFFFFFFF, XORing its top four bits into
    // bits 4 to 7 and then clearing those top bits.
    EXPECT_EQ(strhash("ab"), 97u * 16 + 98);
    // Bytes count as signed: 0xFF is -1, which fills the top bits.
    EXPECT_EQ(strhash("\xff"), 0x0FFFFF0Fu);
    // Long texts keep the hash within 28 bits.
    EXPECT_EQ(strhash("abcdefghijklmnopqrstuvwxyz") >> 28, 0u);
}

TEST_F(StrTest, FindStringInFile) {
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    // Five lines, of which the first is empty and the third holds only a tab. That leaves three
    // with text, and these are the ones the counter counts.
    fputs("\n  first line  \n\t\nSecond LINE here\nthird\n", file);
    rewind(file);
    char buffer[1024] = "junk";
    int counter = 0;
    EXPECT_STREQ(findstrinfile(file, "line HERE", buffer, &counter), "Second LINE here");
    // "first line" is 1 and "Second LINE here" is 2; the two blank lines are passed over.
    EXPECT_EQ(counter, 2);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, file), nullptr); // positioned at the found line
    EXPECT_STREQ(line, "Second LINE here\n");

    rewind(file);
    counter = 0;
    strcpy(buffer, "junk");
    // A failed search must empty the buffer, so the old "junk" cannot be mistaken for a found
    // line.
    EXPECT_STREQ(findstrinfile(file, "absent", buffer, &counter), "");
    EXPECT_EQ(counter, 3);
    rewind(file);
    // The counter is optional; NULL leaves it out.
    EXPECT_STREQ(findstrinfile(file, "third", buffer, NULL), "third");
    fclose(file);
}

TEST_F(StrTest, Fields) {
    struct {
        const char *text;
        // Fields are numbered from 0, starting after the first offset characters: offset 2 in
        // "x:ab;cd" leaves "ab;cd", whose field 1 is "cd". An offset past the end counts as the
        // end of the text.
        int field, offset;
        const char *delims, *value;
        // Bytes needed for the field with its NUL, so an empty field gives 1 and a field that does
        // not exist gives 0. The value is "" in both cases; only the length tells them apart.
        int length;
    } cases[] = {
        {"a,b,,c", 0, 0, ",", "a", 2},    {"a,b,,c", 1, 0, ",", "b", 2},
        {"a,b,,c", 2, 0, ",", "", 1},     {"a,b,,c", 3, 0, ",", "c", 2},
        {"a,b,,c", 4, 0, ",", "", 0},     {"a,b,,c", -1, 0, ",", "", 0},
        {"x:ab;cd", 1, 2, ",;", "cd", 3}, {"x:ab;cd", 0, 99, ",", "", 1},
        {"abc", 0, 0, "", "abc", 4},
    };
    for (const auto &c : cases) {
        // Filled beforehand to show that a missing field still clears the buffer.
        char buffer[64] = "junk";
        EXPECT_STREQ(getstrfld(c.text, c.field, c.offset, c.delims, buffer), c.value)
            << c.text << " field " << c.field;
        EXPECT_EQ(getstrfldlen(c.text, c.field, c.offset, c.delims), c.length)
            << c.text << " field " << c.field;
    }
    char untouched[8] = "junk";
    // An empty source text is the exception: the buffer is not written at all, so callers have to
    // set it themselves.
    EXPECT_STREQ(getstrfld("", 0, 0, ",", untouched), "junk");
    EXPECT_EQ(getstrfldlen("", 0, 0, ","), 0);

    // setstrfld inserts and does not overwrite. The new text goes after the delimiter that closes
    // the field, so field 0 of "a,b,c" gives "a,Xb,c"; the last field has no delimiter and the
    // text lands at the end. A field number past the last changes nothing.
    const EditCase edits[] = {
        {"a,b,c", [](char *s) { return setstrfld(s, 0, 0, ",", "X"); }, "a,Xb,c"},
        {"a,b,c", [](char *s) { return setstrfld(s, 2, 0, ",", "X"); }, "a,b,cX"},
        {"a,b,c", [](char *s) { return setstrfld(s, 5, 0, ",", "X"); }, "a,b,c"},
        {"q=a,b", [](char *s) { return setstrfld(s, 0, 2, ",", "X"); }, "q=a,Xb"},
    };
    run_edits(edits, std::size(edits));

    // An array and not a literal, because getequval edits its source.
    char line[32] = "name =  \t value ";
    char value[32];
    EXPECT_EQ(getequval(line, value), value);
    // Only white space in front of the value is dropped; the trailing blank stays.
    EXPECT_STREQ(value, "value ");
    EXPECT_STREQ(line, "name =value "); // the source loses the white space too
    char plain[] = "novalue";
    EXPECT_EQ(getequval(plain, value), nullptr);
}

TEST_F(StrTest, Reformat) {
    struct {
        const char *text;
        // The prefix counts towards the width: 10 with "> " leaves 8 characters, just enough for
        // "one two " with its closing blank. At width 3 with "ab" one character is left and "x "
        // needs two, so the word moves to a line of its own.
        int width;
        const char *prefix, *expected;
    } cases[] = {
        // A line holds at most `width` characters, counting each word's blank.
        {"one two three", 8, NULL, "one two \nthree "},
        {"one two three", 7, NULL, "one \ntwo \nthree "},
        {"one two three", 10, "> ", "> one two \n> three "},
        // A word too long for any line stands alone, first word included.
        {"abcdefghijkl x", 5, "", "\nabcdefghijkl \nx "},
        {"  a\t\nb  ", 80, "", "a b "},
        {"", 5, "#", "#"},
        {"x", 3, "ab", "ab\nabx "},
    };
    for (const auto &c : cases) {
        char *text = strreformat(c.text, c.width, c.prefix);
        ASSERT_NE(text, nullptr) << c.text;
        EXPECT_STREQ(text, c.expected) << c.text << " width " << c.width;
        // The block has to fit the finished text exactly, added prefixes and line feeds included.
        EXPECT_EQ(mem_size(text), strlen(c.expected) + 1);
        mem_free(text);
    }
    // Widths come from templates: a prefix that leaves no room gives NULL.
    EXPECT_EQ(strreformat("a b", 3, "abc"), nullptr);
    // A width of zero or less leaves no room even without a prefix.
    EXPECT_EQ(strreformat("a b", 0, NULL), nullptr);
    EXPECT_EQ(strreformat("a b", -4, NULL), nullptr);
}

TEST_F(StrTest, WordWrap) {
    // Old line feeds first become blanks. A break at a blank replaces it, so "one two three" at 7
    // keeps its length, while a break inside a word or before a "." inserts a line feed and
    // lengthens the text. In "one   two" at 5 only the third blank is replaced; the other two stay
    // at the line's end.
    const EditCase cases[] = {
        {"one two three", [](char *s) { return wordwrapstr(s, 7); }, "one two\nthree"},
        {"line\nfeed", [](char *s) { return wordwrapstr(s, 20); }, "line feed"},
        {"abcdefghij", [](char *s) { return wordwrapstr(s, 4); }, "abcd\nefgh\nij"},
        {"one   two", [](char *s) { return wordwrapstr(s, 5); }, "one  \ntwo"},
        {"ab.cdefg", [](char *s) { return wordwrapstr(s, 5); }, "ab\n.cdef\ng"},
        // A break in first place of the rest would never move on.
        {".aaaaaaa", [](char *s) { return wordwrapstr(s, 3); }, ".aa\naaa\naa"},
    };
    run_edits(cases, std::size(cases));
}

TEST_F(StrTest, SoundsAndSimilarity) {
    struct {
        const char *text;
        // Total length of the code, letter included; short codes are filled with zeros, so
        // "Robert" at 6 gives "R16300".
        int size;
        // TRUE puts the first letter's own digit after the letter: "Robert" becomes R, 6, 1, 6 and
        // the final 3 no longer fits. With FALSE that digit is left out but still absorbs an equal
        // neighbour, as the f in "Pfister" shows.
        Bool first_digit;
        const char *code;
    } cases[] = {
        {"Robert", 4, FALSE, "R163"},   {"Tymczak", 4, FALSE, "T522"},
        {"A", 4, FALSE, "A000"},        {"robert", 4, FALSE, "R163"},
        {"Robert", 1, FALSE, "R"},      {"Robert", 4, TRUE, "R616"},
        {"Robert", 6, FALSE, "R16300"}, {"Pfister", 4, FALSE, "P236"},
        {"Ashcraft", 4, FALSE, "A226"}, // h carries "0" and so separates the two s/c
    };
    for (const auto &c : cases)
        EXPECT_STREQ(soundexn(c.text, c.size, c.first_digit), c.code) << c.text;
    // Here soundex gives the same code as soundexn with size 4 and FALSE.
    EXPECT_STREQ(soundex("Tymczak"), "T522");

    EXPECT_EQ(strmatch("a", "a"), 900);
    EXPECT_EQ(strmatch("ab", "AB"), 800);
    EXPECT_EQ(strmatch("a", "ab"), 300);
    // An empty text on either side scores 0.
    EXPECT_EQ(strmatch("ab", ""), 0);
    EXPECT_EQ(strmatch("", "ab"), 0);
    // Only the order of the two scores matters here, so the weights may change without breaking
    // this line.
    EXPECT_GT(strmatch("colour", "color"), strmatch("colour", "xyzzy"));
    std::string long_text(200, 'x');
    // Checks that long equal texts still score above zero.
    EXPECT_GT(strmatch(long_text.c_str(), long_text.c_str()), 0);
}

TEST_F(StrTest, EatFunctions) {
    struct {
        const char *input;
        std::function<int(char **)> eat; // returns the function's numeric result
        // Packs two numbers into one where the routine also has an output argument: tens for the
        // return value, units for the output. So 11 is a match with the flag set, 22 is the second
        // token reported both ways, counted from 1, and 9 is no match with the output still at its
        // starting value.
        int result;
        const char *rest;
    } cases[] = {
        {"select * from",
         [](char **s) {
             int f = 9;
             return istoken(s, "SELECT", &f) * 10 + f;
         },
         11, " * from"},
        {"selected",
         [](char **s) {
             int f = 9;
             return istoken(s, "select", &f) * 10 + f;
         },
         0, "selected"},
        {"select_x",
         [](char **s) {
             // An underscore continues a word just as a letter does, so "select" is not a whole
             // token here.
             int f = 9;
             return istoken(s, "select", &f) * 10 + f;
         },
         0, "select_x"},
        {"select1",
         [](char **s) {
             // A digit does not continue the word: "select" is taken and "1" remains.
             int f = 9;
             return istoken(s, "select", &f) * 10 + f;
         },
         11, "1"},
        {" select",
         [](char **s) {
             // istoken does not skip leading blanks, unlike eatstr and eatchar, which remove them
             // even when the wanted text is not there.
             int f = 9;
             return istoken(s, "select", &f) * 10 + f;
         },
         0, " select"},
        {"  GET /x", [](char **s) { return eatstr(s, "get") == *s; }, 1, " /x"},
        {"  got /x", [](char **s) { return eatstr(s, "get") == nullptr; }, 1, "got /x"},
        {"  ,;a,b", [](char **s) { return eatstrpast(s, ",;") == *s; }, 1, "a,b"},
        {"  key: value", [](char **s) { return movestrpast(s, ':') == *s; }, 1, " value"},
        {" no colon", [](char **s) { return movestrpast(s, ':') == *s; }, 1, ""},
        {"  =x", [](char **s) { return eatchar(s, '=') == *s; }, 1, "x"},
        {" x=", [](char **s) { return eatchar(s, '=') == *s; }, 1, "x="},
        {"put file",
         [](char **s) {
             int i = 9;
             return isoneoftokens(s, "get, put ,del", ",", &i) * 10 + i;
         },
         22, " file"},
        {"PUT",
         [](char **s) {
             int i = 9;
             return isoneoftokens(s, "get,put", ",", &i) * 10 + i;
         },
         22, ""},
        {"copy",
         [](char **s) {
             int i = 9;
             return isoneoftokens(s, "get,put", ",", &i) * 10 + i;
         },
         0, "copy"},
        // The list ends at its first empty field.
        {"del",
         [](char **s) {
             int i = 9;
             return isoneoftokens(s, "get,,del", ",", &i) * 10 + i;
         },
         0, "del"},
        // The first field that is a prefix decides; followed by a letter: index untouched.
        {"getter",
         [](char **s) {
             int i = 9;
             return isoneoftokens(s, "get,getter", ",", &i) * 10 + i;
         },
         9, "getter"},
    };
    for (const auto &c : cases) {
        // A writable copy, since the eat functions move the remaining text to the front of the
        // buffer.
        char buffer[64];
        strcpy(buffer, c.input);
        char *text = buffer;
        EXPECT_EQ(c.eat(&text), c.result) << c.input;
        EXPECT_EQ(text, buffer); // the text shifts, the pointer stays
        EXPECT_STREQ(buffer, c.rest) << c.input;
    }
}

TEST_F(StrTest, PackedStringTables) {
    char *texts[] = {mem_strdup("A=1"), mem_strdup("PATH=x=y"), mem_strdup("B="), NULL};
    // Each text is stored with its NUL, and one more NUL closes the table: 4 + 9 + 3 + 1 = 17
    // bytes.
    SIZED_BLOCK *block = strt2descr(texts);
    ASSERT_NE(block, nullptr);
    const char packed[] = "A=1\0PATH=x=y\0B=\0"; // plus the literal's own NUL
    ASSERT_EQ(block->size, sizeof packed);
    // Compared with memcmp because a string comparison would stop at the first inner NUL.
    EXPECT_EQ(memcmp(block->data, packed, sizeof packed), 0);
    // Freed before the block is unpacked, which shows that the block holds its own copies of the
    // texts.
    for (char *text : texts) mem_free(text);

    STRING_TABLE table = descr2strt(block);
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table[0], "A=1");
    EXPECT_STREQ(table[1], "PATH=x=y");
    EXPECT_STREQ(table[2], "B=");
    EXPECT_EQ(table[3], nullptr);
    strtfree(table);
    mem_free(block);

    char *none[] = {NULL};
    block = strt2descr(none);
    ASSERT_NE(block, nullptr);
    // An empty table still needs its closing NUL, so the block has one byte and unpacks to a table
    // holding just the NULL entry.
    EXPECT_EQ(block->size, 1u);
    EXPECT_EQ(block->data[0], 0);
    table = descr2strt(block);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], nullptr);
    strtfree(table);
    mem_free(block);
    strtfree(NULL);
}

// The block size 7 counts 3 + 1 + 3 bytes and leaves out the literal's own NUL, so the end of
// "B=2" can be known only from the size.
TEST_F(StrTest, UnpackStopsAtTheBlockEnd) {
    // The last text has no NUL: nothing past the block may be read.
    SIZED_BLOCK *block = mem_descr("A=1\0B=2", 7);
    ASSERT_NE(block, nullptr);
    STRING_TABLE table = descr2strt(block);
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table[0], "A=1");
    EXPECT_STREQ(table[1], "B=2");
    EXPECT_EQ(table[2], nullptr);
    strtfree(table);
    mem_free(block);

    // The table ends at the first empty text.
    block = mem_descr("a\0\0b\0", 5);
    table = descr2strt(block);
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(table[0], "a");
    // The "b" lies behind the empty text at byte 2 and never reaches the table, although the block
    // size covers it.
    EXPECT_EQ(table[1], nullptr);
    strtfree(table);
    mem_free(block);
}

// Each statement runs in a child process that is expected to die. The threadsafe style starts the
// test program anew for that child instead of going on from a plain fork.
TEST(StrDeathTest, NullArgumentsAssert) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The pattern may match anywhere in the error output and stops before the line number, so the
    // asserts can move within their source.
    EXPECT_DEATH(lexcmp(NULL, "a"), "Assertion failed: utlstr, line");
    // A code size of 101 is refused by an assert, not cut down to a smaller size.
    EXPECT_DEATH(soundexn("a", 101, FALSE), "Assertion failed: utlstr, line");
}
