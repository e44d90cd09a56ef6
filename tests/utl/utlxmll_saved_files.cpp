// Saves XML files for another parser to read (utlxmll_saved_files_test.py):
// hostile names, entities, long values, the layout example, both forms.
// Writes the files into the directory given, with manifest.json saying
// what each should hold: the top element's tag, attributes, text and the
// tags of its children, as a parser that knows XML sees them. Checks that
// the loader reads each file back as saved; exit status 1 when not.
#include <cstdio>
#include <string>
#include <vector>

#include "utl/utlmem.h"
#include "utl/utlxmll.h"

static const char module_name[] = "utlxmll_saved_files";

namespace {

struct Expected {
    std::string file;
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attrib;
    std::string text; // before the first child; "" for blanks only
    std::vector<std::string> children;
};

std::string json(const std::string &text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", ch);
            out += escape;
        } else
            out += static_cast<char>(ch);
    }
    return out + "\"";
}

std::string dir;
std::vector<Expected> manifest;
int failures = 0;

std::string saved_string(XML_NODE *item) {
    char *text = xml_save_string(item);
    std::string copy = text;
    mem_free(text);
    return copy;
}

// Saves the item, checks that the loader reads back what a compact save
// of the item gives, and notes what the other parser should see.
void save(XML_NODE *item, const Expected &expected) {
    const std::string path = dir + "/" + expected.file;
    if (xml_save_file(item, path.c_str()) != 0) {
        fprintf(stderr, "%s: not saved\n", path.c_str());
        failures++;
        return;
    }
    XML_NODE *root = nullptr;
    if (xml_load_file(&root, nullptr, path.c_str(), TRUE) != 0) {
        fprintf(stderr, "%s: not loaded: %s", path.c_str(), xml_error());
        failures++;
    } else if (saved_string(xml_first_child(root)) != saved_string(item)) {
        fprintf(stderr, "%s: loaded differently\n", path.c_str());
        failures++;
    }
    xml_free(root);
    manifest.push_back(expected);
}

// A name, as saved for an attribute and for an element. Names the loader
// reads back stay as they are, namespaced ones too; an element name it
// reads but XML does not allow ("1st") is left to the loader's own tests
// (NULL: not given as an element here).
struct Hostile {
    const char *name, *attribute, *element;
};
const Hostile hostile[] = {
    {"x=\"1\"/><y", "x__1____y", "x__1____y"},
    {"a b", "a_b", "a_b"},
    {"", "_", "_"},
    {"1st", "_1st", nullptr},
    {"-x", "_-x", nullptr},
    {".x", "_.x", nullptr},
    {"x:y", "x:y", "x:y"},
    {":", ":", ":"},
    {"&amp;", "_amp_", "_amp_"},
    {"<!--", "__--", "__--"},
    {"]]>", "___", "___"},
    {"line\nend", "line_end", "line_end"},
    {"\xc3\xa9t\xc3\xa9", "__t__", "__t__"},
    {"xmlns", "xmlns", "xmlns"},
    {"xmlns:p", "xmlns:p", "xmlns:p"},
    {"xml:lang", "xml:lang", "xml:lang"},
    {"a\tb", "a_b", "a_b"},
    {"?", "_", "_"},
    {"'", "_", "_"},
    {"ok_name-1.2", "ok_name-1.2", "ok_name-1.2"},
};

void hostile_names() {
    const std::string value = "a&b<c>d\"e'f]]><!-- &amp; &#65;";
    XML_NODE *top = xml_create("x=\"1\"/><y", nullptr);
    Expected expected{"hostile.xml", "x__1____y", {}, "", {}};
    std::vector<std::string> seen;
    for (const Hostile &name : hostile) {
        xml_put_attr_ic(top, name.name, value.c_str(), FALSE);
        // Names that come out alike are written once, the first.
        bool repeated = false;
        for (const std::string &other : seen) repeated = repeated || other == name.attribute;
        if (!repeated) {
            expected.attrib.push_back({name.attribute, value});
            seen.push_back(name.attribute);
        }
        if (name.element == nullptr) continue;
        xml_new(top, name.name, value.c_str());
        expected.children.push_back(name.element);
    }
    save(top, expected);

    // The compact form, as a text written to a file.
    const std::string path = dir + "/hostile-compact.xml";
    FILE *file = fopen(path.c_str(), "wb");
    fputs(saved_string(top).c_str(), file);
    fclose(file);
    expected.file = "hostile-compact.xml";
    manifest.push_back(expected);
    xml_free(top);
}

void entities_and_long_values() {
    std::string long_value;
    while (long_value.size() < 5000) long_value += "a&b<c>d\"e'f ";
    long_value.resize(5000);
    XML_NODE *top = xml_create("doc", nullptr);
    xml_put_attr_ic(top, "long", long_value.c_str(), FALSE);
    xml_put_attr_ic(top, "raw", "&amp; &#65; & &lt", FALSE);
    xml_new(top, nullptr, ("  " + long_value + " &#x41; ]]> ").c_str());
    xml_new(top, "empty", "");
    xml_new(top, nullptr, "between");
    XML_NODE *deep = top;
    for (int i = 0; i < 300; i++) deep = xml_new(deep, "level", nullptr);
    save(top, {"values.xml",
               "doc",
               {{"long", long_value}, {"raw", "&amp; &#65; & &lt"}},
               "  " + long_value + " &#x41; ]]> ",
               {"empty", "level"}});
    xml_free(top);
}

void layout_example() {
    XML_NODE *data = xml_create("data", nullptr);
    xml_put_attr_ic(data, "a", "1", FALSE);
    XML_NODE *item = xml_new(data, "item", nullptr);
    xml_put_attr_ic(item, "x", "y", FALSE);
    xml_new(data, nullptr, "hello");
    xml_new(data, "b", nullptr);
    save(data, {"example.xml", "data", {{"a", "1"}}, "", {"item", "b"}});
    xml_free(data);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    dir = argv[1];
    hostile_names();
    entities_and_long_values();
    layout_example();

    FILE *out = fopen((dir + "/manifest.json").c_str(), "wb");
    if (out == nullptr) return 1;
    fputs("[\n", out);
    for (size_t i = 0; i < manifest.size(); i++) {
        const Expected &e = manifest[i];
        std::string line = "{\"file\": " + json(e.file) + ", \"tag\": " + json(e.tag) +
                           ", \"text\": " + json(e.text) + ", \"attrib\": [";
        for (size_t a = 0; a < e.attrib.size(); a++)
            line +=
                (a ? ", [" : "[") + json(e.attrib[a].first) + ", " + json(e.attrib[a].second) + "]";
        line += "], \"children\": [";
        for (size_t c = 0; c < e.children.size(); c++)
            line += (c ? ", " : "") + json(e.children[c]);
        line += "]}";
        fprintf(out, "%s%s\n", line.c_str(), i + 1 < manifest.size() ? "," : "");
    }
    fputs("]\n", out);
    fclose(out);
    mem_assert();
    return failures ? 1 : 0;
}
