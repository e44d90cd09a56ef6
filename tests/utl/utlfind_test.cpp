/*
 * Runs a family of substring searches on small blocks and compares their answers with offsets
 * worked out by hand or by a plain comparison loop. Results are turned from pointers into offsets,
 * with -1 for a null result, so one expected number serves several functions. Part of what is
 * tested is state: the _rb functions keep a shift table in an array of the caller, while memfind
 * and strfind keep one between calls and are told by their last argument that the pattern is the
 * same as before. The order of the calls within a test therefore matters, and moving one can
 * change what the next one proves.
 */
#include "utl/utlfind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>

namespace {

// Offset of the first occurrence by plain comparison, -1 when none.
long naive_find(const std::string &block, const std::string &pattern, bool fold) {
    // Folds by the ASCII range alone, so the reference result depends neither on the locale nor on
    // the sign of char.
    auto key = [fold](char c) {
        return fold && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (pattern.size() > block.size()) return -1;
    // An empty pattern skips the inner loop and matches at 0, even in an empty block, which is
    // also what the hand-written cases expect.
    for (size_t p = 0; p + pattern.size() <= block.size(); p++) {
        size_t i = 0;
        while (i < pattern.size() && key(block[p + i]) == key(pattern[i])) i++;
        if (i == pattern.size()) return static_cast<long>(p);
    }
    return -1;
}

// The second pointer must be null or point into the same block, since subtracting pointers of
// different arrays is undefined.
long offset_in(const void *block, const void *found) {
    return found == NULL ? -1 : static_cast<const char *>(found) - static_cast<const char *>(block);
}

// Runs every exact search function on one block and expects one answer.
void expect_all_find(const char *block, size_t block_size, const char *pattern, size_t pattern_size,
                     long expected) {
    // Left uninitialised on purpose of the check: a search that read the table before filling it
    // would work on garbage.
    uint32_t shift[FIND_TABLE_SIZE];
    Bool built = FALSE;
    EXPECT_EQ(offset_in(block, memfind_r(block, block_size, pattern, pattern_size)), expected);
    EXPECT_EQ(offset_in(block, memfind(block, block_size, pattern, pattern_size, FALSE)), expected);
    // Passing TRUE is only right because the call before it searched for this same pattern.
    EXPECT_EQ(offset_in(block, memfind(block, block_size, pattern, pattern_size, TRUE)), expected);
    EXPECT_EQ(offset_in(block, memfind_rb(block, block_size, pattern, pattern_size, shift, NULL)),
              expected);
    // The first of two calls with the flag starts from FALSE; the second takes over the flag and
    // table the first one left. When the pattern is longer than the block, the flag may still be
    // FALSE there, and the answer must be the same.
    EXPECT_EQ(offset_in(block, memfind_rb(block, block_size, pattern, pattern_size, shift, &built)),
              expected);
    EXPECT_EQ(offset_in(block, memfind_rb(block, block_size, pattern, pattern_size, shift, &built)),
              expected);
}

TEST(UtlFind, FindsTheFirstOccurrence) {
    const struct {
        const char *block;
        const char *pattern;
        long offset;
    } cases[] = {
        {"xxabcabc", "abc", 2},
        {"xxabcabc", "", 0},
        {"", "", 0},
        {"ab", "abc", -1},
        {"", "a", -1},
        {"abcab", "abd", -1},
        {"xxxxabc", "abc", 4}, // match flush with the end
        {"abc", "abc", 0},     // pattern as long as the block
        {"a", "a", 0},
        {"aaaaab", "aab", 3},
        {"abcdefgh", "h", 7},
        {"\r\n\r\r\n\r\n", "\r\n\r\n", 3},
        {"--b--boundary--", "--boundary", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.block) + " / " + c.pattern);
        expect_all_find(c.block, strlen(c.block), c.pattern, strlen(c.pattern), c.offset);
        uint32_t shift[FIND_TABLE_SIZE];
        // The strfind_rb check starts with its own empty table, independent of the one inside
        // expect_all_find.
        Bool built = FALSE;
        EXPECT_EQ(offset_in(c.block, strfind(c.block, c.pattern, FALSE)), c.offset);
        EXPECT_EQ(offset_in(c.block, strfind(c.block, c.pattern, TRUE)), c.offset);
        EXPECT_EQ(offset_in(c.block, strfind_r(c.block, c.pattern)), c.offset);
        EXPECT_EQ(offset_in(c.block, strfind_rb(c.block, c.pattern, shift, &built)), c.offset);
        // The texts hold no upper-case letters, so the search that ignores case must give the same
        // offsets as the exact ones.
        EXPECT_EQ(offset_in(c.block, txtfind(c.block, c.pattern)), c.offset);
    }
}

TEST(UtlFind, BlocksMayHoldAnyByte) {
    // 0xFF is negative where char is signed, so it would index the shift table out of range unless
    // it is first taken as unsigned.
    const char block[] = {'a', '\0', 'b', '\xff', '\0', 'c'};
    const char pattern[] = {'\xff', '\0'};
    expect_all_find(block, sizeof(block), pattern, sizeof(pattern), 3);
    // The size has to be given, as strlen would see an empty pattern. The NUL at 1 is followed by
    // "b", so the match is the one at 4.
    expect_all_find(block, sizeof(block), "\0c", 2, 4);
    expect_all_find(block, sizeof(block), "\0d", 2, -1);
}

// The search must never look at the byte after the block: here the block is
// a heap allocation of exactly its text, so the sanitizer build reports any
// read past it.
TEST(UtlFind, NeverReadsPastTheBlock) {
    const char *texts[] = {"abc", "xyzabc", "ab", "aaaaaaaaaa", "content-type: x\r\n\r\n"};
    const char *patterns[] = {"abc", "bc", "c", "zz", "aab", "a", "\r\n\r\n", "x\r\n\r\n"};
    for (const char *text : texts) {
        const size_t size = strlen(text);
        char *block = static_cast<char *>(malloc(size));
        ASSERT_NE(block, nullptr);
        memcpy(block, text, size); // no NUL behind it
        for (const char *pattern : patterns) {
            SCOPED_TRACE(std::string(text) + " / " + pattern);
            expect_all_find(block, size, pattern, strlen(pattern),
                            naive_find(text, pattern, false));
        }
        free(block);
    }
}

TEST(UtlFind, AgreesWithPlainComparisonOnRandomBlocks) {
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20240517);
    const char letters[] = "abAB[{";
    // The second argument limits the choice to the first letters of the list: 2 gives only "a" and
    // "b", which makes matches and near matches frequent, and 6 adds capitals and the two
    // brackets.
    auto random_text = [&](size_t size, size_t alphabet) {
        std::string text;
        for (size_t i = 0; i < size; i++) text += letters[random() % alphabet];
        return text;
    };
    for (int round = 0; round < 2000; round++) {
        const std::string pattern = random_text(random() % 6, 2);
        uint32_t shift[FIND_TABLE_SIZE];
        Bool built = FALSE;
        // Several blocks for one pattern: the kept tables are reused.
        for (int repeat = 0; repeat < 3; repeat++) {
            const std::string block = random_text(random() % 40, 2);
            SCOPED_TRACE(block + " / " + pattern);
            const long expected = naive_find(block, pattern, false);
            // The pattern is new in each round, so the first of its three searches passes FALSE
            // and the other two TRUE. The first block may be shorter than the pattern, which
            // leaves the repeats to cope without a table built for them.
            EXPECT_EQ(offset_in(block.data(), memfind(block.data(), block.size(), pattern.data(),
                                                      pattern.size(), repeat > 0)),
                      expected);
            // c_str() and data() return the same pointer, so the offset may be taken from either.
            EXPECT_EQ(offset_in(block.data(), strfind(block.c_str(), pattern.c_str(), repeat > 0)),
                      expected);
            EXPECT_EQ(offset_in(block.data(), memfind_rb(block.data(), block.size(), pattern.data(),
                                                         pattern.size(), shift, &built)),
                      expected);
        }
        const std::string text = random_text(random() % 40, 6);
        const std::string folded_pattern = random_text(random() % 4, 6);
        SCOPED_TRACE(text + " / " + folded_pattern);
        EXPECT_EQ(offset_in(text.data(), txtfind(text.c_str(), folded_pattern.c_str())),
                  naive_find(text, folded_pattern, true));
    }
}

TEST(UtlFind, BuiltFlagKeepsTheCallersTable) {
    uint32_t shift[FIND_TABLE_SIZE];
    Bool built = FALSE;
    // A pattern longer than the block ends the search before any table.
    EXPECT_EQ(memfind_rb("ab", 2, "abc", 3, shift, &built), nullptr);
    EXPECT_FALSE(built);

    const char block[] = "xxabcabc";
    EXPECT_EQ(offset_in(block, memfind_rb(block, 8, "abc", 3, shift, &built)), 2);
    EXPECT_TRUE(built);
    // A byte in the pattern moves the search by the pattern size minus its index: "a" by 3 - 0,
    // "b" by 3 - 1, "c" by 3 - 2. A byte that is not in it, such as "x", moves it by 3 + 1.
    const std::pair<unsigned char, uint32_t> shifts[] = {{'a', 3}, {'b', 2}, {'c', 1}, {'x', 4}};
    for (const auto &[byte, expected] : shifts) EXPECT_EQ(shift[byte], expected) << byte;
    // The flag is now TRUE, so this call works from the kept table on another block, "bcabc".
    EXPECT_EQ(offset_in(block + 3, memfind_rb(block + 3, 5, "abc", 3, shift, &built)), 2);
}

TEST(UtlFind, RepeatAfterASearchThatBuiltNoTableStillFinds) {
    // The module table is left built for "ab"; the next search for "xyz"
    // ends before building one, and a repeat for "xyz" must not trust the
    // table of "ab".
    EXPECT_NE(memfind("ab", 2, "ab", 2, FALSE), nullptr);
    EXPECT_EQ(memfind("xy", 2, "xyz", 3, FALSE), nullptr);
    const char block[] = "aaxyz";
    EXPECT_EQ(offset_in(block, memfind(block, 5, "xyz", 3, TRUE)), 2);

    // The same sequence again for strfind, which has kept state of its own.
    EXPECT_NE(strfind("ab", "ab", FALSE), nullptr);
    EXPECT_EQ(strfind("xy", "xyz", FALSE), nullptr);
    EXPECT_EQ(offset_in(block, strfind(block, "xyz", TRUE)), 2);
}

TEST(UtlFind, MemfindAndStrfindKeepSeparateTables) {
    const char block[] = "aaxyz--ab";
    EXPECT_EQ(offset_in(block, memfind(block, 9, "ab", 2, FALSE)), 7);
    EXPECT_EQ(offset_in(block, strfind(block, "xyz", FALSE)), 2);
    // The search just before was for "xyz" through strfind. If both functions shared one table,
    // this repeat would look for "ab" with the shifts of "xyz".
    EXPECT_EQ(offset_in(block, memfind(block, 9, "ab", 2, TRUE)), 7);
    EXPECT_EQ(offset_in(block, strfind(block, "xyz", TRUE)), 2);
}

TEST(UtlFind, TxtfindFoldsOnlyLetters) {
    // The characters in the last three rows differ by 0x20, just as "A" and "a" do: 0x40 and 0x60,
    // or 0xC9 and 0xE9. Folding by that bit without asking for a letter would report matches
    // there.
    const struct {
        const char *text;
        const char *pattern;
        long offset;
    } cases[] = {
        {"Content-Type: text/html", "content-type", 0},
        {"content-type", "TYPE", 8},
        {"aaaaXYZ", "xyz", 4},
        {"aaaaxyz", "XYZ", 4},
        {"{x}", "[X]", -1}, // "[" and "{" differ only by the bit that folds letters
        {"@", "`", -1},
        {"\xc9t\xc9", "\xe9T\xe9", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        EXPECT_EQ(offset_in(c.text, txtfind(c.text, c.pattern)), c.offset);
    }
}

TEST(UtlFindDeathTest, NullArgumentsAbort) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    uint32_t shift[FIND_TABLE_SIZE];
    const char *none = NULL;
    // The text is matched as a pattern within the error output and stops before the line number,
    // so edits to the module do not break it.
    const char *message = "Assertion failed: utlfind, line";
    EXPECT_DEATH(memfind_rb(none, 1, "a", 1, shift, NULL), message);
    EXPECT_DEATH(memfind_rb("a", 1, none, 1, shift, NULL), message);
    // The table is required, whereas the flag may be NULL, as the calls in expect_all_find show.
    EXPECT_DEATH(memfind_rb("a", 1, "a", 1, NULL, NULL), message);
    EXPECT_DEATH(memfind(none, 1, "a", 1, FALSE), message);
    EXPECT_DEATH(memfind_r("a", 1, none, 1), message);
    EXPECT_DEATH(strfind(none, "a", FALSE), message);
    EXPECT_DEATH(strfind_r("a", none), message);
    EXPECT_DEATH(strfind_rb("a", "a", NULL, NULL), message);
    EXPECT_DEATH(txtfind(none, "a"), message);
    EXPECT_DEATH(txtfind("a", none), message);
}

} // namespace
