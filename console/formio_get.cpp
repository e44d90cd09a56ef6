// Reading a posted form back into its instance: every field occurrence's
// value, converted and checked by type, and the user's choice (an action,
// a clickable value, a live link) as the instance's event.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/formio_priv.h"
#include "utl/utlconv.h"
#include "utl/utlcvsd.h"
#include "utl/utlcvsn.h"
#include "utl/utlcvst.h"
#include "utl/utlhttp.h"
#include "utl/utlstr.h"

static const char module_name[] = "formio_get";

using namespace formio;

namespace {

enum { ERROR_TEXT_MAX = 1024, LIVELINK_MAX = 8 };

// The last value that did not convert, kept until the next one.
char error_text[ERROR_TEXT_MAX] = "";


// A click code "~A<event>.<row>", "~C<field>.<row>" or "~L<name>": true
// when its letter is one of these. A row after a "." is taken whatever the
// letter.
bool decode_click(FORM_INSTANCE *form, const char *code) {
    if (code[0] != '~' || code[1] == '\0') return false;
    const char *dot = strchr(code + 2, '.');
    if (dot != nullptr) form->click_row = static_cast<int32_t>(text_number(dot + 1));
    switch (code[1]) {
    case 'C':
        form->click_field = static_cast<int32_t>(text_number(code + 2));
        form->event = form->default_event;
        return true;
    case 'A':
        form->event = static_cast<int32_t>(text_number(code + 2));
        return true;
    case 'L':
        snprintf(form->livelink, sizeof form->livelink, "%.*s", LIVELINK_MAX, code + 2);
        form->event = form->default_event;
        return true;
    default:
        return false;
    }
}

// A link click carries no values, a clickable value's submit control posts
// them: the newest posted name that is a click code decides.
void read_click(FORM_INSTANCE *form, SYMBOL_TABLE *posted) {
    sym_exec_all(
        posted,
        [](SYMBOL_ENTRY *symbol, va_list args) -> Bool {
            return !decode_click(va_arg(args, FORM_INSTANCE *), sym_get_name(symbol));
        },
        form);
}

void conversion_failed(const char *what, const char *value) {
    snprintf(error_text, sizeof error_text, "Invalid %s (%s): %s", what, value,
             conv_reason_text[conv_reason]);
}

// The text to store for a posted value, or NULL when it does not convert.
const char *converted(FORM_INSTANCE *form, const FORM_BLOCK &block, const char *value,
                      std::string &work) {
    switch (block.type) {
    case FORM_TEXTUAL:
    case FORM_TEXTBOX:
        work = value;
        if (block.options & FORM_UPPER)
            for (char &c : work) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return work.c_str();
    case FORM_NUMERIC: {
        const NUMBER_CODES codes = number_codes(block);
        const char *number = conv_str_number(value, codes.flags, form->decimal_point,
                                             block.decimals, codes.dec_format, block.size);
        if (number == nullptr) conversion_failed("number", value);
        return number;
    }
    case FORM_DATE: {
        const LONG_DATE date = conv_str_date(value, 0, date_parse_layout(block), form->date_order);
        if (date < 0) {
            conversion_failed("date", value);
            return nullptr;
        }
        work = std::to_string(date);
        return work.c_str();
    }
    case FORM_TIME: {
        const LONG_TIME time = conv_str_time(value);
        if (time < 0) {
            conversion_failed("time", value);
            return nullptr;
        }
        work = std::to_string(time);
        return work.c_str();
    }
    case FORM_BOOLEAN:
        return "1"; // a box is posted only when it is checked
    default:
        return value; // select and radio: the option number; file: the name
    }
}

// The occurrence's name: the field's for row 0, "<name>_<row>" after.
std::string occurrence_name(const char *name, int row) {
    return row > 0 ? std::string(name) + "_" + std::to_string(row) : std::string(name);
}

// One occurrence: its posted value stored, or its error marked. 1 when the
// stored text changed.
int read_occurrence(FORM_INSTANCE *form, const FORM_BLOCK &block, int field, int row,
                    const SYMBOL_TABLE *posted) {
    byte_t *attr = attr_at(form, field, row);
    if (*attr == FORM_ATTR_ERROR) *attr = FORM_ATTR_INPUT;
    const char *value = sym_get_value(posted, occurrence_name(block.name, row).c_str(), nullptr);
    if (value == nullptr)
        return block.type == FORM_BOOLEAN ? store_text(form, field, row, "0") : 0;
    // A password is never drawn back, so it comes back empty after every
    // redraw of its page: the one typed before stays until the page is
    // filled anew.
    if (*value == '\0' && *attr == FORM_ATTR_PASSWORD) return 0;
    std::string work;
    const char *text = converted(form, block, value, work);
    if (text == nullptr) {
        if (*attr == FORM_ATTR_INPUT) *attr = FORM_ATTR_ERROR;
        form->status = FORM_STATUS_ERROR;
        return 0;
    }
    return store_text(form, field, row, text);
}

// A posted button, link or image sets its event; an image also where it
// was clicked.
void read_action(FORM_INSTANCE *form, const FORM_BLOCK &block, const SYMBOL_TABLE *posted) {
    if (block.kind != FORM_IMAGE) {
        if (sym_lookup_symbol(posted, block.name)) form->event = block.event;
        return;
    }
    const std::string name = block.name;
    const char *x = sym_get_value(posted, (name + ".x").c_str(), nullptr);
    if (x == nullptr) return;
    form->event = block.event;
    form->image_x = static_cast<int32_t>(text_number(x));
    const char *y = sym_get_value(posted, (name + ".y").c_str(), nullptr);
    if (y != nullptr) form->image_y = static_cast<int32_t>(text_number(y));
}

// Every block in order; the fields in a repeat's scope for as many rows as
// its count field says, at most its occurrences.
int read_blocks(FORM_INSTANCE *form, const SYMBOL_TABLE *posted) {
    int changed = 0;
    int scope_left = 0; // blocks still in the repeat's scope
    int rows = 1;
    walk(form->definition, [&](const byte_t *at, int field) {
        const bool in_repeat = scope_left > 0;
        if (in_repeat) scope_left--;
        const FORM_BLOCK block = form_block_read(at);
        if (block.type == FORM_REPEAT) {
            const long count = text_number(text_at(form, block.field, 0));
            rows = count < 0 ? 0 : count > block.occurs ? block.occurs : static_cast<int>(count);
            scope_left = block.scope;
        } else if (form_is_field(block.type)) {
            const int last = in_repeat ? rows : 1;
            for (int row = 0; row < last; row++)
                changed += read_occurrence(form, block, field, row, posted);
        } else if (block.type == FORM_ACTION) {
            read_action(form, block, posted);
        }
        return true;
    });
    return changed;
}

} // namespace

int form_get(FORM_INSTANCE *form, const char *data) {
    sys_check(form != nullptr && data != nullptr);
    SYMBOL_TABLE *posted = http_query2symb(data);
    if (posted == nullptr) return 0;
    form->status = 0;
    form->image_x = form->image_y = 0;
    form->click_field = form->click_row = 0;
    form->livelink[0] = '\0';
    form->event = form->default_event;
    current = form;

    int changed = 0;
    if (data[0] == '&' || data[0] == '~') {
        read_click(form, posted);
    } else {
        changed = read_blocks(form, posted);
        const char *jsaction = sym_get_value(posted, "jsaction", "");
        if (jsaction[0] == '~')
            decode_click(form, jsaction);
        else
            read_click(form, posted); // a clickable value drawn as a submit control
    }
    sym_delete_table(posted);
    return form->status != 0 ? -1 : changed;
}

const char *form_strerror(void) {
    return error_text;
}
