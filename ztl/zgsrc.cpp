/*
 * Supplies script lines from files or in-memory texts and keeps them, so that loops and repeated
 * includes run over the same lines again. Each source is a cached record with a ring of lines,
 * whose head stands both for the place before the first line and for the place past the end.
 * Readers step along the ring first and draw on the stream or text only when it runs out. An
 * include pushes the current position, opens another source, and a later pop returns to the saved
 * line. Sources and lines live until destroy_script_data, which keeps saved positions valid until
 * then.
 */
#include "ztl/zgsrc.h"

#include <cstring>

#include "utl/utlfile.h"
#include "utl/utlmem.h"
#include "ztl/zgeval.h"
#include "ztl/zgpars.h"

static const char module_name[] = "zgsrc";

SCRIPT_FILE *cur_script_file = NULL;
// Both ring heads start out pointing at themselves, the empty state. A plain struct copy would
// leave the copied heads pointing back here, so push and pop carry the controls over with
// move_ring.
SCRIPT_BLOCK cur_script_block = {
    {&cur_script_block.links, &cur_script_block.links},
    NULL,
    {&cur_script_block.controls, &cur_script_block.controls},
    1,
};

namespace {

enum { SOURCE_NAME_MAX = 31, TEXT_STEP = 1024 };

RING_LINKS script_cache = {&script_cache, &script_cache}; // newest first
RING_LINKS script_stack = {&script_stack, &script_stack}; // newest first

// Moves every element of one ring head to another, leaving the first empty.
void move_ring(RING_LINKS *to, RING_LINKS *from) {
    // An empty head points at itself, so copying its links would tie the new ring to the old head.
    if (list_empty(from)) {
        list_reset(to);
        return;
    }
    to->next = from->next;
    to->prev = from->prev;
    // The outer elements still point at the old head. Without redirecting them, a walk round the
    // ring would miss the new head and not stop there.
    static_cast<RING_LINKS *>(to->next)->prev = to;
    static_cast<RING_LINKS *>(to->prev)->next = to;
    list_reset(from);
}

void free_controls(RING_LINKS *controls) {
    while (!list_empty(controls)) mem_free(list_unlink(controls->next));
}

// A new source in the cache; none after a report.
SCRIPT_FILE *new_source(const char *name) {
    char *copy;
    auto *source = static_cast<SCRIPT_FILE *>(zg_named_record(sizeof(SCRIPT_FILE), name, &copy));
    if (source == NULL) return NULL;
    source->name = copy;
    list_reset(&source->links);
    list_reset(&source->lines.links);
    // The head carries its source as well, so a position taken before the first line can be
    // restored in the same way as a real line.
    source->lines.source = source;
    source->current = &source->lines;
    source->line_counter = 1;
    list_relink(&script_cache, source, script_cache.next);
    return source;
}

// A new line of the current source; none after a report.
SCRIPT_LINE *new_line(void) {
    auto *line = static_cast<SCRIPT_LINE *>(mem_alloc(sizeof(SCRIPT_LINE)));
    if (line == NULL) {
        zg_no_memory();
        return NULL;
    }
    memset(line, 0, sizeof *line);
    list_reset(&line->links);
    line->source = cur_script_file;
    line->line_number = cur_script_file->line_counter;
    return line;
}

// Appends a new line to the current source and makes it current.
void append_line(SCRIPT_LINE *line) {
    SCRIPT_LINE *head = &cur_script_file->lines;
    list_relink(head->links.prev, line, head);
    cur_script_file->current = line;
}

SCRIPT_LINE *next_line(void) {
    return static_cast<SCRIPT_LINE *>(cur_script_file->current->links.next);
}

// The next line of a text source: up to a "\n" (cut at the line limit, the
// rest dropped) or to the end of the text.
bool read_text_line(SCRIPT_FILE *source, char *line) {
    const char *start = source->text + source->read_offset;
    // For "ab\ncd" the calls give "ab" (offset 3), "cd" (offset 5), then false. A final "\n" adds
    // no empty line, while an empty line in between is returned as an empty string.
    if (*start == '\0') return false;
    const char *end = strchr(start, '\n');
    size_t length = end ? size_t(end - start) : strlen(start);
    size_t copied = length < size_t(ZG_LINE_MAX) ? length : size_t(ZG_LINE_MAX);
    memcpy(line, start, copied);
    line[copied] = '\0';
    // Advances by the full length, not the copied one, so the dropped tail of a long line does not
    // come back as the next line.
    source->read_offset += length + (end ? 1 : 0);
    return true;
}

} // namespace

int open_script_file(const char *name) {
    sys_check(name != NULL);
    for (void *scan = script_cache.next; scan != &script_cache; scan = list_next(scan)) {
        auto *source = static_cast<SCRIPT_FILE *>(scan);
        // Text sources are passed over, so a file can never be mistaken for a text of the same
        // name.
        if (!source->text_source && strcmp(source->name, name) == 0) {
            cur_script_file = source;
            // Only the ring position is rewound, not the stream. If five lines were read before,
            // those five are replayed and reading then goes on with the sixth.
            source->current = &source->lines;
            return 1;
        }
    }
    FILE *stream = file_locate("PATH", name, "ztl");
    if (stream == NULL) return 0;
    SCRIPT_FILE *source = new_source(name);
    if (source == NULL) {
        file_close(stream);
        return -1;
    }
    source->stream = stream;
    cur_script_file = source;
    return 1;
}

int open_script_text(const char *name, const char *text) {
    sys_check(name != NULL && text != NULL);
    // Copied before the record is made, because new_source enters the record in the cache at once;
    // a failed copy thus leaves the cache unchanged.
    char *copy = mem_strdup(text);
    if (copy == NULL) return zg_no_memory();
    SCRIPT_FILE *source = new_source(name);
    if (source == NULL) {
        mem_free(copy);
        return -1;
    }
    source->text_source = TRUE;
    source->text = copy;
    cur_script_file = source;
    return 0;
}

void close_script(void) {
    SCRIPT_FILE *source = cur_script_file;
    sys_check(source != NULL);
    file_close(source->stream);
    source->stream = NULL;
    mem_strfree(&source->text);
    // A closed source that is opened again still replays its cached lines, then ends.
    source->end_of_source = TRUE;
}

Bool script_read(char *line) {
    SCRIPT_FILE *source = cur_script_file;
    sys_check(source != NULL && line != NULL);
    if (source->end_of_source) return FALSE;
    bool got;
    if (source->stream)
        got = file_read(source->stream, line);
    else if (source->text)
        got = read_text_line(source, line);
    else
        got = false;
    if (!got) {
        source->end_of_source = TRUE;
        return FALSE;
    }
    // Counts successful reads only; parse_next_script_line compares the counter to learn whether
    // the parser consumed anything.
    source->line_counter++;
    return TRUE;
}

int parse_next_script_line(void) {
    sys_check(cur_script_file != NULL);
    SCRIPT_LINE *current = cur_script_file->current;
    if (current != &cur_script_file->lines) zg_clean(current->tree);

    // Raw heredoc lines share the ring but have no tree, so a replay steps over them to the next
    // parsed line.
    for (SCRIPT_LINE *line = next_line(); line != &cur_script_file->lines;
         line = static_cast<SCRIPT_LINE *>(line->links.next))
        if (line->tree) {
            cur_script_file->current = line;
            return 1;
        }

    // Set before parsing, so that at the end of the source the position is already past the end. A
    // further call would start again from the first cached line.
    cur_script_file->current = &cur_script_file->lines;
    SCRIPT_LINE *line = new_line();
    if (line == NULL) return -1;
    uint32_t counter = cur_script_file->line_counter;
    SCRIPT_NODE *tree =
        cur_script_block.template_mode ? zg_parse_template(script_read) : zg_parse_ztl(script_read);
    // An unchanged counter means no line was read: either the source has ended or the parse failed
    // beforehand. Once a line has been read, the result is cached even if the tree is null.
    if (cur_script_file->line_counter == counter) {
        zg_free(tree);
        mem_free(line);
        if (cur_script_file->end_of_source) return 0;
        // The parse failed before it could read a line.
        zg_report_error('E', ztl::msg::text, zg_error());
        return -1;
    }
    line->tree = tree;
    append_line(line);
    return 1;
}

int read_next_script_line(void) {
    sys_check(cur_script_file != NULL);
    SCRIPT_LINE *line = next_line();
    cur_script_file->current = line;
    if (line != &cur_script_file->lines) return 1;

    char text[ZG_LINE_MAX + 1];
    // Allocated before reading, so running out of memory here does not cost a line of the source.
    if ((line = new_line()) == NULL) return -1;
    if (!script_read(text)) {
        mem_free(line);
        return 0;
    }
    // A line that has been read and cannot be kept ends the run: the source
    // cannot give it again.
    if ((line->text = mem_strdup(text)) == NULL) {
        mem_free(line);
        return zg_no_memory();
    }
    append_line(line);
    return 1;
}

SCRIPT_LINE *script_position(void) {
    return cur_script_file ? cur_script_file->current : NULL;
}

void restore_position(SCRIPT_LINE *position) {
    sys_check(position != NULL);
    cur_script_file = position->source;
    cur_script_file->current = position;
}

void destroy_script_data(void) {
    // Positions held in the script stack point at these lines without owning them, so none may be
    // restored after this.
    while (!list_empty(&script_cache)) {
        auto *source = static_cast<SCRIPT_FILE *>(list_unlink(script_cache.next));
        file_close(source->stream);
        while (!list_empty(&source->lines.links)) {
            auto *line = static_cast<SCRIPT_LINE *>(list_unlink(source->lines.links.next));
            zg_free(line->tree);
            mem_free(line->text);
            mem_free(line);
        }
        mem_free(source->name);
        mem_free(source->text);
        mem_free(source);
    }
    cur_script_file = NULL;
}

int collect_source_text(char **result, const char *terminator) {
    sys_check(result != NULL && terminator != NULL);
    *result = NULL;
    size_t size = TEXT_STEP, used = 0;
    char *text = static_cast<char *>(mem_alloc(size));
    if (text == NULL) return zg_no_memory();
    const size_t terminator_length = strlen(terminator);
    for (;;) {
        const int got = read_next_script_line();
        if (got <= 0) {
            if (got == 0) zg_report_error('E', ztl::msg::end_of_text);
            mem_free(text);
            return -1;
        }
        // A cached line that came from the parser has no raw text and counts as an empty line
        // here.
        const char *line = cur_script_file->current->text ? cur_script_file->current->text : "";
        // Only the beginning is compared, so "END" also stops at "ENDING". The terminator line
        // stays current, and reading resumes after it.
        if (strncmp(line, terminator, terminator_length) == 0) break;
        size_t length = strlen(line);
        // The 2 covers the "\n" and the closing null. With 1000 bytes used and a line of 30, 1032
        // exceeds 1024 and the buffer grows to 2048.
        if (used + length + 2 > size) {
            while (used + length + 2 > size) size += TEXT_STEP;
            char *larger = static_cast<char *>(mem_realloc(text, size));
            if (larger == NULL) {
                mem_free(text);
                return zg_no_memory();
            }
            text = larger;
        }
        memcpy(text + used, line, length);
        used += length;
        text[used++] = '\n';
    }
    text[used] = '\0';
    *result = text;
    return 0;
}

// ---------------------------------------------------------------------------
// The script stack

int push_script_block(void) {
    // Allocated before anything is moved, so a failure leaves the current controls in place.
    auto *saved = static_cast<SCRIPT_BLOCK *>(mem_alloc(sizeof(SCRIPT_BLOCK)));
    if (saved == NULL) return zg_no_memory();
    list_reset(&saved->links);
    saved->position = cur_script_block.position;
    saved->template_mode = cur_script_block.template_mode;
    move_ring(&saved->controls, &cur_script_block.controls);
    list_relink(&script_stack, saved, script_stack.next);
    // The new block starts with no position and no controls, but keeps the template mode of the
    // one just saved.
    cur_script_block.position = NULL;
    return 0;
}

void pop_script_block(void) {
    free_controls(&cur_script_block.controls);
    cur_script_block.position = NULL;
    // With nothing saved the position stays null, which pop_script_position reports as the end of
    // the run.
    if (list_empty(&script_stack)) return;
    auto *saved = static_cast<SCRIPT_BLOCK *>(list_unlink(script_stack.next));
    cur_script_block.position = saved->position;
    cur_script_block.template_mode = saved->template_mode;
    move_ring(&cur_script_block.controls, &saved->controls);
    mem_free(saved);
}

void reset_script_stack(void) {
    while (!list_empty(&script_stack)) {
        auto *saved = static_cast<SCRIPT_BLOCK *>(list_unlink(script_stack.next));
        free_controls(&saved->controls);
        mem_free(saved);
    }
    free_controls(&cur_script_block.controls);
    cur_script_block.position = NULL;
}

int push_script_position(void) {
    // The position has to be in the block before the push, since the push saves it from there.
    cur_script_block.position = script_position();
    return push_script_block();
}

int pop_script_position(void) {
    pop_script_block();
    SCRIPT_LINE *position = cur_script_block.position;
    if (position == NULL) return 0;
    restore_position(position);
    // Any failure becomes -1, because 0 already means that nothing is left to resume.
    return put_global_attr("script", position->source->name) ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Include

int prepare_script(const char *name) {
    const int found = open_script_file(name);
    if (found <= 0) {
        if (found == 0) zg_report_error('E', ztl::msg::cant_open_script, name);
        return -1;
    }
    return put_global_attr("script", name);
}

int prepare_to_interpret_ztl(void) {
    SCRIPT_NODE *root = zg_run.script_root;
    sys_check(root != NULL && cur_script_file != NULL);
    SCRIPT_NODE *operand = root->op1;
    // A source node names a script file; any other operand is evaluated to the script text itself.
    if (operand && operand->type == NODE_SOURCE) {
        if (operand->op1 == NULL) {
            zg_report_error('E', ztl::msg::illegal_ztl_source);
            return -1;
        }
        if (evaluate_script(operand->op1) != 0) return -1;
        const char *file = string_result(operand->op1);
        return file ? prepare_script(file) : -1;
    }
    const char *text;
    if (evaluate_script(operand) != 0 || optional_string(operand, "", &text)) return -1;
    char name[SOURCE_NAME_MAX + 1];
    SCRIPT_LINE *line = cur_script_file->current;
    snprintf(name, sizeof name, "(%s %u)", cur_script_file->name,
             line == &cur_script_file->lines ? 0u : line->line_number);
    return open_script_text(name, text);
}
