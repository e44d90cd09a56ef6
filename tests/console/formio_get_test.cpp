// Reading posted forms back: values by type, the user's choice as the
// event, repeats by their count, and what a rendered page posts back.
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/formio.h"
#include "tests/console/data/formtest_events.h"
#include "tests/console/data/t_drawn.gen.hpp"
#include "tests/console/data/t_kinds.gen.hpp"
#include "tests/console/data/t_rows.gen.hpp"
#include "tests/console/formkit.h"
#include "tests/testkit.h"

namespace {

// The tests hand post data to form_get and check its result, the user's choice it leaves in the
// instance and the values it stores. A test first calls use(), which sets up the form that form,
// the fx calls and render() then work on. For the round trip, posted_inputs and url_encoded play
// the browser: they turn rendered HTML into name and value pairs and those into a post string for
// form_get. The last test needs no post data; it reads back what render() recorded about each
// occurrence, so there the order of rendering and asking matters.
constexpr int default_event = 20;

class GetTest : public formkit::FormTest {
  protected:
    // This hides the base method of the same name and must call it first, because the form it sets
    // up is the one whose default event is changed. With a known default, a post that chooses no
    // action can be told from one that does.
    void use(const FORM_DEFINITION *definition) {
        FormTest::use(definition);
        form->default_event = default_event;
    }
};

// What form_get leaves in the instance besides the values.
struct Choice {
    // A case lists only the leading members it needs, in this order: {default_event, 4, 3} is a
    // click on field 4, row 3, and {} means that the user chose nothing.
    int event = default_event;
    int click_field = 0, click_row = 0;
    int x = 0, y = 0;
    const char *livelink = "";
};

TEST_F(GetTest, PostedDataGivesValuesAndTheUsersChoice) {
    // Longer than f8 can hold, for the case in which a value is cut.
    const std::string long_name(120, 'n');
    struct Case {
        const char *what;
        std::string data;
        // form_get returns how many fields changed. The box f15 starts as "1" and an unposted box
        // is cleared, so a post that leaves it out counts one more: f9=x without f15 gives 2.
        // Cases that send f15=on keep it out of the count.
        int result;
        Choice choice;
        std::function<void()> check;
    } cases[] = {
        {"a link click reads no field", "&~A49.0=1&f9=x", 0, {49, 0, 0},
         [] {
             EXPECT_STREQ(fxgetn_text(t_kinds::f9, 0), "");
             // The box is not posted here either, yet it stays "1": a click code ends the matter
             // before any field is read, so nothing is cleared.
             EXPECT_STREQ(fxgetn_text(t_kinds::f15, 0), "1");
         }},
        {"a click on a value", "&~C4.3=1", 0, {default_event, 4, 3}, [] {}},
        {"data beginning with a click code", "~A3.0=1&f9=x", 0, {3, 0, 0},
         [] { EXPECT_STREQ(fxgetn_text(t_kinds::f9, 0), ""); }},
        {"a live link keeps 8 characters", "&~Lstatusline=1", 0, {default_event, 0, 0, 0, 0, "statusli"},
         [] {}},
        {"an unknown code sets the row and the search goes on", "&~A3=1&~Q5.7=1", 0, {3, 0, 7},
         [] {}},
        {"names that are no click codes are passed over", "&f9=x&~A18.1=1&other=2", 0, {18, 0, 1},
         [] {}},
        {"an image action", "save.x=12&save.y=7", 1, {formtest_dlg::Save_Event, 0, 0, 12, 7},
         // The box was not posted.
         [] { EXPECT_STREQ(fxgetn_text(t_kinds::f15, 0), "0"); }},
        {"a button", "ok=Ok&f15=on", 0, {formtest_dlg::Ok_Event}, [] {}},
        {"the last action in block order wins", "help=1&ok=Ok&f15=on", 0, {formtest_dlg::Help_Event},
         [] {}},
        {"jsaction overrides a posted button", "ok=Ok&f15=on&jsaction=~A3.0", 0, {3}, [] {}},
        {"an empty jsaction leaves the button", "ok=Ok&f15=on&jsaction=", 0, {formtest_dlg::Ok_Event},
         [] {}},
        {"a jsaction click on a value", "f15=on&jsaction=~C9.2", 0, {default_event, 9, 2}, [] {}},
        // Without scripts, links and clickable values are submit controls.
        {"a link's control posts the fields", "f9=x&help=Help&jsaction=", 2, {formtest_dlg::Help_Event},
         [] { EXPECT_STREQ(fxgetn_text(t_kinds::f9, 0), "x"); }},
        {"a value's control posts the fields", "f9=x&%7EC9.2=carol&jsaction=", 2,
         {default_event, 9, 2}, [] { EXPECT_STREQ(fxgetn_text(t_kinds::f9, 0), "x"); }},
        {"values by type",
         "f9=%2Fsrv+www&f104=pass+word&f17=12.5&since=29%2F02%2F2024&at=7%3A05%3A09"
         "&notes=a+b%0D%0Ac&f15=on&colour=2&pipe=1&start=2&upload=docs%2Fa.txt",
         10, {},
         [] {
             EXPECT_STREQ(fxgetn_text(t_kinds::f9, 0), "/srv www");
             EXPECT_STREQ(fxgetn_text(t_kinds::f104, 0), "pass word");
             // The amount is stored as eight digits with two implied decimals: 12.5 becomes 1250,
             // then 00001250.
             EXPECT_STREQ(fxgetn_text(t_kinds::f17, 0), "00001250");
             // Posted as day, month and year, stored as year, month and day; 29 February is valid
             // because 2024 is a leap year.
             EXPECT_STREQ(fxgetn_text(t_kinds::since, 0), "20240229");
             // The stored time has two more digits after the seconds and no leading zero, so
             // 7:05:09 becomes 7050900.
             EXPECT_STREQ(fxgetn_text(t_kinds::at, 0), "7050900");
             // Upper-cased; the decoder drops an escaped carriage return.
             EXPECT_STREQ(fxgetn_text(t_kinds::notes, 0), "A B\nC");
             EXPECT_STREQ(fxgetn_text(t_kinds::f15, 0), "1");
             EXPECT_STREQ(fxgetn_text(t_kinds::colour, 0), "2");
             EXPECT_STREQ(fxgetn_text(t_kinds::pipe, 0), "1");
             EXPECT_STREQ(fxgetn_text(t_kinds::start, 0), "2");
             EXPECT_STREQ(fxgetn_text(t_kinds::upload, 0), "docs/a.txt");
         }},
        {"\";\" separates too, a name of no field is ignored", "f9=a;f104=b;nosuch=c;f15=on", 2, {},
         [] {
             EXPECT_STREQ(fxgetn_text(t_kinds::f9, 0), "a");
             EXPECT_STREQ(fxgetn_text(t_kinds::f104, 0), "b");
         }},
        {"a long value is cut at max, trailing blanks go", "f15=on&f8=" + long_name + "&f9=x++", 2,
         {},
         [] {
             // Only the first 18 of the 120 characters are kept.
             EXPECT_EQ(strlen(fxgetn_text(t_kinds::f8, 0)), 18u);
             // Each plus sign decodes to a blank, so the value arrives as x and two blanks.
             EXPECT_STREQ(fxgetn_text(t_kinds::f9, 0), "x");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set up again for each case, since the result counts changes and values left by the case
        // before would alter it.
        use(&form_t_kinds);
        EXPECT_EQ(form_get(form, c.data.c_str()), c.result);
        EXPECT_EQ(form->status, 0);
        // With help=1&ok=Ok the event is Help although ok comes later in the data: the form's
        // blocks decide the order, not the post.
        EXPECT_EQ(form->event, c.choice.event);
        EXPECT_EQ(form->click_field, c.choice.click_field);
        // In "&~A3=1&~Q5.7=1" the event 3 comes from the first name and the row 7 from the second,
        // whose code is otherwise ignored.
        EXPECT_EQ(form->click_row, c.choice.click_row);
        // The coordinates come from the .x and .y names that a browser posts for an image control.
        EXPECT_EQ(form->image_x, c.choice.x);
        EXPECT_EQ(form->image_y, c.choice.y);
        EXPECT_STREQ(form->livelink, c.choice.livelink);
        c.check();
    }
}

TEST_F(GetTest, EachCallStartsFromTheDefaultEventAndEmptyResults) {
    use(&form_t_kinds);
    // This leaves a live link and row 4 behind for the next call to clear. It returns 0 because no
    // field is read, so the box stays on.
    ASSERT_EQ(form_get(form, "&~Lname.4=1"), 0);
    // The form is deliberately not set up again. The box is now read as not posted and cleared,
    // which is the one change.
    ASSERT_EQ(form_get(form, "save.x=1&save.y=2"), 1);
    EXPECT_STREQ(form->livelink, "");
    EXPECT_EQ(form->click_row, 0);
    // The box goes back on, again one change, and with no action in the data the event and the
    // image position must fall back.
    ASSERT_EQ(form_get(form, "f15=on"), 1);
    EXPECT_EQ(form->event, default_event);
    EXPECT_EQ(form->image_x, 0);
    EXPECT_EQ(form->image_y, 0);
}

TEST_F(GetTest, ValuesThatDoNotConvertKeepTheOldValueAndAreMarked) {
    struct Case {
        const char *what;
        int field;
        const char *data;
        const char *message;
    } cases[] = {
        {"number", t_kinds::f17, "f15=on&f17=12a", "Invalid number (12a): "},
        {"date", t_kinds::since, "f15=on&since=31%2F02%2F2024", "Invalid date (31/02/2024): "},
        {"time", t_kinds::at, "f15=on&at=25%3A00", "Invalid time (25:00): "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use(&form_t_kinds);
        // Put in directly as text, the 17 is a marker that none of the posted values could
        // produce, so finding it again proves that nothing was stored.
        fxputn_text(c.field, 0, "17");
        // One bad field makes the whole result -1, even though f9 is read and changed in the same
        // call.
        EXPECT_EQ(form_get(form, (std::string(c.data) + "&f9=read").c_str()), -1);
        EXPECT_EQ(form->status, FORM_STATUS_ERROR);
        EXPECT_STREQ(fxgetn_text(c.field, 0), "17");
        EXPECT_EQ(fxattr_get(c.field, 0), FORM_ATTR_ERROR);
        // The message ends with the parser's reason; the other fields are read.
        const std::string message = form_strerror();
        // rfind with position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_GT(message.size(), strlen(c.message));
        EXPECT_STREQ(fxgetn_text(t_kinds::f9, 0), "read");

        // A good value next time takes the mark off; the message stays.
        EXPECT_EQ(form_get(form, "f15=on"), 0);
        // The post names the box alone, so the mark goes although the marked field is not posted.
        // The call returned 0 because the box was already on and the unposted text fields keep
        // their values.
        EXPECT_EQ(fxattr_get(c.field, 0), FORM_ATTR_INPUT);
        // A successful call does not clear the message, so form_strerror means something only
        // after a result of -1.
        EXPECT_EQ(form_strerror(), message);
    }
    // A field shown as output keeps its attribute.
    use(&form_t_kinds);
    fxattr_put(t_kinds::f17, 0, FORM_ATTR_OUTPUT);
    // The bad value still fails the call, but the error mark replaces the input attribute only,
    // not the output one.
    EXPECT_EQ(form_get(form, "f15=on&f17=x"), -1);
    EXPECT_EQ(fxattr_get(t_kinds::f17, 0), FORM_ATTR_OUTPUT);
}

TEST_F(GetTest, ARepeatReadsAsManyRowsAsItsCountSaysAtMostItsOccurrences) {
    struct Case {
        const char *count;
        // A count above the 15 occurrences is held to 15, and one that is no number reads as zero
        // rows.
        int rows;
    } cases[] = {{"3", 3}, {"40", 15}, {"0", 0}, {"x", 0}};
    std::string data;
    for (int row = 0; row < 15; row++) {
        // The first row's name has no suffix; later ones add their row number, so the names run
        // f4, f4_1 up to f4_14.
        const std::string name = row == 0 ? "f4" : "f4_" + std::to_string(row);
        data += "&" + name + "=r" + std::to_string(row);
    }
    // Every pair was added with a leading separator; the first one goes.
    data.erase(0, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        use(&form_t_rows);
        // The count is not in the posted data: form_get takes it from the instance, so it has to
        // be set before the call.
        fxputn_text(t_rows::count, 0, c.count);
        // All boxes start on, so each one found off marks a row that was read.
        for (int row = 0; row < 15; row++) fxputn_bool(t_rows::on, row, TRUE);
        // Each row read changes f4 and clears the box that was not posted.
        EXPECT_EQ(form_get(form, data.c_str()), 2 * c.rows);
        for (int row = 0; row < 15; row++) {
            SCOPED_TRACE(row);
            // The data names all 15 rows, so an empty f4 and a box still on beyond the count show
            // that the row was skipped, not that it was missing.
            const std::string value = row < c.rows ? std::string("r").append(std::to_string(row)) : "";
            EXPECT_EQ(fxgetn_text(t_rows::f4, row), value);
            EXPECT_STREQ(fxgetn_text(t_rows::on, row), row < c.rows ? "0" : "1");
        }
    }
}

// The name and value of every input a browser would post, entities decoded.
std::vector<std::pair<std::string, std::string>> posted_inputs(const std::string &html) {
    auto attribute = [](const std::string &tag, const char *name) -> std::string {
        // Quoted, or bare up to the next blank.
        std::smatch m;
        // The blank in front keeps the name from matching the tail of a longer one. Group 1 is the
        // value as written and group 2 its text without quotes, set only if it was quoted.
        const std::regex pattern(std::string(" ") + name + "=(\"([^\"]*)\"|[^ \"]*)");
        // A missing attribute and an empty one both give an empty string.
        if (!std::regex_search(tag, m, pattern)) return std::string();
        return m[2].matched ? m[2].str() : m[1].str();
    };
    auto decoded = [](std::string text) {
        const std::pair<const char *, const char *> entities[] = {
            {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
        // The ampersand must come last: "&amp;lt;" stands for the text "&lt;", and decoding it
        // first would turn that into "<". Searching on from at + 1 likewise keeps a new "&" from
        // being decoded twice.
        for (const auto &[entity, character] : entities)
            for (size_t at = text.find(entity); at != std::string::npos;
                 at = text.find(entity, at + 1))
                text.replace(at, strlen(entity), character);
        return text;
    };
    std::vector<std::pair<std::string, std::string>> inputs;
    // Groups 1 and 2 are an input's type and attributes, 3 and 4 a text area's attributes and
    // text. The pattern relies on ">" in attribute values and "<" in the text being written as
    // entities.
    const std::regex element("<INPUT TYPE=(\\w+)([^>]*)>|<TEXTAREA([^>]*)>([^<]*)</TEXTAREA>");
    // The iterator refers to html and element instead of copying them, so both have to outlive the
    // loop.
    for (std::sregex_iterator it(html.begin(), html.end(), element), end; it != end; ++it) {
        const std::smatch &m = *it;
        // Group 3 takes part only in the text area alternative and counts as matched even when it
        // is empty, so it tells the two apart.
        if (m[3].matched) {
            inputs.emplace_back(attribute(m[3], "NAME"), decoded(m[4]));
            continue;
        }
        const std::string type = m[1], tag = m[2];
        if (type == "CHECKBOX") {
            // A browser posts a box only when it is checked, so an unchecked one adds no pair.
            if (tag.find(" CHECKED ") != std::string::npos)
                inputs.emplace_back(attribute(tag, "NAME"), "on");
        } else if (type == "TEXT" || type == "HIDDEN" || type == "PASSWORD") {
            // Other types, submit buttons among them, add nothing, as if the page were sent
            // without clicking a button.
            inputs.emplace_back(attribute(tag, "NAME"), decoded(attribute(tag, "VALUE")));
        }
    }
    return inputs;
}

std::string url_encoded(const std::vector<std::pair<std::string, std::string>> &pairs) {
    std::string data;
    auto encode = [&data](const std::string &text) {
        // The byte has to be unsigned: isalnum is undefined for negative values, and a negative
        // char would print as more than two hex digits.
        for (const unsigned char c : text) {
            if (isalnum(c)) {
                // All else is escaped, even where a browser would not: a blank becomes %20 and a
                // newline %0A.
                data += static_cast<char>(c);
            } else {
                char hex[4];
                snprintf(hex, sizeof hex, "%%%02X", c);
                data += hex;
            }
        }
    };
    for (const auto &[name, value] : pairs) {
        if (!data.empty()) data += '&';
        encode(name);
        data += '=';
        encode(value);
    }
    return data;
}

TEST_F(GetTest, APageRenderedAndPostedBackChangesNothing) {
    use(&form_t_rows);
    // All 15 rows must be rendered for the input count below to hold.
    ASSERT_STREQ(fxgetn_text(t_rows::count, 0), "15");
    for (int row = 0; row < 15; row++) {
        const std::string n = std::to_string(row);
        // Quotes, "<" and "&" would break the markup or the post data if any stage failed to
        // escape them.
        fxputn_text(t_rows::f4, row, ("a<b & \"c\" " + n).c_str());
        fxputn_text(t_rows::memo, row, ("line <1>\n\"line\" & 2\n" + n).c_str());
        fxputn_bool(t_rows::on, row, row % 2);
        // Six digits with leading zeros, 000010 to 000024, as the field stores them; any other
        // spelling would count as a change when read back.
        fxputn_text(t_rows::amount, row, ("0000" + std::to_string(10 + row)).c_str());
    }
    const std::string html = render();
    const auto inputs = posted_inputs(html);
    // Three inputs a row, the boxes of the odd rows, and jsaction.
    ASSERT_EQ(inputs.size(), 15u * 3 + 7 + 1) << html;
    // Zero means no field changed, and that includes the boxes of the even rows, which are not
    // posted and were already off.
    EXPECT_EQ(form_get(form, url_encoded(inputs).c_str()), 0) << url_encoded(inputs);
    EXPECT_EQ(form->status, 0);
    EXPECT_STREQ(fxgetn_text(t_rows::f4, 14), "a<b & \"c\" 14");
}

TEST_F(GetTest, DrawnSaysHowTheLastRenderingDrewEachOccurrence) {
    use(&form_t_drawn);
    EXPECT_EQ(fxdrawn_get(t_drawn::shown, 0), FORM_NOT_DRAWN); // nothing rendered yet
    render();
    struct Case {
        const char *what;
        // The row may lie beyond the field's occurrences and the field beyond the form; both must
        // answer FORM_NOT_DRAWN.
        int field, row, drawn;
    } cases[] = {
        {"an input", t_drawn::shown, 0, FORM_DRAWN_INPUT},
        {"a box", t_drawn::gate, 0, FORM_DRAWN_INPUT},
        {"inside a false if", t_drawn::inside, 0, FORM_NOT_DRAWN},
        {"a hidden input", t_drawn::secret, 0, FORM_DRAWN_INPUT},
        {"a click link", t_drawn::link, 0, FORM_DRAWN_CLICK},
        {"a row within the count", t_drawn::item, 1, FORM_DRAWN_INPUT},
        {"a row beyond the count", t_drawn::item, 2, FORM_NOT_DRAWN},
        {"a field with attribute none", t_drawn::lines, 0, FORM_NOT_DRAWN},
        {"a row beyond the field's occurrences", t_drawn::shown, 1, FORM_NOT_DRAWN},
        {"a field outside the form", t_drawn::lines + 1, 0, FORM_NOT_DRAWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fxdrawn_get(c.field, c.row), c.drawn);
    }
    // The next rendering forgets what the last one drew.
    fxputn_bool(t_drawn::gate, 0, TRUE);
    // With no field open for input, shown turns from an input into output, while the hidden field
    // secret is still drawn as an input.
    form->input_range = range_none;
    // The changes above show only after another rendering, because fxdrawn_get reports what was
    // drawn, not what would be.
    render();
    EXPECT_EQ(fxdrawn_get(t_drawn::inside, 0), FORM_DRAWN_OUTPUT);
    EXPECT_EQ(fxdrawn_get(t_drawn::shown, 0), FORM_DRAWN_OUTPUT);
    EXPECT_EQ(fxdrawn_get(t_drawn::secret, 0), FORM_DRAWN_INPUT);
}

} // namespace
