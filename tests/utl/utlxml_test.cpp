// The XML tree: building, moving, attributes, freeing, and watching a
// loaded file for changes.
#include "utl/utlxml.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/testkit.h"
#include "utl/utlmem.h"
#include "utl/utlstr.h"
#include "utl/utlxmll.h"

namespace {

using testkit::dump;

// Children of a node in reverse, read through the prev links.
std::string names_backwards(XML_NODE *parent) {
    std::string text;
    for (XML_NODE *child = xml_last_child(parent); child; child = xml_prev_sibling(child))
        text += xml_item_name(child) ? xml_item_name(child) : "~";
    return text;
}

using XmlTree = testkit::MemoryTest;

TEST_F(XmlTree, BuildsCopiesAndWalks) {
    char name[] = "data", value[] = "v";
    XML_NODE *data = xml_create(name, value);
    name[0] = 'X';
    value[0] = 'X';
    XML_NODE *a = xml_new(data, "a", nullptr);
    XML_NODE *text = xml_new(data, nullptr, "hello");
    XML_NODE *b = xml_new(data, "b", "");
    EXPECT_EQ(dump(data), "data[a,'hello',b]");
    EXPECT_STREQ(xml_item_value(data), "v");
    EXPECT_EQ(xml_item_value(a), nullptr);
    EXPECT_EQ(xml_parent(a), data);
    EXPECT_EQ(xml_parent(data), nullptr);
    EXPECT_EQ(names_backwards(data), "b~a");

    // Sibling walks end at the parent's ring head; a lone item has none.
    EXPECT_EQ(xml_next_sibling(a), text);
    EXPECT_EQ(xml_prev_sibling(a), nullptr);
    EXPECT_EQ(xml_next_sibling(b), nullptr);
    EXPECT_EQ(xml_next_sibling(data), nullptr);
    EXPECT_EQ(xml_prev_sibling(data), nullptr);
    EXPECT_EQ(xml_first_child(a), nullptr);
    EXPECT_EQ(xml_last_child(a), nullptr);

    xml_detach(text);
    EXPECT_EQ(xml_parent(text), nullptr);
    EXPECT_EQ(xml_next_sibling(text), nullptr);
    EXPECT_EQ(xml_prev_sibling(text), nullptr);
    EXPECT_EQ(dump(data), "data[a,b]");
    xml_free(text);
    xml_free(data);
}

TEST_F(XmlTree, AttachingMovesAnItem) {
    XML_NODE *one = xml_create("one", nullptr);
    XML_NODE *two = xml_create("two", nullptr);
    XML_NODE *a = xml_new(one, "a", nullptr);
    XML_NODE *b = xml_new(one, "b", nullptr);
    XML_NODE *c = xml_new(two, "c", nullptr);

    xml_attach_sibling(a, c); // before the first child: the new first child
    EXPECT_EQ(dump(one), "one[c,a,b]");
    EXPECT_EQ(xml_first_child(one), c);
    EXPECT_EQ(xml_parent(c), one);
    EXPECT_EQ(dump(two), "two");

    xml_attach_child(two, a); // from one parent to the end of another
    xml_attach_child(two, c);
    EXPECT_EQ(dump(one), "one[b]");
    EXPECT_EQ(dump(two), "two[a,c]");
    EXPECT_EQ(names_backwards(two), "ca");

    xml_attach_sibling(c, b); // in the middle
    EXPECT_EQ(dump(two), "two[a,b,c]");
    EXPECT_EQ(names_backwards(two), "cba");
    EXPECT_EQ(xml_first_child(one), nullptr);

    xml_attach_child(nullptr, b); // only detaches
    EXPECT_EQ(xml_parent(b), nullptr);
    EXPECT_EQ(dump(two), "two[a,c]");
    xml_free(b);

    xml_free(a); // freeing a child takes it out of its parent
    EXPECT_EQ(dump(two), "two[c]");
    xml_free(one);
    xml_free(two);
}

struct PutCase {
    const char *what;
    const char *name;
    const char *value;
    Bool ignore_case;
    int result;
    const char *after;
};

TEST_F(XmlTree, PutAttribute) {
    const PutCase cases[] = {
        {"new name appended", "c", "3", FALSE, 1, "x(Name=old b=2 c=3)"},
        {"existing value replaced", "b", "9", FALSE, 0, "x(Name=old b=9)"},
        {"same value", "b", "2", FALSE, 0, "x(Name=old b=2)"},
        {"NULL removes", "b", nullptr, FALSE, 0, "x(Name=old)"},
        {"NULL on a missing name", "c", nullptr, FALSE, 0, "x(Name=old b=2)"},
        {"exact case is another name", "name", "n", FALSE, 1, "x(Name=old b=2 name=n)"},
        {"ignore case replaces", "NAME", "n", TRUE, 0, "x(Name=n b=2)"},
        {"ignore case removes", "nAmE", nullptr, TRUE, 0, "x(b=2)"},
        {"empty value is a value", "b", "", FALSE, 0, "x(Name=old b=)"},
    };
    for (const PutCase &c : cases) {
        SCOPED_TRACE(c.what);
        XML_NODE *x = xml_create("x", nullptr);
        xml_put_attr_ic(x, "Name", "old", FALSE);
        xml_put_attr_ic(x, "b", "2", FALSE);
        EXPECT_EQ(xml_put_attr_ic(x, c.name, c.value, c.ignore_case), c.result);
        EXPECT_EQ(dump(x), c.after);
        xml_free(x);
    }
}

TEST_F(XmlTree, FindAttributes) {
    XML_NODE *x = xml_create("x", nullptr);
    xml_put_attr_ic(x, "FileName", "f.xml", FALSE);
    xml_put_attr_ic(x, "filename", "second", FALSE);
    EXPECT_STREQ(xml_get_attr_ic(x, "FILENAME", "none", TRUE), "f.xml"); // first in ring order
    EXPECT_STREQ(xml_get_attr_ic(x, "filename", "none", FALSE), "second");
    EXPECT_STREQ(xml_get_attr_ic(x, "FILENAME", "none", FALSE), "none");
    EXPECT_EQ(xml_get_attr_ic(x, "other", nullptr, TRUE), nullptr);

    XML_ATTRIBUTE *first = xml_first_attr(x);
    XML_ATTRIBUTE *last = xml_last_attr(x);
    EXPECT_EQ(xml_next_attr(first), last);
    EXPECT_EQ(xml_prev_attr(last), first);
    EXPECT_EQ(xml_next_attr(last), nullptr);
    EXPECT_EQ(xml_prev_attr(first), nullptr);
    EXPECT_EQ(xml_attr_ic(x, "filename", FALSE), last);
    xml_free_attr(first);
    EXPECT_EQ(xml_first_attr(x), last);
    EXPECT_EQ(xml_prev_attr(last), nullptr);
    xml_free(x);
}

// The attribute a walk over the ring in order finds: what every look-up
// must answer, however the item's name index stands.
XML_ATTRIBUTE *walked(XML_NODE *item, const char *name, Bool ignore_case) {
    for (XML_ATTRIBUTE *attr = xml_first_attr(item); attr; attr = xml_next_attr(attr))
        if (ignore_case ? lexcmp(attr->name, name) == 0 : strcmp(attr->name, name) == 0)
            return attr;
    return nullptr;
}

// Every name of the pool, exactly and case-blind, found as a walk finds it.
void expect_found_as_walked(XML_NODE *item, const std::vector<std::string> &pool) {
    for (const std::string &name : pool)
        for (Bool ignore_case : {FALSE, TRUE}) {
            SCOPED_TRACE(name + (ignore_case ? " ignoring case" : " exactly"));
            EXPECT_EQ(xml_attr_ic(item, name.c_str(), ignore_case),
                      walked(item, name.c_str(), ignore_case));
        }
}

// An item with many attributes is looked up through an index of its names;
// every change after the first look-up must keep it true: names alike but
// for case (the first in order wins a case-blind look-up), added, replaced,
// removed from the front, middle and end of a run of alike names, added
// again after removal, and the item renamed and moved.
TEST_F(XmlTree, LookupsStayTrueThroughChanges) {
    std::vector<std::string> pool = {"Name",      "NAME",      "name",    "nAmE", "other", "Other",
                                     "HTTP_HOST", "http_host", "missing", "a",    "A",     ""};
    for (int i = 0; i < 70; i++) pool.push_back("VAR_" + std::to_string(i));
    struct Step {
        const char *what;
        const char *name;
        const char *value;
        Bool ignore_case;
    };
    const Step steps[] = {
        {"case-differing names added", "name", "2", FALSE},
        {"", "NAME", "3", FALSE},
        {"", "nAmE", "4", FALSE},
        {"case-blind put replaces the first alike", "NAME", "5", TRUE},
        {"exact put replaces its own", "nAmE", "6", FALSE},
        {"middle of alike names removed", "name", nullptr, FALSE},
        {"first of alike names removed", "Name", nullptr, FALSE},
        {"removed name added again, now last", "Name", "7", FALSE},
        {"case-blind removal takes the first alike", "name", nullptr, TRUE},
        {"", "name", nullptr, TRUE},
        {"", "name", nullptr, TRUE},
        {"last of its name removed", "name", nullptr, TRUE},
        {"added after all alike are gone", "NaMe", "8", FALSE},
        {"one-letter names", "a", "9", FALSE},
        {"", "A", "10", FALSE},
        {"", "a", nullptr, FALSE},
        {"empty name", "", "11", FALSE},
        {"many more", "http_host", "h", FALSE},
    };
    XML_NODE *holder = xml_create("holder", nullptr);
    XML_NODE *item = xml_new(holder, "item", nullptr);
    for (int i = 0; i < 60; i++)
        xml_put_attr_ic(item, ("VAR_" + std::to_string(i)).c_str(), "v", FALSE);
    xml_put_attr_ic(item, "Name", "1", FALSE);
    xml_put_attr_ic(item, "HTTP_HOST", "example", FALSE);
    expect_found_as_walked(item, pool); // the first look-up indexes the item
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.what) + " " + step.name);
        xml_put_attr_ic(item, step.name, step.value, step.ignore_case);
        expect_found_as_walked(item, pool);
    }
    xml_rename(item, "renamed");
    XML_NODE *other = xml_create("other", nullptr);
    xml_attach_child(other, item);
    xml_free(holder);
    expect_found_as_walked(item, pool);
    // Freed one by one from the front, down to none.
    while (XML_ATTRIBUTE *first = xml_first_attr(item)) {
        xml_free_attr(first);
        expect_found_as_walked(item, pool);
    }
    xml_put_attr_ic(item, "VAR_3", "back", FALSE);
    expect_found_as_walked(item, pool);
    xml_free(other);
}

// Without memory for its index an item is still found by walking, and
// indexed again once memory is back.
TEST_F(XmlTree, LookupsWithoutMemoryForTheIndex) {
    std::vector<std::string> pool = {"Q", "q", "none"};
    XML_NODE *item = xml_create("item", nullptr);
    for (int i = 0; i < 60; i++) {
        pool.push_back("k" + std::to_string(i));
        xml_put_attr_ic(item, pool.back().c_str(), "v", FALSE);
    }
    {
        testkit::FailAllocations fail(1);
        for (int allowed = 0; allowed < 4; allowed++) {
            SCOPED_TRACE(allowed);
            fail.fail_from(allowed + 1);
            expect_found_as_walked(item, pool);
            fail.fail_from(allowed + 1);
            xml_put_attr_ic(item, "Q", "a", FALSE);
            xml_put_attr_ic(item, "q", "b", FALSE);
            expect_found_as_walked(item, pool);
            xml_put_attr_ic(item, "q", nullptr, TRUE);
        }
    }
    xml_put_attr_ic(item, "q", "c", FALSE);
    expect_found_as_walked(item, pool);
    xml_free(item);
}

// Attributes made with their item, or added together to one, share a block:
// they read, change and go like any other, in order after those before
// them, and the block goes with the item, whatever was removed first.
TEST_F(XmlTree, AttributesMadeTogether) {
    const XML_PAIR pairs[] = {{"name", "Ada"}, {"Name", "alike"}, {"value", ""}, {"x", "y"}};
    XML_NODE *holder = xml_create("holder", nullptr);
    XML_NODE *item = xml_new_with(holder, "argument", "text", pairs, std::size(pairs));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(dump(holder), "holder[argument(name=Ada Name=alike value= x=y)]");
    EXPECT_EQ(xml_parent(item), holder);
    EXPECT_STREQ(xml_item_value(item), "text");
    EXPECT_STREQ(xml_get_attr_ic(item, "NAME", nullptr, TRUE), "Ada");
    EXPECT_STREQ(xml_get_attr_ic(item, "Name", nullptr, FALSE), "alike");
    // A longer value takes a block of its own, a shorter one the old place.
    xml_put_attr_ic(item, "value", "a much longer value than before", FALSE);
    xml_put_attr_ic(item, "x", "z", FALSE);
    xml_put_attr_ic(item, "name", nullptr, FALSE);
    xml_put_attr_ic(item, "added", "1", FALSE);
    EXPECT_EQ(dump(item), "argument(Name=alike value=a much longer value than before x=z added=1)");

    // Added to an item already indexed, behind what it holds, twice over.
    std::vector<std::string> pool = {"Name", "name", "x", "X", "late", "LATE", "missing"};
    XML_NODE *many = xml_create("many", nullptr);
    for (int i = 0; i < 40; i++) {
        pool.push_back("k" + std::to_string(i));
        xml_put_attr_ic(many, pool.back().c_str(), "v", FALSE);
    }
    expect_found_as_walked(many, pool);
    std::vector<XML_PAIR> added;
    for (int i = 40; i < 80; i++) pool.push_back("k" + std::to_string(i));
    for (size_t i = pool.size() - 40; i < pool.size(); i++) added.push_back({pool[i].c_str(), "w"});
    ASSERT_EQ(xml_add_attrs(many, pairs, std::size(pairs)), 0);
    ASSERT_EQ(xml_add_attrs(many, added.data(), added.size()), 0);
    EXPECT_EQ(xml_add_attrs(many, nullptr, 0), 0);
    EXPECT_STREQ(xml_attr_name(xml_last_attr(many)), "k79");
    expect_found_as_walked(many, pool);
    xml_put_attr_ic(many, "name", nullptr, TRUE);
    xml_put_attr_ic(many, "late", "1", FALSE);
    xml_put_attr_ic(many, "k45", nullptr, FALSE);
    expect_found_as_walked(many, pool);
    EXPECT_STREQ(xml_get_attr_ic(many, "NAME", nullptr, TRUE), "alike");
    xml_free(many);
    xml_free(holder);
}

// Out of memory, nothing is made or added.
TEST_F(XmlTree, AttributesMadeTogetherWithoutMemory) {
    const XML_PAIR pairs[] = {{"a", "1"}, {"b", "2"}};
    XML_NODE *x = xml_create("x", nullptr);
    const uint32_t used = mem_used();
    {
        testkit::FailAllocations fail(1);
        EXPECT_EQ(xml_new_with(x, "y", nullptr, pairs, 2), nullptr);
        fail.fail_from(1);
        EXPECT_EQ(xml_add_attrs(x, pairs, 2), -1);
    }
    EXPECT_EQ(mem_used(), used);
    EXPECT_EQ(dump(x), "x");
    xml_free(x);
}

TEST_F(XmlTree, ChangeValueAndName) {
    XML_NODE *x = xml_create("x", "same");
    const char *before = xml_item_value(x);
    xml_modify_value(x, "same");
    EXPECT_EQ(xml_item_value(x), before);       // untouched, same allocation
    xml_modify_value(x, xml_item_value(x) + 2); // a part of the old value
    EXPECT_STREQ(xml_item_value(x), "me");
    xml_modify_value(x, nullptr);
    EXPECT_EQ(xml_item_value(x), nullptr);
    xml_modify_value(x, "new");
    EXPECT_STREQ(xml_item_value(x), "new");
    xml_rename(x, "y");
    EXPECT_STREQ(xml_item_name(x), "y");
    xml_rename(x, nullptr);
    EXPECT_EQ(xml_item_name(x), nullptr);
    xml_free(x);
}

// A name or value made with its record lies in the record's block; a
// change writes over it when no longer, else gives it a block of its own.
// Every step, made twice, must keep the text and free only what was a
// block of its own (the fixture sees a leak, the sanitiser a wrong free).
TEST_F(XmlTree, TextsMadeWithTheRecordChangeLikeAnyOther) {
    struct Step {
        const char *what;
        void (*change)(XML_NODE *item);
        const char *after;
    };
    const Step steps[] = {
        {"attribute value: a part of the one made with it",
         [](XML_NODE *x) {
             xml_put_attr_ic(x, "a", xml_get_attr_ic(x, "a", "", FALSE) + 1, FALSE);
         },
         "item=value(a=ne b=two)"},
        {"attribute value: a longer one",
         [](XML_NODE *x) { xml_put_attr_ic(x, "b", "two and more", FALSE); },
         "item=value(a=one b=two and more)"},
        {"attribute value: longer, then shorter in the longer one's block",
         [](XML_NODE *x) {
             xml_put_attr_ic(x, "b", "a much longer value", FALSE);
             xml_put_attr_ic(x, "b", "short", FALSE);
         },
         "item=value(a=one b=short)"},
        {"attribute removed", [](XML_NODE *x) { xml_put_attr_ic(x, "b", nullptr, FALSE); },
         "item=value(a=one)"},
        {"item value: a part of the one made with it",
         [](XML_NODE *x) { xml_modify_value(x, xml_item_value(x) + 1); }, "item=alue(a=one b=two)"},
        {"item value: none", [](XML_NODE *x) { xml_modify_value(x, nullptr); },
         "item(a=one b=two)"},
        {"item name", [](XML_NODE *x) { xml_rename(x, "renamed"); }, "renamed=value(a=one b=two)"},
        {"item name: none", [](XML_NODE *x) { xml_rename(x, nullptr); }, "~=value(a=one b=two)"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        XML_NODE *x = xml_create("item", "value");
        xml_put_attr_ic(x, "a", "one", FALSE);
        xml_put_attr_ic(x, "b", "two", FALSE);
        step.change(x);
        std::string seen = xml_item_name(x) ? xml_item_name(x) : "~";
        if (xml_item_value(x)) seen += std::string("=") + xml_item_value(x);
        seen += "(";
        for (XML_ATTRIBUTE *attr = xml_first_attr(x); attr; attr = xml_next_attr(attr))
            seen += std::string(attr == xml_first_attr(x) ? "" : " ") + xml_attr_name(attr) + "=" +
                    xml_attr_value(attr);
        EXPECT_EQ(seen + ")", step.after);
        // Changed once more, then freed: the texts of their own go too.
        step.change(x);
        xml_free(x);
    }
}

TEST_F(XmlTree, FreesAnyDepth) {
    // Far deeper than a recursive walk could go on the stack.
    XML_NODE *root = xml_create("root", nullptr);
    XML_NODE *node = root;
    for (int i = 0; i < 200000; i++) {
        node = xml_new(node, "n", nullptr);
        if (i % 1000 == 0) {
            xml_put_attr_ic(node, "a", "1", FALSE);
            xml_new(node, nullptr, "t");
        }
    }
    xml_free(root);
}

TEST_F(XmlTree, ExhaustedMemoryChangesNothing) {
    XML_NODE *x = xml_create("x", nullptr);
    xml_put_attr_ic(x, "a", "1", FALSE);
    const uint32_t used = mem_used();
    {
        // The first `allowed` allocations go through, then every one fails:
        // a call that met a refusal has made nothing; one that met none
        // succeeded whole, and is undone here.
        testkit::FailAllocations fail(1);
        for (int allowed = 0; allowed < 3; allowed++) {
            SCOPED_TRACE(allowed);
            fail.fail_from(allowed + 1);
            XML_NODE *made = xml_create("name", "value");
            EXPECT_EQ(made == nullptr, fail.calls() > allowed);
            if (made) xml_free(made);
            fail.fail_from(allowed + 1);
            made = xml_new(x, "name", "value");
            EXPECT_EQ(made == nullptr, fail.calls() > allowed);
            if (made) xml_free(made);
            fail.fail_from(allowed + 1);
            const int put = xml_put_attr_ic(x, "b", "2", FALSE);
            EXPECT_EQ(put, fail.calls() > allowed ? -1 : 1);
            if (put == 1) xml_put_attr_ic(x, "b", nullptr, FALSE);
            EXPECT_EQ(mem_used(), used);
        }
        fail.fail_from(1);
        EXPECT_EQ(xml_put_attr_ic(x, "a", "changed", FALSE), -1);
        fail.fail_from(1);
        EXPECT_EQ(xml_rename(x, "renamed"), -1);
        fail.fail_from(1);
        EXPECT_EQ(xml_modify_value(x, "value"), -1);
    }
    EXPECT_EQ(dump(x), "x(a=1)");
    EXPECT_EQ(xml_item_value(x), nullptr);
    xml_free(x);
}

TEST(XmlTreeDeath, NullArgumentsAreBrokenInvariants) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    XML_NODE *x = xml_create("x", nullptr);
    EXPECT_DEATH(xml_free(nullptr), "Assertion failed: utlxml, line");
    EXPECT_DEATH(xml_first_child(nullptr), "Assertion failed: utlxml, line");
    EXPECT_DEATH(xml_attr_ic(x, nullptr, FALSE), "Assertion failed: utlxml, line");
    EXPECT_DEATH(xml_attach_child(x, nullptr), "Assertion failed: utlxml, line");
    xml_free(x);
}

// -- Watching a loaded file ------------------------------------------------------------

class XmlWatch : public testkit::TempDirTest {
  protected:
    XmlWatch() : TempDirTest("utlxml") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        path = dir + "/watch.xml";
    }
    // Writes the file and gives it a modification time of its own.
    void write(const std::string &text, time_t mtime) {
        testkit::write_file(path, text);
        testkit::set_mtime(path, mtime);
    }
    XML_NODE *load() {
        XML_NODE *root = nullptr;
        EXPECT_EQ(xml_load_file(&root, nullptr, path.c_str(), FALSE), 0) << xml_error();
        return root;
    }
    std::string path;
    const time_t base = 1700000000; // 2023-11-14
};

TEST_F(XmlWatch, RootWithoutFileNeverChanges) {
    XML_NODE *root = xml_create("root", "");
    EXPECT_FALSE(xml_changed(root));
    XML_NODE *before = root;
    EXPECT_FALSE(xml_refresh(&root));
    EXPECT_EQ(root, before);
    xml_free(root);
}

TEST_F(XmlWatch, UnchangedAndTouched) {
    write("<a v='1'/>", base);
    XML_NODE *root = load();
    EXPECT_STREQ(xml_get_attr_ic(root, "filename", "", FALSE), path.c_str());
    EXPECT_FALSE(xml_changed(root));
    XML_NODE *before = root;
    EXPECT_FALSE(xml_refresh(&root));
    EXPECT_EQ(root, before);

    // Any other time counts, an earlier one too (a file put back from a copy).
    for (time_t mtime : {base + 60, base - 3600}) {
        write("<a v='" + std::to_string(mtime) + "'/>", mtime);
        EXPECT_TRUE(xml_changed(root));
        EXPECT_TRUE(xml_refresh(&root));
        EXPECT_EQ(dump(xml_first_child(root)), "a(v=" + std::to_string(mtime) + ")");
        EXPECT_FALSE(xml_changed(root));
        EXPECT_FALSE(xml_refresh(&root));
    }
    xml_free(root);
}

TEST_F(XmlWatch, DeletedFileKeepsTheTree) {
    write("<a/>", base);
    XML_NODE *root = load();
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_FALSE(xml_changed(root));
    XML_NODE *before = root;
    EXPECT_FALSE(xml_refresh(&root));
    EXPECT_EQ(root, before);
    EXPECT_EQ(dump(xml_first_child(root)), "a");
    xml_free(root);
}

TEST_F(XmlWatch, BrokenThenFixed) {
    write("<a v='good'/>", base);
    XML_NODE *root = load();
    XML_NODE *before = root;

    // A broken file leaves the caller its old tree, and is not loaded
    // again until it changes once more.
    write("<a v='broken'>", base + 10);
    EXPECT_FALSE(xml_refresh(&root));
    EXPECT_EQ(root, before);
    EXPECT_EQ(dump(xml_first_child(root)), "a(v=good)");
    EXPECT_STREQ(xml_get_attr_ic(root, "filename", "", FALSE), path.c_str());
    EXPECT_FALSE(xml_changed(root));
    EXPECT_FALSE(xml_refresh(&root));

    write("<a v='fixed'/>", base + 20);
    EXPECT_TRUE(xml_changed(root));
    EXPECT_TRUE(xml_refresh(&root));
    EXPECT_EQ(dump(xml_first_child(root)), "a(v=fixed)");
    EXPECT_EQ(xml_next_sibling(xml_first_child(root)), nullptr);
    xml_free(root);
}

TEST_F(XmlWatch, NoMemoryForTheNamesTriesAgainLater) {
    write("<a v='old'/>", base);
    XML_NODE *root = load();
    XML_NODE *before = root;
    write("<a v='new'/>", base + 10);
    {
        testkit::FailAllocations fail(1);
        EXPECT_FALSE(xml_refresh(&root));
    }
    EXPECT_EQ(root, before);
    EXPECT_EQ(dump(xml_first_child(root)), "a(v=old)");
    EXPECT_TRUE(xml_refresh(&root));
    EXPECT_EQ(dump(xml_first_child(root)), "a(v=new)");
    xml_free(root);
}

TEST_F(XmlWatch, ReloadUsesTheFoundNameAndPath) {
    // Loaded along a path; the reload finds the same file by its full name.
    write("<a/>", base);
    setenv("UTLXML_TEST_PATH", dir.c_str(), 1);
    XML_NODE *root = nullptr;
    ASSERT_EQ(xml_load_file(&root, "UTLXML_TEST_PATH", "watch", FALSE), 0) << xml_error();
    EXPECT_STREQ(xml_get_attr_ic(root, "filename", "", FALSE), path.c_str());
    xml_put_attr_ic(root, "pathsym", "UTLXML_TEST_PATH", FALSE);
    write("<b/>", base + 5);
    EXPECT_TRUE(xml_refresh(&root));
    EXPECT_EQ(dump(xml_first_child(root)), "b");
    unsetenv("UTLXML_TEST_PATH");
    xml_free(root);
}

} // namespace
