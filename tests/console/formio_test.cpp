// Form instances: life cycle, field values, attributes, option lists and
// action states, on the test pages compiled by formc.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/formio.h"
#include "tests/console/data/formtest_events.h"
#include "tests/console/data/t_kinds.gen.hpp"
#include "tests/console/data/t_message.gen.hpp"
#include "tests/console/data/t_rows.gen.hpp"
#include "tests/testkit.h"

namespace {

// Checks form instances without rendering them: what form_init sets up, how the fx calls store and
// read values, attributes and option lists, and how actions change state. The fixture makes an
// initialised t_kinds form for each test and ends it afterwards. The fx calls name no form and
// work on the current one, which form_init sets to the instance it makes. Values and action states
// share one block of bytes, with the states behind the values. Other tests compare the compiled
// tables with their blocks, let allocations fail one at a time, and expect broken calls to end the
// program.
class FormTest : public testkit::MemoryTest {
  protected:
    void SetUp() override {
        MemoryTest::SetUp();
        form = form_init(&form_t_kinds, 1);
        ASSERT_NE(form, nullptr);
    }
    void TearDown() override {
        // The form was made after the base SetUp, so it is ended before the base TearDown.
        form_term(form);
        MemoryTest::TearDown();
    }

    // The state byte of every action, in stream order.
    std::vector<int> action_states() {
        std::vector<int> states;
        form_exec(
            form,
            [](FORM_INSTANCE *f, const byte_t *at, int, va_list args) {
                // A lambda without captures can be passed as a plain function pointer, so the
                // vector travels through the variable arguments. Each call finds it again as the
                // first one.
                auto *out = va_arg(args, std::vector<int> *);
                const FORM_BLOCK block = form_block_read(at);
                // The state bytes begin where the values end, so the place of a state is
                // value_size plus the offset its block names. Blocks of other types are skipped.
                if (block.type == FORM_ACTION)
                    out->push_back(f->data[f->definition->value_size + block.state_offset]);
                // A return of 0 would end the walk, and the actions after that block would be
                // missing from the list.
                return 1;
            },
            &states);
        return states;
    }

    FORM_INSTANCE *form = nullptr;
};

TEST(FormDefinitionTest, MessageOnlyPageHasTwoRowsAndAnEightyTwoByteValueArea) {
    EXPECT_EQ(form_t_message.field_count, 1);
    EXPECT_EQ(form_t_message.block_count, 1);
    // A value slot is two bytes longer than the longest text it takes: 80 + 2 = 82.
    EXPECT_EQ(form_t_message.value_size, 82);
    EXPECT_EQ(form_t_message.fields[0].value_offset, 0);
    EXPECT_EQ(form_t_message.fields[0].block_offset, 0);
    EXPECT_EQ(form_t_message.fields[0].max, 80);
    // The closing row.
    EXPECT_EQ(form_t_message.fields[1].value_offset, 82);
    EXPECT_EQ(form_t_message.fields[1].block_offset, 0);
    EXPECT_EQ(form_t_message.fields[1].max, 0);
    EXPECT_STREQ(form_t_message.name, "t_message");
}

TEST(FormDefinitionTest, FieldTableRowsNameTheirBlocksAndValueSlots) {
    // The field enum, its alias and the rows agree with the blocks.
    EXPECT_EQ(t_kinds::webpages, t_kinds::f9);
    int value_offset = 0;
    for (int field = 0; field < form_t_kinds.field_count; field++) {
        SCOPED_TRACE(field);
        const FORM_FIELD &row = form_t_kinds.fields[field];
        // block_offset counts bytes from the start of the block stream, not blocks.
        const FORM_BLOCK block = form_block_read(form_t_kinds.blocks + row.block_offset);
        ASSERT_TRUE(form_is_field(block.type));
        EXPECT_EQ(row.value_offset, value_offset);
        EXPECT_EQ(row.max, form_value_max(block.type, block.max));
        // Slots lie one after another without gaps, and a repeated field takes one for each
        // occurrence. A field with max 80 that occurs once moves the offset on by 82; with three
        // occurrences it would be 246.
        value_offset += block.occurs * (row.max + 2);
    }
    // The closing row, one past the last field, carries the end of the value area, so the size of
    // a field's slots can be worked out from the row after it, even for the last field.
    EXPECT_EQ(form_t_kinds.fields[form_t_kinds.field_count].value_offset, value_offset);
    EXPECT_EQ(form_t_kinds.value_size, value_offset);
    // The key table, closed by a row of field 0.
    EXPECT_EQ(t_kinds::keys[0].field, t_kinds::f9);
    EXPECT_STREQ(t_kinds::keys[0].key, "webpages");
    EXPECT_EQ(t_kinds::keys[0].label, t_kinds::f8);
    EXPECT_EQ(t_kinds::keys[1].field, t_kinds::f104);
    EXPECT_EQ(t_kinds::keys[1].label, 0);
    // Since field 0 marks the end, field 0 itself cannot have a key in this table.
    EXPECT_EQ(t_kinds::keys[3].field, 0);
    EXPECT_EQ(t_kinds::keys[3].key, nullptr);
}

TEST_F(FormTest, InitialiseSetsSettingsValuesAttributesAndStates) {
    EXPECT_EQ(form->data_size, form_t_kinds.value_size + form_t_kinds.action_states);
    EXPECT_EQ(form->default_event, 0);
    EXPECT_EQ(form->javascript, TRUE);
    EXPECT_EQ(form->date_order, 2);
    EXPECT_EQ(form->date_separator, '/');
    EXPECT_EQ(form->decimal_point, '.');
    EXPECT_EQ(form->input_range.first, 0);
    // A last of -1 means every field and a first of -1 means none. A new form thus draws its
    // fields as inputs and blanks nothing.
    EXPECT_EQ(form->input_range.last, -1);
    EXPECT_EQ(form->blank_range.first, -1);
    EXPECT_EQ(form->blank_range.last, 0);
    EXPECT_EQ(form->option_lists, nullptr);
    EXPECT_STREQ(fxgetn_text(t_kinds::f8, 0), "Name:&nbsp;&nbsp;");
    EXPECT_EQ(fxattr_get(t_kinds::f8, 0), FORM_ATTR_DEFAULT);
    EXPECT_EQ(fxattr_get(t_kinds::f104, 0), FORM_ATTR_PASSWORD);
    EXPECT_STREQ(fxgetn_text(t_kinds::f15, 0), "1");
    // The numbers stand for enabled (0), disabled (1) and hidden (2).
    EXPECT_EQ(action_states(), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2}));

    // Every row of a repeated field gets the initial value and attribute.
    FORM_INSTANCE *rows = form_init(&form_t_rows, 1);
    ASSERT_NE(rows, nullptr);
    // The new instance has become the current one, so this reads from rows and not from the form
    // of the fixture.
    EXPECT_STREQ(fxgetn_text(t_rows::count, 0), "15");
    for (int row = 0; row < 15; row++) EXPECT_EQ(fxattr_get(t_rows::f4, row), FORM_ATTR_INPUT);
    // The fixture's form is a separate instance; TearDown still ends it.
    form_term(rows);
}

TEST_F(FormTest, WithoutInitialisingEveryByteIsZero) {
    FORM_INSTANCE *bare = form_init(&form_t_kinds, 0);
    ASSERT_NE(bare, nullptr);
    // The definition is set even without initialising, and data_size must be right as well for the
    // loop below to cover the bytes.
    EXPECT_EQ(bare->definition, &form_t_kinds);
    EXPECT_EQ(bare->javascript, 0);
    EXPECT_EQ(bare->date_separator, '\0');
    // A last of 0 does not mean every field, as the initial -1 does, so whoever makes a bare form
    // has to set its ranges.
    EXPECT_EQ(bare->input_range.last, 0);
    for (int i = 0; i < bare->data_size; i++) ASSERT_EQ(bare->data[i], 0) << i;
    form_term(bare);
}

TEST_F(FormTest, OutOfMemoryGivesNoInstanceAndLeavesNothing) {
    // Each round lets a later allocation fail, so that every point at which form_init can break
    // off is reached in turn. Rounds past the last allocation succeed and take the other branch.
    for (int nth = 1; nth <= 4; nth++) {
        SCOPED_TRACE(nth);
        const uint32_t used = mem_used();
        testkit::FailAllocations failing(nth);
        FORM_INSTANCE *made = form_init(&form_t_kinds, 1);
        if (made == nullptr) {
            // A failed call has to give back what it had allocated before the failure.
            EXPECT_EQ(mem_used(), used);
        } else {
            // Every allocation came before the failing one.
            EXPECT_LT(testkit::FailAllocations::calls(), nth);
            form_term(made);
        }
    }
}

TEST_F(FormTest, PutFamilyStoresTextsAndSaysWhetherTheyChanged) {
    const std::string long_text(30, 'x');
    struct Case {
        const char *what;
        int field;
        std::function<int()> put;
        const char *stored;
        // The cases run in order on one form, so this depends on what is stored already. "bool
        // true" expects 0 because f15 starts as "1" and the 7 is stored as "1" too; the false
        // after it is a change.
        int changed;
    } cases[] = {
        {"text", t_kinds::f9, [] { return fxputn_text(t_kinds::f9, 0, "/www"); }, "/www", 1},
        {"trailing blanks go", t_kinds::f9,
         [] { return fxputn_text(t_kinds::f9, 0, "/web \t\n "); }, "/web", 1},
        {"cut at max", t_kinds::f8, [&] { return fxputn_text(t_kinds::f8, 0, long_text.c_str()); },
         "xxxxxxxxxxxxxxxxxx", 1},
        {"double with the block's decimals", t_kinds::f17,
         [] { return fxputn_double(t_kinds::f17, 0, 2.5); }, "2.50", 1},
        {"double on a field without decimals", t_kinds::f9,
         [] { return fxputn_double(t_kinds::f9, 0, 2.5); }, "2", 1},
        {"char", t_kinds::f9, [] { return fxputn_char(t_kinds::f9, 0, 'q'); }, "q", 1},
        {"int", t_kinds::f9, [] { return fxputn_int(t_kinds::f9, 0, -12); }, "-12", 1},
        {"long", t_kinds::f9, [] { return fxputn_long(t_kinds::f9, 0, 1234567890L); }, "1234567890",
         1},
        {"date", t_kinds::since, [] { return fxputn_date(t_kinds::since, 0, 20240515); },
         "20240515", 1},
        {"time", t_kinds::at, [] { return fxputn_time(t_kinds::at, 0, 10203040); }, "10203040", 1},
        {"bool true", t_kinds::f15, [] { return fxputn_bool(t_kinds::f15, 0, 7); }, "1", 0},
        {"bool false", t_kinds::f15, [] { return fxputn_bool(t_kinds::f15, 0, FALSE); }, "0", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The put runs before the stored text is read. The return value tells that something
        // changed, but not that the text was trimmed, cut at max or rounded to the decimals of the
        // field.
        EXPECT_EQ(c.put(), c.changed);
        EXPECT_STREQ(fxgetn_text(c.field, 0), c.stored);
    }
}

TEST_F(FormTest, StoringTheSameTextChangesNothingAndKeepsTheAttribute) {
    ASSERT_EQ(fxputn_text(t_kinds::f9, 0, "/www"), 1);
    // The attribute is set after the first store so that the later ones have something to lose.
    // Each of them finds its text already stored, returns 0 and must leave the error mark in
    // place.
    fxattr_put(t_kinds::f9, 0, FORM_ATTR_ERROR);
    EXPECT_EQ(fxputn_text(t_kinds::f9, 0, "/www"), 0);
    // Equal once its trailing blanks are gone.
    EXPECT_EQ(fxputn_text(t_kinds::f9, 0, "/www  "), 0);
    // The stored text itself, handed back.
    EXPECT_EQ(fxputn_text(t_kinds::f9, 0, fxgetn_text(t_kinds::f9, 0)), 0);
    EXPECT_EQ(fxattr_get(t_kinds::f9, 0), FORM_ATTR_ERROR);
    EXPECT_STREQ(fxgetn_text(t_kinds::f9, 0), "/www");
}

TEST_F(FormTest, FieldsOutsideTheFormAreLeftAlone) {
    // Fields run from 0 to count - 1. The number count itself belongs to the closing row of the
    // table and must be refused like the others.
    const int count = form_t_kinds.field_count;
    for (int field : {-1, count, count + 5}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(fxputn_text(field, 0, "x"), 0);
        EXPECT_EQ(fxputn_double(field, 0, 1.5), 0);
        // The text getter gives a null pointer here and not an empty text, so a caller with an
        // unchecked field number has to test for it.
        EXPECT_EQ(fxgetn_text(field, 0), nullptr);
        EXPECT_EQ(fxgetn_char(field, 0), '\0');
        EXPECT_EQ(fxgetn_long(field, 0), 0);
        EXPECT_EQ(fxgetn_double(field, 0), 0.0);
        // An unknown field gives 0, but a field that exists and has another type ends the program,
        // as FormDeathTest shows. The same goes for times.
        EXPECT_EQ(fxgetn_date(field, 0), 0);
        EXPECT_EQ(fxgetn_time(field, 0), 0);
        EXPECT_EQ(fxdrawn_get(field, 0), FORM_NOT_DRAWN);
        EXPECT_EQ(form_ftype(form, field), 0);
    }
}

TEST_F(FormTest, GetFamilyReadsTheStoredText) {
    struct Case {
        const char *text;
        char first;
        // The number at the front of the text counts and the rest is ignored: "12a" gives 12,
        // "abc" gives 0. Whole numbers drop the fraction, so "-42.75" reads as -42.
        long number;
        double real;
        // "abc" is false here, while if and unless in a page take a text such as "x" as not empty.
        // The two tests cannot be swapped for each other.
        Bool flag;
    } cases[] = {
        {"", '\0', 0, 0.0, FALSE},          {"0", '0', 0, 0.0, FALSE},
        {"000", '0', 0, 0.0, FALSE},        {"10", '1', 10, 10.0, TRUE},
        {"-42.75", '-', -42, -42.75, TRUE}, {"12a", '1', 12, 12.0, TRUE},
        {"abc", 'a', 0, 0.0, FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        fxputn_text(t_kinds::f9, 0, c.text);
        EXPECT_EQ(fxgetn_char(t_kinds::f9, 0), c.first);
        EXPECT_EQ(fxgetn_int(t_kinds::f9, 0), c.number);
        EXPECT_EQ(fxgetn_long(t_kinds::f9, 0), c.number);
        EXPECT_DOUBLE_EQ(fxgetn_double(t_kinds::f9, 0), c.real);
        EXPECT_EQ(fxgetn_bool(t_kinds::f9, 0), c.flag);
    }
    // Dates and times are put into fields of their own type, because their getters refuse a text
    // field such as f9.
    fxputn_date(t_kinds::since, 0, 20240229);
    EXPECT_EQ(fxgetn_date(t_kinds::since, 0), 20240229);
    fxputn_time(t_kinds::at, 0, 23595999);
    EXPECT_EQ(fxgetn_time(t_kinds::at, 0), 23595999);
}

// These types decide which getters a field accepts: fxgetn_date on a FORM_TEXTUAL field or
// fxgetn_time on a FORM_DATE field ends the program.
TEST_F(FormTest, FieldTypesByNumber) {
    EXPECT_EQ(form_ftype(form, t_kinds::message_to_user), FORM_TEXTUAL);
    EXPECT_EQ(form_ftype(form, t_kinds::f17), FORM_NUMERIC);
    EXPECT_EQ(form_ftype(form, t_kinds::since), FORM_DATE);
    EXPECT_EQ(form_ftype(form, t_kinds::at), FORM_TIME);
    EXPECT_EQ(form_ftype(form, t_kinds::notes), FORM_TEXTBOX);
    EXPECT_EQ(form_ftype(form, t_kinds::f15), FORM_BOOLEAN);
    EXPECT_EQ(form_ftype(form, t_kinds::colour), FORM_SELECT);
    EXPECT_EQ(form_ftype(form, t_kinds::start), FORM_RADIO);
    EXPECT_EQ(form_ftype(form, t_kinds::upload), FORM_FILE);
}

TEST_F(FormTest, ActionStatesByEventAndForAll) {
    action_enable(form, 999); // no action has it
    EXPECT_EQ(action_states(), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
    // Both actions of the save event.
    action_hide(form, formtest_dlg::Save_Event);
    // The save actions are at places 1 and 6. One was disabled and the other enabled, and both are
    // now hidden; the other states must not move.
    EXPECT_EQ(action_states(), (std::vector<int>{0, 2, 2, 0, 1, 2, 2, 1, 2}));
    action_disable(form, formtest_dlg::Ok_Event);
    EXPECT_EQ(action_states(), (std::vector<int>{1, 2, 2, 0, 1, 2, 2, 1, 2}));
    // An event of -1 stands for every action, whatever state it is in.
    action_hide(form, -1);
    EXPECT_EQ(action_states(), std::vector<int>(9, 2));
    action_enable(form, -1);
    EXPECT_EQ(action_states(), std::vector<int>(9, 0));
    action_disable(form, -1);
    EXPECT_EQ(action_states(), std::vector<int>(9, 1));
}

TEST_F(FormTest, ExecCountsTheCallsThatGoOnAndStopsAtZero) {
    int seen = 0;
    const int all = form_exec(
        form,
        [](FORM_INSTANCE *, const byte_t *, int, va_list args) {
            ++*va_arg(args, int *);
            return 1;
        },
        &seen);
    EXPECT_EQ(all, form_t_kinds.block_count);
    EXPECT_EQ(seen, form_t_kinds.block_count);

    // Stops at the first field block, which sees field number 0; the blocks
    // before it see -1.
    std::vector<int> fields;
    const int before = form_exec(
        form,
        [](FORM_INSTANCE *, const byte_t *at, int field, va_list args) {
            va_arg(args, std::vector<int> *)->push_back(field);
            // Byte 2 of a block holds its type, read here straight from the stream, where
            // action_states goes through form_block_read.
            return form_is_field(at[2]) ? 0 : 1;
        },
        &fields);
    // There were two calls, but the one that returned 0 is not counted.
    EXPECT_EQ(before, 1);
    EXPECT_EQ(fields, (std::vector<int>{-1, 0}));
}

TEST_F(FormTest, OptionListsHoldUpTo999EntriesWithKeysOfTheirOwn) {
    const int pipe = t_kinds::pipe;
    EXPECT_EQ(fxlist_size(pipe, 0), 0);
    ASSERT_EQ(fxlist_reset(pipe, 0), 0);
    for (int entry = 1; entry <= 999; entry++) {
        const std::string key = "k" + std::to_string(entry);
        ASSERT_EQ(fxlist_append(pipe, 0, key.c_str(), ("label " + key).c_str()), entry);
    }
    // A full list answers with the number of its last entry, not with 0 as on failure. The return
    // value alone thus does not prove that the entry was added.
    EXPECT_EQ(fxlist_append(pipe, 0, "k1000", "one too many"), 999);
    EXPECT_EQ(fxlist_size(pipe, 0), 999);
    // Entries 256 and up do not share keys with lower ones.
    for (int entry : {16, 256, 272, 999}) {
        SCOPED_TRACE(entry);
        // The value of a list field is the number of the chosen entry, and fxlist_key and
        // fxlist_value look up the entry by it.
        fxputn_int(pipe, 0, entry);
        EXPECT_EQ(fxlist_key(pipe, 0), "k" + std::to_string(entry));
        EXPECT_EQ(fxlist_value(pipe, 0), "label k" + std::to_string(entry));
    }
    fxlist_set(pipe, 0, "k256");
    EXPECT_STREQ(fxgetn_text(pipe, 0), "256");

    // Reset empties it; the lists of other fields are their own.
    ASSERT_EQ(fxlist_reset(pipe, 0), 0);
    EXPECT_EQ(fxlist_size(pipe, 0), 0);
    // With no entry to look up the key is an empty text, not a null pointer.
    EXPECT_STREQ(fxlist_key(pipe, 0), "");
    // Other lists exist in this form, so the append is refused with 0. In a form where no list was
    // ever reset, the same call ends the program.
    EXPECT_EQ(fxlist_append(t_kinds::colour, 0, "x", "y"), 0); // never reset
    EXPECT_EQ(fxlist_append(pipe, 0, "a", "first again"), 1);
    EXPECT_EQ(fxlist_size(pipe, 0), 1);
}

TEST_F(FormTest, ListSetTakesTheLastEqualKeyOrZero) {
    const int pipe = t_kinds::pipe;
    ASSERT_EQ(fxlist_reset(pipe, 0), 0);
    fxlist_append(pipe, 0, "slow", "Slow");
    fxlist_append(pipe, 0, "fast", "Fast");
    // The key of entry 1 comes again as entry 3. Both stay in the list; choosing by this key gives
    // 3.
    fxlist_append(pipe, 0, "slow", "Slow again");
    struct Case {
        const char *key, *value, *chosen_key, *chosen_label;
    } cases[] = {
        {"slow", "3", "slow", "Slow again"},
        {"fast", "2", "fast", "Fast"},
        {"Fast", "0", "", ""}, // exact comparison
        {"none", "0", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // A key that is not found stores 0, so the choice of the case before does not live on.
        fxlist_set(pipe, 0, c.key);
        EXPECT_STREQ(fxgetn_text(pipe, 0), c.value);
        EXPECT_STREQ(fxlist_key(pipe, 0), c.chosen_key);
        EXPECT_STREQ(fxlist_value(pipe, 0), c.chosen_label);
    }
}

TEST_F(FormTest, OptionListOutOfMemoryAddsNothing) {
    const int pipe = t_kinds::pipe;
    ASSERT_EQ(fxlist_reset(pipe, 0), 0);
    // One entry exists beforehand, so that a failed append has something it could damage.
    ASSERT_EQ(fxlist_append(pipe, 0, "a", "A"), 1);
    // Fails each allocation in turn, until one comes after all it needed.
    int entry = 0;
    // The limit of 30 only keeps the test from running on if the append never succeeds; the check
    // after the loop would then fail.
    for (int nth = 1; entry == 0 && nth < 30; nth++) {
        SCOPED_TRACE(nth);
        const uint32_t used = mem_used();
        {
            // The inner braces end the forced failure before the checks below run, which may need
            // memory themselves.
            testkit::FailAllocations failing(nth);
            entry = fxlist_append(pipe, 0, "b", "B");
        }
        if (entry == 0) {
            EXPECT_EQ(fxlist_size(pipe, 0), 1);
            // Whatever the append had allocated before the failure must be given back, or each
            // round would leave some behind.
            EXPECT_EQ(mem_used(), used);
        }
    }
    // The failed rounds used up no number: the entry that succeeds comes right after the first
    // one.
    EXPECT_EQ(entry, 2);
    EXPECT_EQ(fxlist_size(pipe, 0), 2);
    fxputn_int(pipe, 0, 2);
    EXPECT_STREQ(fxlist_value(pipe, 0), "B");
}

// This does not build on FormTest, because the calls are meant to die: a case that needs a form
// makes it right before the broken call.
class FormDeathTest : public testkit::TempDirTest {
  protected:
    FormDeathTest() : TempDirTest("formio_death") {}
};

TEST_F(FormDeathTest, BrokenCallsEndTheProgram) {
    // In this style the test program is started anew for each death test instead of only being
    // forked, so the child does not inherit a copy of running threads and their locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *what;
        std::function<void()> call;
    };
    auto with_form = [](std::function<void()> call) {
        // The call is captured by copy, as the returned lambda outlives the parameter it came
        // from.
        return [call] {
            // The result can be ignored because form_init makes the new form the current one. It
            // is not ended, since the call that follows should end the process.
            form_init(&form_t_kinds, 1);
            call();
        };
    };
    // The first two cases must fail without any form, so they are not wrapped. f9 occurs once,
    // which makes row 1 already one too many.
    const Case cases[] = {
        {"init without a definition", [] { form_init(nullptr, 1); }},
        {"use without an instance", [] { form_use(nullptr); }},
        {"text NULL", with_form([] { fxputn_text(t_kinds::f9, 0, nullptr); })},
        {"row past the occurrences", with_form([] { fxputn_text(t_kinds::f9, 1, "x"); })},
        {"negative row", with_form([] { fxgetn_text(t_kinds::f9, -1); })},
        {"date of a text field", with_form([] { fxgetn_date(t_kinds::f9, 0); })},
        {"time of a date field", with_form([] { fxgetn_time(t_kinds::since, 0); })},
        {"attribute outside", with_form([] { fxattr_get(-1, 0); })},
        {"attribute put outside",
         with_form([] { fxattr_put(form_t_kinds.field_count, 0, FORM_ATTR_INPUT); })},
        {"append before any reset", with_form([] { fxlist_append(t_kinds::pipe, 0, "k", "v"); })},
        {"set before any reset", with_form([] { fxlist_set(t_kinds::pipe, 0, "k"); })},
    };
    // The message has to name formio, so that a crash or an assertion from elsewhere does not pass
    // for the expected check.
    testkit::expect_each_dies_in(dir, cases, "Assertion failed: formio");
}

} // namespace
