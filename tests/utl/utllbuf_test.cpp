// The line ring, checked against a plain model: the ring keeps the newest
// lines that, each with its NUL, fit in its size less one byte.
#include <gtest/gtest.h>

#include "tests/testkit.h"

#include <deque>
#include <string>
#include <vector>

#include "utl/utllbuf.h"

namespace {

// A slow but obvious version of the ring: whole strings in a queue and a byte count, with no
// wrapping to get wrong. The tests feed both the same lines and compare what they hold.
struct Model {
    size_t size;
    std::deque<std::string> lines;
    // Bytes taken by the lines held, each counted with its NUL. Between appends it is at most size
    // - 1.
    size_t used = 0;

    void append(std::string line) {
        // A line of size - 2 characters takes size - 1 bytes with its NUL, which is all the ring
        // can hold. For size 1025 that means at most 1023 characters. Because of this cut the new
        // line fits on its own, and the loop below stops before it would drop it.
        if (line.size() > size - 2) line.resize(size - 2);
        used += line.size() + 1;
        lines.push_back(line);
        // Drops whole lines, oldest first, until the rest fits. Three lines of 500 characters need
        // 1503 bytes, so at size 1025 the first goes and 1002 remain.
        while (used > size - 1) {
            used -= lines.front().size() + 1;
            lines.pop_front();
        }
    }
};

class LineRingTest : public testkit::MemoryTest {
  protected:
    // The ring is null in a test that never called make, and otherwise the fixture owns the last
    // one made.
    void TearDown() override {
        if (ring) linebuf_destroy(ring);
        MemoryTest::TearDown();
    }
    // May be called again within a test: the ring before is destroyed first, so nothing leaks
    // between the cases of a loop.
    void make(size_t size) {
        if (ring) linebuf_destroy(ring);
        ring = linebuf_create(size);
        ASSERT_NE(ring, nullptr);
    }
    SIZED_BLOCK *block() { return &block_; }
    // Reads up to the first NUL, so it shows the line most recently copied into the block and
    // depends on the ring ending that line properly.
    std::string text() const { return reinterpret_cast<const char *>(block_.data); }

    // Every line, oldest first, read with first/next.
    std::vector<std::string> forwards() {
        std::vector<std::string> lines;
        // The returned pointer is only a position in the ring, to be handed to the next call. The
        // line's text arrives in the block, in one piece even when it wraps in the ring.
        for (char *p = linebuf_first(ring, block()); p; p = linebuf_next(ring, block(), p)) {
            lines.push_back(text());
            // Even an empty line takes one byte, so a ring can't hold more lines than its size.
            // More than that means the walk is going round, and the test should fail rather than
            // hang.
            if (lines.size() > ring->size) break; // a ring that never ends
        }
        return lines;
    }
    // Every line, newest first, read with last/prev.
    std::vector<std::string> backwards() {
        std::vector<std::string> lines;
        char *p = linebuf_last(ring, block());
        while (p) {
            lines.push_back(text());
            if (lines.size() > ring->size) break;
            p = linebuf_prev(ring, block(), p);
        }
        return lines;
    }
    void expect_holds(const Model &model) {
        const std::vector<std::string> expected(model.lines.begin(), model.lines.end());
        EXPECT_EQ(forwards(), expected);
        // Walking back must give the same lines in reverse, which shows that line starts are found
        // from both directions.
        EXPECT_EQ(backwards(), std::vector<std::string>(expected.rbegin(), expected.rend()));
    }

    LINE_RING *ring = nullptr;
    // Larger than the rings made here, at most 1500 bytes, so lines are never cut by the block and
    // a difference comes from the ring itself.
    byte_t data_[8192];
    SIZED_BLOCK block_ = {sizeof data_, data_};
};

TEST_F(LineRingTest, ThreeLinesBothWays) {
    // The smallest size in these tests: 1024 is refused, as BrokenArgumentsAbort shows.
    make(1025);
    EXPECT_EQ(linebuf_first(ring, block()), nullptr);
    EXPECT_EQ(linebuf_last(ring, block()), nullptr);
    for (const char *line : {"a", "b", "c"}) linebuf_append(ring, line);

    char *p = linebuf_first(ring, block());
    EXPECT_EQ(text(), "a");
    p = linebuf_next(ring, block(), p);
    EXPECT_EQ(text(), "b");
    p = linebuf_next(ring, block(), p);
    EXPECT_EQ(text(), "c");
    EXPECT_EQ(linebuf_next(ring, block(), p), nullptr);

    p = linebuf_last(ring, block());
    EXPECT_EQ(text(), "c");
    p = linebuf_prev(ring, block(), p);
    EXPECT_EQ(text(), "b");
    p = linebuf_prev(ring, block(), p);
    EXPECT_EQ(text(), "a");
    EXPECT_EQ(linebuf_prev(ring, block(), p), nullptr);

    // After a reset the ring is empty but still usable, and the next line becomes its first.
    linebuf_reset(ring);
    EXPECT_TRUE(forwards().empty());
    linebuf_append(ring, "d");
    EXPECT_EQ(forwards(), std::vector<std::string>{"d"});
}

// Sequences of line lengths; each line is its number's digits repeated to
// the length, so a line read back whole is recognisable.
std::string line_of(size_t number, size_t length) {
    const std::string digits = std::to_string(number) + ":";
    std::string line;
    while (line.size() < length) line += digits;
    line.resize(length);
    return line;
}

TEST_F(LineRingTest, AppendSequencesAgainstModel) {
    struct Case {
        const char *what;
        std::vector<size_t> lengths;
    };
    std::vector<Case> cases = {
        {"fits without wrapping", {10, 20, 30, 0, 5}},
        {"overflow by many short lines", std::vector<size_t>(300, 9)},
        {"lines of 100 drop the oldest", std::vector<size_t>(40, 100)},
        {"empty lines only", std::vector<size_t>(1500, 0)},
        {"a line that fills the rest exactly", {500, 500, 23, 1, 3}},
        {"size - 1 characters, then short lines", {3, 0, 7, 4, 5}},  // [1] set below
        {"twice the size, then short lines", {3, 0, 7, 4, 5}},       // [1] set below
        {"size - 2 characters between short ones", {3, 0, 7, 4, 5}}, // [1] set below
    };
    // A fixed pseudo-random mix of lengths up to 300.
    Case mixed = {"mixed lengths", {}};
    unsigned seed = 12345;
    for (int i = 0; i < 400; i++) {
        // Unsigned arithmetic wraps by definition, so each run produces the same lengths. The
        // remainder by 301 gives 0 to 300.
        seed = seed * 1103515245 + 12345;
        mixed.lengths.push_back((seed >> 16) % 301);
    }
    cases.push_back(mixed);

    for (size_t size : {size_t(1025), size_t(1500)}) {
        // These indexes are positions in the list above, so a new case must go after these three
        // or the numbers must change. At size 1025 the second line gets 1024, 2050 and 1023
        // characters: the first two are cut to 1023, the third just fits, and all three push out
        // what came before.
        cases[5].lengths[1] = size - 1;
        cases[6].lengths[1] = 2 * size;
        cases[7].lengths[1] = size - 2;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", size " + std::to_string(size));
            make(size);
            Model model{size, {}};
            for (size_t i = 0; i < c.lengths.size(); i++) {
                const std::string line = line_of(i, c.lengths[i]);
                linebuf_append(ring, line.c_str());
                model.append(line);
                // Short sequences are checked after every line, long ones now and then.
                if (c.lengths.size() < 50 || i % 37 == 0 || i + 1 == c.lengths.size())
                    expect_holds(model);
                // Once ring and model differ, each later step would fail too, so the first
                // difference ends the test.
                if (HasFailure()) return;
            }
        }
    }
}

TEST_F(LineRingTest, AfterOverflowFirstLineIsOldestWholeLine) {
    make(1025);
    // Each line takes 99 characters and a NUL, 100 bytes.
    for (int i = 0; i < 30; i++) linebuf_append(ring, line_of(i, 99).c_str());
    // Ten lines of 100 bytes fit in 1024; lines 0 to 19 are gone.
    linebuf_first(ring, block());
    EXPECT_EQ(text(), line_of(20, 99));
    linebuf_last(ring, block());
    EXPECT_EQ(text(), line_of(29, 99));
    EXPECT_EQ(forwards().size(), 10u);
}

TEST_F(LineRingTest, LineWrappingAcrossTheEndReadsBackWhole) {
    make(1025);
    for (int i = 0; i < 10; i++) linebuf_append(ring, line_of(i, 99).c_str()); // 1000 bytes
    // 61 bytes with the NUL, and 1000 of the ring's 1025 are already behind it: 25 go at the end
    // and 36 at the start.
    const std::string wrapping = line_of(10, 60);
    linebuf_append(ring, wrapping.c_str());
    ASSERT_LT(ring->head, ring->buffer + 60) << "the line goes on at the start";

    char *p = linebuf_last(ring, block());
    EXPECT_EQ(text(), wrapping);
    EXPECT_GT(p, ring->buffer + 900) << "it starts near the end";
    std::vector<std::string> lines = forwards();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), wrapping);
    EXPECT_EQ(lines.front(), line_of(1, 99));
}

TEST_F(LineRingTest, SmallBlockCutsAndReadingGoesOnAtNextLine) {
    make(1025);
    for (const char *line : {"abcdefgh", "ij", "klmnopq"}) linebuf_append(ring, line);
    // Four bytes hold three characters and the NUL.
    byte_t small[4];
    SIZED_BLOCK cut = {sizeof small, small};
    auto cut_text = [&] { return std::string(reinterpret_cast<const char *>(small)); };

    char *p = linebuf_first(ring, &cut);
    EXPECT_EQ(cut_text(), "abc");
    // The position stands for the line in the ring, not for how much of it was copied, so the next
    // read gives "ij" and not the rest of "abcdefgh".
    p = linebuf_next(ring, &cut, p);
    EXPECT_EQ(cut_text(), "ij");
    p = linebuf_next(ring, &cut, p);
    EXPECT_EQ(cut_text(), "klm");
    EXPECT_EQ(linebuf_next(ring, &cut, p), nullptr);

    p = linebuf_last(ring, &cut);
    EXPECT_EQ(cut_text(), "klm");
    linebuf_prev(ring, &cut, p);
    EXPECT_EQ(cut_text(), "ij");

    // Starts as 'x' so that the zero below proves the NUL was written. A block of one byte has no
    // room for text, yet the line is still found and its position returned.
    byte_t one[1] = {'x'};
    SIZED_BLOCK nothing = {1, one};
    EXPECT_NE(linebuf_first(ring, &nothing), nullptr);
    EXPECT_EQ(one[0], 0);
}

TEST_F(LineRingTest, CreateFailsCleanlyWithoutMemory) {
    for (int nth : {1, 2}) {
        testkit::FailAllocations fail(nth);
        EXPECT_EQ(linebuf_create(2000), nullptr) << nth;
    }
}

class LineRingDeathTest : public testkit::TempDirTest {
  protected:
    LineRingDeathTest() : TempDirTest("utllbuf") {}
};

TEST_F(LineRingDeathTest, BrokenArgumentsAbort) {
    struct Case {
        const char *what;
        // Lambdas without captures convert to plain function pointers like this one. That is why
        // the data and block below are static: a lambda may use them without capturing them.
        void (*call)();
    };
    static byte_t data[8];
    static SIZED_BLOCK block = {sizeof data, data};
    const Case cases[] = {
        {"size 1024", [] { linebuf_create(1024); }},
        {"no ring", [] { linebuf_append(nullptr, "x"); }},
        {"no line", [] { linebuf_append(linebuf_create(1025), nullptr); }},
        {"no block", [] { linebuf_first(linebuf_create(1025), nullptr); }},
        {"no position", [] { linebuf_next(linebuf_create(1025), &block, nullptr); }},
    };
    testkit::expect_each_dies_in(dir, cases, "Assertion failed: utllbuf");
}

} // namespace
