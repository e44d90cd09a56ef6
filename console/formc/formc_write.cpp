// Writing a compiled page as C++: <page>.gen.cpp holds the block stream,
// the field table and the FORM_DEFINITION; <page>.gen.hpp the field enum
// and the field-to-key table.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "console/formc/formc.h"

namespace formc {

// Turns a compiled page into two C++ sources. write_sources drives it: it builds the header text,
// writes it, then does the same for the block stream and tables. The source text is cut from one
// byte stream by block offsets, so the page's blocks, the offsets and the field rows must share
// one order. Both texts number the fields by counting field blocks in that order, which keeps each
// enum value equal to its row in the field table. Text for string literals goes through
// quote_text, which also writes the source language's escapes when cpp is false.
std::string quote_text(const std::string &text, bool cpp) {
    std::string out = "\"";
    for (unsigned char c : text) {
        const char *named = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : nullptr;
        if (named) {
            out += named;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || (cpp && c > 0x7F)) {
            // A C++ octal escape ends after three digits, so a digit after it
            // stays itself; the source language takes two hexadecimal digits.
            char escape[8];
            // In C++ mode byte 0xE9 becomes \351; in the other mode it is copied as it is, and
            // only control bytes are escaped, 0x01 as \x01.
            snprintf(escape, sizeof escape, cpp ? "\\%03o" : "\\x%02x", c);
            out += escape;
        } else
            out += static_cast<char>(c);
    }
    return out + '"';
}

namespace {

std::string literal(const std::string &text) {
    return quote_text(text, true);
}

std::string banner(const Page &page) {
    return "// Made by formc from " + page.name + ".form: change the page source, not this file.\n";
}

// What the comment of a block names: a field, action, or the field a scope or
// rlabel refers to.
std::string block_title(const Block &block, int number) {
    // Appended piece by piece: g++ 12 at -O3 misreads "#" + std::to_string()
    // as an overlapping copy (-Wrestrict).
    std::string title = "#";
    title += std::to_string(number);
    title += ' ';
    title += form_type_name(block.b.type);
    // A target takes precedence over the block's own name. A plain block has no name, so without a
    // target its title ends after the type, as in "#0 plain".
    if (!block.target.empty())
        title += ' ' + block.target;
    else if (block.b.type != FORM_PLAIN)
        title += ' ' + std::string(block.b.name);
    return title;
}

std::string source_text(const Page &page, const Compiled &compiled) {
    std::ostringstream out;
    out << banner(page) << "#include \"" << page.name << ".gen.hpp\"\n";
    if (!page.events_header.empty()) out << "\n#include \"" << page.events_header << "\"\n";
    out << "\nnamespace {\n\nconstexpr std::uint8_t " << page.name << "_blocks[] = {\n";
    const std::string scope = page.events_scope + "::";
    for (size_t i = 0; i < page.blocks.size(); i++) {
        const Block &block = page.blocks[i];
        const size_t start = static_cast<size_t>(compiled.block_offset[i]);
        // The stream has no gaps, so a block ends where the next begins and the last one ends with
        // the stream.
        const size_t end = i + 1 < page.blocks.size()
                               ? static_cast<size_t>(compiled.block_offset[i + 1])
                               : compiled.stream.size();
        out << "    /* " << block_title(block, static_cast<int>(i)) << " */\n";
        std::string line = "   ";
        for (size_t at = start; at < end; at++) {
            std::string item = std::to_string(compiled.stream[at]);
            // An action's event number comes from the dialog's constant.
            if (block.b.type == FORM_ACTION && at == start + 5)
                item = "form_event_hi(" + scope + block.event + ")";
            // Two length bytes, the type, the kind and the occurrence count precede the event,
            // which puts its high byte at 5 and its low byte at 6. A change to the action layout
            // in formdef.h must move both.
            if (block.b.type == FORM_ACTION && at == start + 6)
                item = "form_event_lo(" + scope + block.event + ")";
            // The 2 stands for the space before the item and the comma after it: a line of 96
            // characters still takes a two-digit number, but not a three-digit one.
            if (line.size() + item.size() + 2 > 100) {
                out << line << '\n';
                line = "   ";
            }
            line += ' ' + item + ',';
        }
        out << line << '\n';
    }
    out << "};\n\nconstexpr FORM_FIELD " << page.name << "_fields[] = {\n";
    int field = 0;
    for (const Block &block : page.blocks) {
        if (!form_is_field(block.b.type)) continue;
        const FORM_FIELD &row = compiled.fields[static_cast<size_t>(field)];
        out << "    {" << row.value_offset << ", " << row.block_offset << ", " << row.max
            << "}, // " << field++ << ' ' << block.b.name << '\n';
    }
    // The closing row must exist even on a page without fields, since back() needs a row and the
    // value-area size is taken from it.
    out << "    {" << compiled.fields.back().value_offset << ", 0, 0},\n};\n\n} // namespace\n\n";
    // The values follow the member order of FORM_DEFINITION. The extern declaration in the
    // included header gives this const object external linkage; without it, other sources could
    // not link to it.
    out << "const FORM_DEFINITION form_" << page.name << " = {\n    " << page.name << "_blocks, "
        << page.name << "_fields, " << page.blocks.size() << ", " << field << ", "
        << compiled.action_states << ", " << compiled.fields.back().value_offset << ", "
        << literal(page.name) << ",\n};\n";
    return out.str();
}

std::string header_text(const Page &page) {
    std::ostringstream out;
    out << banner(page) << "#pragma once\n\n#include \"console/formdef.h\"\n\n";
    out << "extern const FORM_DEFINITION form_" << page.name << ";\n\n";
    out << "namespace " << page.name << " {\n\nenum Field : int {\n";
    int field = 0;
    std::vector<std::pair<int, std::string>> keys; // by row, else in field order
    for (const Block &block : page.blocks) {
        if (!form_is_field(block.b.type)) continue;
        out << "    " << block.b.name << " = " << field << ",\n";
        // The alias is a second enumerator with the same number, so either name reaches the field.
        if (!block.alias.empty()) out << "    " << block.alias << " = " << field << ",\n";
        if (!block.key.empty())
            keys.emplace_back(block.key_row.empty() ? 0 : key_row(block),
                              "    {" + std::string(block.b.name) + ", " + literal(block.key) +
                                  ", " + (block.label.empty() ? "0" : block.label) + "},\n");
        field++;
    }
    out << "};\n";
    // The sort is stable so that keys with equal rows keep their field order: rows 2, 0, 0 come
    // out as the two zeros in field order, then 2.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto &one, const auto &two) { return one.first < two.first; });
    if (!keys.empty()) {
        out << "\n// The configuration key of each value field, with its label field.\n"
            << "inline constexpr FORM_KEY " << page.keys_name << "[] = {\n";
        for (const auto &row : keys) out << row.second;
        out << "    {0, nullptr, 0},\n};\n";
    }
    out << "\n} // namespace " << page.name << '\n';
    return out.str();
}

bool write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffered text, so the test below also sees an error that appears only at
    // the final write.
    out.close();
    if (out) return true;
    return fail(Place{path, 0}, "cannot write the file");
}

} // namespace

// A failed header stops the work before the .gen.cpp is touched; if the second write fails, the
// new header stays on disk.
bool write_sources(const Page &page, const Compiled &compiled, const std::string &dir) {
    const std::string base = dir + '/' + page.name;
    return write_file(base + ".gen.hpp", header_text(page)) &&
           write_file(base + ".gen.cpp", source_text(page, compiled));
}

} // namespace formc
