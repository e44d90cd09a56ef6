// Rendering a form instance to HTML: the block walk with its conditions
// and repetitions, every field occurrence as an input or as output, the
// actions by their states, and the writer that fills symbol references.
//
// Compiled texts (block texts, labels, options, captions, and a value still
// equal to its field's initial value) are written as they stand and are the
// only texts scanned for "#(name)". Every run-time text (values, list
// labels, symbol values) is written with & < > " as entities and never
// scanned, so a value cannot inject markup or references.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "console/formio_priv.h"
#include "utl/utlcvdp.h"
#include "utl/utlcvds.h"
#include "utl/utlcvns.h"
#include "utl/utlcvtp.h"
#include "utl/utlhttp.h"
#include "utl/utlstr.h"

static const char module_name[] = "formio_put";

const ATTR_TAG attr_tags[FORM_ATTRS] = {
    {"TEXT", "%s", FALSE, FALSE},                   // input
    {"TEXT", "%s", TRUE, FALSE},                    // input in error
    {"PASSWORD", "", FALSE, FALSE},                 // password
    {nullptr, "%s", FALSE, FALSE},                  // output
    {"HIDDEN", "", FALSE, TRUE},                    // hidden
    {nullptr, "", FALSE, TRUE},                     // none
    {nullptr, "%s", FALSE, FALSE},                  // output showing the default
    {nullptr, "<EM>%s</EM>", FALSE, FALSE},         // emphasised
    {nullptr, "<STRONG>%s</STRONG>", FALSE, FALSE}, // strong
    {nullptr, "<BIG>%s</BIG>", FALSE, FALSE},       // big
    {nullptr, "%s", FALSE, FALSE},                  // clickable
};
const char error_prefix[] = "<TABLE><TR><TD BGCOLOR=\"#FF0000\">&gt;";
const char error_suffix[] = "</TABLE>";

using namespace formio;

namespace {

enum { SYMBOL_NAME_MAX = 32 }; // a longer "#(...)" is no reference

// Without scripts a link or a clickable value is a submit control drawn as
// a link (head.part defines the class), so that the click posts the form's
// fields as a scripted click does.
const char link_control[] = "<INPUT TYPE=SUBMIT CLASS=link NAME=\"";

// The rendering under way.
FORM_INSTANCE *form;
FORM_BUFFER *buffer;
SYMBOL_TABLE *symbols;
int focus_level;
// A group of pieces is written whole or not at all.
int group_depth;
uint32_t group_start;
bool group_failed;

// -- The writer -------------------------------------------------------------

bool room_for(size_t length) {
    return buffer->length + length < buffer->max_size;
}

// A piece that does not fit is dropped; inside a group, the whole group.
void lose_piece() {
    if (group_depth > 0)
        group_failed = true;
    else
        buffer->dropped++;
}

void raw(const char *text, size_t length) {
    if (group_failed) return;
    if (!room_for(length)) return lose_piece();
    memcpy(buffer->data + buffer->length, text, length);
    buffer->length += static_cast<uint32_t>(length);
}

void raw(const char *text) {
    raw(text, strlen(text));
}

void number(long value) {
    char text[24];
    raw(text, static_cast<size_t>(snprintf(text, sizeof text, "%ld", value)));
}

// A run-time text, with & < > " as entities.
void escaped(const char *text, size_t length) {
    if (group_failed) return;
    size_t at = buffer->length;
    for (size_t i = 0; i < length; i++) {
        const size_t written =
            encode_meta_char(buffer->data + at, text[i], buffer->max_size - at, FALSE);
        if (written == 0) return lose_piece();
        at += written;
    }
    buffer->length = static_cast<uint32_t>(at);
}

void escaped(const char *text) {
    escaped(text, strlen(text));
}

// A compiled text: "#(name)" becomes the symbol's value, escaped and not
// scanned again, or "(?)" when there is no such symbol; a name longer than
// 32 characters is written as it stands, and so is "#" without "(" and a
// later ")".
void compiled(const char *text, size_t length) {
    const char *end = text + length;
    const char *run = text;
    const char *scan = text;
    while (scan < end) {
        if (*scan != '#') {
            scan++;
            continue;
        }
        if (scan > run) raw(run, static_cast<size_t>(scan - run));
        const char *close = scan + 1 < end && scan[1] == '('
                                ? static_cast<const char *>(memchr(scan + 2, ')', end - scan - 2))
                                : nullptr;
        if (close == nullptr) {
            raw("#", 1);
            run = ++scan;
            continue;
        }
        const size_t name_length = static_cast<size_t>(close - scan - 2);
        if (name_length > SYMBOL_NAME_MAX) {
            raw(scan, static_cast<size_t>(close + 1 - scan));
        } else {
            char name[SYMBOL_NAME_MAX + 1];
            memcpy(name, scan + 2, name_length);
            name[name_length] = '\0';
            const SYMBOL_ENTRY *symbol = sym_lookup_symbol(symbols, name);
            if (symbol == nullptr)
                raw("(?)");
            else if (symbol->value)
                escaped(symbol->value);
        }
        run = scan = close + 1;
    }
    if (end > run) raw(run, static_cast<size_t>(end - run));
}

void compiled(const char *text) {
    compiled(text, strlen(text));
}

void begin_group() {
    if (group_depth++ == 0) {
        group_start = buffer->length;
        group_failed = false;
    }
}

void end_group() {
    if (--group_depth > 0 || !group_failed) return;
    buffer->length = group_start;
    buffer->dropped++;
    group_failed = false;
}

// -- What a field shows -----------------------------------------------------

// A text to show: compiled (written as it stands) or a run-time text.
struct Shown {
    const char *text;
    bool as_compiled;
    const char *lead = ""; // a compiled text before it
    bool empty() const { return !*lead && !*text; }
    void write() const {
        if (*lead) compiled(lead);
        if (as_compiled)
            compiled(text);
        else
            escaped(text);
    }
};

// The value as shown: compiled while it is still the initial value.
Shown value_shown(const FORM_BLOCK &block, const char *value) {
    return {value, strcmp(value, block.value) == 0};
}

// The formatter's reason text when it refuses the value.
const char *formatted(const FORM_BLOCK &block, const char *value) {
    const char *text = nullptr;
    const long number = text_number(value);
    if (block.type == FORM_NUMERIC) {
        const NUMBER_CODES codes = number_codes(block);
        text = conv_number_str(value, codes.flags, form->decimal_point, block.decimals,
                               codes.dec_format, codes.width, codes.sign_format);
    } else if (number < 0 || number > INT32_MAX ||
               !(block.type == FORM_DATE ? valid_date(static_cast<LONG_DATE>(number))
                                         : valid_time(static_cast<LONG_TIME>(number)))) {
        conv_reason = CONV_ERR_OUT_OF_RANGE; // the formatters take valid values only
    } else if (block.type == FORM_TIME) {
        text = conv_time_pict(static_cast<LONG_TIME>(number), block.picture);
    } else if (*block.picture) {
        text = conv_date_pict(static_cast<LONG_DATE>(number), block.picture);
    } else {
        text = conv_date_str(static_cast<LONG_DATE>(number), date_flags(block), date_layout(block),
                             form->date_order, form->date_separator, block.size);
    }
    return text ? text : conv_reason_text[conv_reason];
}

// The part of a file name after its last "/", or else its last backslash.
const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

void set_drawn(int field, int row, int how) {
    form->drawn[attr_at(form, field, row) - form->data] = static_cast<byte_t>(how);
}

void occurrence_name(const char *name, int row) {
    raw(name);
    if (row > 0) {
        raw("_", 1);
        number(row);
    }
}

// The occurrence's name becomes "_focus" when it wins: the first input in
// error, else the one the caller asked for, else the first visible one.
void offer_focus(const char *name, int field, int row, int attr) {
    int level = 0;
    if (attr == FORM_ATTR_ERROR)
        level = focus_level < 3 ? 3 : 0;
    else if (field == form->focus_field && row == form->focus_row)
        level = focus_level < 2 ? 2 : 0;
    else if (attr != FORM_ATTR_HIDDEN)
        level = focus_level == 0 ? 1 : 0;
    if (level == 0) return;
    focus_level = level;
    char focus[256];
    if (row > 0)
        snprintf(focus, sizeof focus, "%s_%d", name, row);
    else
        snprintf(focus, sizeof focus, "%s", name);
    sym_assume_symbol(symbols, "_focus", focus);
}

// -- Output -----------------------------------------------------------------

// The attribute's output format around the text, "&nbsp;" for an empty
// text; a clickable field's text as a link that posts its field and row.
void output(int attr, int field, int row, const Shown &shown) {
    if (attr == FORM_ATTR_CLICK) {
        begin_group();
        raw(form->javascript ? "<A HREF=\"javascript:submit('" : link_control);
        raw("~C");
        number(field);
        raw(".", 1);
        number(row);
        raw(form->javascript ? "')\">" : "\" VALUE=\"");
        if (shown.empty())
            raw("&lt;Empty&gt;");
        else
            shown.write();
        raw(form->javascript ? "</A>\n" : "\">\n");
        end_group();
        set_drawn(field, row, FORM_DRAWN_CLICK);
        return;
    }
    const char *format = attr_tags[attr].output_format;
    const char *percent = strstr(format, "%s");
    begin_group();
    raw(format, percent ? static_cast<size_t>(percent - format) : strlen(format));
    if (percent) {
        if (shown.empty())
            raw("&nbsp;");
        else
            shown.write();
        raw(percent + 2);
    }
    end_group();
    set_drawn(field, row, FORM_DRAWN_OUTPUT);
}

// A textbox's value with its line feeds as "<BR>", never scanned.
void textbox_output(const FORM_BLOCK &block, int attr, int field, int row, const char *value) {
    if (attr == FORM_ATTR_CLICK) return output(attr, field, row, Shown{value, false});
    const char *format = attr_tags[attr].output_format;
    const char *percent = strchr(format, '%');
    const bool as_compiled = strcmp(value, block.value) == 0;
    begin_group();
    raw(format, percent ? static_cast<size_t>(percent - format) : strlen(format));
    if (attr == FORM_ATTR_PASSWORD || !*value) raw("&nbsp;");
    for (const char *line = value; attr != FORM_ATTR_PASSWORD && *line;) {
        const char *feed = strchr(line, '\n');
        const size_t length = feed ? static_cast<size_t>(feed - line) : strlen(line);
        if (as_compiled)
            raw(line, length);
        else
            escaped(line, length);
        if (feed) raw("<BR>");
        line += length + (feed ? 1 : 0);
    }
    if (percent) raw(percent + 2);
    end_group();
    set_drawn(field, row, FORM_DRAWN_OUTPUT);
}

// A file link: to the value of the field before it, named by the value's
// last part.
void file_link(const FORM_BLOCK &block, int attr, int field, int row, const char *value) {
    const char *target = "";
    if (field > 0 && row < field_block(form, field - 1).occurs)
        target = text_at(form, field - 1, row);
    const char *format = attr_tags[attr].output_format;
    const char *percent = strstr(format, "%s");
    begin_group();
    raw(format, percent ? static_cast<size_t>(percent - format) : strlen(format));
    raw("<A HREF=\"/");
    escaped(target);
    raw("\">");
    Shown{base_name(value), strcmp(value, block.value) == 0}.write();
    raw("</A>");
    if (percent) raw(percent + 2);
    end_group();
    set_drawn(field, row, FORM_DRAWN_OUTPUT);
}

void select_output(const FORM_BLOCK &block, int attr, int field, int row, const char *value) {
    const long chosen = text_number(value);
    if (chosen == 0) {
        // Option 0 in the output format: never a link, never "&nbsp;".
        const char *format = attr_tags[attr].output_format;
        const char *percent = strstr(format, "%s");
        begin_group();
        raw(format, percent ? static_cast<size_t>(percent - format) : strlen(format));
        if (percent) {
            compiled(block.first);
            raw(percent + 2);
        }
        end_group();
        set_drawn(field, row, FORM_DRAWN_OUTPUT);
        return;
    }
    Shown shown{"", true};
    if (block.count > 0) {
        const char *option = block.option1;
        for (long i = 1; i <= block.count; i++, option += strlen(option) + 1)
            if (i == chosen) shown.text = option;
    } else if (chosen <= fxlist_size(field, row)) {
        shown = Shown{fxlist_value(field, row), false};
    }
    output(attr, field, row, shown);
}

void rlabel_output(const FORM_BLOCK &label, const FORM_BLOCK &radio, int attr, int field, int row) {
    const long chosen = text_number(text_at(form, field, row));
    if (radio.detail) {
        if (label.option > 1 && radio.column) raw("<BR>");
        output(attr, field, row,
               Shown{label.label, true, chosen == label.option ? " (*) " : " (&nbsp;) "});
    } else if (chosen == label.option) {
        output(attr, field, row, Shown{label.label, true});
    } else if (chosen == 0 && label.option == 1) {
        // No choice yet: the radio's initial value stands for it.
        output(attr, field, row, Shown{radio.value, true});
    }
}

void field_output(const FORM_BLOCK &block, int attr, int field, int row, const char *value) {
    switch (block.type) {
    case FORM_NUMERIC:
    case FORM_DATE:
    case FORM_TIME:
        return output(attr, field, row, Shown{formatted(block, value), false});
    case FORM_TEXTBOX:
        return textbox_output(block, attr, field, row, value);
    case FORM_BOOLEAN:
        return output(attr, field, row, Shown{*value == '1' ? block.yes : block.no, true});
    case FORM_SELECT:
        return select_output(block, attr, field, row, value);
    case FORM_FILE:
        if (attr == FORM_ATTR_CLICK || attr == FORM_ATTR_DEFAULT || attr == FORM_ATTR_STRONG)
            return file_link(block, attr == FORM_ATTR_STRONG ? attr : FORM_ATTR_OUTPUT, field, row,
                             value);
        return output(attr, field, row, value_shown(block, value));
    default:
        return output(attr, field, row, value_shown(block, value));
    }
}

// -- Input ------------------------------------------------------------------

// "<INPUT TYPE=..." of a textual, numeric, date, time or file occurrence.
void text_input(const FORM_BLOCK &block, int attr, int row, const char *value) {
    const bool file = block.type == FORM_FILE && attr != FORM_ATTR_HIDDEN;
    const bool text = block.type == FORM_TEXTUAL || block.type == FORM_FILE;
    const int width = block.type == FORM_DATE || block.type == FORM_TIME ? block.size : block.max;
    raw(file ? "<INPUT TYPE=FILE" : "<INPUT TYPE=");
    if (!file) raw(attr_tags[attr].input_type);
    raw(" NAME=\"");
    occurrence_name(block.name, row);
    raw("\" SIZE=");
    number(block.size);
    raw(" MAXLENGTH=");
    number(width);
    raw(" VALUE=\"");
    if (attr != FORM_ATTR_PASSWORD) escaped(text ? value : formatted(block, value));
    raw("\">\n");
}

void select_input(const FORM_BLOCK &block, int field, int row, const char *value) {
    const long chosen = text_number(value);
    raw("<SELECT NAME=\"");
    occurrence_name(block.name, row);
    raw("\" SIZE=");
    number(block.lines);
    raw(">\n");
    auto option = [chosen](long number_of, const char *label, bool static_text) {
        raw("<OPTION VALUE=\"");
        number(number_of);
        raw(chosen == number_of ? "\" SELECTED>" : "\">");
        if (static_text)
            compiled(label);
        else
            escaped(label);
        raw("\n", 1);
    };
    if (block.count > 0) {
        option(0, block.first, true);
        const char *text = block.option1;
        for (long i = 1; i <= block.count; i++, text += strlen(text) + 1) option(i, text, true);
    } else {
        const int size = fxlist_size(field, row);
        for (int entry = 1; entry <= size; entry++)
            option(entry, option_label(form, field, row, entry), false);
    }
    raw("</SELECT>\n");
}

void field_input(const FORM_BLOCK &block, int attr, int field, int row, const char *value) {
    const bool hidden = attr == FORM_ATTR_HIDDEN;
    if (hidden &&
        (block.type == FORM_TEXTBOX || block.type == FORM_BOOLEAN || block.type == FORM_SELECT))
        return; // these have no hidden input
    begin_group();
    if (attr_tags[attr].error_frame) raw(error_prefix);
    switch (block.type) {
    case FORM_TEXTBOX:
        raw("<TEXTAREA NAME=\"");
        occurrence_name(block.name, row);
        raw("\" ROWS=");
        number(block.rows);
        raw(" COLS=");
        number(block.cols);
        raw(" MAXLENGTH=");
        number(block.max);
        raw(" WRAP=\"VIRTUAL\">");
        if (attr != FORM_ATTR_PASSWORD) escaped(value);
        raw("</TEXTAREA>\n");
        break;
    case FORM_BOOLEAN:
        raw(*value == '1' ? "<INPUT TYPE=CHECKBOX CHECKED NAME=\""
                          : "<INPUT TYPE=CHECKBOX NAME=\"");
        occurrence_name(block.name, row);
        raw("\">\n");
        break;
    case FORM_SELECT:
        select_input(block, field, row, value);
        break;
    default:
        text_input(block, attr, row, value);
        break;
    }
    if (attr_tags[attr].error_frame) raw(error_suffix);
    end_group();
    set_drawn(field, row, FORM_DRAWN_INPUT);
    if (block.type != FORM_BOOLEAN && block.type != FORM_SELECT)
        offer_focus(block.name, field, row, attr);
}

void rlabel_input(const FORM_BLOCK &label, const FORM_BLOCK &radio, int attr, int field, int row) {
    if (attr == FORM_ATTR_HIDDEN) return;
    begin_group();
    if (attr_tags[attr].error_frame) raw(error_prefix);
    if (label.option > 1 && radio.column) raw("<BR>");
    raw("<INPUT TYPE=RADIO VALUE=\"");
    number(label.option);
    raw("\" NAME=\"");
    occurrence_name(radio.name, row);
    raw(text_number(text_at(form, field, row)) == label.option ? "\" CHECKED>" : "\">");
    compiled(label.label);
    raw("\n", 1);
    if (attr_tags[attr].error_frame) raw(error_suffix);
    end_group();
    set_drawn(field, row, FORM_DRAWN_INPUT);
}

// -- Blocks -----------------------------------------------------------------

bool in_range(const FORM_RANGE &range, int field) {
    return range.first != -1 && (range.last == -1 || (range.first <= field && field <= range.last));
}

// The attribute to draw with; -1 for a code no row of attr_tags has.
int attribute(int field, int row) {
    const int attr = *attr_at(form, field, row);
    return attr < FORM_ATTRS ? attr : -1;
}

bool as_input(int attr, int field) {
    return attr_tags[attr].input_type &&
           (attr == FORM_ATTR_HIDDEN || in_range(form->input_range, field));
}

void draw_field(const FORM_BLOCK &block, int field, int row) {
    const int attr = attribute(field, row);
    if (attr < 0) return;
    const bool input = as_input(attr, field);
    if (!input && attr_tags[attr].hidden) return;
    char *value = text_at(form, field, row);
    if ((block.type == FORM_TEXTUAL || block.type == FORM_TEXTBOX) && (block.options & FORM_UPPER))
        strupc(value);
    if (input)
        field_input(block, attr, field, row, value);
    else
        field_output(block, attr, field, row, value);
}

void draw_rlabel(const FORM_BLOCK &label, int field, int row) {
    const FORM_BLOCK radio = form_block_read(form->definition->blocks + label.radio);
    const int attr = attribute(field, row);
    if (attr < 0) return;
    if (as_input(attr, field))
        rlabel_input(label, radio, attr, field, row);
    else if (!attr_tags[attr].hidden)
        rlabel_output(label, radio, attr, field, row);
}

// An action's name as its image's text and title: first letter upper-cased,
// underscores as blanks ("define_access_log" reads "Define access log").
void readable_name(const char *name) {
    for (const char *at = name; *at; at++) {
        char c = *at == '_' ? ' ' : *at;
        if (at == name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        raw(&c, 1);
    }
}


// " HEIGHT=... WIDTH=..." of an image action that gives its size.
void image_size(const FORM_BLOCK &block) {
    if (block.height == 0) return;
    raw(" HEIGHT=");
    number(block.height);
    raw(" WIDTH=");
    number(block.width);
}

// "<IMG ...>" of an image action.
void image_tag(const FORM_BLOCK &block) {
    raw("<IMG BORDER=0 SRC=\"");
    compiled(block.label);
    raw("\" ALT=\"");
    readable_name(block.name);
    raw("\" ALIGN=MIDDLE");
    image_size(block);
    raw(" NAME=\"i");
    raw(block.name);
    raw("\">");
}

// "<A HREF="javascript:subconf('~A<event>.<row>','<confirm>')"".
void subconf_link(const FORM_BLOCK &block, int row) {
    raw("<A HREF=\"javascript:subconf('~A");
    number(block.event);
    raw(".", 1);
    number(row);
    raw("','");
    compiled(block.confirm);
    raw("')\"");
}

void enabled_action(const FORM_BLOCK &block, int row) {
    switch (block.kind) {
    case FORM_BUTTON:
        raw("<INPUT TYPE=SUBMIT VALUE=\"");
        compiled(block.label);
        raw("\" NAME=\"");
        raw(block.name);
        raw("\">\n");
        break;
    case FORM_LINK:
        if (!form->javascript) {
            raw(link_control);
            raw(block.name);
            raw("\" VALUE=\"");
            compiled(block.label);
            raw("\">\n");
            break;
        }
        subconf_link(block, row);
        raw(">");
        compiled(block.label);
        raw("</A>\n");
        break;
    case FORM_IMAGE:
        if (!form->javascript) {
            raw("<INPUT TYPE=IMAGE BORDER=0 SRC=\"");
            compiled(block.label);
            raw("\" NAME=\"");
            raw(block.name);
            raw("\" ALT=\"");
            readable_name(block.name);
            raw("\" TITLE=\"");
            readable_name(block.name);
            raw("\" ALIGN=MIDDLE");
            image_size(block);
            raw(">");
            break;
        }
        subconf_link(block, row);
        raw(" TITLE=\"");
        readable_name(block.name);
        raw("\"");
        if (*block.rollover) {
            raw(" onMouseOver=\"show('i");
            raw(block.name);
            raw("','");
            compiled(block.rollover);
            raw("')\"");
        }
        raw(" onMouseOut=\"show('i");
        raw(block.name);
        raw("','");
        compiled(block.label);
        raw("')\">");
        image_tag(block);
        raw("</A>");
        break;
    default:
        break;
    }
}

void draw_action(const FORM_BLOCK &block, int row) {
    sys_check(form->definition->value_size + block.state_offset + row < form->data_size);
    const int state = form->data[form->definition->value_size + block.state_offset + row];
    begin_group();
    if (state == FORM_ENABLED) {
        enabled_action(block, row);
    } else if (state == FORM_DISABLED) {
        if (block.kind == FORM_BUTTON) {
            raw("&nbsp;[ ");
            compiled(block.label);
            raw(" ]&nbsp;\n");
        } else if (block.kind == FORM_LINK) {
            compiled(block.label);
            raw("\n", 1);
        } else if (block.kind == FORM_IMAGE) {
            image_tag(block);
        }
    }
    end_group();
}

// The text an earlier plain block lends a compressed block.
void draw_compressed(const FORM_BLOCK &block) {
    const FORM_BLOCK source = form_block_read(form->definition->blocks + block.offset);
    sys_check(source.type == FORM_PLAIN);
    sys_check(block.ckind == 0 || block.ckind == 1);
    const int length = block.ckind == 0 ? source.text_length : block.text_length;
    sys_check(length <= source.text_length);
    compiled(source.text, static_cast<size_t>(length));
}

void draw_block(const FORM_BLOCK &block, int field, int row) {
    switch (block.type) {
    case FORM_PLAIN:
        compiled(block.text, static_cast<size_t>(block.text_length));
        break;
    case FORM_COMPRESSED:
        draw_compressed(block);
        break;
    case FORM_RLABEL:
        draw_rlabel(block, field, row);
        break;
    case FORM_ACTION:
        draw_action(block, row);
        break;
    case FORM_RADIO: // drawn by its rlabels
        break;
    default:
        if (form_is_field(block.type)) draw_field(block, field, row);
        break;
    }
}

// The rows of a repeat: the blocks of its scope once per row, with their
// own running field number; conditions and repeats inside are not read.
void draw_rows(const byte_t *repeat, const FORM_BLOCK &block, int field, int first_index) {
    const long count = text_number(text_at(form, block.field, 0));
    const int rows = count < 0 ? 0 : count > block.occurs ? block.occurs : static_cast<int>(count);
    sys_check(first_index + block.scope < form->definition->block_count);
    for (int row = 0; row < rows; row++) {
        const byte_t *at = form_next_block(repeat);
        int local = field;
        for (int i = 0; i < block.scope; i++, at = form_next_block(at)) {
            sys_check(form_get16(at) != 0);
            if (form_is_field(at[2])) local++;
            const FORM_BLOCK inner = form_block_read(at);
            if (inner.type != FORM_IF && inner.type != FORM_UNLESS && inner.type != FORM_REPEAT)
                draw_block(inner, local, row);
        }
    }
}

void draw_page() {
    const FORM_DEFINITION *definition = form->definition;
    const byte_t *at = definition->blocks;
    int field = -1;
    int skip = 0;
    for (int index = 0; index < definition->block_count; index++, at = form_next_block(at)) {
        sys_check(form_get16(at) != 0);
        if (form_is_field(at[2])) field++;
        if (skip > 0) {
            skip--;
            continue;
        }
        const FORM_BLOCK block = form_block_read(at);
        switch (block.type) {
        case FORM_IF:
            if (is_empty_value(text_at(form, block.field, 0))) skip = block.scope;
            break;
        case FORM_UNLESS:
            if (!is_empty_value(text_at(form, block.field, 0))) skip = block.scope;
            break;
        case FORM_REPEAT:
            draw_rows(at, block, field, index);
            skip = block.scope;
            break;
        default:
            if (!in_range(form->blank_range, field)) draw_block(block, field, 0);
            break;
        }
    }
}

} // namespace

uint32_t form_put(FORM_INSTANCE *instance, FORM_BUFFER *output, SYMBOL_TABLE *table) {
    sys_check(instance != nullptr && output != nullptr && table != nullptr);
    sys_check(output->data != nullptr && output->max_size > 0);
    form = current = instance;
    buffer = output;
    symbols = table;
    buffer->length = 0;
    buffer->dropped = 0;
    group_depth = 0;
    group_failed = false;
    focus_level = 0;
    form->status = 0;
    memset(form->drawn, 0, form->definition->value_size ? form->definition->value_size : 1);
    sym_assume_symbol(symbols, "_focus", "jsaction");

    draw_page();

    form->focus_field = 0;
    form->focus_row = 0;
    if (buffer->length >= buffer->max_size) buffer->length = buffer->max_size - 1;
    buffer->data[buffer->length] = '\0';
    return buffer->length;
}
