// Saving and loading instances, and the form dump of every test page.
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/formio.h"
#include "tests/console/data/formtest_events.h"
#include "tests/console/data/t_codes.gen.hpp"
#include "tests/console/data/t_drawn.gen.hpp"
#include "tests/console/data/t_grid.gen.hpp"
#include "tests/console/data/t_kinds.gen.hpp"
#include "tests/console/data/t_message.gen.hpp"
#include "tests/console/data/t_radio.gen.hpp"
#include "tests/console/data/t_rows.gen.hpp"
#include "tests/console/formkit.h"
#include "tests/testkit.h"

namespace {

// The tests write form instances to disk, read them back and compare the result with the memory
// that was saved, then check the text form dumps of compiled and hand-made definitions. A saved
// file is a fixed record of 96 bytes followed by the instance's data block, and form_load needs
// the matching definition to rebuild an instance from it. The fixture owns up to two instances,
// form and loaded, and releases them before the base class tears down. Loading that fails has to
// return null and put memory use back where it was.
class SaveTest : public testkit::TempDirTest {
  protected:
    SaveTest() : TempDirTest("formio_save") {}
    void TearDown() override {
        form_term(form);
        form_term(loaded);
        TempDirTest::TearDown();
    }
    FORM_INSTANCE *form = nullptr;
    FORM_INSTANCE *loaded = nullptr;
};

// Each setting gets its own recognisable value, so a field written at the wrong offset or in the
// wrong width shows up in the byte table.
TEST_F(SaveTest, TheRecordIsNinetySixLittleEndianBytesThenTheData) {
    form = form_init(&form_t_message, 1);
    ASSERT_NE(form, nullptr);
    // No instance is passed here: the fx calls act on the one form_init has just made, which is
    // why the text turns up in form->data below.
    fxputn_text(t_message::message_to_user, 0, "Hello");
    form->default_event = 20;
    form->status = 2;
    // Four different bytes make the byte order visible: 0x01020304 must appear as 4, 3, 2, 1 at
    // offset 24.
    form->event = 0x01020304;
    form->date_order = 1;
    form->date_separator = '-';
    form->decimal_point = ',';
    form->focus_field = 3;
    form->focus_row = -1;
    form->click_field = 5;
    form->click_row = 6;
    // Eight characters fill bytes 56 to 63 of the record, and the zero at offset 64 ends the
    // string.
    snprintf(form->livelink, sizeof form->livelink, "%s", "abcdefgh");
    form->image_x = 12;
    form->image_y = 7;
    form->input_range = FORM_RANGE{2, 5};
    form->blank_range = range_none;
    const std::string path = at("form.sav");
    ASSERT_EQ(form_save(path.c_str(), form), 0);

    const std::string file = testkit::read_file(path);
    // This must be an ASSERT, because the iterator range and the substr calls below need a file of
    // at least 96 bytes. The whole is 96 + 82 = 178 bytes.
    ASSERT_EQ(file.size(), 96u + 82u);
    // Numbers take four bytes, low byte first: the data size 82 stands at offset 8 and focus_row,
    // -1, at offset 44 as four times 255. The two ranges follow image_y, input_range as 2 and 5
    // from offset 76, then blank_range as -1 and 0 from offset 84.
    const std::vector<uint8_t> record = {
        0,   0,   0,   0,   20, 0,   0,   0,   82,  0,   0,   0,   0,   0,   0,   0,   // 0
        1,   0,   0,   0,   2,  0,   0,   0,   4,   3,   2,   1,   1,   0,   0,   0,   // 16
        '-', ',', 0,   0,   0,  0,   0,   0,   3,   0,   0,   0,   255, 255, 255, 255, // 32
        5,   0,   0,   0,   6,  0,   0,   0,   'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', // 48
        0,   0,   0,   0,   12, 0,   0,   0,   7,   0,   0,   0,   2,   0,   0,   0,   // 64
        5,   0,   0,   0,   255, 255, 255, 255, 0,  0,   0,   0,   0,   0,   0,   0,   // 80
    };
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 96), record);
    EXPECT_EQ(file.substr(96), std::string(reinterpret_cast<char *>(form->data), 82));
    // The text starts at 97, not 96, because one byte of the data block comes before it.
    EXPECT_EQ(file.substr(97, 6), std::string("Hello\0", 6));
}

// The text, the attribute, the hidden action and the settings are changed before saving, so a load
// that merely initialised a new instance would not pass.
TEST_F(SaveTest, LoadingRestoresTheSettingsAndEveryDataByte) {
    form = form_init(&form_t_kinds, 1);
    ASSERT_NE(form, nullptr);
    fxputn_text(t_kinds::f9, 0, "/var/www");
    fxattr_put(t_kinds::f17, 0, FORM_ATTR_ERROR);
    action_hide(form, formtest_dlg::Save_Event);
    // The saved instance is given an option list here, so that the null option_lists expected of
    // the loaded one means something.
    ASSERT_EQ(fxlist_reset(t_kinds::pipe, 0), 0);
    form->javascript = FALSE;
    form->event = 49;
    snprintf(form->livelink, sizeof form->livelink, "%s", "x");
    form->blank_range = FORM_RANGE{3, 4};
    const std::string path = at("kinds.sav");
    ASSERT_EQ(form_save(path.c_str(), form), 0);

    loaded = form_load(path.c_str(), &form_t_kinds);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->definition, &form_t_kinds);
    // The two instances must not share a data block, since TearDown releases both of them.
    EXPECT_NE(loaded->data, form->data);
    // Equal sizes have to be certain before memcmp reads form->data_size bytes from both blocks.
    ASSERT_EQ(loaded->data_size, form->data_size);
    EXPECT_EQ(memcmp(loaded->data, form->data, static_cast<size_t>(form->data_size)), 0);
    EXPECT_EQ(loaded->javascript, FALSE);
    EXPECT_EQ(loaded->event, 49);
    EXPECT_EQ(loaded->date_order, form->date_order);
    // The test sets neither separator nor decimal point, so '/' and '.' are what form_init chose,
    // carried through the file.
    EXPECT_EQ(loaded->date_separator, '/');
    EXPECT_EQ(loaded->decimal_point, '.');
    EXPECT_STREQ(loaded->livelink, "x");
    EXPECT_EQ(loaded->input_range.first, 0);
    // The untouched input range ends at -1, so this also shows that a negative number comes back
    // with its sign.
    EXPECT_EQ(loaded->input_range.last, -1);
    EXPECT_EQ(loaded->blank_range.first, 3);
    EXPECT_EQ(loaded->blank_range.last, 4);
    // Option lists are not saved.
    EXPECT_EQ(loaded->option_lists, nullptr);
}

TEST_F(SaveTest, AFileThatDoesNotFitGivesNoInstanceAndLeavesNothing) {
    form = form_init(&form_t_kinds, 1);
    ASSERT_NE(form, nullptr);
    const std::string kinds = at("kinds.sav");
    ASSERT_EQ(form_save(kinds.c_str(), form), 0);
    const std::string whole = testkit::read_file(kinds);
    const std::string shorter = at("short.sav");
    // One byte less leaves the record whole and the data block incomplete, the smallest shortfall
    // a load has to notice.
    testkit::write_file(shorter, whole.substr(0, whole.size() - 1));
    const std::string header = at("header.sav");
    // Fifty bytes end inside the 96-byte record, before any data.
    testkit::write_file(header, whole.substr(0, 50));

    // The baseline is taken while form is still held, so returning to it means that a load gave
    // back just what it took itself.
    const uint32_t used = mem_used();
    struct Case {
        const char *what;
        std::string path;
        const FORM_DEFINITION *definition;
    } cases[] = {
        {"another definition", kinds, &form_t_message},
        {"data cut short", shorter, &form_t_kinds},
        {"record cut short", header, &form_t_kinds},
        {"no such file", at("none.sav"), &form_t_kinds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(form_load(c.path.c_str(), c.definition), nullptr);
        EXPECT_EQ(mem_used(), used);
    }
    // Memory running out at each allocation of a load.
    for (int nth = 1; nth <= 4; nth++) {
        SCOPED_TRACE(nth);
        testkit::FailAllocations failing(nth);
        FORM_INSTANCE *made = form_load(kinds.c_str(), &form_t_kinds);
        // A load that asks for fewer than nth allocations can succeed, and its instance must go
        // before memory is compared.
        if (made != nullptr) form_term(made);
        EXPECT_EQ(mem_used(), used);
    }
    EXPECT_EQ(form_save(at("no/such/dir.sav").c_str(), form), -1);
}

class DumpTest : public testkit::MemoryTest {
  protected:
    static std::string dumped(const FORM_DEFINITION *definition) {
        // The qualified name is needed: a plain dumped would find this method first and call
        // itself without end.
        return formkit::dumped(definition);
    }
};

TEST_F(DumpTest, EveryTestPageHasItsGoldenDump) {
    // A page added here also needs a golden file, named after the name in its definition.
    const FORM_DEFINITION *pages[] = {&form_t_codes, &form_t_drawn, &form_t_grid,
                                      &form_t_kinds, &form_t_message, &form_t_radio,
                                      &form_t_rows};
    for (const FORM_DEFINITION *page : pages) {
        SCOPED_TRACE(page->name);
        EXPECT_EQ(dumped(page), testkit::read_golden(std::string("dump_") + page->name + ".txt"));
    }
}

TEST_F(DumpTest, CompressedBlocksShowTheTextTheyStandFor) {
    formkit::HandMade hand;
    // The text has 57 characters and its terminator makes the size 58. The dump shows the first
    // 50, with the newline as a blank so that a block stays on one line.
    const int first = hand.plain("<TABLE>\n<TR><TD>a text of more than fifty characters, cut");
    hand.compressed(first, 0);
    // Unlike the block before, this one carries a length, so it shows ten characters of the first
    // block and takes 6 bytes instead of 4.
    hand.compressed(first, 1, 10);
    // An empty text still has its terminator, hence size 1.
    hand.plain("");
    EXPECT_EQ(dumped(hand.definition()),
              "Dumping contents of form hand\n"
              "Block: Size:  Type:      Details:\n"
              "ADDR 0      58     plain      <TABLE> <TR><TD>a text of more than fifty characte\n"
              "ADDR 1      4      compressed <TABLE> <TR><TD>a text of more than fifty characte\n"
              "ADDR 2      6      compressed <TABLE> <T\n"
              "ADDR 3      1      plain      \n");
}

class DumpDeathTest : public testkit::TempDirTest {
  protected:
    DumpDeathTest() : TempDirTest("formio_dump_death") {}
};

TEST_F(DumpDeathTest, AnUnknownTypeEndsTheDump) {
    // In this style GoogleTest runs the test program afresh for the child, instead of going on
    // from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    formkit::HandMade hand;
    hand.plain("x");
    // The valid block before it shows that the dump gets under way and ends on the type, 7, not on
    // the first block.
    hand.block(7, {1, 2});
    const FORM_DEFINITION *definition = hand.definition();
    struct Case {
        const char *what;
        // The instance made in the call is not released, because the process is expected to end
        // inside form_dump.
        std::function<void()> call;
    } cases[] = {{"type 7", [definition] { form_dump(form_init(definition, 1)); }}};
    testkit::expect_each_dies_in(dir, cases, "Assertion failed: formio_file");
}

} // namespace
