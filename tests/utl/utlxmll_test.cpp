// The XML loader and saver: the loader's dialog, loads from texts and
// files with every message, the saved form, and round trips.
#include "utl/utlxmll.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include "tests/conskit.h"
#include "tests/testkit.h"
#include "utl/utldate.h"
#include "utl/utlmem.h"
#include "utl/utlxmll_dlg.h"

static const char module_name[] = "utlxmll_test";

// The loader's modules belong to utlxmll.cpp; the dialog header wants them
// defined by whoever includes it.
static void open_xml_file(void) {}
static void initialise_xml_tree(void) {}
static void get_content_token(void) {}
static void get_tag_token(void) {}
static void expect_name(void) {}
static void attach_new_item(void) {}
static void note_top_level_item(void) {}
static void expect_equals_token(void) {}
static void expect_close(void) {}
static void expect_literal(void) {}
static void attach_new_attribute(void) {}
static void collect_item_value(void) {}
static void confirm_item_name(void) {}
static void remove_values_if_all_white_space(void) {}
static void close_the_item(void) {}
static void check_for_open_item(void) {}
static void expect_end_of_file(void) {}
static void skip_rest_of_processing(void) {}
static void skip_rest_of_comment(void) {}
static void skip_rest_of_section(void) {}
static void skip_spaces(void) {}
static void report_no_xml(void) {}
static void unexpected_token_error(void) {}
static void close_xml_file(void) {}
static void free_partial_xml_tree(void) {}
static void return_error_feedback(void) {}
// DumpMatchesGolden compares this function's address with the table entry, so the stub must keep
// the name the dialog header refers to. No loading test runs these empty bodies: the loads go
// through the functions declared in utlxmll.h.
static void terminate_the_program(void) {}

namespace {

using testkit::dump;
using testkit::read_file;
using testkit::write_file;

// The items the loader put under the root, blank-separated.
std::string dump_children(XML_NODE *root) {
    // Stays "" when nothing is under the root, which is what the failing cases expect. Two top
    // items "<a/>\n<b>t</b>" come out as "a b['t']": a blank between top items, while children
    // inside an item are parted by commas.
    std::string text;
    for (XML_NODE *child = xml_first_child(root); child; child = xml_next_sibling(child)) {
        if (!text.empty()) text += ' ';
        text += dump(child);
    }
    return text;
}

std::string saved(XML_NODE *node) {
    // The saver hands over a buffer that the caller must release with mem_free, so the text is
    // copied before that.
    char *text = xml_save_string(node);
    std::string copy = text;
    mem_free(text);
    return copy;
}

// Works in a directory of its own, entered, so that names are given bare.
class XmlFiles : public testkit::TempDirTest {
  protected:
    XmlFiles() : TempDirTest("utlxmll", true) {}
};

// -- The dialog ------------------------------------------------------------------------

TEST(XmlLoaderDialog, DumpMatchesGolden) {
    using namespace utlxmll_dlg;
    // Any change to the dialog's tables shows up as a text difference from the golden file, so an
    // intended change needs utlxmll.dlg and the counts below brought up to date together.
    EXPECT_EQ(dialog_dump(tables, dialog::state_name, dialog::event_name, dialog::module_name),
              read_file(testkit::data_path("utlxmll.dlg")));
    EXPECT_EQ(tables.nbr_states, 8);
    EXPECT_EQ(tables.nbr_events, 17);
    // One stub above for each module, so a module added to the dialog needs a new stub as well as
    // a new count.
    EXPECT_EQ(tables.nbr_modules, 27);
    EXPECT_EQ(tables.defaults_state, Defaults);
    // Shows that the table's enum index and its function pointers are in step at the last of the
    // stubs: a shifted table would put another function here.
    EXPECT_EQ(tables.module[Terminate_The_Program], &terminate_the_program);
}

// -- Loading ---------------------------------------------------------------------------

struct LoadCase {
    // Printed by SCOPED_TRACE when a check fails, since both loops over the table stop at the same
    // source lines for all cases.
    const char *what;
    const char *text;
    // Passed on to the loader. With TRUE, several top items and comments after them are accepted,
    // and top items completed before an error are kept; with FALSE, an error leaves nothing under
    // the root.
    Bool extended;
    // 0 for a good load, 2 for an error in the content. Result 1, a file not found or not opened,
    // cannot arise from this table and is tested in LookUpAndFileAttributes.
    int result;
    // In the form dump_children gives: name, attributes in parentheses, children in brackets, text
    // runs in single quotes.
    const char *items; // what stays under the root
    // Line number, colon, blank and the line itself without its line end. A file load puts the
    // file name in front, so "2: <!-- x" becomes "t.xml 2: <!-- x". Not looked at when the result
    // is 0.
    const char *line;  // the line part of the error, as a text load gives it
    const char *message;
};

// clang-format off
const LoadCase load_cases[] = {
    // Accepted forms.
    {"attributes in both quotes", "<a x='1' y=\"2\"/>", FALSE, 0, "a(x=1 y=2)", "", ""},
    {"empty element with end tag", "<a></a>", FALSE, 0, "a", "", ""},
    {"blank runs removed", "<a>\n  <b/>\n</a>", FALSE, 0, "a[b]", "", ""},
    {"text keeps its blanks", "<a> hi </a>", FALSE, 0, "a[' hi ']", "", ""},
    {"comment splits text", "<a>x<!-- c -->y</a>", FALSE, 0, "a['x','y']", "", ""},
    {"instruction and section skipped", "<?xml version='1.0'?>\n<!DOCTYPE a>\n<a><?pi x?" "?>t<![CDATA[z>\n</a>\n",
     FALSE, 0, "a['t']", "", ""},
    {"comment in a tag", "<a <!-- c --> x = 'v' ><!-- -- --->\n</ a >", FALSE, 0, "a(x=v)", "", ""},
    {"names with every name character", "<_x:y.z-1 a:b-c.d_9='1'/>", FALSE, 0, "_x:y.z-1(a:b-c.d_9=1)", "", ""},
    {"element name may start with a digit", "<1a></1a>", FALSE, 0, "1a", "", ""},
    {"quotes inside the other quotes", "<a x='say \"hi\"' y=\"it's\"/>", FALSE, 0, "a(x=say \"hi\" y=it's)", "", ""},
    {"entities", "<a v='&lt;&quot;&gt;'>Tom &amp; Jerry</a>", FALSE, 0, "a(v=<\">)['Tom & Jerry']", "", ""},
    {"bare ampersand kept", "<a>Tom & Jerry</a>", FALSE, 0, "a['Tom & Jerry']", "", ""},
    {"character references", "<a>&#65;&#x42;&#x4a;&#321;</a>", FALSE, 0, "a['ABJA']", "", ""},
    {"not entities", "<a>&apos;&AMP;&#0;&#256;&#x;&#;&#12a;&amp</a>", FALSE, 0,
     "a['&apos;&AMP;&#0;&#256;&#x;&#;&#12a;&amp']", "", ""},
    {"decoded blank is blank", "<a>&#32;</a>", FALSE, 0, "a", "", ""},
    {"byte above 127 is not blank", "<a>\xa0</a>", FALSE, 0, "a['\xa0']", "", ""},
    {"blank run between children", "<a><b>x</b> <c/>\n</a>", FALSE, 0, "a[b['x'],c]", "", ""},
    {"two top items, extended", "<a/>\n<b>t</b>", TRUE, 0, "a b['t']", "", ""},
    {"comment after the top item, extended", "<a/><!-- c --><?p?>", TRUE, 0, "a", "", ""},

    // Every message.
    {"nothing", "", FALSE, 2, "", "1: ", "File contains no XML items."},
    {"only a comment, extended", "<!-- c -->", TRUE, 2, "", "1: <!-- c -->", "File contains no XML items."},
    {"second top item", "<a/><b/>", FALSE, 2, "", "1: <a/><b/>", "End of file expected."},
    {"comment after the top item", "<a/>\n<!-- c -->", FALSE, 2, "", "2: <!-- c -->", "End of file expected."},
    {"wrong closing name", "<a></b>", FALSE, 2, "", "1: <a></b>", "Incorrect closing tag name: b"},
    {"names are case-sensitive", "<a>\n\n<b>\n</B></a>", FALSE, 2, "", "4: </B></a>", "Incorrect closing tag name: B"},
    {"duplicate attribute", "<a x='1' x='2'/>", FALSE, 2, "", "1: <a x='1' x='2'/>", "Duplicate attribute name: x"},
    {"closing tag without name", "<a></>", FALSE, 2, "", "1: <a></>", "Did not find a name."},
    {"end after /", "<a/", FALSE, 2, "", "1: <a/", "Unexpected character: /"},
    {"end after the first <", "<", FALSE, 2, "", "1: <", "Did not find a name."},
    {"text before the top item", "x<a/>", FALSE, 2, "", "1: x<a/>", "Unexpected character: x"},
    {"closing tag before the top item", "</a>", FALSE, 2, "", "1: </a>", "Unexpected character: /"},
    {"end inside an element", "<a>\n", FALSE, 2, "", "1: <a>", "File end inside literal."},
    {"end inside a tag", "<a b='1'", FALSE, 2, "", "1: <a b='1'", "Unexpected character: '"},
    {"end after =", "<a x=\n", FALSE, 2, "", "1: <a x=", "Unexpected character: ="},
    {"end before =", "<a x", FALSE, 2, "", "1: <a x", "Unexpected character: x"},
    {"bad token in a tag", "<a %/>", FALSE, 2, "", "1: <a %/>", "Unrecognised token: %"},
    {"attribute name starting with a digit", "<a 1b='x'/>", FALSE, 2, "", "1: <a 1b='x'/>", "Unrecognised token: 1"},
    {"< in a tag without comment", "<a <!x>", FALSE, 2, "", "1: <a <!x>", "Unrecognised token: <"},
    {"= missing", "<a x 1/>", FALSE, 2, "", "1: <a x 1/>", "Unexpected token: 1"},
    {"> missing after /", "<a/ x>", FALSE, 2, "", "1: <a/ x>", "Unexpected token: x"},
    {"> missing after the closing name", "<a></a b>", FALSE, 2, "", "1: <a></a b>", "Unexpected token: b"},
    {"unquoted value", "<a x=1/>", FALSE, 2, "", "1: <a x=1/>", "Invalid literal opening quote: 1"},
    {"end inside a value", "<a x='1\n\n", FALSE, 2, "", "1: <a x='1", "File end inside literal."},
    {"end inside a text run", "<a>\n  <b>some\ntext", FALSE, 2, "", "2:   <b>some", "File end inside literal."},
    {"end inside an instruction", "\n<?xml \n\n", FALSE, 2, "", "2: <?xml ", "File end inside tag."},
    {"end inside a section", "<!DOCTYPE\n", FALSE, 2, "", "1: <!DOCTYPE", "File end inside tag."},
    {"end inside a comment", "<a>\n<!-- x\n-- >\n", FALSE, 2, "", "2: <!-- x", "File end inside comment."},
    {"end inside a comment in a tag", "<a <!-- x ->", FALSE, 2, "", "1: <a <!-- x ->", "File end inside comment."},

    // What an error leaves.
    {"text after the top item, extended", "<a/>x", TRUE, 2, "a", "1: <a/>x", "Unexpected character: x"},
    {"broken second item, extended", "<a/>\n<b x='1'><c/", TRUE, 2, "a", "2: <b x='1'><c/", "Unexpected character: /"},
    {"error after the complete item, extended", "<a/><!-- c", TRUE, 2, "a", "1: <a/><!-- c", "File end inside comment."},
};
// clang-format on

TEST(XmlLoad, Texts) {
    // Taken before the first case and compared after the last, so a tree or buffer left behind by
    // any load, failed ones included, makes the test fail.
    const uint32_t used = mem_used();
    for (const LoadCase &c : load_cases) {
        SCOPED_TRACE(c.what);
        XML_NODE *root = nullptr;
        EXPECT_EQ(xml_load_string(&root, c.text, c.extended), c.result);
        // The root is made even when the load fails, and the caller has to free it. The check is
        // an ASSERT because the calls below use the pointer.
        ASSERT_NE(root, nullptr);
        // A root made by a text load carries only its name: no value, and none of the file
        // attributes a normal file load sets.
        EXPECT_STREQ(xml_item_name(root), "root");
        EXPECT_STREQ(xml_item_value(root), "");
        EXPECT_EQ(xml_first_attr(root), nullptr);
        EXPECT_EQ(dump_children(root), c.items);
        if (c.result) {
            // Both parts end with a line end. For "<a></b>" the whole error is "1:
            // <a></b>\nIncorrect closing tag name: b\n".
            EXPECT_EQ(xml_error(), std::string(c.line) + "\n" + c.message + "\n");
        }
        xml_free(root);
    }
    EXPECT_EQ(mem_used(), used);
}

// Runs the same table through files, so that both ways in are held to the same items and messages;
// only the line part of the error and the root's attributes differ.
TEST_F(XmlFiles, Files) {
    for (const LoadCase &c : load_cases) {
        SCOPED_TRACE(c.what);
        write_file("t.xml", c.text);
        XML_NODE *root = nullptr;
        EXPECT_EQ(xml_load_file(&root, nullptr, "t.xml", c.extended), c.result);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(dump_children(root), c.items);
        if (c.result) {
            // No line was read from an empty file.
            const std::string line = *c.text ? std::string("t.xml ") + c.line + "\n" : "";
            // For the empty text the error is the message alone, whereas a text load of the same
            // case still gives "1: " as its line part. That is why the table's value cannot be
            // used as it stands here.
            EXPECT_EQ(xml_error(), line + c.message + "\n");
        }
        // The file attributes stay on the root after an error too.
        if (c.extended)
            EXPECT_EQ(xml_first_attr(root), nullptr);
        else
            EXPECT_STREQ(xml_get_attr_ic(root, "filename", "", FALSE), (dir + "/t.xml").c_str());
        xml_free(root);
    }
}

TEST_F(XmlFiles, LookUpAndFileAttributes) {
    write_file("data.xml", "<a/>");
    // The first field is the access time, the second the modification time, which is the one the
    // loader reports.
    struct utimbuf times = {0, 1700000000 + 3600}; // 2023-11-14 23:13:20 UTC
    ASSERT_EQ(utime("data.xml", &times), 0);
    // The expected date and hour are those of UTC, so the zone is fixed before the load, and
    // utldate is told of the change.
    setenv("TZ", "UTC", 1);
    date_zone_changed();

    // The extension "xml" is added to a name without one.
    XML_NODE *root = nullptr;
    ASSERT_EQ(xml_load_file(&root, nullptr, "data", FALSE), 0) << xml_error();
    // The filename attribute holds the full path with the extension added, though "data" was asked
    // for. The filetime is 23:13:20 followed by two more digits, here 00.
    EXPECT_EQ(dump(root),
              "root(filename=" + dir + "/data.xml filedate=20231114 filetime=23132000)[a]");

    // Loading into an existing root adds after its children; a normal load
    // sets the file attributes again, an extended one leaves them.
    xml_put_attr_ic(root, "filedate", "1", FALSE);
    // A text load has no file to describe, so it leaves the attributes alone even though it is not
    // an extended one. The "1" put in above must survive this load and the next.
    ASSERT_EQ(xml_load_string(&root, "<b/>", FALSE), 0);
    // Together with the first two loads this gives the children a, b, a in the order of loading.
    ASSERT_EQ(xml_load_file(&root, nullptr, "data.xml", TRUE), 0);
    EXPECT_EQ(dump(root),
              "root(filename=" + dir + "/data.xml filedate=1 filetime=23132000)[a,b,a]");
    // The same file loaded normally replaces the "1" with the real date, instead of adding a
    // second filedate.
    ASSERT_EQ(xml_load_file(&root, nullptr, "data.xml", FALSE), 0);
    EXPECT_STREQ(xml_get_attr_ic(root, "filedate", "", FALSE), "20231114");
    xml_free(root);
    unsetenv("TZ");
    date_zone_changed();

    // Not found: result 1 and the name as given, no line.
    root = nullptr;
    // The message repeats the name without ".xml", and the root still comes back, without
    // attributes, so it has to be freed.
    EXPECT_EQ(xml_load_file(&root, nullptr, "missing", FALSE), 1);
    EXPECT_STREQ(xml_error(), "Could not find XML file: missing\n");
    EXPECT_EQ(dump(root), "root");
    xml_free(root);

    // Found but not opened: a socket, which no one can open, root included.
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    // The descriptor must stay open only for the bind; no listen or connect is needed, as just the
    // directory entry matters.
    ASSERT_GE(listener, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The field sun_path is a small fixed array and snprintf cuts what does not fit, so the test's
    // directory needs a path short enough for "/sock.xml" to follow it.
    snprintf(address.sun_path, sizeof address.sun_path, "%s/sock.xml", dir.c_str());
    // Binding creates sock.xml in the directory. The look-up then finds the name, but opening a
    // socket as a file fails, even for root, whom file permissions would not stop.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    root = nullptr;
    EXPECT_EQ(xml_load_file(&root, nullptr, "sock", FALSE), 1);
    EXPECT_STREQ(xml_error(), "Could not open XML file: sock\n");
    // The same result as for a missing file: 1 covers both not found and not opened.
    EXPECT_EQ(xml_seems_to_be(nullptr, "sock"), 1);
    xml_free(root);
    close(listener);
}

TEST_F(XmlFiles, ErrorNamesTheFileAndLine) {
    write_file("pipedef.xml", "<pipes>\n"
                              "    <pipe name=\"a\" rate=\"1\"/>\n"
                              "    <pipe name=\"b\" rate=\"2\" rate=\"3\"/>\n"
                              "</pipes>\n");
    XML_NODE *root = nullptr;
    EXPECT_EQ(xml_load_file(&root, nullptr, "pipedef.xml", FALSE), 2);
    // The line is quoted with its indentation, and the number is that of the line with the second
    // "rate", not of the line where <pipes> opened.
    EXPECT_STREQ(xml_error(), "pipedef.xml 3:     <pipe name=\"b\" rate=\"2\" rate=\"3\"/>\n"
                              "Duplicate attribute name: rate\n");
    // The first pipe was complete by then, but it belonged to the unfinished <pipes>, and a load
    // that is not extended drops the whole partial tree.
    EXPECT_EQ(dump_children(root), "");
    xml_free(root);

    // An error at the end names the last line; a run that began lines
    // earlier names the line it began on, though that line was left.
    write_file("t.xml", "<a>\n<b\n\n   \n");
    root = nullptr;
    EXPECT_EQ(xml_load_file(&root, nullptr, "t.xml", FALSE), 2);
    // Four lines were read: "<a>", "<b", an empty one and three blanks. The tag was cut off at the
    // end of the file, so the last line is named, while the character told is the last one that
    // was not blank.
    EXPECT_STREQ(xml_error(), "t.xml 4:    \nUnexpected character: b\n");
    write_file("t.xml", "<a>\n<b v='1\n2\n3\n");
    // Loads into the root left by the failed load before it. The error text is that of this load
    // alone, not added to the earlier one.
    EXPECT_EQ(xml_load_file(&root, nullptr, "t.xml", FALSE), 2);
    EXPECT_STREQ(xml_error(), "t.xml 2: <b v='1\nFile end inside literal.\n");
    xml_free(root);
}

TEST_F(XmlFiles, LinesAsTheLineReaderGivesThem) {
    // Tabs are expanded to multiples of 8 and CRs dropped.
    write_file("t.xml", "<a>\r\n\t<b\tx='1\t2'/>\r\n</a>\r\n");
    XML_NODE *root = nullptr;
    ASSERT_EQ(xml_load_file(&root, nullptr, "t.xml", TRUE), 0) << xml_error();
    // Tab stops count from the start of the line, not of the value. The first tab leads to column
    // 8, the one after "<b" to 16, and "x='1" fills 16 to 19, so the tab inside the value becomes
    // the four blanks up to column 24.
    EXPECT_EQ(dump_children(root), "a[b(x=1    2)]");
    xml_free(root);

    // A line cut at 1024 characters goes on without a line end, and counts
    // as one line: names and values run on across the cut.
    const std::string run(3000, 'x');
    // The limit exactly met: 3 + 1021 = 1024.
    const std::string exact(1021, 'y'); // "<a>" and these fill 1024 columns
    const std::string to_cut(1021, ' ');
    write_file("t.xml", "<a>" + exact + "\n</a>\n");
    root = nullptr;
    ASSERT_EQ(xml_load_file(&root, nullptr, "t.xml", TRUE), 0) << xml_error();
    // The line end after a line that is exactly full must neither be lost nor doubled, so the text
    // holds one "\n" after the run.
    EXPECT_EQ(dump_children(root), "a['" + exact + "\n']");
    xml_free(root);

    // "<a" and 1021 blanks fill 1023 columns, so the cut falls after the "n" of "name". The run of
    // 3000 is then cut twice more, at 2048 and 3072. A line end slipped in at a cut would split
    // the name or show up in the text.
    write_file("t.xml", "<a" + to_cut + "name='v'>" + run + "</a>\n");
    root = nullptr;
    ASSERT_EQ(xml_load_file(&root, nullptr, "t.xml", TRUE), 0) << xml_error();
    EXPECT_EQ(dump_children(root), "a(name=v)['" + run + "']");
    xml_free(root);

    write_file("t.xml", "<a>\n<b v='" + run + "'/>\n</c>\n");
    root = nullptr;
    EXPECT_EQ(xml_load_file(&root, nullptr, "t.xml", TRUE), 2);
    EXPECT_STREQ(xml_error(), "t.xml 3: </c>\nIncorrect closing tag name: c\n");
    xml_free(root);
}

TEST(XmlLoad, NamesUpTo1023Characters) {
    const std::string longest(1023, 'n');
    XML_NODE *root = nullptr;
    ASSERT_EQ(xml_load_string(&root, ("<" + longest + " " + longest + "='v'/>").c_str(), FALSE), 0);
    EXPECT_EQ(dump_children(root), longest + "(" + longest + "=v)");
    xml_free(root);

    // One character more, 1024, is refused, once for an element name and once for an attribute
    // name.
    for (const std::string &text : {"<" + longest + "n/>", "<a " + longest + "n='v'/>"}) {
        root = nullptr;
        EXPECT_EQ(xml_load_string(&root, text.c_str(), FALSE), 2);
        EXPECT_EQ(dump_children(root), "");
        const std::string error = xml_error();
        // Only the part from the first line end on is compared, which leaves open how the very
        // long source line is quoted before it.
        EXPECT_EQ(error.substr(error.find('\n')), "\nName longer than 1023 characters.\n");
        xml_free(root);
    }
}

TEST(XmlLoad, NoMemoryEndsTheLoad) {
    // Every allocation from the n-th on fails, for each n until the load
    // needs fewer: the root, an element, an attribute or a text run.
    const uint32_t used = mem_used();
    // Any value but 0 would do: it lets the loop start, and the loop ends with the first load that
    // succeeds.
    int result = 2;
    for (int nth = 1; result != 0; nth++) {
        SCOPED_TRACE(nth);
        // Stops the loop should the load keep failing however many allocations it is granted.
        ASSERT_LT(nth, 100);
        XML_NODE *root = nullptr;
        {
            // Lives in a block of its own so that the failing ends before the checks below, which
            // build strings and read the tree.
            testkit::FailAllocations fail(nth);
            result = xml_load_string(&root, "<a x='1'>text<b/></a>", FALSE);
        }
        if (result != 0) {
            EXPECT_EQ(result, 2);
            // No line part here, unlike the errors in the content, though the result is 2 as well.
            EXPECT_STREQ(xml_error(), "Out of memory.\n");
        } else
            EXPECT_EQ(dump_children(root), "a(x=1)['text',b]");
        // With the very first allocation failing there may be no root at all, so this is the one
        // test that does not insist on having it.
        if (root) xml_free(root);
        // Checked in each round, so that a leak is reported with the number of the allocation that
        // failed.
        EXPECT_EQ(mem_used(), used);
    }
}

TEST(XmlLoad, DeepNesting) {
    std::string text;
    // Deep enough that a loader, saver or xml_free going down one stack frame per level would risk
    // running out of stack.
    for (int i = 0; i < 100000; i++) text += "<n>";
    for (int i = 0; i < 100000; i++) text += "</n>";
    XML_NODE *root = nullptr;
    ASSERT_EQ(xml_load_string(&root, text.c_str(), FALSE), 0);
    // The innermost element has no children.
    EXPECT_EQ(saved(xml_first_child(root)), text.replace(3 * 99999, 7, "<n/>"));
    xml_free(root);
}

TEST_F(XmlFiles, SeemsToBe) {
    write_file("decl.xml", "<?xml version=\"1.0\"?>\n<a/>\n");
    write_file("blank.xml", " <?xml version=\"1.0\"?>\n");
    write_file("plain.xml", "<a/>\n");
    write_file("empty.xml", "");
    EXPECT_EQ(xml_seems_to_be(nullptr, "decl"), 0);
    // A single blank before the declaration is enough for result 2, found but not starting with a
    // declaration; a plain element and an empty file give the same.
    EXPECT_EQ(xml_seems_to_be(nullptr, "blank.xml"), 2);
    EXPECT_EQ(xml_seems_to_be(nullptr, "plain"), 2);
    EXPECT_EQ(xml_seems_to_be(nullptr, "empty"), 2);
    EXPECT_EQ(xml_seems_to_be(nullptr, "missing"), 1);
    // The first argument is the name of an environment variable that holds the directory to
    // search, not the directory itself.
    setenv("UTLXMLL_TEST_PATH", dir.c_str(), 1);
    // Leaves the directory, so that "decl" can be found only through the variable. The last check
    // shows that without it the look-up fails from here.
    EXPECT_EQ(chdir("/"), 0);
    EXPECT_EQ(xml_seems_to_be("UTLXMLL_TEST_PATH", "decl"), 0);
    EXPECT_EQ(xml_seems_to_be(nullptr, "decl"), 1);
    unsetenv("UTLXMLL_TEST_PATH");
}

// -- Saving ----------------------------------------------------------------------------

// data(a=1)[item(x=y),'hello',b]
XML_NODE *example(void) {
    // The value given to a named item is not saved: text appears in the output only through
    // children without a name, such as "hello" below. The caller frees the tree.
    XML_NODE *data = xml_create("data", "not written");
    xml_put_attr_ic(data, "a", "1", FALSE);
    XML_NODE *item = xml_new(data, "item", nullptr);
    xml_put_attr_ic(item, "x", "y", FALSE);
    xml_new(data, nullptr, "hello");
    xml_new(data, "b", nullptr);
    return data;
}

TEST_F(XmlFiles, SavesTheExample) {
    XML_NODE *data = example();
    ASSERT_EQ(xml_save_file(data, "out.xml"), 0);
    // The added line ends and blanks stand only inside tags or in blank runs between elements,
    // which the loader removes. Nothing is put on either side of "hello", since blanks there would
    // become part of the text when read back.
    EXPECT_EQ(read_file("out.xml"), "<?xml version=\"1.0\"?>\n"
                                    "<data\n"
                                    "    a = \"1\">\n"
                                    "    <item\n"
                                    "        x = \"y\"/>hello<b/>\n"
                                    "</data>\n");
    // The compact form has no declaration, no line ends and no blanks around "=".
    EXPECT_EQ(saved(data), "<data a=\"1\"><item x=\"y\"/>hello<b/></data>");
    xml_free(data);
}

TEST_F(XmlFiles, SavedLayout) {
    // Levels indent by 4; text before an element keeps it on the line; a
    // text last child puts the closing tag straight after it; a text item
    // without a value writes nothing.
    XML_NODE *top = xml_create("top", nullptr);
    XML_NODE *mid = xml_new(top, "mid", nullptr);
    xml_new(mid, "leaf", nullptr);
    xml_new(mid, nullptr, "t");
    // These two write nothing, yet they count as text before an element: "<last" follows "</mid>"
    // on the same line in the expected file below.
    xml_new(top, nullptr, nullptr);
    xml_new(top, nullptr, "");
    XML_NODE *last = xml_new(top, "last", nullptr);
    xml_put_attr_ic(last, "a", "1", FALSE);
    xml_put_attr_ic(last, "b", "2", FALSE);
    xml_new(last, "deep", nullptr);
    // Saved as a top item, so its indentation starts at 0 again, although it sits one level down
    // in the tree.
    ASSERT_EQ(xml_save_file(mid, "mid.xml"), 0);
    EXPECT_EQ(read_file("mid.xml"), "<?xml version=\"1.0\"?>\n<mid>\n    <leaf/>t</mid>\n");
    ASSERT_EQ(xml_save_file(top, "top.xml"), 0);
    EXPECT_EQ(read_file("top.xml"), "<?xml version=\"1.0\"?>\n"
                                    "<top>\n"
                                    "    <mid>\n"
                                    "        <leaf/>t</mid><last\n"
                                    "        a = \"1\"\n"
                                    "        b = \"2\">\n"
                                    "        <deep/>\n"
                                    "    </last>\n"
                                    "</top>\n");
    EXPECT_EQ(saved(top), "<top><mid><leaf/>t</mid><last a=\"1\" b=\"2\"><deep/></last></top>");
    // Without a parent the text item stands alone: it is not part of "top" and needs its own
    // xml_free. It is escaped just as it would be inside an element.
    XML_NODE *text = xml_new(nullptr, nullptr, "a<b");
    EXPECT_EQ(saved(text), "a&lt;b");
    xml_free(text);

    // Saving a subtree leaves its siblings out.
    EXPECT_EQ(saved(mid), "<mid><leaf/>t</mid>");
    xml_free(top);
}

TEST_F(XmlFiles, RoundTrips) {
    // Entities, every quote, line ends and a value far longer than a line,
    // through both forms.
    std::string long_value;
    while (long_value.size() < 5000) long_value += "a&b<c>d\"e'f ";
    // The repeated piece has 12 characters, so 417 of them make 5004, and the cut to 5000 leaves a
    // double quote as the last character, right against the closing quote of the attribute.
    long_value.resize(5000);
    XML_NODE *tree = xml_create("doc", nullptr);
    XML_NODE *one = xml_new(tree, "one", nullptr);
    xml_put_attr_ic(one, "long", long_value.c_str(), FALSE);
    xml_put_attr_ic(one, "lines", "first\nsecond\n", FALSE);
    // Text that already looks like entities: its ampersands have to be escaped on saving, or the
    // loader would give back "&" and "A" in their place.
    xml_put_attr_ic(one, "amp", "&amp; &#65; &", FALSE);
    xml_new(one, nullptr, long_value.c_str());
    XML_NODE *two = xml_new(tree, "two", nullptr);
    xml_new(two, nullptr, "x <y> & \"z\"");
    xml_new(two, "three", nullptr);
    // Starts with a line end and blanks but is not blank throughout, so the loader must keep it
    // whole. It also follows an element, where the saver must add no layout of its own.
    xml_new(two, nullptr, "\n  tail");
    // Taken from the tree before it is saved, so both loads are compared with the original items
    // and not with each other.
    const std::string expected = "doc[" + dump(one) + "," + dump(two) + "]";

    ASSERT_EQ(xml_save_file(tree, "round.xml"), 0);
    XML_NODE *root = nullptr;
    ASSERT_EQ(xml_load_file(&root, nullptr, "round.xml", FALSE), 0) << xml_error();
    EXPECT_EQ(dump_children(root), expected);
    xml_free(root);

    char *text = xml_save_string(tree);
    root = nullptr;
    ASSERT_EQ(xml_load_string(&root, text, FALSE), 0) << xml_error();
    EXPECT_EQ(dump_children(root), expected);
    mem_free(text);
    xml_free(root);
    xml_free(tree);
}

// One stored name is used for an element and for its attribute, because the two follow different
// rules for the first character.
struct NameCase {
    const char *name;
    const char *element;   // as saved for an element
    const char *attribute; // and for an attribute
};

TEST_F(XmlFiles, NamesAreSavedAsStoredUnlessTheyCannotBeReadBack) {
    // clang-format off
    const NameCase cases[] = {
        // Read back as they stand: namespaced names and "xmlns" too.
        {"ok_name-1.2", "ok_name-1.2", "ok_name-1.2"},
        {"a:b", "a:b", "a:b"},
        {"x:y", "x:y", "x:y"},
        {":", ":", ":"},
        {"xmlns", "xmlns", "xmlns"},
        {"xmlns:p", "xmlns:p", "xmlns:p"},
        // An element may begin with any name character, an attribute not.
        {"1st", "1st", "_1st"},
        {"-x", "-x", "_-x"},
        {".x", ".x", "_.x"},
        // Names the loader could not read are changed.
        {"x=\"1\"/><y", "x__1____y", "x__1____y"},
        {"a b", "a_b", "a_b"},
        {"", "_", "_"},
        {"&amp;", "_amp_", "_amp_"},
        {"line\nend", "line_end", "line_end"},
        {"\xc3\xa9t\xc3\xa9", "__t__", "__t__"},
    };
    // clang-format on
    testkit::ConsoleCapture console(testkit::ConsoleCapture::drop);
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Lines from earlier cases must go, as the number of lines is compared below.
        testkit::console_lines.clear();
        XML_NODE *item = xml_create(c.name, nullptr);
        xml_put_attr_ic(item, c.name, "v", FALSE);
        const std::string expected = std::string("<") + c.element + " " + c.attribute + "=\"v\"/>";
        EXPECT_EQ(saved(item), expected);
        ASSERT_EQ(xml_save_file(item, "name.xml"), 0);
        XML_NODE *root = nullptr;
        ASSERT_EQ(xml_load_file(&root, nullptr, "name.xml", FALSE), 0) << xml_error();
        // The loader gives back the name as saved, so a changed name does not return to its stored
        // form.
        EXPECT_EQ(dump_children(root), std::string(c.element) + "(" + c.attribute + "=v)");
        // Each name changed is told at each of the two saves; one kept is not.
        const int changes = (c.element != std::string(c.name)) + (c.attribute != std::string(c.name));
        // Saved twice, once as a string and once as a file. For "1st" only the attribute changes,
        // which makes 2 lines; for "a b" both names change, which makes 4; for "a:b" there are
        // none.
        EXPECT_EQ(testkit::console_lines.size(), static_cast<size_t>(2 * changes));
        if (c.attribute != std::string(c.name)) {
            EXPECT_TRUE(testkit::console_has(
                std::string("xml: an attribute name that could not be read back is saved as '") +
                c.attribute + "'"));
        }
        xml_free(root);
        xml_free(item);
    }

    // Names that come out alike would repeat an attribute: the first is kept.
    XML_NODE *item = xml_create("q", nullptr);
    xml_put_attr_ic(item, "a_b", "1", FALSE);
    xml_put_attr_ic(item, "a b", "2", FALSE);
    xml_put_attr_ic(item, "c", "3", FALSE);
    xml_put_attr_ic(item, "a:b", "4", FALSE);
    xml_put_attr_ic(item, "c d", "5", FALSE);
    // Stored under just this name, yet it is dropped: "c d" came before it and had already taken
    // "c_d". Order decides, not whether a name needed changing.
    xml_put_attr_ic(item, "c_d", "6", FALSE);
    EXPECT_EQ(saved(item), "<q a_b=\"1\" c=\"3\" a:b=\"4\" c_d=\"5\"/>");
    xml_free(item);
}

TEST_F(XmlFiles, SaveFailures) {
    XML_NODE *data = example();
    EXPECT_EQ(xml_save_file(data, "no/such/dir/out.xml"), 1);
    // This device can be opened, but writing to it fails for lack of space, so the result must
    // depend on the writes and not just on the opening.
    EXPECT_EQ(xml_save_file(data, "/dev/full"), 1); // the writes fail
    xml_free(data);
}

} // namespace
