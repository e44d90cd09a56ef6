// The form library: live instances of compiled pages (console/formdef.h),
// their field values, option lists and action states, rendering to HTML
// and reading posted forms back.
//
// The library works on one current form, set by form_use, form_init,
// form_put and form_get; the fx... accessors address its fields by number
// and row, both from 0. Files: formio.cpp (instances, walking, values,
// actions), formio_list.cpp (option lists), formio_put.cpp (rendering),
// formio_get.cpp (reading), formio_file.cpp (save, load, dump).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "console/formdef.h"
#include "utl/utldate.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"

// A range of field numbers {first, last}: it holds field n when first is
// not -1 and either last is -1 or first <= n <= last.
struct FORM_RANGE {
    int32_t first;
    int32_t last;
};
extern const FORM_RANGE range_all;  // {0, -1}
extern const FORM_RANGE range_none; // {-1, 0}

// How form_put drew an occurrence (fxdrawn_get).
enum : int {
    FORM_NOT_DRAWN = 0,
    FORM_DRAWN_INPUT = 1,
    FORM_DRAWN_OUTPUT = 2,
    FORM_DRAWN_CLICK = 3
};

// Status after form_get: 0, or FORM_STATUS_ERROR after a value that did
// not convert.
enum : int { FORM_STATUS_ERROR = 2 };

struct FORM_INSTANCE {
    const FORM_DEFINITION *definition;
    int32_t default_event; // reported for a click on something that is not an action
    int32_t data_size;     // value area + action states
    byte_t *data;          // the value area, then the action states
    Bool javascript;       // links and images submit through the page's scripts
    int32_t status;
    int32_t event; // chosen by the last form_get
    int32_t date_order;
    char date_separator;
    char decimal_point;
    int32_t focus_field, focus_row; // the input to get the cursor; reset by form_put
    int32_t click_field, click_row; // the clickable value last clicked
    char livelink[9];
    int32_t image_x, image_y; // where an image action was clicked
    FORM_RANGE input_range;   // fields drawn as inputs where their attribute allows
    FORM_RANGE blank_range;   // blocks of these running field numbers are not drawn
    SYMBOL_TABLE *option_lists;
    byte_t *drawn; // how form_put drew each occurrence, at its attribute byte's offset
};

// The output of form_put: a buffer of the caller's.
struct FORM_BUFFER {
    uint32_t max_size; // bytes of data, the closing NUL included
    uint32_t length;   // bytes written
    char *data;
    uint32_t dropped; // pieces that did not fit and were left out
};

// How each attribute code is drawn: the input type (NULL: never an input),
// the output format with one "%s", the red error frame, nothing shown.
struct ATTR_TAG {
    const char *input_type;
    const char *output_format;
    Bool error_frame;
    Bool hidden;
};
extern const ATTR_TAG attr_tags[FORM_ATTRS];
extern const char error_prefix[]; // before an input in error
extern const char error_suffix[]; // after it

// Called by form_exec for each block with the running field number (-1
// before the first field) and form_exec's arguments after the function;
// a 0 stops the walk.
typedef int (*FORM_EXEC_FN)(FORM_INSTANCE *form, const byte_t *block, int field, va_list args);

// Life cycle and walking.
// A new instance; with `initialise`, its settings and every occurrence's
// attribute, initial value and action state are set and it becomes current;
// without, every byte is 0. NULL when memory runs out.
FORM_INSTANCE *form_init(const FORM_DEFINITION *definition, int initialise);
void form_term(FORM_INSTANCE *form); // NULL is ignored
void form_use(FORM_INSTANCE *form);
// The number of calls that returned non-zero.
int form_exec(FORM_INSTANCE *form, FORM_EXEC_FN function, ...);
// The block type of the field, 0 for a number outside the form.
int form_ftype(FORM_INSTANCE *form, int field);

// Values of the current form. The setters return 1 when the stored text
// changed, 0 when it was equal or the field is outside the form; texts are
// cut at the field's max and lose trailing white space.
int fxputn_text(int field, int row, const char *text);
int fxputn_char(int field, int row, char value);
int fxputn_int(int field, int row, int value);
int fxputn_long(int field, int row, long value);
int fxputn_double(int field, int row, double value); // the block's decimals
int fxputn_date(int field, int row, LONG_DATE value);
int fxputn_time(int field, int row, LONG_TIME value);
int fxputn_bool(int field, int row, Bool value);
// The stored text itself (NULL outside the form), its first character, its
// decimal or floating value (0 outside the form).
char *fxgetn_text(int field, int row);
char fxgetn_char(int field, int row);
int fxgetn_int(int field, int row);
long fxgetn_long(int field, int row);
double fxgetn_double(int field, int row);
LONG_DATE fxgetn_date(int field, int row); // date fields only
LONG_TIME fxgetn_time(int field, int row); // time fields only
Bool fxgetn_bool(int field, int row);
int fxattr_get(int field, int row);
void fxattr_put(int field, int row, int attr);
// How the last form_put drew the occurrence: FORM_NOT_DRAWN (also for
// numbers outside the form) or FORM_DRAWN_....
int fxdrawn_get(int field, int row);

// Option lists of select fields, per field and row (formio_list.cpp).
// 0, or -1 when memory runs out.
int fxlist_reset(int field, int row);
// The new entry's number; 999 and nothing added when the list is full, 0
// when the list was never reset or memory runs out.
int fxlist_append(int field, int row, const char *key, const char *label);
int fxlist_size(int field, int row);
// Of the entry whose number is the field's value; "" when there is none.
const char *fxlist_key(int field, int row);
const char *fxlist_value(int field, int row);
// The field's value becomes the last entry with the key, or 0.
void fxlist_set(int field, int row, const char *key);

// Action states by event number; -1 stands for every action.
void action_enable(FORM_INSTANCE *form, int event);
void action_disable(FORM_INSTANCE *form, int event);
void action_hide(FORM_INSTANCE *form, int event);
// TRUE when an action of the event is enabled on the page.
Bool action_offered(FORM_INSTANCE *form, int event);

// Rendering (formio_put.cpp): the page's HTML into the buffer, symbol
// references filled from the table; the text's length.
uint32_t form_put(FORM_INSTANCE *form, FORM_BUFFER *buffer, SYMBOL_TABLE *symbols);

// Reading (formio_get.cpp) the posted pairs into the form: the number of
// occurrences whose text changed; -1 after a value that did not convert
// (form_strerror says which); 0 when memory runs out.
int form_get(FORM_INSTANCE *form, const char *data);
const char *form_strerror(void);

// Saving, loading, dumping (formio_file.cpp). 0, or -1 when the file
// cannot be written.
int form_save(const char *filename, FORM_INSTANCE *form);
// A new instance of the definition with the file's settings and data; NULL
// when the file cannot be read, was saved from another definition, or
// memory runs out.
FORM_INSTANCE *form_load(const char *filename, const FORM_DEFINITION *definition);
// Prints every block of the form on standard output.
void form_dump(FORM_INSTANCE *form);
