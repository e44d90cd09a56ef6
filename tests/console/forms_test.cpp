// The console's 31 pages: their sizes, fields and actions against tables
// transcribed from the page catalogue, their field-to-key tables against the
// built-in defaults, and each page rendered at its initial values (also
// written to the build tree, console/pages/, for review and for the HTML
// check of forms_html_test.py).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/dvadmin_dlg.h"
#include "console/formio.h"
#include "console/forms/dvadm01.gen.hpp"
#include "console/forms/dvadm02.gen.hpp"
#include "console/forms/dvadm03.gen.hpp"
#include "console/forms/dvadm04.gen.hpp"
#include "console/forms/dvadm05.gen.hpp"
#include "console/forms/dvadm06.gen.hpp"
#include "console/forms/dvadm07.gen.hpp"
#include "console/forms/dvadm08.gen.hpp"
#include "console/forms/dvadm09.gen.hpp"
#include "console/forms/dvadm10.gen.hpp"
#include "console/forms/dvadm11.gen.hpp"
#include "console/forms/dvadm12.gen.hpp"
#include "console/forms/dvadm13.gen.hpp"
#include "console/forms/dvadm14.gen.hpp"
#include "console/forms/dvadm15.gen.hpp"
#include "console/forms/dvadm16.gen.hpp"
#include "console/forms/dvadm17.gen.hpp"
#include "console/forms/dvadm18.gen.hpp"
#include "console/forms/dvadm19.gen.hpp"
#include "console/forms/dvadm20.gen.hpp"
#include "console/forms/dvadm21.gen.hpp"
#include "console/forms/dvadm22.gen.hpp"
#include "console/forms/dvadm23.gen.hpp"
#include "console/forms/dvadm24.gen.hpp"
#include "console/forms/dvadm25.gen.hpp"
#include "console/forms/dvadm26.gen.hpp"
#include "console/forms/dvadm27.gen.hpp"
#include "console/forms/dvadm28.gen.hpp"
#include "console/forms/dvadm29.gen.hpp"
#include "console/forms/dvadm30.gen.hpp"
#include "console/forms/dvadm31.gen.hpp"
#include "server/krnhttpl_conf.h"
#include "tests/console/formkit.h"
#include "tests/testkit.h"

namespace {

// Checks the console's generated page definitions from several sides at once. A table pairs each
// definition with its field-to-key table, and the tests walk it, reading blocks in stream order
// and turning fields and actions into text lines to compare with tables from the data folder. A
// field's number is its position among the field blocks alone, and that count must agree between
// the walks, the definition's field table and the key tables. The rendering tests build on the
// form fixture: a page is made current, changed if need be, rendered into the shared buffer, and
// only then asked what it drew.
struct Page {
    const FORM_DEFINITION *definition;
    const char *table; // the field-to-key table's name, or NULL
    // Ends with a row whose field is 0; null exactly where the table name is null.
    const FORM_KEY *keys;
};

// The page list the tests loop over. Its size is also the number of distinct pages the size
// catalogue must cover, so a new page needs a row here and one there.
const Page pages[] = {
    {&form_dvadm01, nullptr, nullptr},
    {&form_dvadm02, nullptr, nullptr},
    {&form_dvadm03, "server_fields", dvadm03::server_fields},
    {&form_dvadm04, nullptr, nullptr},
    {&form_dvadm05, nullptr, nullptr},
    {&form_dvadm06, "cgi_fields", dvadm06::cgi_fields},
    {&form_dvadm07, "security_fields", dvadm07::security_fields},
    {&form_dvadm08, "logging_fields", dvadm08::logging_fields},
    {&form_dvadm09, nullptr, nullptr},
    {&form_dvadm10, "error_fields", dvadm10::error_fields},
    {&form_dvadm11, nullptr, nullptr},
    {&form_dvadm12, nullptr, nullptr},
    {&form_dvadm13, nullptr, nullptr},
    {&form_dvadm14, nullptr, nullptr},
    {&form_dvadm15, nullptr, nullptr},
    {&form_dvadm16, "ftp_fields", dvadm16::ftp_fields},
    {&form_dvadm17, nullptr, nullptr},
    {&form_dvadm18, nullptr, nullptr},
    {&form_dvadm19, nullptr, nullptr},
    {&form_dvadm20, nullptr, nullptr},
    {&form_dvadm21, nullptr, nullptr},
    {&form_dvadm22, nullptr, nullptr},
    {&form_dvadm23, "console_fields", dvadm23::console_fields},
    {&form_dvadm24, nullptr, nullptr},
    {&form_dvadm25, nullptr, nullptr},
    {&form_dvadm26, nullptr, nullptr},
    {&form_dvadm27, nullptr, nullptr},
    {&form_dvadm28, "ssi_fields", dvadm28::ssi_fields},
    {&form_dvadm29, "log_file_fields", dvadm29::log_file_fields},
    {&form_dvadm30, "ddns_fields", dvadm30::ddns_fields},
    {&form_dvadm31, "advanced_fields", dvadm31::advanced_fields},
};

// A linear search by the definition's own name. An unknown name gives null, which the caller has
// to test before it uses the page.
const Page *page_named(const std::string &name) {
    for (const Page &page : pages)
        if (name == page.definition->name) return &page;
    return nullptr;
}

// The words of each line of a table in the data folder, '#' lines left out.
std::vector<std::vector<std::string>> read_table(const std::string &name) {
    std::istringstream in(testkit::read_file(testkit::data_path(name)));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        // Only a '#' in the first column makes a comment. Any other line needs at least one word,
        // since callers read row[0] without looking at the row's size.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;) row.push_back(word);
        rows.push_back(row);
    }
    // An empty table would let the loops over its rows pass without checking anything, so it
    // counts as a failure here.
    EXPECT_FALSE(rows.empty()) << name;
    return rows;
}

// The blocks of a page, read in stream order.
std::vector<FORM_BLOCK> blocks_of(const FORM_DEFINITION *definition) {
    std::vector<FORM_BLOCK> blocks;
    const uint8_t *at = definition->blocks;
    // The next block is found from the one before it, so blocks can't be reached by index. The
    // definition's block count ends the walk, not a marker in the stream.
    for (int i = 0; i < definition->block_count; i++, at = form_next_block(at))
        blocks.push_back(form_block_read(at));
    return blocks;
}

// The page source's words for attribute codes and action kinds.
const char *const attr_words[FORM_ATTRS] = {"input",  "error", "password", "output",
                                            "hidden", "none",  "default",  "em",
                                            "strong", "big",   "click"};
// Indexed by an action block's kind, so the order has to follow the kind codes. The words also
// have to match the catalogue, and the save link test searches for "image".
const char *const kind_words[] = {"button", "link", "image"};

// A page's fields and actions as the catalogue tables write them.
void describe(const FORM_DEFINITION *definition, std::vector<std::string> &fields,
              std::vector<std::string> &actions) {
    // Counts field blocks only: in a stream of text, field, action, field, the two fields are
    // numbers 0 and 1.
    int number = 0;
    for (const FORM_BLOCK &b : blocks_of(definition)) {
        std::ostringstream line;
        line << definition->name << ' ';
        if (form_is_field(b.type)) {
            // The maximum comes from the definition's field table and the rest from the block, so
            // a field table out of step with the stream shows up as a wrong last word.
            line << number << ' ' << b.name << ' ' << form_type_name(b.type) << ' ' << b.occurs
                 << ' ' << attr_words[b.attr] << ' ' << definition->fields[number].max;
            fields.push_back(line.str());
            number++;
        } else if (b.type == FORM_ACTION) {
            // Actions carry no running number. The event is written both as number and as name, so
            // a renumbered event changes the line even if its name stays.
            line << b.name << ' ' << kind_words[b.kind] << ' ' << b.event << ' '
                 << dvadmin_events::event_name[b.event];
            actions.push_back(line.str());
        }
    }
}

// Picks the rows whose first word is the page and joins their words with single blanks, the form
// describe writes. Column spacing in the data file therefore doesn't matter, but the order of rows
// does.
std::vector<std::string> joined(const std::vector<std::vector<std::string>> &rows,
                                const std::string &page) {
    std::vector<std::string> lines;
    for (const auto &row : rows) {
        if (row[0] != page) continue;
        std::string line;
        for (const std::string &word : row) line += (line.empty() ? "" : " ") + word;
        lines.push_back(line);
    }
    return lines;
}

// Event numbers go into the rendered links, as in "~A49.0" for Save-Event, and into the
// catalogue's action rows. An event added in the middle of the alphabet shifts the later numbers,
// and these samples then fail.
TEST(ConsoleEvents, NumberedInAlphabeticalOrderOfTheirNames) {
    const struct {
        int number;
        const char *name;
    } cases[] = {{9, "Console-Event"},
                 {31, "Halt-Event"},
                 {47, "Restart-Event"},
                 {25, "Exit-Event"},
                 {49, "Save-Event"}};
    EXPECT_EQ(dvadmin_events::nbr_events, 67);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the test before a number past the end could index the name array.
        ASSERT_LT(c.number, dvadmin_events::nbr_events);
        EXPECT_STREQ(dvadmin_events::event_name[c.number], c.name);
    }
    // The constants and the name array are separate definitions, so the same numbers are checked
    // through both.
    EXPECT_EQ(dvadmin_events::Console_Event, 9);
    EXPECT_EQ(dvadmin_events::Save_Event, 49);
}

TEST(ConsolePages, SizesAreTheCatalogues) {
    std::set<std::string> seen;
    for (const auto &row : read_table("catalogue_sizes.txt")) {
        // The columns are page, blocks, fields, action states and value size. The check is fatal
        // because the lines below index up to row[4].
        ASSERT_EQ(row.size(), 5u);
        SCOPED_TRACE(row[0]);
        const Page *page = page_named(row[0]);
        ASSERT_NE(page, nullptr);
        seen.insert(row[0]);
        const FORM_DEFINITION *d = page->definition;
        EXPECT_EQ(d->field_count, std::stoi(row[2]));
        EXPECT_EQ(d->action_states, std::stoi(row[3]));
        EXPECT_EQ(d->value_size, std::stoi(row[4]));
        // The markup between the items is laid out afresh, so the number of
        // blocks is the page's own.
        std::cout << d->name << ": " << d->block_count << " blocks (catalogue " << row[1]
                  << ")\n";
    }
    // A set, so a page listed twice counts once. As unknown names have already failed above, equal
    // sizes mean that no page lacks a row.
    EXPECT_EQ(seen.size(), std::size(pages));
}

// Compares whole lists in order, so a missing, added or swapped field fails just as a changed
// attribute or size does.
TEST(ConsolePages, FieldsAndActionsAreThePageTables) {
    const auto field_rows = read_table("catalogue_fields.txt");
    const auto action_rows = read_table("catalogue_actions.txt");
    for (const Page &page : pages) {
        SCOPED_TRACE(page.definition->name);
        std::vector<std::string> fields, actions;
        describe(page.definition, fields, actions);
        EXPECT_EQ(fields, joined(field_rows, page.definition->name));
        EXPECT_EQ(actions, joined(action_rows, page.definition->name));
    }
}

// "section:key" of every built-in default, and the further default pages
// of the server page, which the configuration knows without a built-in
// default (empty unless a profile sets them).
std::set<std::string> default_keys() {
    std::set<std::string> keys = {"server:default3", "server:default4"};
    std::string section;
    // A row with a null value opens a section and the rows after it belong to that section; a null
    // name ends the list. Nothing is put between the two names when they are joined, so the colon
    // has to come with the rows themselves.
    for (const CONFIG_ROW *row = config_list; row->name; row++) {
        if (row->value == nullptr)
            section = row->name;
        else
            keys.insert(section + row->name);
    }
    return keys;
}

// The reverse of form_type_name, found by trying the codes in turn. Codes without a name are
// passed over, and an unknown word gives -1, which is outside the range tried.
int type_named(const std::string &name) {
    for (int type = 0; type < FORM_TYPES; type++)
        if (form_type_name(type) && name == form_type_name(type)) return type;
    return -1;
}

TEST(ConsolePages, FieldToKeyTablesBindLabelledValuesToDefaultKeys) {
    const std::set<std::string> defaults = default_keys();
    const auto rows = read_table("catalogue_keys.txt");
    std::map<std::string, std::vector<std::vector<std::string>>> by_table;
    // Grouping keeps the file's order within a table, which the comparison by position below
    // depends on.
    for (const auto &row : rows) by_table[row[0]].push_back(row);
    int tables = 0;
    for (const Page &page : pages) {
        if (!page.keys) continue;
        tables++;
        SCOPED_TRACE(page.table);
        const auto &expected = by_table[page.table];
        const std::vector<FORM_BLOCK> blocks = blocks_of(page.definition);
        // Position here is the field number. The pointers lead into the vector above, which must
        // stay unchanged while they are in use.
        std::vector<const FORM_BLOCK *> field_blocks;
        for (const FORM_BLOCK &b : blocks)
            if (form_is_field(b.type)) field_blocks.push_back(&b);
        size_t n = 0;
        // Field 0 ends the table, so a page's first field can't be bound to a key. The counter
        // outlives the loop because the row count is checked after it.
        for (; page.keys[n].field != 0; n++) {
            const FORM_KEY &key = page.keys[n];
            SCOPED_TRACE(key.key);
            // Fatal, since a key table longer than its catalogue rows would otherwise index past
            // them.
            ASSERT_LT(n, expected.size());
            const auto &row = expected[n];
            EXPECT_EQ(row[1], page.definition->name);
            EXPECT_EQ(key.field, std::stoi(row[2]));
            EXPECT_EQ(key.key, row[3]);
            EXPECT_EQ(key.label, std::stoi(row[5]));
            ASSERT_LT(key.field, page.definition->field_count);
            EXPECT_EQ(field_blocks[key.field]->type, type_named(row[4]));
            // The log-file page's keys are those of the log it shows.
            const std::string name = key.key;
            // A key with a colon is looked up as it stands. One without is tried under the four
            // log sections, and it has to be a default in all of them.
            const std::vector<std::string> full =
                name.find(':') != std::string::npos
                    ? std::vector<std::string>{name}
                    : std::vector<std::string>{"accesslog:" + name, "errorlog:" + name,
                                               "ftplog:" + name, "ftperrlog:" + name};
            for (const std::string &each : full) EXPECT_EQ(defaults.count(each), 1u) << each;
            // 0 means the value has no label field, so field 0 can't serve as a label either.
            if (key.label == 0) continue;
            ASSERT_LT(key.label, page.definition->field_count);
            const FORM_BLOCK &label = *field_blocks[key.label];
            EXPECT_EQ(label.type, FORM_TEXTUAL);
            EXPECT_EQ(label.attr, FORM_ATTR_DEFAULT);
            EXPECT_GT(strlen(label.value), 0u);
            // A label's size and maximum are exactly its text's length: one reading "Port:" must
            // have 5 for both. Changing a label's wording means changing these too.
            EXPECT_EQ(label.max, static_cast<int>(strlen(label.value)));
            EXPECT_EQ(label.size, label.max);
        }
        // Catches catalogue rows left over after the key table has ended.
        EXPECT_EQ(n, expected.size());
    }
    // A catalogue table that no page uses makes the map larger than the count of tables visited.
    EXPECT_EQ(tables, static_cast<int>(by_table.size()));
}

// Fixed samples that don't depend on the data files, so a mistake made both in a catalogue and in
// a page still shows for these rows.
TEST(ConsolePages, FieldToKeyRowsBindTheServerAndErrorPageKeys) {
    EXPECT_EQ(dvadm03::server_fields[0].field, 21);
    EXPECT_STREQ(dvadm03::server_fields[0].key, "server:autostart");
    EXPECT_EQ(dvadm03::server_fields[0].label, 20);
    // The array's size includes the closing row: 18 keys and the terminator make 19.
    EXPECT_EQ(std::size(dvadm03::server_fields), 18u + 1);
    EXPECT_EQ(dvadm10::error_fields[0].field, 2);
    EXPECT_STREQ(dvadm10::error_fields[0].key, "server:use-error-script");
    EXPECT_EQ(dvadm10::error_fields[0].label, 1);
    const struct {
        const FORM_DEFINITION *page;
        int field;
        int type;
    } values[] = {{&form_dvadm03, dvadm03::f19, FORM_NUMERIC},
                  {&form_dvadm31, dvadm31::f468, FORM_RADIO},
                  {&form_dvadm29, dvadm29::f445, FORM_SELECT}};
    // The digits in a constant's name aren't the field number: f19 is field 15, and that value is
    // what indexes the field table.
    EXPECT_EQ(dvadm03::f19, 15);
    EXPECT_EQ(dvadm31::f468, 9);
    EXPECT_EQ(dvadm29::f445, 27);
    for (const auto &v : values) {
        SCOPED_TRACE(v.page->name);
        // Reaches the block through the field's stored offset instead of walking the stream, so it
        // also checks that the offset points at the start of the right block.
        EXPECT_EQ(form_block_read(v.page->blocks + v.page->fields[v.field].block_offset).type,
                  v.type);
    }
}

// Each page at its initial values, with the symbols the console gives.
class PageRender : public formkit::FormTest {
  protected:
    // The base class has to run first, as it creates the symbol table. The fixed date and time
    // keep the written pages the same from run to run.
    void SetUp() override {
        FormTest::SetUp();
        const char *const pairs[][2] = {
            {"uri", "/admin?0000ABCD"}, {"proto", ""},        {"host", ""},
            {"date", "16 December, 2026"}, {"time", "21:30"}, {"config", "defaults"},
            {"product", "Dorvel"},
        };
        for (const auto &pair : pairs) sym_assume_symbol(symbols, pair[0], pair[1]);
    }

    // The page rendered with JavaScript on or off, also written to the
    // build tree; the names of its fields and actions beside it.
    std::string render_page(const FORM_DEFINITION *definition, bool javascript) {
        // The instance must exist before the JavaScript flag is set: use() ends the old instance,
        // and a flag set on that one would be lost.
        use(definition);
        form->javascript = javascript ? TRUE : FALSE;
        const std::string html = render();
        // Nothing dropped means that the whole page fitted the buffer and the file written below
        // is complete.
        EXPECT_EQ(buffer.dropped, 0u);
        const std::filesystem::path dir = "console/pages";
        std::filesystem::create_directories(dir);
        const std::string name = definition->name;
        std::ofstream(dir / (name + (javascript ? "_js.html" : ".html")), std::ios::binary)
            << html;
        std::vector<std::string> fields, actions;
        describe(definition, fields, actions);
        // The names don't depend on JavaScript, so both renderings write the same file.
        std::ofstream names(dir / (name + ".names"), std::ios::binary);
        for (const auto *list : {&fields, &actions})
            for (const std::string &line : *list) names << line << '\n';
        return html;
    }
};

TEST_F(PageRender, EveryPageAtItsInitialValues) {
    for (const Page &page : pages)
        for (const bool javascript : {false, true}) {
            SCOPED_TRACE(std::string(page.definition->name) + (javascript ? " js" : ""));
            const std::string html = render_page(page.definition, javascript);
            EXPECT_LT(html.size(), 16000u);
            const size_t form_end = html.find("</FORM>");
            ASSERT_NE(form_end, std::string::npos);
            // Each search starts at the previous hit, which checks order as well as presence: the
            // form closes, then the document, and the focus script follows both.
            const size_t body_end = html.find("</BODY></HTML>", form_end);
            ASSERT_NE(body_end, std::string::npos);
            EXPECT_NE(html.find("function focus()", body_end), std::string::npos);
            EXPECT_EQ(html.find("(?)"), std::string::npos);
            EXPECT_EQ(html.find("#("), std::string::npos);
            EXPECT_EQ(html.find("#E00000"), std::string::npos) << "a message line";
            EXPECT_NE(html.find("<FORM METHOD=POST ACTION=\"/admin?0000ABCD\">"),
                      std::string::npos);
            // Expected in both passes, with JavaScript off as well as on.
            for (const char *script :
                 {"function show(", "function submit(", "function subconf("})
                EXPECT_NE(html.find(script), std::string::npos) << script;
        }
}

// Each page's form_dump, reviewed and kept as a golden file; the dump is
// also written beside the rendered pages.
TEST_F(PageRender, DumpsAreTheGoldenFiles) {
    for (const Page &page : pages) {
        const std::string name = page.definition->name;
        SCOPED_TRACE(name);
        // Makes and ends an instance of its own and replaces block addresses with "ADDR", since
        // they would differ between runs.
        const std::string dump = formkit::dumped(page.definition);
        std::filesystem::create_directories("console/pages");
        // Written before the comparison, so after a mismatch the new dump is on disk to set beside
        // the golden file.
        std::ofstream("console/pages/dump_" + name + ".txt", std::ios::binary) << dump;
        EXPECT_EQ(dump, testkit::read_golden("pages/dump_" + name + ".txt"));
    }
}

// A list shows as many rows as its count field says.
TEST_F(PageRender, ListsShowTheirCountOfRows) {
    int lists = 0;
    for (const Page &page : pages) {
        const std::vector<FORM_BLOCK> blocks = blocks_of(page.definition);
        // Starts at -1 so that the first field block makes it 0. At a repeat it holds the number
        // of the last field before it.
        int field = -1;
        for (size_t i = 0; i < blocks.size(); i++) {
            if (form_is_field(blocks[i].type)) field++;
            if (blocks[i].type != FORM_REPEAT) continue;
            SCOPED_TRACE(page.definition->name);
            lists++;
            // The first field of the repeat that shows.
            int shown = field;
            // The scope is the number of blocks after the repeat that belong to it. If the last
            // field before it is 4, the first inside has attribute none and the second is an
            // input, shown goes to 5, then 6, and stops there.
            for (size_t j = i + 1; j <= i + static_cast<size_t>(blocks[i].scope); j++) {
                if (!form_is_field(blocks[j].type)) continue;
                shown++;
                if (blocks[j].attr != FORM_ATTR_NONE) break;
            }
            // -1 leaves the count field at its initial value, which must equal the repeat's full
            // number of rows; 3 is put into the field before rendering.
            for (const int count : {-1, 3}) {
                use(page.definition);
                if (count >= 0) fxputn_int(blocks[i].field, 0, count);
                const int rows = count >= 0 ? count : atoi(fxgetn_text(blocks[i].field, 0));
                EXPECT_EQ(rows, count >= 0 ? count : blocks[i].occurs);
                render();
                // With 15 rows and a count of 3, rows 0 to 2 must be drawn and rows 3 to 14 must
                // not. The answer comes from the rendering just done, so render() has to come
                // first.
                for (int row = 0; row < blocks[i].occurs; row++)
                    EXPECT_EQ(fxdrawn_get(shown, row) != FORM_NOT_DRAWN, row < rows)
                        << "field " << shown << " row " << row;
            }
        }
    }
    // Without a single repeat among the pages, the loops above would pass having checked nothing.
    EXPECT_GT(lists, 0);
}

TEST_F(PageRender, ScriptLinksAndPasswordInputs) {
    for (const Page &page : pages) {
        SCOPED_TRACE(page.definition->name);
        const std::string html = render_page(page.definition, true);
        std::vector<std::string> fields, actions;
        describe(page.definition, fields, actions);
        // The blanks on both sides match whole words of describe's line, such as "dvadm03 save
        // image 49 Save-Event", so a longer action name containing "save" doesn't count.
        const bool saves = std::any_of(actions.begin(), actions.end(), [](const std::string &a) {
            return a.find(" save image ") != std::string::npos;
        });
        const size_t save = html.find("<A HREF=\"javascript:subconf('~A49.0','')\" TITLE=\"Save\"");
        // Checked both ways: a page with the action must have the link, and a page without it must
        // not.
        EXPECT_EQ(save != std::string::npos, saves);
        if (saves) {
            EXPECT_NE(html.find("<IMG BORDER=0 SRC=\"/admin/$save.gif\" ALT=\"Save\"", save),
                      std::string::npos);
        }
    }
    const std::string panel = render_page(&form_dvadm21, true);
    // The second argument carries the question to confirm, which the save link leaves empty.
    EXPECT_NE(panel.find("<A HREF=\"javascript:subconf('~A7.0','Really clear log files?')\">"
                         "Empty</A>"),
              std::string::npos);

    // Field numbers by page. A page not listed here must draw no password input at all.
    const std::map<std::string, std::set<int>> passwords = {
        {"dvadm07", {14, 24}}, {"dvadm13", {5}},  {"dvadm25", {18, 26, 32}},
        {"dvadm27", {4}},      {"dvadm30", {12}},
    };
    for (const Page &page : pages) {
        SCOPED_TRACE(page.definition->name);
        const std::string html = render_page(page.definition, false);
        std::set<int> drawn;
        int number = 0;
        for (const FORM_BLOCK &b : blocks_of(page.definition)) {
            if (!form_is_field(b.type)) continue;
            if (html.find("<INPUT TYPE=PASSWORD NAME=\"" + std::string(b.name) + "\"") !=
                std::string::npos)
                drawn.insert(number);
            // Counted for fields whether drawn or not, to stay in step with the numbers in the
            // map.
            number++;
        }
        const auto expected = passwords.find(page.definition->name);
        EXPECT_EQ(drawn, expected == passwords.end() ? std::set<int>{} : expected->second);
    }
    // The password column of the FTP user list draws nothing at all.
    render_page(&form_dvadm17, false);
    // Asks about the page rendered just above; the loop before it left a different page current.
    for (int row = 0; row < 15; row++)
        EXPECT_EQ(fxdrawn_get(dvadm17::ftp_user_password, row), FORM_NOT_DRAWN) << row;
    // The opening quote limits the search to the start of a quoted value, so the same letters
    // elsewhere in the text don't matter.
    EXPECT_EQ(std::string(buffer.data).find("\"f260"), std::string::npos);
}

} // namespace
