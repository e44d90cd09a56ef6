// Saving an instance to a file and loading it back, and printing a form's
// blocks for review.
//
// The save file is a 96-byte record, little-endian and written field by
// field (references as four zero bytes), then the value and action-state
// area; option lists are not saved.
#include <cstdio>
#include <cstring>

#include "console/formio_priv.h"
#include "utl/utlfile.h"

// Saves an instance as one fixed record followed by its data area, and loads it by running the
// same steps backwards. One table of offsets drives both directions for the plain numbers, while
// the flag, characters, link name and ranges are handled singly in the writer and the reader,
// which must be changed together. Loading compares the recorded data size with the definition
// before it makes an instance, and gives that instance up again if the data is cut short. The dump
// is separate: it walks the definition's blocks and prints one line for each, so the values shown
// are the blocks' own, not those entered in the instance.
static const char module_name[] = "formio_file";

using namespace formio;

namespace {

// The last setting, the blank range, ends at 84 + 8 = 92; bytes 92 to 95 stay 0.
enum { RECORD_SIZE = 96 };

// The record's numbers and where they lie; references and padding stay 0.
struct SAVED_NUMBER {
    int offset;
    int width;
    // A member pointer, so that the same entry serves for writing and for reading.
    int32_t FORM_INSTANCE::*member;
};
// The offsets are the file's layout, not the layout of the structure in memory: moving one makes
// existing files read wrongly. form_load reads data_size directly at offset 8, so that entry and
// the load must agree.
constexpr SAVED_NUMBER saved_numbers[] = {
    {4, 4, &FORM_INSTANCE::default_event}, {8, 4, &FORM_INSTANCE::data_size},
    {20, 4, &FORM_INSTANCE::status},       {24, 4, &FORM_INSTANCE::event},
    {28, 4, &FORM_INSTANCE::date_order},   {40, 4, &FORM_INSTANCE::focus_field},
    {44, 4, &FORM_INSTANCE::focus_row},    {48, 4, &FORM_INSTANCE::click_field},
    {52, 4, &FORM_INSTANCE::click_row},    {68, 4, &FORM_INSTANCE::image_x},
    {72, 4, &FORM_INSTANCE::image_y},
};
enum {
    AT_JAVASCRIPT = 16, // 2 bytes
    AT_SEPARATOR = 32,
    AT_POINT = 33,
    // Bytes 56 to 64; 65 to 67 are a gap before image_x at 68.
    AT_LIVELINK = 56, // 9 bytes
    AT_INPUT_RANGE = 76,
    AT_BLANK_RANGE = 84
};

void put32(byte_t *at, int32_t value) {
    // Shifting an unsigned value gives the same bytes on every machine: 258 is stored as 02 01 00
    // 00, and -1 as four bytes FF.
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++) at[i] = static_cast<byte_t>(bits >> (8 * i));
}

int32_t get32(const byte_t *at) {
    uint32_t bits = 0;
    // Widened before the shift, because a byte of 128 or more promoted to int and shifted by 24
    // would run into the sign bit.
    for (int i = 0; i < 4; i++) bits |= static_cast<uint32_t>(at[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

void put_range(byte_t *at, const FORM_RANGE &range) {
    put32(at, range.first);
    put32(at + 4, range.last);
}

FORM_RANGE get_range(const byte_t *at) {
    return {get32(at), get32(at + 4)};
}

void write_record(const FORM_INSTANCE *form, byte_t *record) {
    // The gaps between the settings are written to the file too; without this they would carry
    // whatever was on the stack.
    memset(record, 0, RECORD_SIZE);
    for (const SAVED_NUMBER &number : saved_numbers) put32(record + number.offset, form->*number.member);
    record[AT_JAVASCRIPT] = static_cast<byte_t>(form->javascript);
    record[AT_JAVASCRIPT + 1] = static_cast<byte_t>(static_cast<unsigned>(form->javascript) >> 8);
    record[AT_SEPARATOR] = static_cast<byte_t>(form->date_separator);
    record[AT_POINT] = static_cast<byte_t>(form->decimal_point);
    memcpy(record + AT_LIVELINK, form->livelink, sizeof form->livelink);
    put_range(record + AT_INPUT_RANGE, form->input_range);
    put_range(record + AT_BLANK_RANGE, form->blank_range);
}

// The record's settings into the instance; its data size is checked apart.
void read_record(FORM_INSTANCE *form, const byte_t *record) {
    // The data size is left as form_init set it, since it governs how many bytes form_load reads
    // into the data area.
    for (const SAVED_NUMBER &number : saved_numbers)
        if (number.member != &FORM_INSTANCE::data_size)
            form->*number.member = get32(record + number.offset);
    form->javascript = static_cast<Bool>(record[AT_JAVASCRIPT] | record[AT_JAVASCRIPT + 1] << 8);
    form->date_separator = static_cast<char>(record[AT_SEPARATOR]);
    form->decimal_point = static_cast<char>(record[AT_POINT]);
    memcpy(form->livelink, record + AT_LIVELINK, sizeof form->livelink);
    // The nine bytes come from a file and may hold no NUL, yet the name is used as a string.
    form->livelink[sizeof form->livelink - 1] = '\0';
    form->input_range = get_range(record + AT_INPUT_RANGE);
    form->blank_range = get_range(record + AT_BLANK_RANGE);
}

bool read_exactly(FILE *file, void *buffer, size_t size) {
    // A short read counts as failure, whether from an error or the end of the file; a size of 0
    // succeeds, so a form without data can be loaded.
    return fread(buffer, 1, size, file) == size;
}

} // namespace

int form_save(const char *filename, FORM_INSTANCE *form) {
    sys_check(filename != nullptr && form != nullptr);
    FILE *file = file_open(filename, 'w');
    if (file == nullptr) return -1;
    byte_t record[RECORD_SIZE];
    write_record(form, record);
    const size_t size = static_cast<size_t>(form->data_size);
    const bool written =
        fwrite(record, 1, sizeof record, file) == sizeof record && fwrite(form->data, 1, size, file) == size;
    // The close stands first in the test so that it also happens after a failed write. Its result
    // counts because buffered output may fail only then.
    return file_close(file) == 0 && written ? 0 : -1;
}

// The new instance is not made current here: call form_use before the fx accessors. Its option
// lists must be filled again with fxlist_reset and fxlist_append.
FORM_INSTANCE *form_load(const char *filename, const FORM_DEFINITION *definition) {
    sys_check(filename != nullptr && definition != nullptr);
    FILE *file = file_open(filename, 'r');
    if (file == nullptr) return nullptr;
    byte_t record[RECORD_SIZE];
    FORM_INSTANCE *form = nullptr;
    // A definition with a value area of 120 bytes and 3 action states accepts only a record that
    // says 123. No defaults are set, as the record and the data overwrite them.
    if (read_exactly(file, record, sizeof record) &&
        get32(record + 8) == definition->value_size + definition->action_states)
        form = form_init(definition, 0);
    if (form != nullptr) {
        read_record(form, record);
        if (!read_exactly(file, form->data, static_cast<size_t>(form->data_size))) {
            // A partly filled data area is never handed out; the caller gets NULL as for an
            // unreadable file.
            form_term(form);
            form = nullptr;
        }
    }
    file_close(file);
    return form;
}

namespace {

// The first 50 characters of a block's text, each control character as a
// blank so that a block keeps to one line.
void print_text(const char *text, int length) {
    char shown[51];
    // The length decides, not a NUL in the text; the array has one byte more than the 50 for the
    // terminator.
    int count = length < 50 ? length : 50;
    // Compared as unsigned, or bytes from 128 up would be negative where char is signed and turn
    // into blanks. A line feed in "a\nb" prints as "a b".
    for (int i = 0; i < count; i++)
        shown[i] = static_cast<unsigned char>(text[i]) < ' ' ? ' ' : text[i];
    shown[count] = '\0';
    printf("%s\n", shown);
}

// Completes the line form_dump has begun, so each case must end with exactly one newline.
void print_details(const FORM_DEFINITION *definition, const FORM_BLOCK &b) {
    switch (b.type) {
    case FORM_PLAIN:
        return print_text(b.text, b.text_length);
    case FORM_COMPRESSED: {
        // The block holds no text of its own but the byte offset of another block. With ckind 1
        // its own length applies, so a length of 12 on a source of 40 characters shows the first
        // 12; otherwise the source's whole text counts.
        const FORM_BLOCK source = form_block_read(definition->blocks + b.offset);
        return print_text(source.text, b.ckind == 1 ? b.text_length : source.text_length);
    }
    case FORM_IF:
    case FORM_UNLESS:
        printf("field=%d scope=%d\n", b.field, b.scope);
        return;
    case FORM_REPEAT:
        printf("field=%d scope=%d occurs=%d\n", b.field, b.scope, b.occurs);
        return;
    case FORM_TEXTUAL:
    case FORM_FILE:
        printf("x%d attr=%d size=%d max=%d name=%s value=%s\n", b.occurs, b.attr, b.size, b.max,
               b.name, b.value);
        return;
    case FORM_NUMERIC:
        printf("x%d attr=%d size=%d max=%d sign=%d decs=%d ", b.occurs, b.attr, b.size, b.max,
               b.sign, b.decimals);
        printf("fill=%d blank=%d comma=%d name=%s value=%s\n", b.fill, b.blank, b.comma, b.name,
               b.value);
        return;
    case FORM_DATE:
        printf("x%d attr=%d size=%d show=%d format=%d year=%d ", b.occurs, b.attr, b.size, b.show,
               b.format, b.year);
        printf("month=%d day=%d name=%s value=%s picture=%s\n", b.month, b.day, b.name, b.value,
               b.picture);
        return;
    case FORM_TIME:
        printf("x%d attr=%d size=%d name=%s value=%s picture=%s\n", b.occurs, b.attr, b.size,
               b.name, b.value, b.picture);
        return;
    case FORM_TEXTBOX:
        printf("x%d attr=%d rows=%d cols=%d max=%d name=%s value=%s\n", b.occurs, b.attr, b.rows,
               b.cols, b.max, b.name, b.value);
        return;
    case FORM_BOOLEAN:
        printf("x%d attr=%d name=%s value=%s\n", b.occurs, b.attr, b.name, b.value);
        return;
    case FORM_SELECT:
        // Here size is the block's lines and opts its count.
        printf("x%d attr=%d size=%d opts=%d name=%s value=%s first=%s\n", b.occurs, b.attr, b.lines,
               b.count, b.name, b.value, b.first);
        return;
    case FORM_RADIO:
        printf("x%d attr=%d detail=%d column=%d name=%s value=%s\n", b.occurs, b.attr, b.detail,
               b.column, b.name, b.value);
        return;
    case FORM_RLABEL:
        printf("data=%d index=%d value=%s\n", b.radio, b.option, b.label);
        return;
    case FORM_ACTION:
        printf("x%d type=%d event=%d show=%d height=%d width=%d label=%s\n", b.occurs, b.kind,
               b.event, b.state, b.height, b.width, b.label);
        return;
    default:
        printf("ERROR!\n");
        // Flushed first, so that the lines printed so far are out if the assertion ends the
        // program.
        fflush(stdout);
        sys_assert(module_name, __LINE__);
    }
}

} // namespace

void form_dump(FORM_INSTANCE *form) {
    sys_check(form != nullptr);
    const FORM_DEFINITION *definition = form->definition;
    printf("Dumping contents of form %s\n", definition->name);
    printf("Block: Size:  Type:      Details:\n");
    int index = 0;
    walk(definition, [&](const byte_t *at, int) {
        const FORM_BLOCK block = form_block_read(at);
        const char *name = form_type_name(block.type);
        // The block's address, its running number from 0 (blocks, not fields), its length and its
        // type name. A type without a name prints as blanks, because a null pointer must not reach
        // %s.
        printf("%p %-6d %-6d %-11s", static_cast<const void *>(at), index++, block.length,
               name ? name : "");
        print_details(definition, block);
        return true;
    });
    fflush(stdout);
}
