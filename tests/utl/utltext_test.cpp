/*
 * Runs utl::text_builder over small caller-owned buffers and checks text, length and full flag
 * together. The first test is a table: each case builds from its own start offset, then one loop
 * makes the same checks for all. The second gives the number writer ample room and the extreme
 * long values.
 */
#include "utl/utltext.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Every way of adding, at the room's edge and past it, in a buffer of 8
// bytes (7 characters and the NUL); bytes behind the NUL stay untouched.
TEST(TextBuilder, CutsAtTheRoomAndKeepsTheBufferEnded) {
    struct Case {
        const char *name;
        size_t from; // where building starts, over a buffer holding "abcdefghij"
        std::function<void(utl::text_builder &)> build;
        const char *text;
        // Set only when something was lost: seven characters fill the room exactly and leave it
        // false, as does printing an empty text at 7.
        bool full;
    };
    const Case cases[] = {
        {"fits to the last byte", 0, [](auto &out) { out.put("1234567", 7); }, "1234567", false},
        {"one byte too many", 0, [](auto &out) { out.put("12345678", 8); }, "1234567", true},
        {"text and characters", 2,
         [](auto &out) {
             out.put(std::string_view("xy"));
             out.put('z');
         },
         "abxyz", false},
        {"a character when full", 0,
         [](auto &out) {
             out.put("1234567", 7);
             out.put('x');
         },
         "1234567", true},
        {"start beyond the room", 20, [](auto &out) { out.put('x'); }, "abcdefg", true},
        {"printed", 1, [](auto &out) { out.print("%s-%d", "x", 42); }, "ax-42", false},
        {"printed past the room", 3, [](auto &out) { out.print("%d", 123456); }, "abc1234", true},
        {"printed when full", 7, [](auto &out) { out.print("%s", ""); }, "abcdefg", false},
        {"number in place", 0, [](auto &out) { out.put_number(-42); }, "-42", false},
        {"number cut", 5, [](auto &out) { out.put_number(-42); }, "abcde-4", true},
        {"cut back", 6, [](auto &out) { out.at(2); }, "ab", false},
        {"another writer's text, cut back to the room", 0,
         [](auto &out) {
             // Overwrites the NUL's place too, so at(30) has to clip to 7 and end the text over
             // the '2'.
             memcpy(out.data, "uvwxyz12", 8);
             out.at(30);
         },
         "uvwxyz1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Longer than the 8 bytes the builder is told of, so a write just past them stays inside
        // the array and shows at index 8.
        char buffer[12] = "abcdefghij";
        utl::text_builder out(buffer, 8, c.from);
        c.build(out);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(out.length, strlen(c.text));
        EXPECT_EQ(out.full, c.full);
        EXPECT_EQ(buffer[8], 'i'); // nothing written past the size
    }
}

TEST(TextBuilder, NumberInPlaceTakesEveryDigit) {
    char buffer[64];
    utl::text_builder out(buffer, sizeof buffer);
    // LONG_MIN has no positive counterpart in a long, so plain negation would overflow.
    out.put_number(LONG_MIN);
    out.put(' ');
    out.put_number(LONG_MAX);
    EXPECT_EQ(std::string(buffer), std::to_string(LONG_MIN) + " " + std::to_string(LONG_MAX));
    EXPECT_FALSE(out.full);
}

} // namespace
