// Rendering: golden pages of the test pages, and tables of what single
// fields, actions, references and small buffers give.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/formio.h"
#include "tests/console/data/formtest_events.h"
#include "tests/console/data/t_codes.gen.hpp"
#include "tests/console/data/t_grid.gen.hpp"
#include "tests/console/data/t_kinds.gen.hpp"
#include "tests/console/data/t_radio.gen.hpp"
#include "tests/console/data/t_rows.gen.hpp"
#include "tests/console/formkit.h"
#include "tests/testkit.h"

namespace {

using formkit::HandMade;

// Renders forms to HTML and compares the result with golden pages or looks for fragments in it. A
// test picks a compiled page or a hand-made definition with use(), then changes values through the
// fx calls, which name no form and work on the current one, or settings through the form pointer,
// and renders last. Changes add up on a form, so a test either builds on the state its earlier
// steps left or calls use() again for a fresh start. Focus, escaping, symbol references, repeated
// blocks and buffers that are too small have tests of their own.
class RenderTest : public formkit::FormTest {};

TEST_F(RenderTest, KindsPageAtItsInitialValues) {
    use(&form_t_kinds);
    expect_golden("kinds_initial_js.html");
    // The form is kept as it is, so the two golden pages differ by the script setting alone.
    form->javascript = FALSE;
    expect_golden("kinds_initial.html");
}

TEST_F(RenderTest, KindsPageWithValues) {
    use(&form_t_kinds);
    fxputn_text(t_kinds::message_to_user, 0, "Saved.");
    fxputn_text(t_kinds::f9, 0, "/var/www");
    fxattr_put(t_kinds::f9, 0, FORM_ATTR_ERROR);
    fxputn_text(t_kinds::f104, 0, "secret");
    fxputn_text(t_kinds::f17, 0, "1250");
    fxputn_date(t_kinds::since, 0, 20240229);
    // A time is put as a number, so the zero in front of a one-digit hour is lost: seven digits
    // here, where 13050900 has eight.
    fxputn_time(t_kinds::at, 0, 7050900);
    fxputn_text(t_kinds::notes, 0, "first line\nsecond line");
    fxputn_bool(t_kinds::f15, 0, FALSE);
    fxputn_int(t_kinds::colour, 0, 2);
    // A list has to be reset before entries can be appended to it; 0 means that this worked.
    ASSERT_EQ(fxlist_reset(t_kinds::pipe, 0), 0);
    fxlist_append(t_kinds::pipe, 0, "slow", "Slow pipe");
    fxlist_append(t_kinds::pipe, 0, "fast", "Fast pipe");
    // The choice is made by key but stored as the number of the entry: "fast" was appended second,
    // so the value becomes 2.
    fxlist_set(t_kinds::pipe, 0, "fast");
    fxputn_int(t_kinds::start, 0, 2);
    fxputn_text(t_kinds::upload, 0, "docs/readme.txt");
    // States are set by event, not by single action, so each action that carries the save event is
    // enabled at once.
    action_enable(form, formtest_dlg::Save_Event);
    action_disable(form, formtest_dlg::Ok_Event);
    expect_golden("kinds_values.html");
    // Rendering upper-cased the textbox, which has the upper-case option.
    EXPECT_STREQ(fxgetn_text(t_kinds::notes, 0), "FIRST LINE\nSECOND LINE");
    // The field in error concerns the page alone; the focus request in the instance reads 0 after
    // rendering.
    EXPECT_EQ(form->focus_field, 0);
    EXPECT_EQ(form->focus_row, 0);
}

// Row r of the grid page shows every field type with attribute r.
class GridTest : public RenderTest {
  protected:
    void SetUp() override {
        RenderTest::SetUp();
        // The base SetUp runs first, and use() comes before the loop because fxattr_put names no
        // form and writes to the current one.
        use(&form_t_grid);
        // The row number doubles as the attribute number, 0 to 10. Fields from t_grid::rows up
        // keep the attributes they start with, as the inner loop stops before it.
        for (int row = 0; row < 11; row++)
            for (int field = 0; field < t_grid::rows; field++) fxattr_put(field, row, row);
    }
};

TEST_F(GridTest, EveryAttributeAsInput) {
    expect_golden("grid_input.html");
}

TEST_F(GridTest, EveryAttributeAsOutput) {
    form->input_range = range_none;
    expect_golden("grid_output_js.html");
    form->javascript = FALSE;
    expect_golden("grid_output.html");
}

TEST_F(RenderTest, NumberAndDateCodes) {
    use(&form_t_codes);
    form->input_range = range_none;
    // This relies on the order of the field numbers in the test page: a field added between plain
    // and narrow joins the loop and changes both golden pages. zero_blank gets 0 because any other
    // number would not show its special case.
    for (int field = t_codes::plain; field <= t_codes::narrow; field++)
        fxputn_text(field, 0, field == t_codes::zero_blank ? "0" : "-1234567");
    // 5 March has a day and a month that differ and are both below 10, so a swapped order or a
    // lost leading zero shows in the page.
    for (int field = t_codes::ymd; field <= t_codes::pictured; field++)
        fxputn_date(field, 0, 20240305);
    fxputn_time(t_codes::clock, 0, 13050900);
    fxputn_time(t_codes::twelve, 0, 13050900);
    expect_golden("codes.html");
    // Another order and separator.
    form->date_order = 1;
    form->date_separator = '-';
    form->decimal_point = ',';
    // The values are not put again. Order, separator and decimal point are settings that apply
    // when the page is written, so the stored texts serve both pages.
    expect_golden("codes_ymd.html");
}

} // namespace

namespace {

using formkit::Shows;

// Each case makes one change to a t_kinds form and names a fragment the page must then hold.
// Fragments reach into the neighbouring markup where a stray tag would matter: the disabled link
// expects "Undo" directly between the end of one anchor and the start of the next. The password
// case stores "secret" and still expects an empty VALUE, since the page must not give a password
// back.
TEST_F(RenderTest, FieldsAndActionsShowAsTheirAttributesAndStatesSay) {
    const std::vector<Shows> cases = {
        {"password input", [](FORM_INSTANCE *) { fxputn_text(t_kinds::f104, 0, "secret"); },
         "<INPUT TYPE=PASSWORD NAME=\"f104\" SIZE=20 MAXLENGTH=20 VALUE=\"\">"},
        {"checked box", [](FORM_INSTANCE *) {}, "<INPUT TYPE=CHECKBOX CHECKED NAME=\"f15\">"},
        {"input in error",
         [](FORM_INSTANCE *) {
             fxputn_text(t_kinds::f9, 0, "x");
             fxattr_put(t_kinds::f9, 0, FORM_ATTR_ERROR);
         },
         "<TABLE><TR><TD BGCOLOR=\"#FF0000\">&gt;<INPUT TYPE=TEXT NAME=\"f9\" SIZE=40 "
         "MAXLENGTH=100 VALUE=\"x\">\n</TABLE>"},
        {"error outside the input range is plain output",
         [](FORM_INSTANCE *f) {
             fxputn_text(t_kinds::f9, 0, "/srv");
             fxattr_put(t_kinds::f9, 0, FORM_ATTR_ERROR);
             // f9 is field 2 and the range starts at f104, the field after it, so f9 is drawn as
             // output. The red cell and the &gt; mark go with inputs and must be missing here.
             f->input_range = FORM_RANGE{t_kinds::f104, t_kinds::upload};
         },
         "Name:&nbsp;&nbsp;/srv<TR>"},
        {"empty click value", [](FORM_INSTANCE *) { fxattr_put(t_kinds::f9, 0, FORM_ATTR_CLICK); },
         "<A HREF=\"javascript:submit('~C2.0')\">&lt;Empty&gt;</A>\n"},
        {"empty click value without scripts",
         [](FORM_INSTANCE *f) {
             f->javascript = FALSE;
             // The posted name ~C2.0 is made of the field number and the row: f9 is field 2, in
             // row 0. An empty value would leave nothing to click on, so the text <Empty> takes
             // its place.
             fxattr_put(t_kinds::f9, 0, FORM_ATTR_CLICK);
         },
         "<INPUT TYPE=SUBMIT CLASS=link NAME=\"~C2.0\" VALUE=\"&lt;Empty&gt;\">\n"},
        // Without scripts a click must post the fields typed: links are
        // controls of the form, and images name their action for a reader.
        {"link without scripts",
         [](FORM_INSTANCE *f) { f->javascript = FALSE; },
         "<INPUT TYPE=SUBMIT CLASS=link NAME=\"help\" VALUE=\"Help\">\nUndo\n"},
        {"image without scripts",
         [](FORM_INSTANCE *f) { f->javascript = FALSE; },
         "<INPUT TYPE=IMAGE BORDER=0 SRC=\"/admin/$save.gif\" NAME=\"save\" ALT=\"Save\" "
         "TITLE=\"Save\" ALIGN=MIDDLE HEIGHT=39 WIDTH=40>"},
        {"disabled button", [](FORM_INSTANCE *) {}, "&nbsp;[ Save ]&nbsp;\n"},
        {"disabled image", [](FORM_INSTANCE *f) { action_disable(f, formtest_dlg::Next_Event); },
         "NAME=\"iback\"><IMG BORDER=0 SRC=\"/admin/$next.gif\" ALT=\"Next\" ALIGN=MIDDLE "
         "NAME=\"inext\"></FORM>"},
        {"disabled link", [](FORM_INSTANCE *) {}, "</A>\nUndo\n<A HREF"},
        {"select output of option 0 is never a link",
         [](FORM_INSTANCE *f) {
             f->input_range = range_none;
             // The value of colour is still 0, so the click attribute must have no effect and the
             // label comes out as plain text.
             fxattr_put(t_kinds::colour, 0, FORM_ATTR_CLICK);
         },
         "<TR><TD>Colour:No colour<TR>"},
        {"select output beyond its options",
         [](FORM_INSTANCE *f) {
             f->input_range = range_none;
             // The number lies past the last option and there is no label to look up; the page
             // shows a blank instead of reading beyond the options.
             fxputn_int(t_kinds::colour, 0, 4);
         },
         "<TR><TD>Colour:&nbsp;<TR>"},
        {"radio output without detail, no choice yet",
         [](FORM_INSTANCE *f) { f->input_range = range_none; }, "<TR><TD>Start:0<TR>"},
        {"radio output without detail",
         [](FORM_INSTANCE *f) {
             f->input_range = range_none;
             // Output shows the label of choice 2. In the case before, with the value still 0, no
             // label belongs to it and the 0 itself is shown.
             fxputn_int(t_kinds::start, 0, 2);
         },
         "<TR><TD>Start:Console<TR>"},
        {"dynamic list output",
         [](FORM_INSTANCE *f) {
             f->input_range = range_none;
             fxlist_reset(t_kinds::pipe, 0);
             fxlist_append(t_kinds::pipe, 0, "k", "Only pipe");
             // Entries count from 1, so 1 chooses the entry just appended and 0 stays free to mean
             // no choice.
             fxputn_int(t_kinds::pipe, 0, 1);
         },
         "<TR><TD>Pipe:Only pipe<TR>"},
    };
    expect_each_shows(&form_t_kinds, cases);
}

TEST_F(RenderTest, RadiosWithAndWithoutDetailAndColumn) {
    // No values are put in this test: the expected choices, such as south for the field plain, are
    // the initial values of the page.
    use(&form_t_radio);
    struct Case {
        const char *what;
        bool input;
        const char *text;
    } cases[] = {
        {"a column of inputs", true,
         "<P><INPUT TYPE=RADIO VALUE=\"1\" NAME=\"plain\">north\n"
         "<BR><INPUT TYPE=RADIO VALUE=\"2\" NAME=\"plain\" CHECKED>south\n<P>"},
        {"inputs across", true,
         "<P><INPUT TYPE=RADIO VALUE=\"1\" NAME=\"across\">left\n"
         "<INPUT TYPE=RADIO VALUE=\"2\" NAME=\"across\" CHECKED>right\n</P>"},
        {"without detail the chosen label alone", false, "<P>south<P>"},
        {"detail in a column", false, "<P> (*) red<BR> (&nbsp;) blue<P>"},
        {"detail across", false, "<P> (&nbsp;) left (*) right</P>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The input range is all that differs between the cases, so one form serves them and the
        // chosen values stay the same.
        form->input_range = c.input ? range_all : range_none;
        const std::string html = render();
        EXPECT_NE(html.find(c.text), std::string::npos) << html;
    }
}

TEST_F(RenderTest, RowsOfARepeatAreNamedByRowAndCountedByItsField) {
    use(&form_t_rows);
    std::string html = render();
    // Row 0 keeps the bare name and row n adds _n, so 15 rows end at f4_14. The quotes belong to
    // the searched text; without them "f4_1" would also be found inside "f4_14".
    for (const char *name : {"\"f4\"", "\"f4_1\"", "\"f4_2\"", "\"f4_14\"", "\"memo_14\""})
        EXPECT_NE(html.find(name), std::string::npos) << name;
    EXPECT_EQ(html.find("\"f4_15\""), std::string::npos);

    // The count field: at most the repeat's occurrences; nothing for 0, an
    // empty text or a non-number.
    struct Case {
        const char *count;
        int rows;
    } cases[] = {{"3", 3}, {"40", 15}, {"0", 0}, {"", 0}, {"x3", 0}, {"-2", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        fxputn_text(t_rows::count, 0, c.count);
        html = render();
        int rows = 0;
        // The search text has no closing quote, so it matches the bare name as well as the
        // numbered ones: a count of 3 finds memo, memo_1 and memo_2. Going on from at + 1 is what
        // keeps the loop from finding the same place again.
        for (size_t at = html.find("NAME=\"memo"); at != std::string::npos;
             at = html.find("NAME=\"memo", at + 1))
            rows++;
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_F(RenderTest, IfAndUnlessTakeOnlyZerosAsEmpty) {
    use(&form_t_kinds);
    // Empty means no characters or zeros alone. "000" counts as empty, but "01" does not, and
    // neither does "x", although it reads as the number 0.
    struct Case {
        const char *value;
        bool empty;
    } cases[] = {{"", true},    {"0", true},   {"000", true},
                 {"10", false}, {"01", false}, {"x", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // "if f15" on a box, "unless f9" on a text.
        fxputn_text(t_kinds::f15, 0, c.value);
        fxputn_text(t_kinds::f9, 0, c.value);
        const std::string html = render();
        if (strlen(c.value) <= 1) {
            EXPECT_EQ(html.find("<P>Kept</P>") == std::string::npos, c.empty);
        }
        // This check runs the opposite way from the one above: "No name" stands in an unless block
        // and appears when the value is empty, while "Kept" stands in an if block and disappears.
        EXPECT_EQ(html.find("<P>No name</P>") != std::string::npos, c.empty);
    }
}

TEST_F(RenderTest, RangesChooseInputsAndBlankBlocks) {
    use(&form_t_kinds);
    // f9 is field 2, f17 field 4, upload field 12, the last.
    struct Case {
        const char *what;
        // Both ends belong to a range: {2, 5} takes f9 and f17 but not upload. The -1 values
        // override the other end: {4, -1} takes f9 too, although field 2 lies before 4, and {-1,
        // 12} takes nothing.
        FORM_RANGE input, blank;
        bool f9_input, f17_input, f17_shown, upload_input;
    } cases[] = {
        {"inputs all, blank none", range_all, range_none, true, true, true, true},
        {"no inputs", range_none, range_none, false, false, true, false},
        {"inputs of 2 to 5", {2, 5}, range_none, true, true, true, false},
        {"inputs of 3 only", {3, 3}, range_none, false, false, true, false},
        {"a last of -1 takes every field", {4, -1}, range_none, true, true, true, true},
        {"a first of -1 takes none", range_all, {-1, 12}, true, true, true, true},
        {"blank 2 to 5", range_all, {2, 5}, false, false, false, true},
        {"blank 4 only", range_all, {4, 4}, true, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        form->input_range = c.input;
        form->blank_range = c.blank;
        const std::string html = render();
        EXPECT_EQ(html.find("NAME=\"f9\"") != std::string::npos, c.f9_input);
        EXPECT_EQ(html.find("NAME=\"f17\"") != std::string::npos, c.f17_input);
        // The text after f17 belongs to its running field number.
        EXPECT_EQ(html.find("<TR><TD>Since:") != std::string::npos, c.f17_shown);
        EXPECT_EQ(html.find("NAME=\"upload\"") != std::string::npos, c.upload_input);
        // Of the blank ranges listed, the one that starts at 2 alone covers f9: {4, 4} begins
        // after it and {-1, 12} is empty. A new case that blanks f9 from a lower first field needs
        // a different test here.
        const bool blank = c.blank.first == 2;
        // The drawn state is left behind by the rendering, so it is read after render(). It tells
        // a field that was left out from one shown as output, which the missing input tag above
        // cannot.
        EXPECT_EQ(fxdrawn_get(t_kinds::f9, 0), blank        ? FORM_NOT_DRAWN
                                               : c.f9_input ? FORM_DRAWN_INPUT
                                                            : FORM_DRAWN_OUTPUT);
    }
}

TEST_F(RenderTest, FocusGoesToTheFirstErrorElseTheRequestElseTheFirstVisibleInput) {
    use(&form_t_rows);
    fxputn_text(t_rows::count, 0, "4");
    struct Case {
        const char *what;
        std::function<void(FORM_INSTANCE *)> set;
        const char *focus;
    } cases[] = {
        {"first visible input", [](FORM_INSTANCE *) {}, "f4"},
        {"a hidden input is passed over",
         [](FORM_INSTANCE *) { fxattr_put(t_rows::f4, 0, FORM_ATTR_HIDDEN); }, "memo"},
        {"requested",
         [](FORM_INSTANCE *f) {
             f->focus_field = t_rows::memo;
             // Rows count from 0, so row 2 is the third one and its input is named memo_2.
             f->focus_row = 2;
         },
         "memo_2"},
        {"first in error beats the request",
         [](FORM_INSTANCE *f) {
             f->focus_field = t_rows::memo;
             f->focus_row = 0;
             fxattr_put(t_rows::amount, 2, FORM_ATTR_ERROR);
             // The first error is the first one in the page, which runs row by row. Within a row
             // f4 comes before amount, yet amount in row 2 wins over f4 in row 3.
             fxattr_put(t_rows::f4, 3, FORM_ATTR_ERROR);
         },
         "amount_2"},
        {"booleans never take it",
         [](FORM_INSTANCE *f) {
             // With f4 and memo turned into output in all four rows, the request names a boolean.
             // It is passed over, and the focus falls to amount in row 0.
             for (int row = 0; row < 4; row++) {
                 fxattr_put(t_rows::f4, row, FORM_ATTR_OUTPUT);
                 fxattr_put(t_rows::memo, row, FORM_ATTR_OUTPUT);
             }
             f->focus_field = t_rows::on;
         },
         "amount"},
        {"nothing to take", [](FORM_INSTANCE *f) { f->input_range = range_none; }, "jsaction"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh form for each case, as attributes and ranges set by an earlier case would
        // otherwise decide the focus of the next one.
        use(&form_t_rows);
        fxputn_text(t_rows::count, 0, "4");
        c.set(form);
        const std::string html = render();
        // Rendering leaves the name of the chosen input in the symbol _focus, and the script in
        // the page carries the same name. "jsaction" stands for no input to focus, which is why
        // the script compares with it.
        EXPECT_EQ(symbol("_focus"), c.focus);
        EXPECT_NE(html.find(std::string("if (\"") + c.focus + "\" != \"jsaction\")"),
                  std::string::npos);
        // The request holds for one rendering.
        EXPECT_EQ(form->focus_field, 0);
    }
}

// What counts is where a text comes from. A label at its initial value belongs to the compiled
// page and keeps &nbsp; as markup; once fxputn_text has changed it, it is data, and the same
// &nbsp; comes out as &amp;nbsp;.
TEST_F(RenderTest, TextsAreEscapedUnlessCompiledAndOnlyCompiledTextsAreScanned) {
    const std::vector<Shows> cases = {
        {"value as output",
         [](FORM_INSTANCE *f) {
             f->input_range = range_none;
             fxputn_text(t_kinds::f9, 0, "<script>x</script>");
         },
         "&lt;script&gt;x&lt;/script&gt;"},
        {"label at its initial value", [](FORM_INSTANCE *) {}, "Name:&nbsp;&nbsp;<INPUT"},
        {"label changed", [](FORM_INSTANCE *) { fxputn_text(t_kinds::f8, 0, "A&B:&nbsp;"); },
         "A&amp;B:&amp;nbsp;<INPUT"},
        {"value with quotes in an input",
         [](FORM_INSTANCE *) { fxputn_text(t_kinds::f9, 0, "a\" onfocus=\"x"); },
         "VALUE=\"a&quot; onfocus=&quot;x\">"},
        {"reference typed as output",
         [](FORM_INSTANCE *f) {
             f->input_range = range_none;
             // In a compiled text this reference would be replaced by the value of the symbol. As
             // the value of a field it has to come out as typed.
             fxputn_text(t_kinds::f9, 0, "#(uri)");
         },
         "Name:&nbsp;&nbsp;#(uri)<TR>"},
        {"reference typed into an input",
         [](FORM_INSTANCE *) { fxputn_text(t_kinds::f9, 0, "#(uri)"); }, "VALUE=\"#(uri)\""},
        {"click link text",
         [](FORM_INSTANCE *) {
             fxputn_text(t_kinds::f9, 0, "<b>");
             fxattr_put(t_kinds::f9, 0, FORM_ATTR_CLICK);
         },
         "')\">&lt;b&gt;</A>"},
        {"textbox output",
         [](FORM_INSTANCE *f) {
             f->input_range = range_none;
             // Output escapes the text and turns the line break into <BR>, which must itself stay
             // unescaped. The textbox input below keeps the line break as it is. Both are
             // upper-cased, so even the reference reads #(URI).
             fxputn_text(t_kinds::notes, 0, "a<b\n#(uri)&c");
         },
         "A&lt;B<BR>#(URI)&amp;C"},
        {"textbox input",
         [](FORM_INSTANCE *) { fxputn_text(t_kinds::notes, 0, "</TEXTAREA>\n\"x\""); },
         "WRAP=\"VIRTUAL\">&lt;/TEXTAREA&gt;\n&quot;X&quot;</TEXTAREA>"},
        {"option label of a list",
         [](FORM_INSTANCE *) {
             fxlist_reset(t_kinds::pipe, 0);
             // Labels appended at run time are data like typed values, so the quote and the
             // brackets must not close the OPTION tag or open another.
             fxlist_append(t_kinds::pipe, 0, "k", "a\"><script>");
         },
         "<OPTION VALUE=\"1\">a&quot;&gt;&lt;script&gt;\n"},
        {"option label of a list as output",
         [](FORM_INSTANCE *f) {
             f->input_range = range_none;
             fxlist_reset(t_kinds::pipe, 0);
             fxlist_append(t_kinds::pipe, 0, "k", "<i>");
             fxputn_int(t_kinds::pipe, 0, 1);
         },
         "Pipe:&lt;i&gt;<TR>"},
        {"file name as output",
         [](FORM_INSTANCE *f) {
             f->input_range = range_none;
             fxputn_text(t_kinds::upload, 0, "a/<b>.txt");
         },
         "Upload:a/&lt;b&gt;.txt"},
    };
    expect_each_shows(&form_t_kinds, cases);
}

TEST_F(RenderTest, SymbolValuesAreWrittenOnceAndEscaped) {
    HandMade hand;
    // The bars keep the results apart. An unknown name gives (?), while text that forms no
    // reference, such as #x or one without its closing bracket, stays as it stands. A name of 31
    // characters is still looked up; one of 33 is left as text.
    hand.plain("[#(self)|#(quote)|#(absent)|#()|#(a_name_of_thirty_three_characters)|"
               "#(a_name_of_thirty_two_characters)|#x|#(no close]");
    use(hand.definition());
    // The value looks like a reference to its own symbol. It must be written once and not scanned
    // again, or the replacement would never end.
    sym_assume_symbol(symbols, "self", "#(self)");
    // Double quotes, angle brackets and ampersands are escaped, but single quotes pass through.
    // Markup that puts a symbol into an attribute therefore has to use double quotes around it.
    sym_assume_symbol(symbols, "quote", "\"><x a='1'>&");
    sym_assume_symbol(symbols, "", "empty name");
    sym_assume_symbol(symbols, "a_name_of_thirty_two_characters", "32");
    EXPECT_EQ(render(), "[#(self)|&quot;&gt;&lt;x a='1'&gt;&amp;|(?)|empty name|"
                        "#(a_name_of_thirty_three_characters)|32|#x|#(no close]");
}

TEST_F(RenderTest, CompressedBlocksRepeatAnEarlierText) {
    HandMade hand;
    const int first = hand.plain("<A HREF=\"#(uri)\">x</A>");
    // The repeated text is scanned like the first one, so its #(uri) is replaced here as well.
    hand.compressed(first, 0);
    // The 5 is the number of characters taken from the earlier text, which gives "<A HR".
    hand.compressed(first, 1, 5); // ends inside the tag
    hand.plain("");               // no text at all
    use(hand.definition());
    EXPECT_EQ(render(), "<A HREF=\"/admin/x1\">x</A><A HREF=\"/admin/x1\">x</A><A HR");
}

TEST_F(RenderTest, PiecesThatDoNotFitAreDroppedAndCounted) {
    HandMade hand;
    hand.plain("12345678901234567890");
    use(hand.definition());
    char small[10];
    FORM_BUFFER ten{sizeof small, 0, small, 0};
    // The twenty characters form one piece that cannot fit into 10 bytes. It is dropped whole and
    // counted once, and the buffer still holds a valid empty string.
    EXPECT_EQ(form_put(form, &ten, symbols), 0u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(ten.dropped, 1u);

    // Single characters fill all but the last byte.
    HandMade hashes;
    // A # that opens no reference is written as a piece of its own, so there are 20 pieces. Nine
    // fit before the closing zero byte and 11 are dropped.
    hashes.plain("####################");
    use(hashes.definition());
    // The buffer is used again as it is. A count of 11, not 12, shows that form_put starts it anew
    // each time, and the text again begins at the front.
    EXPECT_EQ(form_put(form, &ten, symbols), 9u);
    EXPECT_STREQ(small, "#########");
    EXPECT_EQ(ten.dropped, 11u);

    // A whole page in too small a buffer: the elements that do not fit are
    // left out whole, later smaller ones still come.
    use(&form_t_kinds);
    std::vector<char> part(700);
    FORM_BUFFER cut{static_cast<uint32_t>(part.size()), 0, part.data(), 0};
    const uint32_t length = form_put(form, &cut, symbols);
    // The length must stay below the size because the closing zero byte needs room too; the next
    // check finds that byte exactly at the returned length.
    EXPECT_LT(length, part.size());
    EXPECT_EQ(strlen(part.data()), length);
    EXPECT_GT(cut.dropped, 0u);
    const std::string html(part.data(), length);
    EXPECT_EQ(html.find("<SELECT"), std::string::npos) << html;
    // Equal numbers of opening and closing brackets show that no tag was cut in the middle.
    EXPECT_EQ(std::count(html.begin(), html.end(), '<'), std::count(html.begin(), html.end(), '>'))
        << html;
}

} // namespace
