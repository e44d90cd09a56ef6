// Compiling a page: the numbers that come from other blocks (field numbers,
// occurrences in repeats, action-state offsets, radio offsets), the rules
// every definition keeps, and the block stream with its field table.
#include <map>

#include "console/formc/formc.h"

namespace formc {

namespace {

std::string field_name(const Block &block) {
    return block.b.name;
}

// Runs the passes over one page, in an order that matters: the maps filled by number_fields serve
// the later passes, check_blocks writes the numbers that encode puts in the stream, and
// build_field_table needs the block offsets that encode records. The passes append to their
// results, so an object is good for one run.
class Compiler {
  public:
    Compiler(Page &page, Compiled &out) : page_(page), out_(out) {}

    bool run() {
        return number_fields() && check_blocks() && check_key_rows() && encode() &&
               build_field_table();
    }

  private:
    Page &page_;
    Compiled &out_;
    std::map<std::string, int> field_number_; // names and aliases
    // The index here is the field's number, so field_block_[n] leads from a number back to its
    // block.
    std::vector<size_t> field_block_;         // block index of each field

    // Fields are numbered from 0 in page order before any reference is looked up, so an if, repeat
    // or label may name a field that comes further down. Blocks if, textual, button, select give
    // the textual number 0 and the select number 1.
    bool number_fields() {
        std::map<std::string, bool> actions;
        for (size_t i = 0; i < page_.blocks.size(); i++) {
            const Block &block = page_.blocks[i];
            // Actions have a map of their own, so an action and a field may share a name, but two
            // actions may not.
            if (block.b.type == FORM_ACTION && !actions.emplace(block.b.name, true).second)
                return fail(block.at, "a second action named " + field_name(block));
            if (!form_is_field(block.b.type)) continue;
            const int number = static_cast<int>(field_block_.size());
            // An alias leads to the same number as the name. It shares the map with the names, so
            // it may not repeat another field's name or alias, nor the field's own name.
            for (const std::string &name : {field_name(block), block.alias}) {
                if (name.empty()) continue;
                if (!field_number_.emplace(name, number).second)
                    return fail(block.at, "a second field named " + name);
            }
            field_block_.push_back(i);
        }
        return true;
    }

    // On failure the message points at the block that holds the reference, and number keeps its
    // old value.
    bool field_of(const Block &block, const std::string &name, int &number) {
        const auto found = field_number_.find(name);
        if (found == field_number_.end()) return fail(block.at, "no field named " + name);
        number = found->second;
        return true;
    }

    bool check_blocks() {
        std::vector<size_t> open; // the scope blocks around this one, innermost last
        int fields = 0;
        int states = 0;
        for (size_t i = 0; i < page_.blocks.size(); i++) {
            // A scope block at index k with scope n covers blocks k+1 to k+n. Block 3 with scope 2
            // covers 4 and 5 and is dropped when i reaches 6. Several scopes can end at one block,
            // hence the loop.
            while (!open.empty() && open.back() + page_.blocks[open.back()].b.scope < i)
                open.pop_back();
            Block &block = page_.blocks[i];
            FORM_BLOCK &b = block.b;
            switch (b.type) {
            case FORM_IF:
            case FORM_UNLESS:
            case FORM_REPEAT:
                if (!field_of(block, block.target, b.field)) return false;
                open.push_back(i);
                break;
            case FORM_RLABEL:
                // The count of fields so far less one is the number of the last field, or -1 when
                // there is none yet.
                if (!check_rlabel(block, fields - 1)) return false;
                break;
            case FORM_ACTION:
                if (block.event.empty()) return fail(block.at, "an action takes event=<name>");
                if (page_.events_scope.empty())
                    return fail(block.at, "actions need an events line before them");
                // An action takes one state for each occurrence. Actions with x=1, x=3 and x=2 get
                // the offsets 0, 1 and 4, and the page has 6 states.
                b.state_offset = states;
                states += b.occurs;
                if (states > FORM_STREAM_MAX)
                    return fail(block.at, "the page has more than 65535 action states");
                break;
            case FORM_PLAIN:
                // The text is complete only now, since the reader goes on joining pieces to html.
                // The pool is a deque, whose emplace_back leaves the older strings where they are,
                // so the pointers handed out earlier stay good.
                b.text = page_.keep(block.html);
                b.text_length = static_cast<int>(block.html.size());
                break;
            default:
                if (!check_field(block, open)) return false;
                // Counted in the same order as in number_fields, so that fields - 1 agrees with
                // the numbers given there.
                fields++;
                break;
            }
        }
        out_.action_states = states;
        return true;
    }

    // An rlabel's radio is the last field before it.
    bool check_rlabel(const Block &block, int last_field) {
        int radio = -1;
        if (!field_of(block, block.target, radio)) return false;
        if (page_.blocks[field_block_[radio]].b.type != FORM_RADIO)
            return fail(block.at, "rlabel names " + block.target + ", not a radio");
        // This test must come before the next one: once it passes, last_field is at least 0 and
        // can be used as an index in the message below.
        if (radio > last_field)
            return fail(block.at, "rlabel of " + block.target + " comes before it");
        if (radio != last_field)
            return fail(block.at, "rlabel of " + block.target +
                                      " is separated from its radio by field " +
                                      field_name(page_.blocks[field_block_[last_field]]));
        // The reader takes option= from 1 up, so 0 means that it was not written.
        if (block.b.option == 0) return fail(block.at, "rlabel takes option=<number>");
        return true;
    }

    // A field's occurrences are those of the repeats around it.
    bool check_field(Block &block, const std::vector<size_t> &open) {
        FORM_BLOCK &b = block.b;
        // The innermost repeat gives the count, and setting occurs_given ends the walk. An x=
        // written on the field is left alone here and has to pass the comparison below.
        for (auto scope = open.rbegin(); scope != open.rend() && !block.occurs_given; scope++)
            if (page_.blocks[*scope].b.type == FORM_REPEAT) {
                b.occurs = page_.blocks[*scope].b.occurs;
                block.occurs_given = true;
            }
        // Each repeat around the field must have the field's count, not just the innermost. A
        // field in a repeat of 3 inside a repeat of 5 takes 3 and is then refused because of the
        // 5.
        for (size_t scope : open) {
            if (page_.blocks[scope].b.type != FORM_REPEAT) continue;
            const int rows = page_.blocks[scope].b.occurs;
            if (b.occurs != rows)
                return fail(block.at, "field " + field_name(block) + " has " +
                                          std::to_string(b.occurs) +
                                          " occurrences in a repeat of " + std::to_string(rows));
        }
        // What the number and date conversions take.
        if (b.type == FORM_NUMERIC && (b.size < 1 || b.size > 80))
            return fail(block.at, "a numeric field's size is 1 to 80");
        // With size 5, decimals=4 passes and decimals=5 is refused. When point is 0 the decimals
        // are not compared.
        if (b.type == FORM_NUMERIC && b.point != 0 && b.decimals >= b.size)
            return fail(block.at, "a numeric field shows fewer decimals than its size");
        if (b.type == FORM_NUMERIC && b.sign != 0 && b.size < 2)
            return fail(block.at, "a signed numeric field's size is at least 2");
        if (b.type == FORM_DATE && b.show != 0 && b.format > 2)
            return fail(block.at, "show=1 and show=2 take format 0 to 2");
        if (b.type == FORM_SELECT) {
            if (block.options.size() > 255)
                return fail(block.at, "a select has at most 255 options");
            b.count = static_cast<int>(block.options.size());
        }
        // Only the existence of the label field is checked; its number is not kept.
        if (!block.label.empty()) {
            int label = 0;
            if (!field_of(block, block.label, label)) return false;
        }
        if ((!block.label.empty() || !block.key_row.empty()) && block.key.empty())
            return fail(block.at, (block.label.empty() ? "keyrow" : "label") +
                                      std::string("= goes with key="));
        // The length is counted in bytes without the closing zero, so with a maximum of 10 a value
        // of 10 bytes passes and one of 11 does not.
        const int max = form_value_max(b.type, b.max);
        const size_t length = strlen(b.value);
        if (length > static_cast<size_t>(max))
            return fail(block.at, "the initial value of " + field_name(block) + " has " +
                                      std::to_string(length) + " bytes, more than its max " +
                                      std::to_string(max));
        return true;
    }

    // The field-to-key table follows the fields unless keyrow= places its
    // rows: then every keyed field takes one, and the rows run from 1 on.
    bool check_key_rows() {
        std::vector<const Block *> keyed;
        bool placed = false;
        for (const Block &block : page_.blocks)
            if (!block.key.empty()) {
                keyed.push_back(&block);
                // One keyrow= anywhere on the page switches the rule on for all keyed fields.
                placed = placed || !block.key_row.empty();
            }
        if (!placed) return true;
        // Rows count from 1, so entry 0 stays unused. With n keyed fields, n different rows
        // between 1 and n leave no gap: for three fields 2, 3, 1 passes, while 1, 2, 4 and 1, 2, 2
        // are refused.
        std::vector<bool> taken(keyed.size() + 1);
        for (const Block *block : keyed) {
            // A keyed field without keyrow= gives -1 and so fails the range test too.
            const int row = key_row(*block);
            if (row < 1 || row > static_cast<int>(keyed.size()))
                return fail(block->at, "keyrow= of " + field_name(*block) +
                                           " is not a row from 1 to " +
                                           std::to_string(keyed.size()));
            if (taken[static_cast<size_t>(row)])
                return fail(block->at, "a second field in key row " + std::to_string(row));
            taken[static_cast<size_t>(row)] = true;
        }
        return true;
    }

    // The bytes of one block; FALSE when it is too long.
    bool encode_block(size_t index, std::vector<uint8_t> &bytes) {
        Block &block = page_.blocks[index];
        FORM_BLOCK &b = block.b;
        // The first two bytes hold the place of the length, which is known only when the rest has
        // been added.
        bytes.assign({0, 0, static_cast<uint8_t>(b.type)});
        if (b.type == FORM_PLAIN) {
            // The text goes in without a closing zero; its end follows from the block's length.
            bytes.insert(bytes.end(), b.text, b.text + b.text_length);
        } else {
            if (b.type == FORM_RLABEL) {
                int radio = 0;
                // The result can be ignored because check_rlabel has already found this name.
                field_of(block, block.target, radio);
                // The radio comes before its rlabel, so its offset from the start of the stream is
                // already recorded.
                b.radio = out_.block_offset[field_block_[radio]];
            }
            const FORM_LAYOUT layout = form_layout(b.type);
            for (int i = 0; i < layout.number_count; i++) {
                const int value = b.*layout.numbers[i].member;
                // Two-byte numbers go high byte first: 300 becomes 1, 44.
                if (layout.numbers[i].width == 2) bytes.push_back(static_cast<uint8_t>(value >> 8));
                bytes.push_back(static_cast<uint8_t>(value));
            }
            auto put_text = [&bytes](const char *text) {
                // The closing zero is copied as well; it is what separates one text from the next.
                bytes.insert(bytes.end(), text, text + strlen(text) + 1);
            };
            for (int i = 0; i < layout.text_count; i++) put_text(b.*layout.texts[i]);
            for (const std::string &option : block.options) put_text(option.c_str());
        }
        // The length leaves out its own two bytes but counts the type byte. A plain block with the
        // text Hello has length 6 and takes 8 bytes.
        const size_t length = bytes.size() - 2;
        if (length > FORM_STREAM_MAX)
            return fail(block.at, "this block has " + std::to_string(length) +
                                      " bytes; a block holds at most 65535");
        bytes[0] = static_cast<uint8_t>(length >> 8);
        bytes[1] = static_cast<uint8_t>(length);
        return true;
    }

    bool encode() {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < page_.blocks.size(); i++) {
            // Recorded before the block is added, so it is the offset of the block's first length
            // byte.
            out_.block_offset.push_back(static_cast<int>(out_.stream.size()));
            if (!encode_block(i, bytes)) return false;
            out_.stream.insert(out_.stream.end(), bytes.begin(), bytes.end());
            // Tested after each block, so the offsets recorded for the blocks fit the 16-bit
            // entries of the field table.
            if (out_.stream.size() > FORM_STREAM_MAX)
                return fail(page_.blocks[i].at, "the block stream reaches " +
                                                    std::to_string(out_.stream.size()) +
                                                    " bytes here; a page holds less than 64 KiB");
        }
        return true;
    }

    bool build_field_table() {
        int value_offset = 0;
        for (size_t index : field_block_) {
            const FORM_BLOCK &b = page_.blocks[index].b;
            const int max = form_value_max(b.type, b.max);
            out_.fields.push_back(FORM_FIELD{static_cast<uint16_t>(value_offset),
                                             static_cast<uint16_t>(out_.block_offset[index]),
                                             static_cast<uint16_t>(max)});
            // Each occurrence takes its maximum plus two bytes. A first field with a maximum of 10
            // and three occurrences takes 36 bytes, so the next field's values begin at 36.
            value_offset += b.occurs * (max + 2);
            if (value_offset > FORM_STREAM_MAX)
                return fail(page_.blocks[index].at,
                            "the value area reaches " + std::to_string(value_offset) +
                                " bytes here; a page's values hold less than 64 KiB");
        }
        // One entry more than there are fields: its value offset is the end of the value area, so
        // the room of the last field can be reckoned like that of the others.
        out_.fields.push_back(FORM_FIELD{static_cast<uint16_t>(value_offset), 0, 0});
        return true;
    }
};

} // namespace

int key_row(const Block &block) {
    const std::string &text = block.key_row;
    // At most four digits are let through, so stoi can neither throw nor overflow. The text 0012
    // gives 12, and 12345 gives -1.
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(text);
}

bool compile(Page &page, Compiled &out) {
    // The passes append to the vectors, so they must start empty. The page changes too: its blocks
    // receive their field numbers, occurrences and offsets.
    out = Compiled{};
    return Compiler(page, out).run();
}

} // namespace formc
