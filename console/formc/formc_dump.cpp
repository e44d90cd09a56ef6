// Printing a compiled page back as page source: every block is read from
// the stream and written as the line that makes it, so that the printed
// source compiles to the same bytes.
#include <iostream>

#include "console/formc/formc.h"

namespace formc {

namespace {

// A text block as a here-document when it is made of whole lines that the
// reader takes back unchanged, else as a quoted text.
void print_text(const std::string &text) {
    // The reader drops a carriage return at the end of a line, so a here-document could lose one;
    // a quoted text keeps it as an escape.
    const bool lines = !text.empty() && text.back() == '\n' && text.find('\r') == std::string::npos;
    if (!lines) {
        std::cout << "html " << quote_text(text) << '\n';
        return;
    }
    std::string end = "END";
    // The newline put in front lets the search find the end word on the first line too. A text
    // with a line END gets END1, and one that also has a line END1 gets END2.
    for (int n = 1; ("\n" + text).find('\n' + end + '\n') != std::string::npos; n++)
        end = "END" + std::to_string(n);
    std::cout << "html <<" << end << '\n' << text << end << '\n';
}

// Keys come out in the order of the table, not of the original source. Numbers and texts are taken
// from the stream's block, the rest from the page's.
void print_keys(const FORM_BLOCK &b, const Block &side) {
    for (int k = 0; k < key_count; k++) {
        const Key &key = keys[k];
        if (!(key.types & type_bit(b.type))) continue;
        if (key.number) {
            const int value = b.*key.number;
            // These are the values a new block starts with in the reader, so leaving them out
            // reads back the same.
            if (value == (key.number == &FORM_BLOCK::occurs ? 1 : 0)) continue;
            std::cout << ' ' << key.name << '='
                      << (key.names ? key.names[value] : std::to_string(value));
        } else if (key.text) {
            if (*(b.*key.text)) std::cout << ' ' << key.name << '=' << quote_text(b.*key.text);
        } else if (key.side) {
            const std::string &value = side.*key.side;
            if (value.empty()) continue;
            std::cout << ' ' << key.name << '='
                      << (key.side == &Block::key ? quote_text(value) : value);
        } else {
            // An entry without any member is the select's option=. The options lie one after
            // another, each ending in a zero byte.
            const char *option = b.option1;
            for (int i = 0; i < b.count; i++, option += strlen(option) + 1)
                std::cout << ' ' << key.name << '=' << quote_text(option);
        }
    }
}

} // namespace

void dump_page(const Page &page, const Compiled &compiled) {
    const uint8_t *stream = compiled.stream.data();
    std::vector<std::string> field_names;
    // The names are gathered in a pass of their own because a scope block may refer to a field
    // further down.
    for (const uint8_t *at = stream; at < stream + compiled.stream.size();
         at = form_next_block(at)) {
        const FORM_BLOCK b = form_block_read(at);
        if (form_is_field(b.type)) field_names.push_back(b.name);
    }
    if (!page.events_header.empty())
        std::cout << "events " << quote_text(page.events_header) << ' ' << page.events_scope
                  << '\n';
    if (page.keys_name != Page{}.keys_name) std::cout << "keys " << page.keys_name << '\n';
    std::vector<int> open; // blocks still to come in each open scope
    const uint8_t *at = stream;
    for (size_t i = 0; i < page.blocks.size(); i++, at = form_next_block(at)) {
        const FORM_BLOCK b = form_block_read(at);
        switch (b.type) {
        case FORM_PLAIN:
            print_text(std::string(b.text, static_cast<size_t>(b.text_length)));
            break;
        case FORM_IF:
        case FORM_UNLESS:
        case FORM_REPEAT:
            std::cout << form_type_name(b.type) << ' ' << field_names[static_cast<size_t>(b.field)];
            if (b.type == FORM_REPEAT) std::cout << " x=" << b.occurs;
            std::cout << " {\n";
            break;
        case FORM_RLABEL:
            // The radio is held as an offset from the start of the stream, which leads straight to
            // its block.
            std::cout << "rlabel " << form_block_read(stream + b.radio).name;
            print_keys(b, page.blocks[i]);
            std::cout << '\n';
            break;
        default:
            std::cout << keyword_of(b) << ' ' << b.name;
            print_keys(b, page.blocks[i]);
            std::cout << '\n';
            break;
        }
        // Counting down before the new scope is pushed keeps a scope block out of its own count.
        // For an if of 2 around a repeat of 1, the repeat leaves 1 and 1, and the field after it
        // leaves 0 and 0, which prints two braces.
        for (int &left : open) left--;
        if (b.type == FORM_IF || b.type == FORM_UNLESS || b.type == FORM_REPEAT)
            open.push_back(b.scope);
        // An empty scope is closed at once, as its count starts at 0.
        while (!open.empty() && open.back() == 0) {
            std::cout << "}\n";
            open.pop_back();
        }
    }
}

} // namespace formc
