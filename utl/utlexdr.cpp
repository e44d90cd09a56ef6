#include "utl/utlexdr.h"

#include <climits>
#include <cstdarg>
#include <cstring>

static const char module_name[] = "utlexdr";

namespace utl::exdr {

Writer Writer::into(const SIZED_BLOCK *block) {
    sys_check(block != NULL);
    sys_check(block->data != NULL || block->size == 0);
    return Writer(block->data, block);
}

// In a bounded write, a value that would not fit ends the program before it
// is stored.
void Writer::room(std::size_t bytes) const {
    if (bound_ != NULL) sys_check(bytes <= bound_->size && position_ <= bound_->size - bytes);
}

void Writer::put_byte(uint32_t value) {
    room(1);
    if (buffer_ != NULL) buffer_[position_] = static_cast<byte_t>(value);
    position_ += 1;
}

void Writer::put_word(uint32_t value) {
    room(2);
    if (buffer_ != NULL) {
        buffer_[position_] = static_cast<byte_t>(value >> 8);
        buffer_[position_ + 1] = static_cast<byte_t>(value);
    }
    position_ += 2;
}

void Writer::put_long(uint32_t value) {
    room(4);
    if (buffer_ != NULL) {
        buffer_[position_] = static_cast<byte_t>(value >> 24);
        buffer_[position_ + 1] = static_cast<byte_t>(value >> 16);
        buffer_[position_ + 2] = static_cast<byte_t>(value >> 8);
        buffer_[position_ + 3] = static_cast<byte_t>(value);
    }
    position_ += 4;
}

void Writer::put_msize(uint32_t size) {
    // A larger size would not match the data written behind its field.
    sys_check(size <= 0xFFFF);
    room(2 + std::size_t{size});
    block_size_ = size;
    put_word(size);
}

void Writer::put_hsize(uint32_t size) {
    room(4 + std::size_t{size});
    block_size_ = size;
    put_long(size);
}

void Writer::put_data(const void *data) {
    if (data == NULL) {
        sys_check(block_size_ == 0);
        return;
    }
    room(block_size_);
    if (buffer_ != NULL && block_size_ > 0) memcpy(buffer_ + position_, data, block_size_);
    position_ += block_size_;
}

void Writer::put_string(const char *text) {
    std::size_t size = text != NULL ? strlen(text) + 1 : 1;
    room(size);
    if (buffer_ != NULL) {
        if (text != NULL)
            memcpy(buffer_ + position_, text, size);
        else
            buffer_[position_] = 0;
    }
    position_ += size;
}

int Writer::length() const {
    sys_check(position_ <= INT_MAX);
    return static_cast<int>(position_);
}

namespace {

dbyte word_at(const byte_t *p) {
    return static_cast<dbyte>(p[0] << 8 | p[1]);
}

qbyte long_at(const byte_t *p) {
    return qbyte{p[0]} << 24 | qbyte{p[1]} << 16 | qbyte{p[2]} << 8 | qbyte{p[3]};
}

// The bytes a letter of fixed size takes on the wire: 0 for the others.
std::size_t fixed_width(char letter) {
    if (is_byte_letter(letter)) return 1;
    if (is_word_letter(letter) || letter == 'm') return 2;
    if (is_long_letter(letter) || letter == 'h') return 4;
    return 0;
}

} // namespace

Reader::Reader(const byte_t *buffer) : position_(buffer) {
    sys_check(buffer != NULL);
}

Reader Reader::in_place(byte_t *buffer) {
    Reader reader(buffer);
    reader.in_place_ = true;
    return reader;
}

int Reader::get(char letter, void *target) {
    const byte_t *p = position_;
    if (in_place_ && target != NULL && (letter == 'M' || letter == 'H' || letter == 's')) {
        // The buffer was handed over writable: the const is the reader's own.
        byte_t *at = const_cast<byte_t *>(p);
        if (letter == 's') {
            *static_cast<char **>(target) = reinterpret_cast<char *>(at);
            position_ += strlen(reinterpret_cast<const char *>(p)) + 1;
            return 0;
        }
        *static_cast<byte_t **>(target) = at;
        target = NULL; // the block is passed over as read would pass it
    }
    switch (letter) {
    case 'c':
    case 'b':
        if (target != NULL) *static_cast<byte_t *>(target) = p[0];
        position_ += 1;
        break;
    case 'd':
    case 'w':
    case 'B':
    case 'm': {
        dbyte value = word_at(p);
        if (letter == 'm') block_size_ = value;
        if (target != NULL) *static_cast<dbyte *>(target) = value;
        position_ += 2;
        break;
    }
    case 'l':
    case 'q':
    case 'h': {
        qbyte value = long_at(p);
        if (letter == 'h') block_size_ = value;
        if (target != NULL) *static_cast<qbyte *>(target) = value;
        position_ += 4;
        break;
    }
    case 'M':
    case 'H':
        if (target != NULL && block_size_ > 0) {
            auto *data = static_cast<byte_t **>(target);
            if (*data == NULL) {
                *data = static_cast<byte_t *>(mem_alloc(block_size_));
                if (*data == NULL) return -1;
            }
            memcpy(*data, p, block_size_);
        }
        position_ += block_size_;
        break;
    case 's': {
        std::size_t size = strlen(reinterpret_cast<const char *>(p)) + 1;
        if (target != NULL) {
            auto *text = static_cast<char **>(target);
            if (*text == NULL) {
                *text = static_cast<char *>(mem_alloc(size));
                if (*text == NULL) return -1;
            }
            memcpy(*text, p, size);
        }
        position_ += size;
        break;
    }
    default:
        break;
    }
    return 0;
}

} // namespace utl::exdr

using utl::exdr::Reader;
using utl::exdr::Writer;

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
        case 'm':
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

int exdr_read(const byte_t *buffer, const char *format, ...) {
    sys_check(format != NULL);
    Reader reader(buffer);
    va_list args;
    va_start(args, format);
    int result = 0;
    for (const char *letter = format; *letter && result == 0; letter++)
        result = reader.get(*letter, va_arg(args, void *));
    va_end(args);
    return result;
}

Bool exdr_fits(const byte_t *buffer, size_t size, const char *format) {
    sys_check(format != NULL);
    sys_check(buffer != NULL || size == 0);
    size_t at = 0;
    size_t block = 0; // the last block size read
    for (const char *letter = format; *letter; letter++) {
        size_t need = utl::exdr::fixed_width(*letter);
        if (utl::exdr::is_data_letter(*letter))
            need = block;
        else if (*letter == 's') {
            const void *nul = at < size ? memchr(buffer + at, 0, size - at) : NULL;
            if (nul == NULL) return FALSE;
            need = static_cast<size_t>(static_cast<const byte_t *>(nul) - (buffer + at)) + 1;
        }
        if (need > size - at) return FALSE;
        if (*letter == 'm') block = utl::exdr::word_at(buffer + at);
        if (*letter == 'h') block = utl::exdr::long_at(buffer + at);
        at += need;
    }
    return TRUE;
}

void exdr_free_array(void **array, dbyte count) {
    sys_check(array != NULL || count == 0);
    for (dbyte i = 0; i < count; i++) {
        if (array[i] != NULL) mem_free(array[i]);
        array[i] = NULL;
    }
}
