// The ZTL interpreter: the input is a script, run in script and in template
// mode over a small fixed data tree, its output kept in memory, its console
// lines dropped, and every run bounded in the lines it interprets.
//
// Scripts that name a command reading or writing files (output, append,
// save, include, literal, load, ztl) are only parsed by the ztl_parse
// harness: a run must not touch the machine's files.
#include <algorithm>
#include <cctype>
#include <string>

#include "fuzz/fuzzkit.h"
#include "utl/utlcons.h"
#include "utl/utlxml.h"
#include "utl/utlxmll.h"
#include "ztl/zgcode.h"

namespace {

const char data_text[] =
    "<data title=\"Listing\">"
    "<file name=\"a.htm\" size=\"120\" date=\"20240229\">first</file>"
    "<file name=\"b.txt\" size=\"7\"/>"
    "<dir name=\"sub\"><file name=\"c.gif\" size=\"3000\"/></dir>"
    "</data>";

std::string output;

void discard(const char *) {}
void collect(const char *text) {
    if (output.size() < 1 << 20) output += text;
}

bool touches_files(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    for (const char *word : {"output", "append", "save", "include", "literal", "load", "ztl"})
        if (text.find(word) != std::string::npos) return true;
    return false;
}

void run(const char *template_mode) {
    XML_NODE *holder = nullptr;
    if (xml_load_string(&holder, data_text, TRUE) != 0 || holder == nullptr) {
        if (holder) xml_free(holder);
        return;
    }
    XML_NODE *data = xml_first_child(holder);
    XML_NODE *switches = xml_create("switches", nullptr);
    static const std::string script = fuzzkit::at("fuzz.ztl");
    if (switches && xml_put_attr_ic(switches, "script", script.c_str(), FALSE) >= 0 &&
        xml_put_attr_ic(switches, "template", template_mode, FALSE) >= 0 &&
        xml_put_attr_ic(switches, "me", "fuzz", FALSE) >= 0) {
        output.clear();
        zg_code(data, switches);
    }
    if (switches) xml_free(switches);
    xml_free(holder);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    console_send(discard, FALSE);
    zg_send_stdout(collect, FALSE);
    zg_set_line_limit(5000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string script = fuzzkit::text(data, size);
    if (touches_files(script)) return 0;
    fuzzkit::Balance balance;
    fuzzkit::write_file("fuzz.ztl", script);
    run("0");
    run("1");
    return 0;
}
