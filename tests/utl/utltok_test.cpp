/*
 * Checks the splitting of text into NULL-ended word lists and the replacing of $(NAME) references
 * by symbol values. tokens_of compares what the words say, while expect_one_block compares where
 * they lie, so a list must pass both. The fixtures build on a memory check, so a test frees its
 * lists, results and tables before it ends. Where allocations are made to fail,
 * mem_set_system(NULL) has to come before the next step that needs memory.
 */
#include "utl/utltok.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/testkit.h"
#include "utl/utlmem.h"
#include "utl/utlsymb.h"

static const char module_name[] = "utltok_test";

namespace {

// The list must not be NULL, but it may be empty: then its first slot already holds NULL and the
// result has no words.
std::vector<std::string> tokens_of(TOKEN_LIST list) {
    std::vector<std::string> tokens;
    for (; *list != NULL; list++) tokens.emplace_back(*list);
    return tokens;
}

// Every test must give back all the tracked memory it takes.
using TokTest = testkit::MemoryTest;

// The list's words lie one after another in the one block that the slot
// before the first word points at.
void expect_one_block(TOKEN_LIST list) {
    const char *block = list[-1];
    ASSERT_NE(block, nullptr);
    const char *expected = block;
    for (TOKEN_LIST token = list; *token != NULL; token++) {
        EXPECT_EQ(*token, expected);
        // Each word must start right after the end mark of the one before: "a", "bc", "d" lie at
        // offsets 0, 2 and 5, and the text ends at 7.
        expected += strlen(*token) + 1;
    }
    EXPECT_LE(static_cast<size_t>(expected - block), mem_size(const_cast<char *>(block)));
}

struct SplitCase {
    const char *text;
    const char *quotes; // NULL: tok_split
    std::vector<std::string> tokens;
};

TEST_F(TokTest, SplitsIntoWordsHeldInOneBlock) {
    const SplitCase cases[] = {
        {"  a bc\td  ", NULL, {"a", "bc", "d"}},
        {"", NULL, {}},
        {NULL, NULL, {}},
        {" \t\r\n\v\f ", NULL, {}},
        {"last", NULL, {"last"}},
        {"x 'a b' ''", "'", {"x", "a b", ""}},
        {"'unterminated text", "'", {"unterminated text"}},
        {"'a'b", "'", {"a", "b"}},
        {"  'a'   'b'  ", "'", {"a", "b"}},
        {"'' '' ''", "'", {"", "", ""}},
        {"''''", "'", {"", ""}},
        // A quote inside a word is an ordinary character.
        {"a'b c'", "'", {"a'b", "c'"}},
        {"\"q r\" 's t' \"'\"", "\"'", {"q r", "s t", "'"}},
        {"'a \"b' c", "'", {"a \"b", "c"}},
        {"x 'a b' ''", "", {"x", "'a", "b'", "''"}},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.text != NULL ? c.text : "(null)");
        // NULL and "" differ here: "" still calls tok_split_rich, but with no quote characters, so
        // 'a b' falls into the two words 'a and b'.
        TOKEN_LIST list = c.quotes != NULL ? tok_split_rich(c.text, c.quotes) : tok_split(c.text);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(tokens_of(list), c.tokens);
        EXPECT_EQ(tok_size(list), static_cast<int>(c.tokens.size()));
        // The text size counts an end mark for each word: "a", "bc", "d" give 2 + 3 + 2 = 7.
        size_t bytes = 0;
        for (const std::string &token : c.tokens) bytes += token.size() + 1;
        EXPECT_EQ(tok_text_size(list), bytes);
        expect_one_block(list);
        tok_free(list);
    }
}

TEST_F(TokTest, SplitOfManyQuotedPartsStaysInsideItsBlock) {
    // "'a'b" needs as many bytes as it has characters; the sanitizer build
    // catches any write past the block.
    std::string text;
    // A closing quote ends its word even with no blank after it, so 50 parts give 100 words.
    for (int i = 0; i < 50; i++) text += i == 0 ? "'a'b" : " 'a'b";
    TOKEN_LIST list = tok_split_rich(text.c_str(), "'");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(tok_size(list), 100);
    for (int i = 0; i < 100; i++) EXPECT_STREQ(list[i], i % 2 == 0 ? "a" : "b");
    expect_one_block(list);
    tok_free(list);
}

TEST_F(TokTest, PushPutsTheTextFirstAndFreesTheOldList) {
    TOKEN_LIST list = tok_split("a b");
    ASSERT_NE(list, nullptr);
    // A successful push frees the list it was given, so the result must replace the old pointer.
    list = tok_push(list, "z");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(tokens_of(list), (std::vector<std::string>{"z", "a", "b"}));
    EXPECT_EQ(tok_text_size(list), 6u);
    expect_one_block(list);

    // Pushing one of the list's own words copies it before the old list goes.
    list = tok_push(list, list[2]);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(tokens_of(list), (std::vector<std::string>{"b", "z", "a", "b"}));
    tok_free(list);

    TOKEN_LIST empty = tok_split("");
    // An empty text is still a word: the list grows from none to one.
    empty = tok_push(empty, "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(tokens_of(empty), (std::vector<std::string>{""}));
    tok_free(empty);
    tok_free(NULL);
}

// Lets a given number of system allocations succeed, then fails them all.
class TokMemoryTest : public TokTest {
  protected:
    // The failing object takes the number of the first call to refuse, so 0 successes means
    // failing from call 1. Setting it again drops the previous object first.
    void fail_after(int successes) { failing.emplace(successes + 1); }
    void TearDown() override {
        failing.reset();
        TokTest::TearDown();
    }
    std::optional<testkit::FailAllocations> failing;
};

TEST_F(TokMemoryTest, ExhaustedMemoryGivesNullAndLeaksNothing) {
    SYMBOL_TABLE *table = sym_create_table();
    ASSERT_NE(table, nullptr);
    // The loop expects a failure even after one successful allocation, so this reference has to
    // need at least two; the short text after the loop is tried with none.
    const std::string long_ref = "$(" + std::string(300, 'N') + ")";
    for (int successes = 0; successes < 2; successes++) {
        SCOPED_TRACE(successes);
        fail_after(successes);
        EXPECT_EQ(tok_split("a b"), nullptr);
        fail_after(successes);
        EXPECT_EQ(tok_split_rich("a 'b'", "'"), nullptr);
        fail_after(successes);
        EXPECT_EQ(tok_subst(long_ref.c_str(), table), nullptr);
        mem_set_system(NULL);

        TOKEN_LIST list = tok_split("a b");
        ASSERT_NE(list, nullptr);
        fail_after(successes);
        EXPECT_EQ(tok_push(list, "z"), nullptr);
        mem_set_system(NULL);
        // A failed push leaves the old list whole and still owned by the caller, who frees it.
        EXPECT_EQ(tokens_of(list), (std::vector<std::string>{"a", "b"}));
        tok_free(list);
    }
    fail_after(0);
    EXPECT_EQ(tok_subst("plain", table), nullptr);
    mem_set_system(NULL);
    sym_delete_table(table);
}

class TokSubstTest : public TokTest {
  protected:
    void SetUp() override {
        TokTest::SetUp();
        table = sym_create_table();
        ASSERT_NE(table, nullptr);
        // The symbols cover an ordinary value, an empty one, none at all, one that looks like a
        // reference, and a long name.
        sym_create_symbol(table, "HOME", "/u");
        sym_create_symbol(table, "EMPTY", "");
        sym_create_symbol(table, "NOVALUE", NULL);
        sym_create_symbol(table, "REF", "$(HOME)");
        sym_create_symbol(table, long_name.c_str(), "long");
    }
    void TearDown() override {
        sym_delete_table(table);
        TokTest::TearDown();
    }
    SYMBOL_TABLE *table = NULL;
    const std::string long_name = std::string(200, 'N');
};

TEST_F(TokSubstTest, ReplacesReferencesAndLeavesOtherDollarsAlone) {
    // Kept in a variable because the table below holds only a pointer to its characters.
    const std::string long_ref = "<$(" + long_name + ")>";
    // A reference ends at its first ")": "$(HO$(ME))" asks for the unknown name "HO$(ME", which
    // gives nothing, and the last ")" stays as text.
    const struct {
        const char *text;
        const char *result;
    } cases[] = {
        {"$(HOME)/x$y$(NONE)z", "/u/x$yz"},
        {"", ""},
        {"no references", "no references"},
        {"$", "$"},
        {"a$", "a$"},
        {"$(HOME", "$(HOME"},
        {"$(HOME)$(HOME)", "/u/u"},
        {"($(HOME))", "(/u)"},
        {"$x$(HOME)", "$x/u"},
        // The character after a lone "$" is never itself taken as a "$".
        {"$$(HOME)", "$$(HOME)"},
        {"$$$(HOME)", "$$/u"},
        {"$(home)", ""},
        {"$()", ""},
        {"[$(EMPTY)]", "[]"},
        {"[$(NOVALUE)]", "[]"},
        // Values are not scanned again.
        {"$(REF)", "$(HOME)"},
        {"$(HO$(ME))", ")"},
        {long_ref.c_str(), "<long>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char *result = tok_subst(c.text, table);
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result, c.result);
        // The block must fit its text exactly: "/u/x$yz" has 7 characters, so 8 bytes.
        EXPECT_EQ(mem_size(result), strlen(c.result) + 1);
        mem_free(result);
    }
}

TEST(TokDeathTest, SubstAssertsItsArguments) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Only its address matters: it makes the NULL text the one bad argument of the first call.
    SYMBOL_TABLE table = {};
    EXPECT_DEATH(tok_subst(NULL, &table), "Assertion failed: utltok, line");
    EXPECT_DEATH(tok_subst("x", NULL), "Assertion failed: utltok, line");
}

} // namespace
