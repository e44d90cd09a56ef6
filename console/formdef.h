// Compiled form definitions: the binary page format that the page compiler
// formc writes and the form library formio reads.
//
// A page is a stream of blocks (literal HTML, fields, conditions,
// repetitions, actions) and a table of its fields. Every block is a 16-bit
// big-endian length (the bytes that follow it), a type byte and a body;
// numbers in bodies are big-endian and read byte by byte, texts end with a
// NUL, one directly after the other. Field-table rows are native numbers.
//
// This header stands alone (the standard library only), so that the page
// compiler, a host program that cannot link the console library, reads
// blocks with the same code as the library.
#pragma once

#include <cstdint>
#include <cstring>

// One row of a page's field table; the closing row is {value-area size, 0, 0}.
struct FORM_FIELD {
    uint16_t value_offset; // where the field's values start in the value area
    uint16_t block_offset; // the field's block, from the start of the stream
    uint16_t max;          // longest text of one value, in bytes
};

// One page, as made by formc: static, read-only, shared by its instances.
struct FORM_DEFINITION {
    const uint8_t *blocks;    // first byte of the block stream
    const FORM_FIELD *fields; // field count + 1 rows
    int32_t block_count;
    int32_t field_count;
    int32_t action_states; // one state byte per occurrence of every action
    int32_t value_size;    // bytes of the value area of an instance
    const char *name;      // "dvadm01"
};

// A row of a page's field-to-key table, made from the page source's key=
// and label= annotations; the table ends with a row whose field is 0.
struct FORM_KEY {
    int field;       // the field that shows and receives the value
    const char *key; // the configuration key
    int label;       // the field holding the value's label, or 0
};

// Block types.
enum : int {
    FORM_PLAIN = 0,
    FORM_COMPRESSED = 1,
    FORM_IF = 2,
    FORM_UNLESS = 3,
    FORM_REPEAT = 4,
    FORM_TEXTUAL = 10,
    FORM_NUMERIC = 11,
    FORM_DATE = 12,
    FORM_TIME = 13,
    FORM_TEXTBOX = 14,
    FORM_BOOLEAN = 15,
    FORM_SELECT = 16,
    FORM_RADIO = 17,
    FORM_RLABEL = 18,
    FORM_ACTION = 20,
    FORM_FILE = 21,
    FORM_TYPES = 22 // one more than the highest type
};

// Attribute codes of field occurrences.
enum : int {
    FORM_ATTR_INPUT = 0,
    FORM_ATTR_ERROR = 1,
    FORM_ATTR_PASSWORD = 2,
    FORM_ATTR_OUTPUT = 3,
    FORM_ATTR_HIDDEN = 4,
    FORM_ATTR_NONE = 5,
    FORM_ATTR_DEFAULT = 6,
    FORM_ATTR_EM = 7,
    FORM_ATTR_STRONG = 8,
    FORM_ATTR_BIG = 9,
    FORM_ATTR_CLICK = 10,
    FORM_ATTRS = 11
};

// Action kinds and states.
enum : int { FORM_BUTTON = 0, FORM_LINK = 1, FORM_IMAGE = 2 };
enum : int { FORM_ENABLED = 0, FORM_DISABLED = 1, FORM_HIDDEN = 2 };

// The bit of a textual or textbox block's options byte that upper-cases values.
enum : int { FORM_UPPER = 1 };

// The most bytes a stream, a value area or an action-state area may have:
// offsets into them are 16-bit.
enum : int { FORM_STREAM_MAX = 0xFFFF };

constexpr bool form_is_field(int type) {
    return (type >= FORM_TEXTUAL && type <= FORM_RADIO) || type == FORM_FILE;
}

// The type's name as the form dump prints it; NULL for a code not in use.
constexpr const char *form_type_name(int type) {
    constexpr const char *names[FORM_TYPES] = {
        "plain",  "compressed", "if",      "unless",  "repeat", nullptr, nullptr,   nullptr,
        nullptr,  nullptr,      "textual", "numeric", "date",   "time",  "textbox", "boolean",
        "select", "radio",      "rlabel",  nullptr,   "action", "file"};
    return type >= 0 && type < FORM_TYPES ? names[type] : nullptr;
}

// The two bytes of an event number in a stream; the page compiler writes
// the dialog's event constants through them.
constexpr uint8_t form_event_hi(int event) {
    return static_cast<uint8_t>((event >> 8) & 0xFF);
}
constexpr uint8_t form_event_lo(int event) {
    return static_cast<uint8_t>(event & 0xFF);
}

// A big-endian 16-bit number of a stream.
constexpr int form_get16(const uint8_t *at) {
    return at[0] << 8 | at[1];
}

// The next block after this one.
inline const uint8_t *form_next_block(const uint8_t *block) {
    return block + 2 + form_get16(block);
}

// The longest value of a field block, as the field table holds it.
constexpr int form_value_max(int type, int block_max) {
    switch (type) {
    case FORM_BOOLEAN:
        return 1;
    case FORM_SELECT:
    case FORM_RADIO:
        return 3;
    case FORM_DATE: // CCYYMMDD
    case FORM_TIME: // HHMMSSCC
        return 8;
    default:
        return block_max;
    }
}

// One block, read: every number and text its type has; the others 0 and NULL.
struct FORM_BLOCK {
    const uint8_t *start; // its length bytes
    int length;           // bytes after the length: the type and the body
    int type;

    // Field blocks.
    int attr, occurs, size, max, options;
    int decimals, sign, point, fill, blank, comma; // numeric
    int show, format, year, month, day;            // date
    int rows, cols;                                // textbox
    int lines, count;                              // select: visible lines, static options
    int detail, column;                            // radio
    const char *name, *value;
    const char *picture;         // date, time
    const char *yes, *no;        // boolean: texts shown for true and false
    const char *first, *option1; // select: option 0, then options 1 ... count

    // if, unless, repeat (occurs as above for repeat).
    int field, scope;
    // rlabel: its radio block's offset, option number and label.
    int radio, option;
    // action (name as above).
    int kind, event, state_offset, state, height, width;
    const char *label, *rollover, *confirm;
    // plain: the text, not NUL-ended; compressed: kind, offset and the
    // length taken (kind 1).
    const char *text;
    int text_length;
    int ckind, offset;
};

// The body of a block type other than plain and compressed: numbers of one
// or two bytes in order, then NUL-ended texts in order (a select's options
// 1 ... count follow its texts).
struct FORM_SLOT {
    int FORM_BLOCK::*member;
    int width;
};
struct FORM_LAYOUT {
    const FORM_SLOT *numbers;
    int number_count;
    const char *FORM_BLOCK::*texts[4];
    int text_count;
};

namespace form_layouts {
using B = FORM_BLOCK;
inline constexpr FORM_SLOT scope[] = {{&B::field, 2}, {&B::scope, 2}};
inline constexpr FORM_SLOT repeat[] = {{&B::field, 2}, {&B::scope, 2}, {&B::occurs, 2}};
inline constexpr FORM_SLOT textual[] = {
    {&B::attr, 1}, {&B::occurs, 1}, {&B::options, 1}, {&B::size, 2}, {&B::max, 2}};
inline constexpr FORM_SLOT numeric[] = {
    {&B::attr, 1}, {&B::occurs, 1}, {&B::size, 2}, {&B::max, 2},   {&B::decimals, 1},
    {&B::sign, 1}, {&B::point, 1},  {&B::fill, 1}, {&B::blank, 1}, {&B::comma, 1}};
inline constexpr FORM_SLOT date[] = {{&B::attr, 1},  {&B::occurs, 1}, {&B::size, 2},
                                     {&B::show, 1},  {&B::format, 1}, {&B::year, 1},
                                     {&B::month, 1}, {&B::day, 1}};
inline constexpr FORM_SLOT time[] = {{&B::attr, 1}, {&B::occurs, 1}, {&B::size, 2}};
inline constexpr FORM_SLOT textbox[] = {{&B::attr, 1}, {&B::occurs, 1},  {&B::rows, 1},
                                        {&B::cols, 1}, {&B::options, 1}, {&B::max, 2}};
inline constexpr FORM_SLOT boolean[] = {{&B::attr, 1}, {&B::occurs, 1}};
inline constexpr FORM_SLOT select[] = {
    {&B::attr, 1}, {&B::occurs, 1}, {&B::lines, 1}, {&B::count, 1}};
inline constexpr FORM_SLOT radio[] = {
    {&B::attr, 1}, {&B::occurs, 1}, {&B::detail, 1}, {&B::column, 1}};
inline constexpr FORM_SLOT rlabel[] = {{&B::radio, 2}, {&B::option, 1}};
inline constexpr FORM_SLOT action[] = {{&B::kind, 1},         {&B::occurs, 1}, {&B::event, 2},
                                       {&B::state_offset, 2}, {&B::state, 1},  {&B::height, 2},
                                       {&B::width, 2}};
inline constexpr FORM_SLOT file[] = {{&B::attr, 1}, {&B::occurs, 1}, {&B::size, 2}, {&B::max, 2}};
} // namespace form_layouts

// The layout of a type; no numbers and no texts for plain, compressed and
// codes not in use.
constexpr FORM_LAYOUT form_layout(int type) {
    using B = FORM_BLOCK;
    namespace L = form_layouts;
    switch (type) {
    case FORM_IF:
    case FORM_UNLESS:
        return {L::scope, 2, {}, 0};
    case FORM_REPEAT:
        return {L::repeat, 3, {}, 0};
    case FORM_TEXTUAL:
        return {L::textual, 5, {&B::name, &B::value}, 2};
    case FORM_NUMERIC:
        return {L::numeric, 10, {&B::name, &B::value}, 2};
    case FORM_DATE:
        return {L::date, 8, {&B::name, &B::value, &B::picture}, 3};
    case FORM_TIME:
        return {L::time, 3, {&B::name, &B::value, &B::picture}, 3};
    case FORM_TEXTBOX:
        return {L::textbox, 6, {&B::name, &B::value}, 2};
    case FORM_BOOLEAN:
        return {L::boolean, 2, {&B::name, &B::value, &B::yes, &B::no}, 4};
    case FORM_SELECT:
        return {L::select, 4, {&B::name, &B::value, &B::first}, 3};
    case FORM_RADIO:
        return {L::radio, 4, {&B::name, &B::value}, 2};
    case FORM_RLABEL:
        return {L::rlabel, 2, {&B::label}, 1};
    case FORM_ACTION:
        return {L::action, 7, {&B::name, &B::label, &B::rollover, &B::confirm}, 4};
    case FORM_FILE:
        return {L::file, 4, {&B::name, &B::value}, 2};
    default:
        return {nullptr, 0, {}, 0};
    }
}

// Reads the block that begins at `at`.
inline FORM_BLOCK form_block_read(const uint8_t *at) {
    FORM_BLOCK b{};
    b.start = at;
    b.length = form_get16(at);
    b.type = at[2];
    const uint8_t *body = at + 3;
    if (b.type == FORM_PLAIN) {
        b.text = reinterpret_cast<const char *>(body);
        b.text_length = b.length > 0 ? b.length - 1 : 0;
        return b;
    }
    if (b.type == FORM_COMPRESSED) {
        b.ckind = body[0];
        b.offset = form_get16(body + 1);
        b.text_length = b.ckind == 1 ? form_get16(body + 3) : 0;
        return b;
    }
    const FORM_LAYOUT layout = form_layout(b.type);
    for (int i = 0; i < layout.number_count; i++) {
        const FORM_SLOT &slot = layout.numbers[i];
        b.*slot.member = slot.width == 1 ? *body : form_get16(body);
        body += slot.width;
    }
    const char *text = reinterpret_cast<const char *>(body);
    for (int i = 0; i < layout.text_count; i++) {
        b.*layout.texts[i] = text;
        text += strlen(text) + 1;
    }
    if (b.type == FORM_SELECT) b.option1 = text;
    return b;
}
