// Form instances: life cycle, the block walk, field values and attributes,
// and action states.
#include "console/formio.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/formio_priv.h"
#include "utl/utlconv.h"
#include "utl/utlmem.h"

// Creates form instances from a page's definition and gives access to their values, attributes and
// action states. An instance has one data buffer, the value area followed by the action-state
// bytes, and a drawn buffer laid out like the value area alone. Values are kept as text in
// fixed-size slots; the typed calls convert on the way in and out. The fx calls work on the shared
// current instance, so form_init with initialise set, or form_use, must come before them. The
// form_ and action_ calls take the instance as an argument.
static const char module_name[] = "formio";

const FORM_RANGE range_all = {0, -1};
const FORM_RANGE range_none = {-1, 0};

namespace formio {

// Does not own the instance. It is one pointer for the whole process, so switching it redirects
// every later fx call.
FORM_INSTANCE *current = nullptr;

FORM_INSTANCE *current_form(void) {
    sys_check(current != nullptr);
    return current;
}

// Reads the block anew on each call. The text pointers in the result point into the definition's
// stream and are not copies.
FORM_BLOCK field_block(const FORM_INSTANCE *form, int field) {
    sys_check(has_field(form, field));
    const FORM_DEFINITION *definition = form->definition;
    return form_block_read(definition->blocks + definition->fields[field].block_offset);
}

namespace {

// Where an occurrence's attribute byte and text lie in the value area.
struct SLOT {
    // Both are offsets from the start of form->data.
    size_t attr, text;
};

// A field stores one attribute byte per occurrence, then one slot of max + 1 bytes per occurrence,
// the extra byte for the NUL. With value_offset 10, three occurrences and max 5, the attributes
// lie at 10 to 12 and the texts at 13, 19 and 25.
SLOT slot_of(const FORM_INSTANCE *form, int field, int row) {
    sys_check(has_field(form, field));
    const FORM_FIELD &entry = form->definition->fields[field];
    // In every field layout the occurrence count is the second one-byte number, after two length
    // bytes, the type and the attribute. This holds only while new field types keep that order.
    const int occurs = form->definition->blocks[entry.block_offset + 4];
    sys_check(row >= 0 && row < occurs);
    const size_t r = static_cast<size_t>(row);
    return {entry.value_offset + r, entry.value_offset + occurs + r * (entry.max + 1u)};
}

} // namespace

byte_t *attr_at(FORM_INSTANCE *form, int field, int row) {
    return form->data + slot_of(form, field, row).attr;
}

char *text_at(FORM_INSTANCE *form, int field, int row) {
    return reinterpret_cast<char *>(form->data) + slot_of(form, field, row).text;
}

// Returns 1 if the stored text changed, else 0. The text is first cut to the field's max and then
// loses its trailing white space, so with max 5 "ABCD EF" is cut to "ABCD " and stored as "ABCD".
int store_text(FORM_INSTANCE *form, int field, int row, const char *text) {
    sys_check(text != nullptr);
    char *slot = text_at(form, field, row);
    size_t length = strnlen(text, form->definition->fields[field].max);
    while (length > 0 && isspace(static_cast<unsigned char>(text[length - 1]))) length--;
    // Compares before writing, so that storing an equal value reports no change.
    if (strlen(slot) == length && memcmp(slot, text, length) == 0) return 0;
    memmove(slot, text, length); // the text may be the stored one
    slot[length] = '\0';
    return 1;
}

// True for "" and for zeros alone, such as "000"; "0.0" or a zero followed by a space is not
// empty.
bool is_empty_value(const char *text) {
    while (*text == '0') text++;
    return *text == '\0';
}

// Base 10 is fixed so that leading zeros do not mean octal: "010" gives 10. Text without a leading
// number gives 0.
long text_number(const char *text) {
    return strtol(text, nullptr, 10);
}

NUMBER_CODES number_codes(const FORM_BLOCK &block) {
    // Sign codes 1 to 5 in the formatter's sign formats.
    static const int sign_formats[] = {
        0, SIGN_NEG_TRAIL, SIGN_NEG_LEAD, SIGN_ALL_TRAIL, SIGN_ALL_LEAD, SIGN_FINANCIAL};
    NUMBER_CODES codes{0, 0, 0, 0};
    if (block.sign >= 1 && block.sign <= 5) {
        codes.flags |= FLAG_N_SIGNED;
        codes.sign_format = sign_formats[block.sign];
    }
    // The point code is passed on unchanged, so codes 1 and 2 must be the values the formatter
    // expects in dec_format.
    if (block.point == 1 || block.point == 2) {
        codes.flags |= FLAG_N_DECIMALS;
        codes.dec_format = block.point;
    }
    // Both fill codes set the width to the block's size; code 2 asks for zeros as well. Any other
    // code leaves the width at 0.
    if (block.fill == 1 || block.fill == 2) codes.width = block.size;
    if (block.fill == 2) codes.flags |= FLAG_N_ZERO_FILL;
    if (block.blank) codes.flags |= FLAG_N_ZERO_BLANK;
    if (block.comma) codes.flags |= FLAG_N_THOUSANDS;
    return codes;
}

int date_layout(const FORM_BLOCK &block) {
    // Each show code has its row of layouts; a format beyond it takes the first.
    static const int first[] = {DATE_YMD_COMPACT, DATE_YM_COMPACT, DATE_MD_COMPACT};
    static const int formats[] = {4, 3, 3};
    if (block.show < 0 || block.show > 2) return DATE_YMD_COMPACT;
    // Adds the format to the first layout of its row, so the layout constants must be consecutive:
    // four for show code 0, three for 1 and 2. Show 1 with format 2 gives DATE_YM_COMPACT + 2,
    // while format 3 falls back to DATE_YM_COMPACT.
    return first[block.show] + (block.format < formats[block.show] ? block.format : 0);
}

int date_flags(const FORM_BLOCK &block) {
    // Month code 0 is numeric with a leading zero, 1 without, 2 the name, 3
    // shows like 0 and passes the capitals request for names; day code 0 has
    // a leading zero, 1 not; year code 0 shows the century.
    static const int month_flags[] = {FLAG_D_MM, 0, FLAG_D_MONTH_NAME, FLAG_D_MM | FLAG_D_UPPER};
    int flags = block.year == 0 ? FLAG_D_CCYY : 0;
    // A month code above 3 adds no flag and so acts like code 1.
    if (block.month >= 0 && block.month <= 3) flags |= month_flags[block.month];
    if (block.day == 0) flags |= FLAG_D_DD;
    return flags;
}

// Input depends on the show code alone; the block's display format plays no part.
int date_parse_layout(const FORM_BLOCK &block) {
    return block.show == 0 ? DATE_YMD_DELIM : block.show == 1 ? DATE_YM_DELIM : DATE_MD_DELIM;
}

} // namespace formio

using namespace formio;

namespace {

// Sets every occurrence's attribute and initial value, and every action's
// initial states.
void set_initial_values(FORM_INSTANCE *form) {
    walk(form->definition, [form](const byte_t *at, int field) {
        const FORM_BLOCK block = form_block_read(at);
        if (form_is_field(block.type)) {
            // A value longer than the field is a broken definition.
            sys_check(strlen(block.value) <= form->definition->fields[field].max);
            for (int row = 0; row < block.occurs; row++) {
                *attr_at(form, field, row) = static_cast<byte_t>(block.attr);
                // strcpy has no bound of its own and relies on the length check above: a slot
                // holds max bytes and the NUL.
                strcpy(text_at(form, field, row), block.value);
            }
        } else if (block.type == FORM_ACTION) {
            // State bytes lie behind the value area. With value_size 120, state_offset 4 and three
            // occurrences they are bytes 124 to 126, so data_size must be at least 127.
            sys_check(form->definition->value_size + block.state_offset + block.occurs <=
                      form->data_size);
            memset(form->data + form->definition->value_size + block.state_offset, block.state,
                   static_cast<size_t>(block.occurs));
        }
        return true;
    });
}

void set_action_states(FORM_INSTANCE *form, int event, int state) {
    sys_check(form != nullptr);
    walk(form->definition, [form, event, state](const byte_t *at, int) {
        if (at[2] != FORM_ACTION) return true;
        const FORM_BLOCK block = form_block_read(at);
        // Event -1 matches every action. Several blocks may carry the same event, so the callback
        // goes on after a match.
        if (event == -1 || block.event == event)
            memset(form->data + form->definition->value_size + block.state_offset, state,
                   static_cast<size_t>(block.occurs));
        return true;
    });
}

// The value at (field, row) of the current form, or NULL outside it.
char *value_of(int field, int row) {
    FORM_INSTANCE *form = current_form();
    // Only the field is tested here; a row outside the field's occurrences fails the check in
    // slot_of.
    return has_field(form, field) ? text_at(form, field, row) : nullptr;
}

// 0 means either that the value was unchanged or that the form has no such field.
int put_text(int field, int row, const char *text) {
    FORM_INSTANCE *form = current_form();
    return has_field(form, field) ? store_text(form, field, row, text) : 0;
}

int put_long(int field, int row, long value) {
    char text[24];
    snprintf(text, sizeof text, "%ld", value);
    return put_text(field, row, text);
}

} // namespace

// Returns NULL if memory runs out. Without initialise the instance has zeroed settings and values
// and does not become current. The caller ends it with form_term.
FORM_INSTANCE *form_init(const FORM_DEFINITION *definition, int initialise) {
    sys_check(definition != nullptr);
    const int32_t data_size = definition->value_size + definition->action_states;
    // The three allocations share a transaction, so one rollback undoes whichever of them
    // succeeded.
    MEMTRN *transaction = mem_new_trans();
    if (transaction == nullptr) return nullptr;
    auto *form = static_cast<FORM_INSTANCE *>(memt_alloc(transaction, sizeof(FORM_INSTANCE)));
    // Both areas take at least a byte: a page may have no fields or no actions.
    auto *data = static_cast<byte_t *>(memt_alloc(transaction, data_size ? data_size : 1));
    auto *drawn = static_cast<byte_t *>(
        memt_alloc(transaction, definition->value_size ? definition->value_size : 1));
    if (form == nullptr || data == nullptr || drawn == nullptr) {
        mem_rollback(transaction);
        return nullptr;
    }
    mem_commit(transaction);
    // Members not set below must start at zero, among them option_lists, which form_term passes on
    // even if nothing was ever stored there.
    memset(form, 0, sizeof *form);
    memset(data, 0, data_size ? data_size : 1);
    memset(drawn, 0, definition->value_size ? definition->value_size : 1);
    form->definition = definition;
    form->data_size = data_size;
    form->data = data;
    form->drawn = drawn;
    if (initialise) {
        form->javascript = TRUE;
        form->date_order = DATE_ORDER_DMY;
        form->date_separator = '/';
        form->decimal_point = '.';
        form->input_range = range_all;
        form->blank_range = range_none;
        current = form;
        // Must follow the assignments above, as it reads the definition, the data pointer and
        // data_size from the form.
        set_initial_values(form);
    }
    return form;
}

// The buffers go before the form, because their pointers are read from it. If this was the current
// instance, fx calls need a new form_use or form_init first.
void form_term(FORM_INSTANCE *form) {
    if (form == nullptr) return;
    if (current == form) current = nullptr;
    sym_delete_table(form->option_lists);
    mem_free(form->drawn);
    mem_free(form->data);
    mem_free(form);
}

void form_use(FORM_INSTANCE *form) {
    sys_check(form != nullptr);
    current = form;
}

int form_exec(FORM_INSTANCE *form, FORM_EXEC_FN function, ...) {
    sys_check(form != nullptr && function != nullptr);
    va_list args;
    va_start(args, function);
    int count = 0;
    walk(form->definition, [&](const byte_t *block, int field) {
        // A callee that reads a va_list uses it up, so each call gets a fresh copy and sees the
        // arguments from the first one on.
        va_list copy;
        va_copy(copy, args);
        const int result = function(form, block, field, copy);
        va_end(copy);
        if (result) count++;
        return result != 0;
    });
    va_end(args);
    return count;
}

// Returns 0 for an unknown field. That is also FORM_PLAIN, which no field can have, so the two
// cannot be confused.
int form_ftype(FORM_INSTANCE *form, int field) {
    sys_check(form != nullptr);
    if (!has_field(form, field)) return 0;
    return form->definition->blocks[form->definition->fields[field].block_offset + 2];
}

int fxputn_text(int field, int row, const char *text) {
    sys_check(text != nullptr);
    return put_text(field, row, text);
}

// A NUL or white-space character stores an empty value, since store_text trims the end.
int fxputn_char(int field, int row, char value) {
    const char text[2] = {value, '\0'};
    return put_text(field, row, text);
}

int fxputn_int(int field, int row, int value) {
    return put_long(field, row, value);
}
int fxputn_long(int field, int row, long value) {
    return put_long(field, row, value);
}
int fxputn_date(int field, int row, LONG_DATE value) {
    return put_long(field, row, value);
}
// Leading zeros are not stored: half past eight in the morning, 08300000 as HHMMSSCC, is kept as
// "8300000" and reads back as the same number.
int fxputn_time(int field, int row, LONG_TIME value) {
    return put_long(field, row, value);
}
int fxputn_bool(int field, int row, Bool value) {
    return put_text(field, row, value ? "1" : "0");
}

int fxputn_double(int field, int row, double value) {
    FORM_INSTANCE *form = current_form();
    // Tested here because field_block would fail its check on an unknown field instead of
    // returning 0.
    if (!has_field(form, field)) return 0;
    const FORM_BLOCK block = field_block(form, field);
    // 255 decimals of the largest double fit.
    char text[640];
    // A numeric field with two decimals stores 3.14159 as "3.14"; other types get a whole number,
    // 2.7 as "3". The form's own decimal_point is not used in the stored text.
    snprintf(text, sizeof text, "%.*f", block.type == FORM_NUMERIC ? block.decimals : 0, value);
    return put_text(field, row, text);
}

// Returns the stored text itself, not a copy: a later put to the same occurrence changes it, and
// form_term ends its life. NULL if the field does not exist.
char *fxgetn_text(int field, int row) {
    return value_of(field, row);
}

char fxgetn_char(int field, int row) {
    const char *text = value_of(field, row);
    return text ? *text : '\0';
}

int fxgetn_int(int field, int row) {
    return static_cast<int>(fxgetn_long(field, row));
}

long fxgetn_long(int field, int row) {
    const char *text = value_of(field, row);
    return text ? text_number(text) : 0;
}

double fxgetn_double(int field, int row) {
    const char *text = value_of(field, row);
    return text ? strtod(text, nullptr) : 0;
}

LONG_DATE fxgetn_date(int field, int row) {
    if (!has_field(current_form(), field)) return 0;
    // The field must be known to exist by now, as form_ftype's 0 for an unknown one would fail
    // this check. A missing field thus reads as 0, while a field of another type is a caller's
    // error.
    sys_check(form_ftype(current, field) == FORM_DATE);
    return static_cast<LONG_DATE>(fxgetn_long(field, row));
}

LONG_TIME fxgetn_time(int field, int row) {
    if (!has_field(current_form(), field)) return 0;
    sys_check(form_ftype(current, field) == FORM_TIME);
    return static_cast<LONG_TIME>(fxgetn_long(field, row));
}

Bool fxgetn_bool(int field, int row) {
    return fxgetn_long(field, row) != 0;
}

// Unlike the value getters, this has no quiet result for an unknown field: the check in slot_of
// fails.
int fxattr_get(int field, int row) {
    return *attr_at(current_form(), field, row);
}

void fxattr_put(int field, int row, int attr) {
    sys_check(attr >= 0 && attr < FORM_ATTRS);
    *attr_at(current_form(), field, row) = static_cast<byte_t>(attr);
}

int fxdrawn_get(int field, int row) {
    FORM_INSTANCE *form = current_form();
    if (!has_field(form, field) || row < 0 || row >= field_block(form, field).occurs) return 0;
    // drawn uses the same offsets as the value area, so the attribute's distance from the start of
    // data is its index here too.
    return form->drawn[attr_at(form, field, row) - form->data];
}

void action_enable(FORM_INSTANCE *form, int event) {
    set_action_states(form, event, FORM_ENABLED);
}
void action_disable(FORM_INSTANCE *form, int event) {
    set_action_states(form, event, FORM_DISABLED);
}
void action_hide(FORM_INSTANCE *form, int event) {
    set_action_states(form, event, FORM_HIDDEN);
}

// True if at least one occurrence of an action with this event is enabled. Here -1 is not a
// wildcard, unlike in the calls that set states.
Bool action_offered(FORM_INSTANCE *form, int event) {
    sys_check(form != nullptr);
    Bool offered = FALSE;
    walk(form->definition, [form, event, &offered](const byte_t *at, int) {
        if (at[2] != FORM_ACTION) return true;
        const FORM_BLOCK block = form_block_read(at);
        if (block.event != event) return true;
        const byte_t *state = form->data + form->definition->value_size + block.state_offset;
        for (int i = 0; i < block.occurs; i++)
            if (state[i] == FORM_ENABLED) offered = TRUE;
        // One enabled occurrence settles the answer, so the callback returns false from then on.
        return !offered;
    });
    return offered;
}
