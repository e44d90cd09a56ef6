/*
 * Checks the exdr wire format by writing values, reading them back and comparing bytes, across the
 * runtime functions, which take the format as a string, and the typed ones, which take it as a
 * template argument. Templates turn each format into a table row of callable objects, so one loop
 * can drive rows whose formats and value types differ. A row goes through measuring, writing,
 * rereading and finally reading of truncated copies. The other tests cover the type rules at
 * compile time, memory ownership in the reader, failed allocation, and the broken preconditions
 * that end the process.
 */
#include "utl/utlexdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/testkit.h"

static const char module_name[] = "utlexdr_test";

namespace {

using Bytes = std::vector<byte_t>;
using utl::exdr::format_string;

// The reader's target for each letter of a format; a letter outside the
// vocabulary still takes a pointer, which the reader ignores.
template <char L> struct any_target { using type = int; };
// The constraint makes this specialization win over the general template for value letters, so a
// letter such as x falls back to an int target while d or s gets the type the library names for
// it.
template <char L>
requires(utl::exdr::is_value_letter(L)) struct any_target<L> {
    using type = utl::exdr::target_t<L>;
};

// Gives the index in the format of each letter that carries a value, in order. For "dx?q" the
// result is {0, 3}: x and ? are passed over. The array is sized by the library's own count, so the
// two ways of counting must agree.
template <format_string F> constexpr auto value_positions() {
    std::array<std::size_t, utl::exdr::detail::value_count<F>()> positions{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < F.length(); i++)
        if (utl::exdr::is_value_letter(F.text[i])) positions[n++] = i;
    return positions;
}

// Numbers need no release, so the pointer test is made at compile time and the body vanishes for
// them. The null test covers empty blocks, for which the reader allocates nothing and leaves the
// pointer as it was.
template <class T> void release(T &value) {
    if constexpr (std::is_pointer_v<T>)
        if (value != nullptr) mem_free(value);
}

// The readers that copy what they read.
enum Reading { C_READER, TYPED_READER, MEASURING_READER };

// Reads bytes with format F (through exdr_read, the typed reader, or the one
// that measures as it reads) into fresh targets and writes what was read again.
template <format_string F> Bytes reread(const Bytes &bytes, Reading reading) {
    // Readers take one pointer for each letter, while writers take one value for each value
    // letter, so two counts are needed. For "dx?q" there are four targets but two values to write.
    constexpr std::size_t letters = F.length();
    constexpr std::size_t values_written = value_positions<F>().size();
    // The lambda is called at once, just to turn the index sequence into the pack I, one index per
    // letter. The values{} below sets every pointer target to null, which is what makes the
    // copying readers allocate; an uninitialized pointer would be taken as memory to fill.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::tuple<typename any_target<F.text[I]>::type...> values{};
        Bytes copy(bytes); // exactly the body's size, so an over-read shows
        int result =
            reading == TYPED_READER ? utl::exdr::read<F>(copy.data(), &std::get<I>(values)...)
            : reading == MEASURING_READER
                ? utl::exdr::read_within<F>(copy.data(), copy.size(), &std::get<I>(values)...)
                : exdr_read(copy.data(), F.text, &std::get<I>(values)...);
        EXPECT_EQ(result, 0);
        // J counts values, and value_positions maps it back to the target's index, so the unused
        // targets are left out. This has to run before the targets are released, because the
        // writer follows their text and block pointers.
        Bytes again = [&]<std::size_t... J>(std::index_sequence<J...>) {
            // A write to a null buffer stores nothing and returns the length, which sizes the
            // buffer for the real write that follows.
            Bytes out(static_cast<std::size_t>(
                utl::exdr::write<F>(nullptr, std::get<value_positions<F>()[J]>(values)...)));
            utl::exdr::write<F>(out.data(), std::get<value_positions<F>()[J]>(values)...);
            return out;
        }
        (std::make_index_sequence<values_written>{});
        (release(std::get<I>(values)), ...);
        return again;
    }
    (std::make_index_sequence<letters>{});
}

// Reads the size bytes at buffer with format F into fresh targets, measuring
// as it reads, and releases what it read.
template <format_string F> bool read_within(const byte_t *buffer, std::size_t size) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        // Null pointers at the start matter here even more than in reread: the read may fail
        // partway, and the release afterwards must find either an allocation to free or null.
        std::tuple<typename any_target<F.text[I]>::type...> values{};
        const int result = utl::exdr::read_within<F>(buffer, size, &std::get<I>(values)...);
        (release(std::get<I>(values)), ...);
        // The reader's 0 for success becomes true, so that the result can be compared directly
        // with that of exdr_fits and view.
        return result == 0;
    }
    (std::make_index_sequence<F.length()>{});
}

// Views the size bytes at buffer with format F into fresh targets.
template <format_string F> bool view(byte_t *buffer, std::size_t size) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::tuple<typename any_target<F.text[I]>::type...> values{};
        // Nothing is released after a view, unlike after read_within: the pointers it leaves in
        // the targets are not allocations for the caller to free.
        return utl::exdr::view<F>(buffer, size, &std::get<I>(values)...);
    }
    (std::make_index_sequence<F.length()>{});
}

// std::function hides the format, which is a template argument, so that rows of different formats
// fit in one array.
struct ExdrCase {
    std::string format;
    // The expected output of every writer and also the input of every reader.
    Bytes bytes;
    std::function<int(byte_t *)> write;       // exdr_write
    std::function<int(SIZED_BLOCK *)> writed; // exdr_writed
    std::function<int(byte_t *)> typed;       // utl::exdr::write
    std::function<int(byte_t *)> measured;    // utl::exdr::measure, then write (NULL: measure only)
    std::function<Bytes(const Bytes &, Reading)> reread;
    std::function<bool(const byte_t *, std::size_t)> within; // utl::exdr::read_within
    std::function<bool(byte_t *, std::size_t)> view;
};

// The values are taken and captured by copy, but an array or literal decays to a pointer and its
// contents are not copied. What a row points to must therefore outlive the table, as literals and
// the namespace-level xyz do.
template <format_string F, class... A> ExdrCase row(Bytes bytes, A... values) {
    // The initializers follow the order of the fields in ExdrCase. Several fields have the same
    // function type, so swapping two of them, such as write and typed, would still compile and
    // merely test under the wrong name.
    return {F.text,
            std::move(bytes),
            [=](byte_t *buffer) { return exdr_write(buffer, F.text, values...); },
            [=](SIZED_BLOCK *block) { return exdr_writed(block, F.text, values...); },
            [=](byte_t *buffer) { return utl::exdr::write<F>(buffer, values...); },
            [=](byte_t *buffer) {
                // The measuring call fills counted, and the write then relies on it, so both must
                // be given the same values and in this order. The null buffer has to be handled
                // here, because the measured write ends the program on one instead of returning a
                // length.
                utl::exdr::measured<F> counted;
                const int length = utl::exdr::measure<F>(counted, values...);
                return buffer ? utl::exdr::write<F>(buffer, counted, values...) : length;
            },
            reread<F>,
            read_within<F>,
            view<F>};
}

const byte_t xyz[] = {'x', 'y', 'z'};

// Each row gives the expected bytes first and then the values that must produce them. Values wider
// than their letter show the cut: 0x1FF under c gives FF, and 0x12345 under d gives 23 45. A null
// text is written as a lone NUL, the same as an empty one.
const ExdrCase cases[] = {
    row<"s">({0x00}, nullptr),
    row<"s">({0x61, 0x62, 0x63, 0x00}, "abc"),
    row<"dq">({0x00, 0x01, 0x00, 0x00, 0x00, 0x02}, 1, 2),
    row<"mM">({0x00, 0x00}, 0, nullptr),
    // Every letter; integers give their low bits, big-endian.
    row<"cbdwBlqmMhHs">({0xFF, 0x07, 0x23, 0x45, 0xBE, 0xEF, 0x00, 0x01, 0xFF, 0xFF, 0xFF,
                         0xFE, 0x01, 0x02, 0x03, 0x04, 0x00, 0x03, 'x',  'y',  'z',  0x00,
                         0x00, 0x00, 0x02, 'a',  'b',  'e',  'n',  'd',  0x00},
                        0x1FF, 7, 0x12345, 0xBEEF, 1, -2, 0x01020304u, 3, xyz, 2u, "ab", "end"),
    // A 64-bit number, most significant byte first.
    row<"sQs">({'a', 0x00, 0x00, 0x00, 0x00, 0x01, 0x0C, 0x38, 0x8D, 0x00, 'b', 0x00}, "a",
               uint64_t{4500000000}, "b"),
    row<"Q">({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, UINT64_MAX - 1),
    // A size stays in force across other letters until the next size.
    row<"sssmsMmMmM">({'a', 0x00, 'b', 0x00, 'c', 0x00, 0x00, 0x02, 'd', 0x00, 'P', 'Q', 0x00, 0x00,
                       0x00, 0x01, 'Z'},
                      "a", "b", "c", 2, "d", "PQ", 0, nullptr, 1, "Z"),
    row<"mMM">({0x00, 0x02, 'a', 'b', 'c', 'd'}, 2, "ab", "cd"),
    // Empty texts beside others and the largest numbers.
    row<"sqsdsh">(
        {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}, "",
        0xFFFFFFFFu, "a", 0xFFFF, "", 0u),
    // Letters outside the vocabulary put nothing on the wire.
    row<"dx?q">({0x00, 0x01, 0x00, 0x00, 0x00, 0x02}, 1, 2),
};

TEST(Exdr, EveryWriterMakesTheSameBytesAndTheyReadBack) {
    for (const ExdrCase &c : cases) {
        SCOPED_TRACE(c.format);
        const int size = static_cast<int>(c.bytes.size());
        // With a null buffer each writer must return the full length, the same number it returns
        // when it really writes.
        EXPECT_EQ(c.write(nullptr), size);
        EXPECT_EQ(c.typed(nullptr), size);
        EXPECT_EQ(c.measured(nullptr), size);

        Bytes written(c.bytes.size());
        EXPECT_EQ(c.write(written.data()), size);
        EXPECT_EQ(written, c.bytes);

        Bytes typed(c.bytes.size());
        EXPECT_EQ(c.typed(typed.data()), size);
        EXPECT_EQ(typed, c.bytes);

        Bytes measured(c.bytes.size());
        EXPECT_EQ(c.measured(measured.data()), size);
        EXPECT_EQ(measured, c.bytes);

        // The block has room for exactly the body, so this also shows that exdr_writed does not
        // ask for more than it uses. One byte fewer would end the program, as the death tests
        // show.
        SIZED_BLOCK *block = mem_descr(NULL, c.bytes.size());
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(c.writed(block), size);
        EXPECT_EQ(Bytes(block->data, block->data + block->size), c.bytes);
        mem_free(block);

        // Comparing the bytes written again, not the values, lets one check serve every target
        // type. It also accepts a null text that comes back as an allocated empty one, since both
        // give the same byte.
        EXPECT_EQ(c.reread(c.bytes, C_READER), c.bytes);
        EXPECT_EQ(c.reread(c.bytes, TYPED_READER), c.bytes);
        EXPECT_EQ(c.reread(c.bytes, MEASURING_READER), c.bytes);

        // The body fits its format exactly: no shorter piece of it does, and
        // a view or a measuring read takes only the whole body.
        for (std::size_t size = 0; size <= c.bytes.size(); size++) {
            SCOPED_TRACE("first " + std::to_string(size) + " bytes");
            // Each prefix gets a vector of its own, so bytes cut off are not lying readable just
            // after it. At length 0 the data pointer may be null, which is accepted together with
            // a size of 0.
            Bytes piece(c.bytes.begin(), c.bytes.begin() + static_cast<long>(size));
            EXPECT_EQ(exdr_fits(piece.data(), piece.size(), c.format.c_str()),
                      size == c.bytes.size());
            EXPECT_EQ(c.view(piece.data(), piece.size()), size == c.bytes.size());
            EXPECT_EQ(c.within(piece.data(), piece.size()), size == c.bytes.size());
        }
    }
}

// Bodies measured against formats; each is measured in storage of exactly its
// size, so that the sanitizer build shows a look past the end.
TEST(Exdr, FitsMeasuresEveryValueWithinTheBody) {
    // A body fits when the format's values end at or before its end, so surplus bytes are allowed.
    // In "mMM" with size 2 the format needs 2 + 2 + 2 = 6 bytes, and the body of 5 fails. In "qs"
    // with four bytes the number takes all of them, including the NUL, and nothing is left for the
    // text.
    const struct {
        const char *what;
        const char *format;
        Bytes body;
        bool fits;
    } cases[] = {
        {"empty body, empty format", "", {}, true},
        {"empty body, letters without values", "x?", {}, true},
        {"empty body, one text", "s", {}, false},
        {"trailing bytes", "d", {0x00, 0x01, 0x02}, true},
        {"c: one byte short", "dc", {0x00, 0x01}, false},
        {"b: exact", "b", {0x07}, true},
        {"d: one byte short", "d", {0x01}, false},
        {"w: one byte short", "qw", {0, 0, 0, 1, 0x02}, false},
        {"B: one byte short", "B", {0x01}, false},
        {"l: one byte short", "l", {0, 0, 1}, false},
        {"q: one byte short", "dq", {0, 1, 0, 0, 1}, false},
        {"m: one byte short", "m", {0x00}, false},
        {"h: one byte short", "h", {0, 0, 0}, false},
        {"M: one byte short", "mM", {0x00, 0x03, 'a', 'b'}, false},
        {"H: one byte short", "hH", {0, 0, 0, 3, 'a', 'b'}, false},
        {"M: exact", "mM", {0x00, 0x03, 'a', 'b', 'c'}, true},
        {"empty block", "mMq", {0x00, 0x00, 0, 0, 0, 9}, true},
        {"m block size beyond the body", "mM", {0xFF, 0xFF, 'a'}, false},
        {"h block size beyond the body", "hH", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false},
        {"block over the value after it", "mMq", {0x00, 0x03, 'a', 'b', 'c', 0, 0, 0}, false},
        {"a size holds for the next block too", "mMM", {0x00, 0x02, 'a', 'b', 'c'}, false},
        {"an h block read by M", "hM", {0, 0, 0, 2, 'a', 'b'}, true},
        {"text without its NUL", "s", {'a', 'b'}, false},
        {"second text without its NUL", "ss", {'a', 0x00, 'b'}, false},
        {"empty text", "s", {0x00}, true},
        {"the NUL went to the number before", "qs", {'a', 'b', 'c', 0x00}, false},
        {"text then number", "sd", {'a', 0x00, 0x00, 0x05}, true},
        {"number short after a text", "sd", {'a', 0x00, 0x05}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto copy = std::make_unique<byte_t[]>(c.body.size());
        std::copy(c.body.begin(), c.body.end(), copy.get());
        // An empty body is passed as null on purpose, since make_unique gives a non-null pointer
        // even for zero elements.
        EXPECT_EQ(bool(exdr_fits(c.body.empty() ? nullptr : copy.get(), c.body.size(), c.format)),
                  c.fits);
    }
}

// A body measured by exdr_fits, the view and the measuring read of format F.
struct MeasuredBody {
    const char *what;
    const char *format;
    Bytes body;
    bool fits;
    std::function<bool(byte_t *, std::size_t)> view, within;
};
// The format string and the two typed functions all come from F, so a row cannot measure one
// format at run time and another at compile time.
template <format_string F> MeasuredBody measured(const char *what, Bytes body, bool fits) {
    return {what, F.text, std::move(body), fits, view<F>, read_within<F>};
}

// A body whose last byte is a NUL: the typed readers measure its texts
// without a bound, and must still find only what exdr_fits finds. Each body
// lies in storage of exactly its size, so that a look past it shows.
TEST(Exdr, ABodyEndingInANulIsMeasuredLikeAnyOther) {
    // The two "sq" rows that start with 'a' differ by one byte. The text takes 2 bytes in both; of
    // 5 bytes that leaves 3, too few for the number, and of 6 it leaves the 4 it needs. In "ss"
    // over {'a', 'b', 0} the first text takes all 3 bytes.
    const MeasuredBody cases[] = {
        measured<"qs">("the NUL ends a number, the text after it is missing", {0, 0, 0, 0}, false),
        measured<"mMs">("the NUL ends a block, the text after it is missing", {0, 1, 0}, false),
        measured<"ss">("the first text takes the only NUL, the second is missing", {'a', 'b', 0},
                       false),
        measured<"sq">("the number after a text is one byte short", {'a', 0, 0, 0, 0}, false),
        measured<"sq">("text, then a number that ends in a NUL", {'a', 0, 0, 0, 1, 0}, true),
        measured<"ss">("two texts, the last NUL ends the second", {'a', 0, 'b', 0}, true),
        measured<"qs">("an empty text last", {0, 0, 0, 1, 0}, true),
        measured<"ssd">("the number after two texts is short", {'a', 0, 'b', 0, 0}, false),
    };
    for (const MeasuredBody &c : cases) {
        SCOPED_TRACE(c.what);
        const auto copy = std::make_unique<byte_t[]>(c.body.size());
        std::copy(c.body.begin(), c.body.end(), copy.get());
        EXPECT_EQ(bool(exdr_fits(copy.get(), c.body.size(), c.format)), c.fits);
        EXPECT_EQ(c.view(copy.get(), c.body.size()), c.fits);
        EXPECT_EQ(c.within(copy.get(), c.body.size()), c.fits);
    }
}

TEST(Exdr, TypedWriterIntoABlock) {
    // Exactly what "dsq" needs with an empty text: 2 + 1 + 4 = 7 bytes.
    SIZED_BLOCK *block = mem_descr(NULL, 7);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ((utl::exdr::writed<"dsq">(block, 0x102, "", 0x0A0B0C0Du)), 7);
    EXPECT_EQ(Bytes(block->data, block->data + 7),
              (Bytes{0x01, 0x02, 0x00, 0x0A, 0x0B, 0x0C, 0x0D}));
    mem_free(block);
}

// The typed front refuses at compile time a value or target whose type does
// not fit its letter, and a count that does not match the format.
template <class T>
concept writes_q = requires(T v) {
    // A requires-expression is checked but not run, so the null buffer does no harm. The concept
    // can turn false only if the library refuses the type through a constraint on the function; an
    // error raised inside its body would stop the compilation instead.
    utl::exdr::write<"q">(nullptr, v);
};
template <class T>
concept writes_s = requires(T v) {
    utl::exdr::write<"s">(nullptr, v);
};
template <class T>
concept writes_M = requires(T v) {
    // The 1 is a valid size for m, which leaves the type given for M as the one thing that can
    // make this fail.
    utl::exdr::write<"mM">(nullptr, 1, v);
};
template <class... A>
concept writes_dq = requires(A... v) {
    utl::exdr::write<"dq">(nullptr, v...);
};
template <class P>
concept reads_d = requires(P p) {
    utl::exdr::read<"d">(nullptr, p);
};
template <class P>
concept reads_s = requires(P p) {
    utl::exdr::read<"s">(nullptr, p);
};
template <class P>
concept reads_M = requires(P p) {
    utl::exdr::read<"mM">(nullptr, nullptr, p);
};

// q puts four bytes on the wire, so narrower and signed integers are accepted, while the 64-bit
// type is refused rather than cut; it has its own letter, Q.
static_assert(writes_q<int> && writes_q<uint32_t> && writes_q<dbyte>);
static_assert(!writes_q<uint64_t> && !writes_q<long> && !writes_q<double> &&
              !writes_q<const char *>);
static_assert(writes_s<const char *> && writes_s<char *> && writes_s<std::nullptr_t>);
static_assert(!writes_s<const byte_t *> && !writes_s<int>);
static_assert(writes_M<const byte_t *> && writes_M<const char *> && writes_M<std::nullptr_t>);
static_assert(!writes_M<const uint32_t *> && !writes_M<int>);
static_assert(writes_dq<int, int> && !writes_dq<int> && !writes_dq<int, int, int>);
static_assert(reads_d<dbyte *> && reads_d<int16_t *> && reads_d<std::nullptr_t>);
// The width of a target must match its letter exactly, because the reader stores through the
// pointer. Signedness is free, as int16_t shows above, but a const target is refused.
static_assert(!reads_d<qbyte *> && !reads_d<byte_t *> && !reads_d<const dbyte *>);
// The target of s is the address of a char pointer, since the reader may have to set that pointer
// to memory it allocates. The same holds for M below with byte_t.
static_assert(reads_s<char **> && !reads_s<const char **> && !reads_s<char *>);
static_assert(reads_M<byte_t **> && !reads_M<const byte_t **> && !reads_M<qbyte **>);

using ExdrRead = testkit::MemoryTest;

TEST_F(ExdrRead, NullPointersSkipValuesButConsumeThem) {
    const Bytes body = {0, 0, 0, 1, 'h', 'i', 0, 0, 0, 0, 2, 0x12, 0x34};
    char *text = nullptr;
    dbyte after = 0;
    // The skipped numbers must still move the reader on by four bytes each: the text starts at
    // offset 4 and the last number at offset 11. If a skip consumed nothing, both would come out
    // wrong.
    EXPECT_EQ(exdr_read(body.data(), "qsqd", nullptr, &text, nullptr, &after), 0);
    EXPECT_STREQ(text, "hi");
    EXPECT_EQ(after, 0x1234);
    mem_free(text);
}

TEST_F(ExdrRead, OtherLettersTakeAPointerAndConsumeNothing) {
    const Bytes body = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
    dbyte first = 0;
    qbyte second = 0;
    // The value 55 shows that x does not store. Its pointer must still be taken from the
    // arguments, or the number for q would land here and second would stay 0.
    int ignored = 55;
    EXPECT_EQ(exdr_read(body.data(), "dxq", &first, &ignored, &second), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(ignored, 55);
    EXPECT_EQ(second, 2u);
}

TEST_F(ExdrRead, EmptyStringIsAllocatedAtOneByte) {
    const Bytes body = {0x00};
    char *text = nullptr;
    EXPECT_EQ(exdr_read(body.data(), "s", &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    // The one byte is the NUL, so an empty text is an allocation the caller must free, unlike an
    // empty block.
    EXPECT_EQ(mem_size(text), 1u);
    mem_free(text);
}

TEST_F(ExdrRead, EmptyBlockAllocatesNothingAndLeavesThePointer) {
    const Bytes body = {0x00, 0x00, 0x00, 0x00};
    byte_t *data = nullptr;
    byte_t mine[1] = {9};
    byte_t *kept = mine;
    long allocs = mem_allocs();
    // One M target starts as null and the other points to memory, and a size of 0 must leave both
    // as they are. The null targets for m also show that the reader keeps the size for M without
    // storing it for the caller.
    EXPECT_EQ(exdr_read(body.data(), "mMmM", nullptr, &data, nullptr, &kept), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(kept, mine);
    EXPECT_EQ(mine[0], 9);
    EXPECT_EQ(mem_allocs(), allocs);
}

TEST_F(ExdrRead, GivenMemoryIsFilledInPlace) {
    const Bytes body = {'a', 'b', 0x00, 0x00, 0x03, 'x', 'y', 'z'};
    // A pointer that is not null when the read starts is taken as memory to fill. The reader is
    // not told how much room there is, so the caller must provide enough. The text needs 3 of
    // these 8 bytes, and the dash at index 3 must survive; 0xEE plays the same part after the
    // block.
    char text[8] = "-------";
    byte_t data[4] = {0, 0, 0, 0xEE};
    char *text_ptr = text;
    byte_t *data_ptr = data;
    long allocs = mem_allocs();
    EXPECT_EQ(exdr_read(body.data(), "smM", &text_ptr, nullptr, &data_ptr), 0);
    EXPECT_EQ(mem_allocs(), allocs);
    EXPECT_EQ(text_ptr, text);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(text[3], '-');
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{'x', 'y', 'z', 0xEE}));
}

TEST_F(ExdrRead, BlocksAndStringsBeyondSixteenBits) {
    // Both lengths are above 65535, so a length held in 16 bits anywhere on the way would come
    // back too small.
    const std::string long_text(70000, 'L');
    Bytes huge(70001);
    // Multiplying by 7 makes the low byte run through all 256 values before it repeats, so shifted
    // or missing data is likely to show.
    for (std::size_t i = 0; i < huge.size(); i++) huge[i] = static_cast<byte_t>(i * 7);
    const qbyte huge_size = static_cast<qbyte>(huge.size());

    Bytes body(static_cast<std::size_t>(
        exdr_write(nullptr, "shHq", long_text.c_str(), huge_size, huge.data(), 0xCAFEF00Du)));
    // The text's 70000 characters and NUL, the size for h, the block, and the final number. The
    // block carries no NUL.
    EXPECT_EQ(body.size(), 70001u + 4 + 70001 + 4);
    exdr_write(body.data(), "shHq", long_text.c_str(), huge_size, huge.data(), 0xCAFEF00Du);

    // The tag after the block is right only if the reader moved on by the full lengths of both the
    // text and the block.
    char *text = nullptr;
    qbyte size = 0, tag = 0;
    byte_t *data = nullptr;
    EXPECT_EQ(exdr_read(body.data(), "shHq", &text, &size, &data, &tag), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), long_text);
    EXPECT_EQ(size, huge_size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(mem_size(data), huge.size());
    EXPECT_EQ(Bytes(data, data + size), huge);
    EXPECT_EQ(tag, 0xCAFEF00Du);
    mem_free(text);
    mem_free(data);
}

TEST_F(ExdrRead, FailedAllocationKeepsWhatWasReadAndStops) {
    const Bytes body = {'o', 'n', 'e', 0x00, 't', 'w', 'o', 0x00, 0x00, 0x07};
    char *first = nullptr, *second = nullptr;
    dbyte after = 0xAAAA;
    {
        // The inner braces end the forced failure before the checks and the release below.
        testkit::FailAllocations fail(2); // the first allocation goes through
        EXPECT_EQ(exdr_read(body.data(), "ssd", &first, &second, &after), -1);
    }
    // A failed read does not undo what it has done: the first text stays with the caller, who must
    // free it. The target whose allocation failed remains null, and the number after it is not
    // touched.
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "one");
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(after, 0xAAAA);
    mem_free(first);
}

TEST_F(ExdrRead, FreeArrayReleasesEveryEntry) {
    // The array lives on the stack, so just its entries are released. The null in the middle must
    // be passed over, and freed entries are set to null so that they cannot be freed twice by
    // mistake.
    void *array[3] = {mem_alloc(4), nullptr, mem_strdup("x")};
    exdr_free_array(array, 3);
    EXPECT_EQ(array[0], nullptr);
    EXPECT_EQ(array[2], nullptr);
}

TEST(ExdrDeathTest, BrokenInvariantsEndTheProgram) {
    // The threadsafe style runs the test program afresh for each death test instead of continuing
    // in a forked copy of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *what;
        std::function<void()> run;
    };
    byte_t buffer[16];
    char *text = nullptr;
    // The sizes lie close to their limits: 65536 is one more than m can hold, and "mM" with two
    // data bytes needs 4 where the block has 3. Missing data is fatal here because the size is not
    // 0; with size 0 a null pointer is accepted. The checks on m and M hold even when a null
    // buffer asks for the length alone.
    const Case deaths[] = {
        {"null format to exdr_write", [&] { exdr_write(buffer, nullptr); }},
        {"null format to exdr_writed", [&] { exdr_writed(mem_descr(NULL, 4), nullptr); }},
        {"null format to exdr_read", [&] { exdr_read(buffer, nullptr); }},
        {"null buffer to exdr_read", [&] { exdr_read(nullptr, "s", &text); }},
        {"null format to exdr_fits", [&] { exdr_fits(buffer, 1, nullptr); }},
        {"null buffer with a size to exdr_fits", [&] { exdr_fits(nullptr, 1, "s"); }},
        {"null buffer with a size to read_within",
         [&] { utl::exdr::read_within<"s">(nullptr, 1, &text); }},
        {"null block to exdr_writed", [&] { exdr_writed(nullptr, "s", "a"); }},
        {"M data missing", [&] { exdr_write(nullptr, "mM", 3, nullptr); }},
        {"H data missing", [&] { exdr_write(buffer, "hH", 1u, nullptr); }},
        {"typed M data missing", [&] { utl::exdr::write<"mM">(buffer, 3, nullptr); }},
        {"m size over 16 bits", [&] { exdr_write(nullptr, "m", 65536); }},
        {"m size negative", [&] { exdr_write(nullptr, "m", -1); }},
        {"typed m size over 16 bits", [&] { utl::exdr::write<"m">(nullptr, 70000); }},
        {"second value past the block", [&] { exdr_writed(mem_descr(NULL, 4), "qq", 1u, 2u); }},
        {"block past the block", [&] { exdr_writed(mem_descr(NULL, 3), "mM", 2, "ab"); }},
        {"string past the block", [&] { exdr_writed(mem_descr(NULL, 1), "s", "a"); }},
        {"null string past the block", [&] { exdr_writed(mem_descr(NULL, 2), "qs", 1u, nullptr); }},
        {"typed value past the block", [&] { utl::exdr::writed<"dd">(mem_descr(NULL, 3), 1, 2); }},
        {"null buffer to the measured write",
         [&] {
             // Measuring succeeds first, so that the null buffer is the only thing wrong with the
             // write that follows.
             utl::exdr::measured<"sq"> counted;
             utl::exdr::measure<"sq">(counted, "a", 1u);
             byte_t *none = nullptr;
             utl::exdr::write<"sq">(none, counted, "a", 1u);
         }},
    };
    for (const Case &c : deaths) {
        SCOPED_TRACE(c.what);
        // The pattern names utlexdr, so the end must come from that module's own assertion; a
        // crash or an assertion elsewhere does not pass. The statement runs in a child process, so
        // blocks allocated in these calls do not remain in this one.
        EXPECT_DEATH(c.run(), "Assertion failed: utlexdr, line [0-9]+");
    }
}

} // namespace
