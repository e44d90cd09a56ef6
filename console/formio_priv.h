// What the files of the form library share: the current form, finding an
// occurrence's value, storing a text, walking the blocks and turning a
// block's codes into the conversion functions' arguments.
//
// formio.cpp      instances, walking, values, attributes, actions
// formio_list.cpp option lists of select fields
// formio_put.cpp  rendering
// formio_get.cpp  reading posted data
// formio_file.cpp save, load, dump
#pragma once

#include <cstddef>

#include "console/formio.h"

namespace formio {

// The form the fx... accessors work on.
extern FORM_INSTANCE *current;

// The current form; the program ends when there is none.
FORM_INSTANCE *current_form(void);

inline bool has_field(const FORM_INSTANCE *form, int field) {
    return field >= 0 && field < form->definition->field_count;
}

// The field's block, read; the field must be in the form.
FORM_BLOCK field_block(const FORM_INSTANCE *form, int field);

// An occurrence's attribute byte and text; the field must be in the form
// and the row below its occurrences.
byte_t *attr_at(FORM_INSTANCE *form, int field, int row);
char *text_at(FORM_INSTANCE *form, int field, int row);

// Stores the text in an occurrence of a field of the form: cut at the
// field's max, without trailing white space. 1 when the stored text changed.
int store_text(FORM_INSTANCE *form, int field, int row, const char *text);

// The label of an entry of a field's option list, "" when there is none
// (formio_list.cpp).
const char *option_label(FORM_INSTANCE *form, int field, int row, int entry);

// True when the text holds nothing but "0" characters (so also "").
bool is_empty_value(const char *text);

// The decimal number at the start of a text, 0 when there is none.
long text_number(const char *text);

// Calls fn(block, running field number) for every block in order until it
// returns false; the running number is raised before a field block.
template <class Fn> void walk(const FORM_DEFINITION *definition, Fn &&fn) {
    const byte_t *block = definition->blocks;
    int field = -1;
    for (int index = 0; index < definition->block_count; index++) {
        if (form_get16(block) == 0) sys_assert("formio", __LINE__);
        if (form_is_field(block[2])) field++;
        if (!fn(block, field)) return;
        block = form_next_block(block);
    }
}

// A numeric block's codes as the number conversions take them.
struct NUMBER_CODES {
    int flags, dec_format, sign_format;
    int width; // for formatting; reading takes the field's size
};
NUMBER_CODES number_codes(const FORM_BLOCK &block);

// A date block's codes as conv_date_str takes them; parsing takes the
// layout of the show code alone (date_parse_layout).
int date_layout(const FORM_BLOCK &block);
int date_flags(const FORM_BLOCK &block);
int date_parse_layout(const FORM_BLOCK &block);

} // namespace formio
