/*
 * Packs varargs into a byte body and unpacks them again, walking the format one letter at a time.
 * Both writers run the same loop, write_values, and differ only in the Writer handed to it: one
 * without a bound, or one tied to a block's size. exdr_read passes each letter to read_letter and
 * measures nothing, so a body of doubtful length has to pass exdr_fits with the same format first.
 * In all three walks the size from the last m or h is state that later M and H letters depend on.
 */
#include "utl/utlexdr.h"

#include <array>
#include <climits>
#include <cstdarg>
#include <cstring>

static const char module_name[] = "utlexdr";

namespace utl::exdr {

Writer Writer::into(const SIZED_BLOCK *block) {
    sys_check(block != NULL);
    // Data may be NULL only in a block of size 0: a NULL buffer turns the writer into a mere
    // counter, which would report a length with nothing stored.
    sys_check(block->data != NULL || block->size == 0);
    return Writer(block->data, block);
}

void Writer::check_room(const SIZED_BLOCK *bound, std::size_t position, std::size_t bytes) {
    // The first test keeps the subtraction from wrapping. With size 10 and position 8, 2 bytes
    // pass (8 <= 8) and 3 fail (8 > 7).
    sys_check(bytes <= bound->size && position <= bound->size - bytes);
}

void Writer::no_buffer() {
    sys_check(false);
}

void Writer::block_too_large() {
    sys_check(false);
}

void Writer::block_missing() {
    sys_check(false);
}

void Writer::too_long() {
    sys_check(false);
}

namespace {

// What each letter takes on the wire, looked up once per letter: the bytes
// of a value of fixed size (0 for letters without a value), or one of the
// kinds above them for the values whose size the body gives.
enum : byte_t { M_SIZE = 0xFC, H_SIZE = 0xFD, TEXT = 0xFE, BLOCK = 0xFF };
// A letter left out here counts as 0 bytes, so one added to the format must be added here as well
// as in write_values and read_letter, or exdr_fits would accept bodies too short for it.
constexpr auto letter_widths = [] {
    std::array<byte_t, 256> widths{};
    for (int c = 0; c < 256; c++) {
        const char letter = static_cast<char>(c);
        widths[static_cast<std::size_t>(c)] = is_byte_letter(letter)   ? 1
                                              : is_word_letter(letter) ? 2
                                              : is_long_letter(letter) ? 4
                                              : is_quad_letter(letter) ? 8
                                              : letter == 'm'          ? M_SIZE
                                              : letter == 'h'          ? H_SIZE
                                              : is_data_letter(letter) ? BLOCK
                                              : letter == 's'          ? TEXT
                                                                       : 0;
    }
    return widths;
}();

} // namespace

void ReaderBase::no_buffer() {
    sys_check(false);
}

// Copies a text or block of the size given into the target's memory, or
// into a new block when it points to NULL; an empty block copies nothing.
int ReaderBase::copy_out(const byte_t *from, void *target, std::size_t size) {
    // A target that points to NULL stays NULL here, and that is no failure. Texts always have at
    // least their NUL to copy.
    if (size == 0) return 0;
    auto *copy = static_cast<byte_t **>(target);
    // Memory supplied by the caller must already hold size bytes; its room cannot be tested here.
    if (*copy == NULL) {
        *copy = static_cast<byte_t *>(mem_alloc(size));
        if (*copy == NULL) return -1;
    }
    memcpy(*copy, from, size);
    return 0;
}

} // namespace utl::exdr

using Reader = utl::exdr::Reader<utl::exdr::reading::unbounded>;
using utl::exdr::Writer;

// Each va_arg type must match what the caller passed after promotion, or every later value is read
// wrongly. The caller's args may only be ended once this returns.
static void write_values(Writer &writer, const char *format, va_list args) {
    for (const char *letter = format; *letter; letter++) {
        switch (*letter) {
        case 'c':
        case 'b':
            writer.put_byte(static_cast<uint32_t>(va_arg(args, int)));
            break;
        case 'd':
        case 'w':
        case 'B':
            writer.put_word(static_cast<uint32_t>(va_arg(args, int)));
            break;
        case 'l':
        case 'q':
            writer.put_long(va_arg(args, uint32_t));
            break;
        case 'Q':
            writer.put_quad(va_arg(args, uint64_t));
            break;
        case 'm':
            // A negative size becomes a huge unsigned one (-1 gives 0xFFFFFFFF) and so fails
            // put_msize's limit of 0xFFFF.
            writer.put_msize(static_cast<uint32_t>(va_arg(args, int)));
            break;
        case 'h':
            writer.put_hsize(va_arg(args, uint32_t));
            break;
        case 'M':
        case 'H':
            writer.put_data(va_arg(args, const void *));
            break;
        case 's':
            writer.put_string(va_arg(args, const char *));
            break;
        default:
            break;
        }
    }
}

int exdr_write(byte_t *buffer, const char *format, ...) {
    sys_check(format != NULL);
    Writer writer(buffer);
    va_list args;
    va_start(args, format);
    write_values(writer, format, args);
    va_end(args);
    return writer.length();
}

int exdr_writed(SIZED_BLOCK *block, const char *format, ...) {
    sys_check(format != NULL);
    Writer writer = Writer::into(block);
    va_list args;
    va_start(args, format);
    write_values(writer, format, args);
    va_end(args);
    return writer.length();
}

// The reader's letter given at run time; called once, so it is inlined
// into its one caller.
static int read_letter(Reader &reader, char letter, void *target) {
    // get takes its letter as a template argument, so a letter known only at run time needs a case
    // of its own.
    switch (letter) {
    case 'c':
        return reader.get<'c'>(target);
    case 'b':
        return reader.get<'b'>(target);
    case 'd':
        return reader.get<'d'>(target);
    case 'w':
        return reader.get<'w'>(target);
    case 'B':
        return reader.get<'B'>(target);
    case 'l':
        return reader.get<'l'>(target);
    case 'q':
        return reader.get<'q'>(target);
    case 'Q':
        return reader.get<'Q'>(target);
    case 'm':
        return reader.get<'m'>(target);
    case 'h':
        return reader.get<'h'>(target);
    case 'M':
        return reader.get<'M'>(target);
    case 'H':
        return reader.get<'H'>(target);
    case 's':
        return reader.get<'s'>(target);
    default:
        return 0;
    }
}

int exdr_read(const byte_t *buffer, const char *format, ...) {
    sys_check(format != NULL);
    Reader reader(buffer);
    va_list args;
    va_start(args, format);
    int result = 0;
    // A pointer is taken for every letter, even an ignored one, to keep letters and targets in
    // step; the first failure leaves the later targets untouched.
    for (const char *letter = format; *letter && result == 0; letter++)
        result = read_letter(reader, *letter, va_arg(args, void *));
    va_end(args);
    return result;
}

Bool exdr_fits(const byte_t *buffer, size_t size, const char *format) {
    sys_check(format != NULL);
    sys_check(buffer != NULL || size == 0);
    using namespace utl::exdr;
    size_t at = 0;    // where the next value begins
    // Starts at 0 as in the reader, so a block letter before any size letter needs no bytes.
    size_t block = 0; // the last block size read
    for (const char *letter = format; *letter; letter++) {
        // Plain char may be signed; without the cast a letter above 127 could index before the
        // table.
        const byte_t width = letter_widths[static_cast<unsigned char>(*letter)];
        // Cannot wrap, as at only grows by a need already found to be within left.
        const size_t left = size - at;
        size_t need = width; // a value of fixed size, or none
        if (width == M_SIZE || width == H_SIZE) {
            need = width == M_SIZE ? 2 : 4;
            // The size field itself must be there before it is read. For "mM" over the bytes 00 03
            // AA BB, m sets block to 3 and leaves 2 bytes, so M fails the test below.
            if (need > left) return FALSE;
            block = need == 2 ? word_at(buffer + at) : long_at(buffer + at);
        } else if (width == BLOCK)
            need = block;
        else if (width == TEXT) {
            // With nothing left, buffer may be NULL, so memchr is not called.
            const void *nul = left > 0 ? memchr(buffer + at, 0, left) : NULL;
            if (nul == NULL) return FALSE;
            need = static_cast<size_t>(static_cast<const byte_t *>(nul) - (buffer + at)) + 1;
        }
        if (need > left) return FALSE;
        at += need;
    }
    return TRUE;
}

void exdr_free_array(void **array, dbyte count) {
    sys_check(array != NULL || count == 0);
    for (dbyte i = 0; i < count; i++) {
        if (array[i] != NULL) mem_free(array[i]);
        // Clearing the entry keeps a second call from freeing the same block twice. The array
        // itself is not released.
        array[i] = NULL;
    }
}
