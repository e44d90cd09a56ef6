#include "utl/utlsymb.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/testkit.h"
#include "utl/utlstr.h"

static const char module_name[] = "utlsymb_test";

namespace {

using testkit::FailAllocations;
using testkit::header_of;

// A fresh table per test; every test leaves tracked memory as it found it.
class SymbTest : public testkit::MemoryTest {
  protected:
    void SetUp() override {
        MemoryTest::SetUp();
        table = sym_create_table();
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override {
        sym_delete_table(table);
        MemoryTest::TearDown();
    }

    // Names in table-list order, newest first.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        const SYMBOL_ENTRY *previous = nullptr;
        for (const SYMBOL_ENTRY *s = table->symbols; s; previous = s, s = s->next) {
            EXPECT_EQ(s->prev, previous) << s->name;
            result.push_back(s->name);
        }
        EXPECT_EQ(result.size(), table->size);
        return result;
    }

    SYMBOL_TABLE *table = nullptr;
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(SymbTest, CreateAndLookup) {
    EXPECT_EQ(sym_lookup_symbol(table, "x"), nullptr);
    int line = __LINE__ + 1;
    SYMBOL_ENTRY *x = sym_create_symbol(table, "x", "1");
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(sym_get_name(x), "x");
    EXPECT_STREQ(x->value, "1");
    EXPECT_EQ(x->data, nullptr);
    EXPECT_EQ(x->hash, sym_hash("x"));
    EXPECT_EQ(sym_lookup_symbol(table, "x"), x);
    EXPECT_EQ(sym_lookup_symbol(table, "X"), nullptr); // names are case-sensitive
    // The record belongs to the caller, the value copy to the library.
    EXPECT_STREQ(header_of(x)->file, module_name);
    EXPECT_EQ(header_of(x)->line, line);
    EXPECT_STREQ(header_of(x->value)->file, "utlsymb");

    SYMBOL_ENTRY *empty = sym_create_symbol(table, "", NULL);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->value, nullptr);
    EXPECT_EQ(sym_lookup_symbol(table, ""), empty);
    EXPECT_EQ(names(), (Names{"", "x"}));
}

TEST_F(SymbTest, DuplicatesAndDeletion) {
    SYMBOL_ENTRY *first = sym_create_symbol(table, "ab", "1");
    SYMBOL_ENTRY *other = sym_create_symbol(table, "ba", "2"); // same bucket as "ab"
    SYMBOL_ENTRY *second = sym_create_symbol(table, "ab", "3");
    ASSERT_EQ(first->hash, other->hash);
    EXPECT_EQ(sym_lookup_symbol(table, "ab"), second);
    EXPECT_EQ(sym_lookup_symbol(table, "ba"), other);

    EXPECT_EQ(sym_delete_symbol(table, second), first); // skips "ba" on the chain
    EXPECT_EQ(sym_lookup_symbol(table, "ab"), first);
    EXPECT_EQ(names(), (Names{"ba", "ab"}));
    EXPECT_EQ(sym_delete_symbol(table, first), nullptr);
    EXPECT_EQ(sym_lookup_symbol(table, "ab"), nullptr);
    EXPECT_EQ(sym_lookup_symbol(table, "ba"), other);
    EXPECT_EQ(sym_delete_symbol(table, other), nullptr);
    EXPECT_EQ(table->symbols, nullptr);
    EXPECT_EQ(table->hash[sym_hash("ab")], nullptr);
    EXPECT_EQ(names(), Names{});

    sym_create_symbol(table, "a", "1");
    sym_create_symbol(table, "b", NULL);
    sym_empty_table(table);
    EXPECT_EQ(table->size, 0u);
    EXPECT_EQ(sym_lookup_symbol(table, "a"), nullptr);
    sym_create_symbol(table, "c", "1"); // an emptied table is usable
    EXPECT_EQ(names(), Names{"c"});
    sym_empty_table(NULL);
    sym_delete_table(NULL);
}

TEST_F(SymbTest, AssumeAndSetValue) {
    sym_create_symbol(table, "a", "1");
    SYMBOL_ENTRY *b = sym_create_symbol(table, "b", "2");
    sym_create_symbol(table, "c", NULL);

    // The same value: nothing changes, not even the copy.
    char *copy = b->value;
    EXPECT_EQ(sym_assume_symbol(table, "b", "2"), b);
    EXPECT_EQ(b->value, copy);
    // Another value replaces it in place.
    EXPECT_EQ(sym_assume_symbol(table, "b", "two"), b);
    EXPECT_STREQ(b->value, "two");
    // A symbol without a value takes the new one.
    SYMBOL_ENTRY *c = sym_assume_symbol(table, "c", "3");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->value, "3");
    EXPECT_STREQ(header_of(c->value)->file, "utlsymb");
    // NULL removes a value; NULL onto NULL stays NULL.
    EXPECT_EQ(sym_assume_symbol(table, "b", NULL), b);
    EXPECT_EQ(b->value, nullptr);
    EXPECT_EQ(sym_assume_symbol(table, "b", NULL), b);
    EXPECT_EQ(b->value, nullptr);
    // A new name is created at the head.
    SYMBOL_ENTRY *d = sym_assume_symbol(table, "d", "4");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->value, "4");
    EXPECT_EQ(names(), (Names{"d", "c", "b", "a"}));

    // Setting a symbol's own value again must not read freed memory.
    sym_set_value(d, d->value);
    EXPECT_STREQ(d->value, "4");
    sym_set_value(d, NULL);
    EXPECT_EQ(d->value, nullptr);
}

// A packed symbol lies in the table's store, yet behaves as any other: a
// new value, its own value again, deletion and the table's end free what
// they must (the fixture's balance and the sanitizer catch a wrong free).
TEST_F(SymbTest, AssumePackedKeepsTheValueInTheRecord) {
    long before = mem_allocs();
    SYMBOL_ENTRY *a = sym_assume_packed(table, "a", "first");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mem_allocs() - before, 1);
    EXPECT_STREQ(a->value, "first");
    EXPECT_EQ(sym_lookup_symbol(table, "a"), a);
    // The same name again: the symbol takes the value, as assume does.
    EXPECT_EQ(sym_assume_packed(table, "a", "second"), a);
    EXPECT_STREQ(a->value, "second");
    EXPECT_EQ(sym_assume_packed(table, "a", "second"), a);
    sym_set_value(a, a->value);
    EXPECT_STREQ(a->value, "second");

    SYMBOL_ENTRY *b = sym_assume_packed(table, "b", "2");
    ASSERT_NE(b, nullptr);
    sym_set_value(b, b->value); // its own packed value, copied out first
    EXPECT_STREQ(b->value, "2");
    SYMBOL_ENTRY *c = sym_assume_packed(table, "c", NULL);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->value, nullptr);
    SYMBOL_ENTRY *d = sym_assume_packed(table, "d", "4");
    ASSERT_NE(d, nullptr);
    d->value[0] = '5'; // writable in place
    EXPECT_STREQ(sym_get_value(table, "d", NULL), "5");
    EXPECT_EQ(names(), (Names{"d", "c", "b", "a"}));
    sym_delete_symbol(table, d);
    sym_empty_table(table);
    SYMBOL_ENTRY *e = sym_assume_packed(table, "e", "");
    EXPECT_EQ(sym_lookup_symbol(table, "e"), e);
    EXPECT_STREQ(sym_get_value(table, "e", NULL), "");
}
// A parser's measured name and value are taken by their lengths from the
// middle of its text: the symbol is found by the name alone, in the bucket
// sym_hash gives (names of every length up to three words, bytes above
// 0x7F among them), and holds exactly the measured bytes.
TEST_F(SymbTest, AssumePackedTakesMeasuredTexts) {
    for (size_t length = 1; length <= 25; length++) {
        std::string name;
        for (size_t at = 0; at < length; at++)
            name += static_cast<char>(at % 5 == 4 ? 0xE0 + at : 'a' + (at * 7) % 26);
        SCOPED_TRACE(name);
        const std::string line = name + ":value-" + std::to_string(length) + "\r\n";
        const size_t value_length = line.size() - length - 3;
        SYMBOL_ENTRY *symbol =
            sym_assume_packed_n(table, line.data(), length, line.data() + length + 1, value_length);
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->hash, sym_hash(name.c_str()));
        EXPECT_EQ(sym_lookup_symbol(table, name.c_str()), symbol);
        EXPECT_EQ(std::string(symbol->value), "value-" + std::to_string(length));
        // Given again, the name keeps its symbol, which takes the new value;
        // the same value again changes nothing.
        EXPECT_EQ(sym_assume_packed_n(table, line.data(), length, "next", 2), symbol);
        EXPECT_STREQ(symbol->value, "ne");
        const char *kept = symbol->value;
        EXPECT_EQ(sym_assume_packed_n(table, line.data(), length, "new", 2), symbol);
        EXPECT_EQ(symbol->value, kept);
    }
    EXPECT_EQ(table->size, 25u);
}

// A measured name is found by exactly its bytes: a stored name that begins
// or extends it is another name, and what follows it in the caller's text
// plays no part.
TEST_F(SymbTest, LookupTakesMeasuredName) {
    for (const char *name : {"host", "hostname", "ab", "ba", ""}) // "ab", "ba": one bucket
        sym_create_symbol(table, name, (std::string("=") + name).c_str());
    const struct {
        const char *text;
        size_t length;
        const char *value; // of the symbol found, NULL for none
    } cases[] = {
        {"host: x", 4, "=host"}, {"hostname", 8, "=hostname"}, {"hostnamed", 8, "=hostname"},
        {"hos", 3, nullptr},     {"hostnam", 7, nullptr},      {"hostnames", 9, nullptr},
        {"abc", 2, "=ab"},       {"ba", 2, "=ba"},             {"x", 0, "="},
        {"b", 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text, c.length));
        const SYMBOL_ENTRY *found = sym_lookup_n(table, c.text, c.length);
        if (c.value == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->value, c.value);
        }
    }
}

// Names of every length, past 64 characters too, are found in a table
// filled, emptied and filled again, and a name of a length it no longer
// holds is not.
TEST_F(SymbTest, LookupFindsNamesOfEveryLengthAfterRefills) {
    for (int fill = 0; fill < 2; fill++) {
        SCOPED_TRACE(fill);
        for (size_t length = fill; length <= 140u + fill; length += 2)
            sym_assume_packed(table, std::string(length, 'n').c_str(), "v");
        for (size_t length = 0; length <= 141; length++) {
            const std::string name(length, 'n');
            SCOPED_TRACE(length);
            const bool held = length % 2 == static_cast<size_t>(fill);
            EXPECT_EQ(sym_lookup_symbol(table, name.c_str()) != nullptr, held);
            EXPECT_EQ(sym_lookup_n(table, name.c_str(), length) != nullptr, held);
            if (held) {
                EXPECT_TRUE(sym_may_hold_length(table, length));
            }
        }
        sym_empty_table(table);
        EXPECT_EQ(sym_lookup_symbol(table, ""), nullptr);
        EXPECT_FALSE(sym_may_hold_length(table, 0));
    }
}

// Packed symbols of every size, many more than a first store block holds:
// each keeps its name and value while the store grows, and after the table
// is emptied the next fill is whole again, with the symbols that have
// values of their own or were deleted among them.
TEST_F(SymbTest, PackedSymbolsOutgrowTheStore) {
    auto value_of = [](int at) {
        return std::string(static_cast<size_t>(at % 300), 'a' + at % 26);
    };
    for (int fill = 0; fill < 3; fill++) {
        SCOPED_TRACE(fill);
        const int count = 100 + 50 * fill;
        for (int at = 0; at < count; at++) {
            const std::string name = "field-" + std::to_string(at);
            ASSERT_NE(sym_assume_packed(table, name.c_str(), value_of(at).c_str()), nullptr);
        }
        sym_set_value(sym_lookup_symbol(table, "field-7"), "own");
        sym_delete_symbol(table, sym_lookup_symbol(table, "field-8"));
        EXPECT_EQ(table->size, static_cast<uint32_t>(count - 1));
        for (int at = 0; at < count; at++) {
            const std::string name = "field-" + std::to_string(at);
            SCOPED_TRACE(name);
            const SYMBOL_ENTRY *symbol = sym_lookup_symbol(table, name.c_str());
            if (at == 8) {
                EXPECT_EQ(symbol, nullptr);
                continue;
            }
            ASSERT_NE(symbol, nullptr);
            EXPECT_STREQ(symbol->name, name.c_str());
            EXPECT_EQ(symbol->value, at == 7 ? std::string("own") : value_of(at));
        }
        sym_empty_table(table);
        EXPECT_EQ(table->symbols, nullptr);
        EXPECT_EQ(sym_lookup_symbol(table, "field-1"), nullptr);
    }
}

// Texts added in bulk are new symbols each: a name given twice stays twice,
// the later one newest, and the symbols behave as any others afterwards.
TEST_F(SymbTest, CreatePackedAllKeepsEveryText) {
    const char path_a[] = "PATH/a"; // measured texts need not end after their length
    const SYMBOL_TEXT texts[] = {
        {path_a, 4, sym_hash("PATH"), path_a + 4, 2},
        {"X", 1, sym_hash("X"), "", 0},
        {"PATH", 4, sym_hash("PATH"), "/b", 2},
    };
    sym_assume_symbol(table, "OLDER", "1");
    ASSERT_TRUE(sym_create_packed_all(table, texts, 3));
    EXPECT_EQ(names(), (Names{"PATH", "X", "PATH", "OLDER"}));
    EXPECT_STREQ(sym_get_value(table, "PATH", NULL), "/b");
    EXPECT_STREQ(sym_get_value(table, "X", NULL), "");
    sym_set_value(sym_lookup_symbol(table, "X"), "set");
    EXPECT_STREQ(sym_get_value(table, "X", NULL), "set");
    const SYMBOL_ENTRY *older = sym_delete_symbol(table, sym_lookup_symbol(table, "PATH"));
    ASSERT_NE(older, nullptr);
    EXPECT_STREQ(older->value, "/a");
    EXPECT_TRUE(sym_create_packed_all(table, nullptr, 0));
    EXPECT_EQ(names(), (Names{"X", "PATH", "OLDER"}));

    // Without memory: FALSE, and deleting the table gives everything back.
    for (int nth = 1;; nth++) {
        SYMBOL_TABLE *other = sym_create_table();
        ASSERT_NE(other, nullptr);
        Bool made;
        {
            FailAllocations fail(nth);
            made = sym_create_packed_all(other, texts, 3);
        }
        const uint32_t size = other->size;
        sym_delete_table(other);
        if (made) {
            EXPECT_EQ(size, 3u);
            break;
        }
        ASSERT_LT(nth, 20);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// A table emptied for the next fill keeps its store: filling it again as
// before allocates nothing. (The sanitizer build gives every symbol its
// own block.)
TEST_F(SymbTest, EmptiedTableIsFilledWithoutAllocating) {
    auto fill = [this] {
        sym_assume_packed(table, "host", "example.org");
        sym_assume_packed(table, "user-agent", "probe/1.0");
        sym_assume_packed(table, "host", "example.org:80"); // a value of its own
    };
    fill();
    sym_empty_table(table);
    const long before = mem_allocs();
    fill();
    EXPECT_EQ(mem_allocs() - before, 1); // the second "host" value only
    EXPECT_STREQ(sym_get_value(table, "host", NULL), "example.org:80");
    EXPECT_STREQ(sym_get_value(table, "user-agent", NULL), "probe/1.0");
}
#endif

TEST_F(SymbTest, TypedGetters) {
    sym_create_symbol(table, "none", NULL);
    EXPECT_STREQ(sym_get_value(table, "missing", "dflt"), "dflt");
    EXPECT_EQ(sym_get_value(table, "none", "dflt"), nullptr);

    struct {
        const char *value;
        long number;
    } numbers[] = {
        {"42", 42},
        {" \t-17xyz", -17},
        {"+8", 8},
        {"abc", 0},
        {"", 0},
        {"99999999999999999999999", LONG_MAX},
        {"-99999999999999999999999", LONG_MIN},
    };
    for (const auto &n : numbers) {
        sym_assume_symbol(table, "n", n.value);
        EXPECT_EQ(sym_get_number(table, "n", -1), n.number) << n.value;
    }
    EXPECT_EQ(sym_get_number(table, "missing", 7), 7);
    EXPECT_EQ(sym_get_number(table, "none", 7), 7);

    struct {
        const char *value;
        Bool result;
    } booleans[] = {{"yes", TRUE}, {"True", TRUE},   {"1", TRUE},  {"x", TRUE},  {"", TRUE},
                    {"No", FALSE}, {"false", FALSE}, {"0", FALSE}, {"F", FALSE}, {"nope", FALSE}};
    for (const auto &b : booleans) {
        sym_assume_symbol(table, "b", b.value);
        EXPECT_EQ(sym_get_boolean(table, "b", TRUE), b.result) << b.value;
        EXPECT_EQ(sym_get_boolean(table, "b", FALSE), b.result) << b.value;
    }
    EXPECT_EQ(sym_get_boolean(table, "missing", TRUE), TRUE);
    EXPECT_EQ(sym_get_boolean(table, "missing", FALSE), FALSE);
    EXPECT_EQ(sym_get_boolean(table, "none", TRUE), TRUE);
}

TEST_F(SymbTest, MergeTables) {
    sym_create_symbol(table, "a", "1");
    sym_create_symbol(table, "keep", "k");
    SYMBOL_TABLE *source = sym_create_table();
    sym_create_symbol(source, "b", "3");
    sym_create_symbol(source, "a", "2");
    EXPECT_EQ(sym_merge_tables(table, source), 2);
    EXPECT_STREQ(sym_get_value(table, "a", NULL), "2");
    EXPECT_STREQ(sym_get_value(table, "b", NULL), "3");
    EXPECT_EQ(names(), (Names{"b", "keep", "a"})); // a replaced in place

    // A failure stops the merge: minus the number done.
    SYMBOL_TABLE *more = sym_create_table();
    sym_create_symbol(more, "x", "1");
    sym_create_symbol(more, "y", "2");
    sym_create_symbol(more, "z", "3");
    int merged;
    {
        FailAllocations fail(3); // z's record and value go through, y's record fails
        merged = sym_merge_tables(table, more);
    }
    EXPECT_EQ(merged, -1);
    EXPECT_STREQ(sym_get_value(table, "z", NULL), "3");
    EXPECT_EQ(sym_lookup_symbol(table, "y"), nullptr);
    sym_delete_table(more);
    sym_delete_table(source);
}

namespace {

// Counts its calls through the extra arguments; FALSE on call `stop_at`.
Bool count_calls(SYMBOL_ENTRY *symbol, va_list args) {
    int *calls = va_arg(args, int *);
    int stop_at = va_arg(args, int);
    std::string *seen = va_arg(args, std::string *);
    *seen += symbol->name;
    return ++*calls == stop_at ? FALSE : TRUE;
}

Bool delete_each(SYMBOL_ENTRY *symbol, va_list args) {
    SYMBOL_TABLE *table = va_arg(args, SYMBOL_TABLE *);
    sym_delete_symbol(table, symbol);
    return TRUE;
}

} // namespace

TEST_F(SymbTest, ExecAll) {
    int calls = 0;
    std::string seen;
    EXPECT_EQ(sym_exec_all(table, count_calls, &calls, 0, &seen), 0);
    EXPECT_EQ(calls, 0);

    for (const char *name : {"a", "b", "c", "d", "e"}) sym_create_symbol(table, name, NULL);
    EXPECT_EQ(sym_exec_all(table, count_calls, &calls, 3, &seen), -2);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(seen, "edc"); // newest first, each call sees all the arguments

    calls = 0;
    seen.clear();
    EXPECT_EQ(sym_exec_all(table, count_calls, &calls, 0, &seen), 5);
    EXPECT_EQ(seen, "edcba");

    // A callback may delete the symbol it is given.
    EXPECT_EQ(sym_exec_all(table, delete_each, table), 5);
    EXPECT_EQ(table->size, 0u);
    EXPECT_EQ(table->symbols, nullptr);
}

namespace {
int reverse_names(const void *a, const void *b) {
    return -sym_sort_by_name(a, b);
}
} // namespace

TEST_F(SymbTest, Sort) {
    sym_sort_table(table, NULL); // empty: nothing to do
    for (const char *name : {"a-b", "a:b", "a", "ab"}) sym_create_symbol(table, name, name);
    sym_sort_table(table, NULL);
    EXPECT_EQ(names(), (Names{"a", "a:b", "a-b", "ab"}));
    // Names are left as they were, and lookups still work.
    for (const char *name : {"a-b", "a:b", "a", "ab"}) {
        const SYMBOL_ENTRY *symbol = sym_lookup_symbol(table, name);
        ASSERT_NE(symbol, nullptr) << name;
        EXPECT_STREQ(symbol->value, name);
    }
    sym_sort_table(table, reverse_names);
    EXPECT_EQ(names(), (Names{"ab", "a-b", "a:b", "a"}));

    sym_empty_table(table);
    for (const char *name : {"server-x", "server:port", "server-x:port", "server"})
        sym_create_symbol(table, name, NULL);
    sym_sort_table(table, NULL);
    EXPECT_EQ(names(), (Names{"server", "server:port", "server-x", "server-x:port"}));
}

TEST_F(SymbTest, Hash) {
    EXPECT_EQ(sym_hash(""), 0);
    EXPECT_EQ(sym_hash("AB"), 'A' + 'B');
    EXPECT_EQ(sym_hash("\xff\xff"), (255 + 255) % 256);
    EXPECT_EQ(sym_hash("ab"), sym_hash("ba"));
}

// Folding lowers A-Z only, never the bytes beside them nor those with the
// top bit set, in names shorter, as long as and longer than a word, and
// returns the hash of what it wrote.
TEST_F(SymbTest, FoldNameLowersInPlaceAndHashesTheResult) {
    const struct {
        std::string name;
        std::string folded;
    } cases[] = {
        {"", ""},
        {"Host", "host"},
        {"@AZ[`az{", "@az[`az{"},
        {"\xC1\xDA-\x81X", "\xC1\xDA-\x81x"},
        {"User-Agent", "user-agent"},
        {"CONTENT-LENGTH-AND-MORE", "content-length-and-more"},
        {"X-EIGHT8Y-EIGHT8", "x-eight8y-eight8"},
        {"\xC1\xDA@AZ[`\x81\xDB\xFAQ", "\xC1\xDA@az[`\x81\xDB\xFAq"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name + "TAIL"; // past the length: left alone
        const int hash = sym_fold_name(name.data(), c.name.size());
        EXPECT_EQ(name, c.folded + "TAIL");
        EXPECT_EQ(hash, sym_hash(c.folded.c_str()));
        // The hash given finds the symbol under the name as a lookup hashes it.
        SYMBOL_ENTRY *symbol = sym_assume_hashed(table, name.data(), c.name.size(), hash, "v", 1);
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(sym_lookup_symbol(table, c.folded.c_str()), symbol);
        EXPECT_EQ(sym_assume_hashed(table, name.data(), c.name.size(), hash, "w", 1), symbol);
        EXPECT_STREQ(symbol->value, "w");
    }
    // Every byte, at every place of a name longer than a word.
    for (int byte = 1; byte < 256; byte++) {
        SCOPED_TRACE(byte);
        const char given = static_cast<char>(byte);
        const char lowered = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : given;
        for (size_t place = 0; place < 11; place++) {
            std::string name(11, '-'), folded(11, '-');
            name[place] = given;
            folded[place] = lowered;
            const int hash = sym_fold_name(name.data(), name.size());
            EXPECT_EQ(name, folded);
            EXPECT_EQ(hash, sym_hash(folded.c_str()));
        }
    }
}

TEST_F(SymbTest, StringTables) {
    EXPECT_EQ(symb2strt(NULL), nullptr);
    EXPECT_EQ(strt2symb(NULL), nullptr);

    sym_create_symbol(table, "a", "1");
    sym_create_symbol(table, "b", NULL);
    sym_create_symbol(table, "PATH", "x=y");
    int line = __LINE__ + 1;
    STRING_TABLE strings = symb2strt(table);
    ASSERT_NE(strings, nullptr);
    EXPECT_STREQ(strings[0], "PATH=x=y");
    EXPECT_STREQ(strings[1], "b=");
    EXPECT_STREQ(strings[2], "a=1");
    EXPECT_EQ(strings[3], nullptr);
    EXPECT_STREQ(header_of(strings)->file, module_name);
    EXPECT_EQ(header_of(strings[0])->line, line);

    // Back again: assumed in order, so the list comes out reversed.
    SYMBOL_TABLE *copy = strt2symb(strings);
    strtfree(strings);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->size, 3u);
    EXPECT_STREQ(sym_get_value(copy, "PATH", NULL), "x=y");
    EXPECT_STREQ(sym_get_value(copy, "b", NULL), "");
    EXPECT_STREQ(sym_get_value(copy, "a", NULL), "1");
    EXPECT_STREQ(copy->symbols->name, "a");
    sym_delete_table(copy);

    // Texts without "=" are skipped; a repeated name replaces the value.
    char *texts[] = {mem_strdup("A=1"), mem_strdup("plain"), mem_strdup("=empty"),
                     mem_strdup("A=2"), NULL};
    copy = strt2symb(texts);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->size, 2u);
    EXPECT_STREQ(sym_get_value(copy, "A", NULL), "2");
    EXPECT_STREQ(sym_get_value(copy, "", NULL), "empty");
    EXPECT_STREQ(texts[0], "A=1"); // the texts are left as they were
    for (char *text : texts) mem_free(text);
    sym_delete_table(copy);
}

TEST_F(SymbTest, StringTableAllocationFailure) {
    for (const char *name : {"a", "b", "c"}) sym_create_symbol(table, name, "v");
    uint32_t before = mem_used();
    // 1: the array; 2, 3, 4: the texts.
    for (int nth = 1; nth <= 4; nth++) {
        STRING_TABLE strings;
        {
            FailAllocations fail(nth);
            strings = symb2strt(table);
        }
        EXPECT_EQ(strings, nullptr) << "failing allocation " << nth;
        strtfree(strings);
        EXPECT_EQ(mem_used(), before) << "failing allocation " << nth;
    }
    STRING_TABLE strings;
    {
        FailAllocations fail(5);
        strings = symb2strt(table);
    }
    ASSERT_NE(strings, nullptr);
    strtfree(strings);
}

TEST_F(SymbTest, PackedBlocks) {
    EXPECT_EQ(symb2descr(NULL), nullptr);
    EXPECT_EQ(descr2symb(NULL), nullptr);

    // An empty table packs to one NUL and unpacks empty.
    SIZED_BLOCK *block = symb2descr(table);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, 1u);
    EXPECT_EQ(block->data[0], 0);
    SYMBOL_TABLE *copy = descr2symb(block);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->size, 0u);
    EXPECT_EQ(copy->symbols, nullptr);
    sym_delete_table(copy);
    mem_free(block);

    block = mem_descr(NULL, 0);
    copy = descr2symb(block);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->size, 0u);
    sym_delete_table(copy);
    mem_free(block);

    sym_create_symbol(table, "PATH", "x=y");
    sym_create_symbol(table, "HOME", "/u");
    block = symb2descr(table);
    ASSERT_NE(block, nullptr);
    const char packed[] = "HOME=/u\0PATH=x=y\0";
    ASSERT_EQ(block->size, sizeof packed);
    EXPECT_EQ(memcmp(block->data, packed, sizeof packed), 0);
    copy = descr2symb(block);
    mem_free(block);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->size, 2u);
    EXPECT_STREQ(sym_get_value(copy, "PATH", NULL), "x=y");
    EXPECT_STREQ(sym_get_value(copy, "HOME", NULL), "/u");
    sym_delete_table(copy);
}

TEST_F(SymbTest, UnpackStopsAtTheBlockEnd) {
    // No final NUL at all: nothing past the block may be read.
    SIZED_BLOCK *block = mem_descr("A=1\0B=22", 8);
    SYMBOL_TABLE *copy = descr2symb(block);
    mem_free(block);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->size, 2u);
    EXPECT_STREQ(sym_get_value(copy, "A", NULL), "1");
    EXPECT_STREQ(sym_get_value(copy, "B", NULL), "22");
    sym_delete_table(copy);
}

TEST_F(SymbTest, UnpackTakesTextsAsStringTablesDo) {
    // A later duplicate replaces the value, a text without "=" is skipped,
    // an empty value stays a value, and an empty text ends the table.
    const char packed[] = "A=1\0no equals\0A=2\0B=\0\0C=3\0";
    SIZED_BLOCK *block = mem_descr(packed, sizeof packed - 1);
    SYMBOL_TABLE *copy = descr2symb(block);
    mem_free(block);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->size, 2u);
    EXPECT_STREQ(sym_get_value(copy, "A", NULL), "2");
    EXPECT_STREQ(sym_get_value(copy, "B", NULL), "");
    EXPECT_EQ(sym_lookup_symbol(copy, "C"), nullptr);
    // The unpacked symbols take new values and go like any other.
    sym_assume_symbol(copy, "A", "a longer value than before");
    EXPECT_STREQ(sym_get_value(copy, "A", NULL), "a longer value than before");
    sym_delete_symbol(copy, sym_lookup_symbol(copy, "B"));
    EXPECT_EQ(copy->size, 1u);
    block = symb2descr(copy);
    ASSERT_NE(block, nullptr);
    const char repacked[] = "A=a longer value than before\0";
    ASSERT_EQ(block->size, sizeof repacked);
    EXPECT_EQ(memcmp(block->data, repacked, sizeof repacked), 0);
    mem_free(block);
    sym_delete_table(copy);
}

TEST(SymbDeathTest, NullTableAsserts) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(sym_lookup_symbol(NULL, "x"), "Assertion failed: utlsymb, line");
    EXPECT_DEATH(sym_create_symbol(NULL, "x", "1"), "Assertion failed: utlsymb, line");
}
