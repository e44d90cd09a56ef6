// The XML loader, and load-save-load round trips: whatever tree a text
// loads into, written out it loads again as the same tree, names and
// attributes included, since the saver writes as it stands every name the
// loader reads; and saved again it gives the same text. Text runs next to
// each other are compared as one.
#include <string>

#include "fuzz/fuzzkit.h"
#include "utl/utlxml.h"
#include "utl/utlxmll.h"

static const char module_name[] = "fuzz_xml";

namespace {

void dump_children(XML_NODE *parent, std::string &text);

// The tree as one text: names, attributes, values and text.
void dump(XML_NODE *node, std::string &text) {
    const char *name = xml_item_name(node), *value = xml_item_value(node);
    text += "<";
    text += name;
    for (XML_ATTRIBUTE *attr = xml_first_attr(node); attr; attr = xml_next_attr(attr))
        text += " [" + std::string(xml_attr_name(attr)) + "]=[" + xml_attr_value(attr) + "]";
    text += value ? " {" + std::string(value) + "}" : std::string(" {}");
    dump_children(node, text);
    text += ">";
}

// Text runs next to each other count as one: a comment or a processing
// instruction between them splits them on loading, and nothing in the
// saved form can keep them apart.
void dump_children(XML_NODE *parent, std::string &text) {
    std::string run;
    bool in_run = false;
    for (XML_NODE *child = xml_first_child(parent); child; child = xml_next_sibling(child)) {
        if (xml_item_name(child) == nullptr) {
            const char *value = xml_item_value(child);
            run += value ? value : "";
            in_run = true;
            continue;
        }
        if (in_run) text += "<#text {" + run + "}>";
        run.clear();
        in_run = false;
        dump(child, text);
    }
    if (in_run) text += "<#text {" + run + "}>";
}

std::string dump_children(XML_NODE *root) {
    std::string text;
    dump_children(root, text);
    return text;
}

// The top items written one after the other.
std::string save(XML_NODE *root) {
    std::string saved;
    for (XML_NODE *child = xml_first_child(root); child; child = xml_next_sibling(child)) {
        char *text = xml_save_string(child);
        if (text == nullptr) return saved;
        saved += text;
        mem_free(text);
    }
    return saved;
}

// Loads the saved text of the tree, which must load.
XML_NODE *reload(XML_NODE *tree, std::string &saved) {
    saved = save(tree);
    XML_NODE *again = nullptr;
    const int loaded = xml_load_string(&again, saved.c_str(), TRUE);
    fuzzkit::require(loaded == 0 && again != nullptr, "a saved tree does not load", saved);
    return again;
}

void expect_same(XML_NODE *before, XML_NODE *after, const std::string &saved) {
    const std::string first = dump_children(before), second = dump_children(after);
    fuzzkit::require(first == second, "a saved tree loads as another",
                     first + "\n  saved as " + saved + "\n  loads as " + second);
}

void round_trip(const std::string &input, Bool extended) {
    XML_NODE *loaded = nullptr;
    if (xml_load_string(&loaded, input.c_str(), extended) == 0 && loaded) {
        std::string saved, saved_again;
        XML_NODE *second = reload(loaded, saved);
        expect_same(loaded, second, saved);
        XML_NODE *third = reload(second, saved_again);
        expect_same(second, third, saved_again);
        fuzzkit::require(saved == saved_again, "a reloaded tree saves as another text",
                         saved + "\n  then " + saved_again);
        xml_free(third);
        xml_free(second);
    }
    if (loaded) xml_free(loaded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzkit::Balance balance;
    const std::string input = fuzzkit::text(data, size);
    round_trip(input, FALSE);
    round_trip(input, TRUE);
    return 0;
}
