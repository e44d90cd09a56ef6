// External data representation: typed values packed into a byte string
// under a format of one letter per value, and unpacked again.
//
// Numbers travel most significant byte first, nothing is aligned or padded,
// strings end with their NUL and blocks take the size given by the last
// `m` (16-bit) or `h` (32-bit) letter before them. Letters:
//
//   c b      1 byte             reader target: byte_t
//   d w B    2 bytes            reader target: dbyte
//   l q      4 bytes            reader target: qbyte (or int32_t)
//   Q        8 bytes            reader target: uint64_t (or int64_t)
//   m        2-byte block size  reader target: dbyte
//   h        4-byte block size  reader target: qbyte
//   M H      the block's bytes  reader target: byte_t * (allocated when NULL)
//   s        text and its NUL   reader target: char * (allocated when NULL)
//
// Any other letter puts nothing on the wire: the writers take no value for
// it, the reader takes one pointer and ignores it.
//
// The C functions take the values as varargs: 8- and 16-bit values and `m`
// sizes as int, `l`, `q` and `h` values as 32-bit integers, `Q` values as
// 64-bit integers. The C++ front in
// utl::exdr takes the format as a template argument, checks every value's
// type against its letter at compile time and writes the same bytes.
#pragma once

#include <array>
#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "utl/utlmem.h"
#include "utl/utlsyst.h"

// Writes the values from the start of buffer and returns the body's length;
// with a NULL buffer only counts. The caller guarantees the room.
int exdr_write(byte_t *buffer, const char *format, ...);
// The same into block's data; a value that would not fit is a broken invariant.
int exdr_writed(SIZED_BLOCK *block, const char *format, ...);
// Reads one value per letter into the pointers that follow (NULL skips the
// value). 0, or -1 when an allocation failed; what was allocated before
// stays in its target and belongs to the caller.
int exdr_read(const byte_t *buffer, const char *format, ...);
// TRUE when the size bytes at buffer (NULL for none) hold every value the
// format names: each fixed-size value, each block no longer than what follows
// its size, each text with its NUL. Bytes after the last value do not count.
// A body from another agent is measured so before it is read.
Bool exdr_fits(const byte_t *buffer, size_t size, const char *format);
// Releases each non-NULL entry of an array of tracked blocks and sets it to NULL.
void exdr_free_array(void **array, dbyte count);

namespace utl::exdr {

// A format given as a template argument.
template <std::size_t N> struct format_string {
    char text[N];
    constexpr format_string(const char (&source)[N]) {
        for (std::size_t i = 0; i < N; i++) text[i] = source[i];
    }
    constexpr std::size_t length() const { return N - 1; }
};

constexpr bool is_byte_letter(char l) {
    return l == 'c' || l == 'b';
}
constexpr bool is_word_letter(char l) {
    return l == 'd' || l == 'w' || l == 'B';
}
constexpr bool is_long_letter(char l) {
    return l == 'l' || l == 'q';
}
constexpr bool is_quad_letter(char l) {
    return l == 'Q';
}
constexpr bool is_data_letter(char l) {
    return l == 'M' || l == 'H';
}
constexpr bool is_value_letter(char l) {
    return is_byte_letter(l) || is_word_letter(l) || is_long_letter(l) || is_quad_letter(l) ||
           is_data_letter(l) || l == 'm' || l == 'h' || l == 's';
}

// The type a reader stores for a letter (the field type of a decoded record)
// and the type a writer takes for it (the parameter type of an encoder).
template <char L> struct letter_types;
template <char L>
requires(is_byte_letter(L)) struct letter_types<L> {
    using target = byte_t;
    using value = byte_t;
};
template <char L>
requires(is_word_letter(L) || L == 'm') struct letter_types<L> {
    using target = dbyte;
    using value = dbyte;
};
template <char L>
requires(is_long_letter(L) || L == 'h') struct letter_types<L> {
    using target = qbyte;
    using value = qbyte;
};
template <char L>
requires(is_quad_letter(L)) struct letter_types<L> {
    using target = uint64_t;
    using value = uint64_t;
};
template <char L>
requires(is_data_letter(L)) struct letter_types<L> {
    using target = byte_t *;
    using value = const byte_t *;
};
template <> struct letter_types<'s'> {
    using target = char *;
    using value = const char *;
};
template <char L> using target_t = typename letter_types<L>::target;
template <char L> using value_t = typename letter_types<L>::value;

// What an encoder calls once per value is inlined into it, so that its
// writer lives in registers rather than in memory behind each call.
#define EXDR_INLINE __attribute__((always_inline))

// The writers' shared core; the C functions and the C++ front both drive it.
class Writer {
  public:
    // Writes from the start of buffer without a limit; a NULL buffer only counts.
    explicit Writer(byte_t *buffer) : buffer_(buffer), bound_(nullptr) {}
    // Writes into the block's data, testing every value against its size.
    static Writer into(const SIZED_BLOCK *block);
    // A buffer missing where one must be given: a broken invariant.
    [[noreturn]] static void no_buffer();
    EXDR_INLINE void put_byte(uint32_t value) {
        room(1);
        if (buffer_ != NULL) buffer_[position_] = static_cast<byte_t>(value);
        position_ += 1;
    }
    // The bytes go through a local pointer: a store through the writer's own
    // byte pointer could change the writer, which would then be read again
    // after every byte.
    EXDR_INLINE void put_word(uint32_t value) {
        room(2);
        if (byte_t *at = place()) {
            at[0] = static_cast<byte_t>(value >> 8);
            at[1] = static_cast<byte_t>(value);
        }
        position_ += 2;
    }
    EXDR_INLINE void put_long(uint32_t value) {
        room(4);
        if (byte_t *at = place()) {
            at[0] = static_cast<byte_t>(value >> 24);
            at[1] = static_cast<byte_t>(value >> 16);
            at[2] = static_cast<byte_t>(value >> 8);
            at[3] = static_cast<byte_t>(value);
        }
        position_ += 4;
    }
    EXDR_INLINE void put_quad(uint64_t value) {
        room(8);
        if (byte_t *at = place())
            for (int i = 0; i < 8; i++) at[i] = static_cast<byte_t>(value >> (56 - 8 * i));
        position_ += 8;
    }
    EXDR_INLINE void put_msize(uint32_t size) {
        // A larger size would not match the data written behind its field.
        if (size > 0xFFFF) block_too_large();
        room(2 + std::size_t{size});
        block_size_ = size;
        put_word(size);
    }
    EXDR_INLINE void put_hsize(uint32_t size) {
        room(4 + std::size_t{size});
        block_size_ = size;
        put_long(size);
    }
    EXDR_INLINE void put_data(const void *data) {
        if (data == NULL) {
            if (block_size_ != 0) block_missing();
            return;
        }
        room(block_size_);
        if (buffer_ != NULL && block_size_ > 0) memcpy(buffer_ + position_, data, block_size_);
        position_ += block_size_;
    }
    EXDR_INLINE void put_string(const char *text) { put_text(text, text_length(text)); }
    // A text whose length (without its NUL) the caller has measured; NULL
    // puts the empty text. The empty texts, common in a message, cost no
    // call of their own.
    EXDR_INLINE void put_text(const char *text, std::size_t length) {
        room(length + 1);
        if (byte_t *at = place()) {
            if (length > 0 && text != NULL) memcpy(at, text, length);
            at[length] = 0;
        }
        position_ += length + 1;
    }
    // The length of a text to put, NULL as the empty text.
    EXDR_INLINE static std::size_t text_length(const char *text) {
        return text == NULL || *text == '\0' ? 0 : strlen(text);
    }
    EXDR_INLINE int length() const {
        if (position_ > INT_MAX) too_long();
        return static_cast<int>(position_);
    }

  private:
    // The broken invariants, reported where the module's name is known.
    [[noreturn]] static void too_long();
    [[noreturn]] static void block_too_large();
    [[noreturn]] static void block_missing();
    Writer(byte_t *buffer, const SIZED_BLOCK *bound) : buffer_(buffer), bound_(bound) {}
    // In a bounded write, a value that would not fit ends the program before
    // it is stored.
    EXDR_INLINE void room(std::size_t bytes) const {
        if (bound_ != NULL) check_room(bound_, position_, bytes);
    }
    // Where the next value goes; NULL when the writer only counts.
    EXDR_INLINE byte_t *place() const { return buffer_ != NULL ? buffer_ + position_ : NULL; }
    // Static, so that an unbounded writer's fields can stay in registers.
    static void check_room(const SIZED_BLOCK *bound, std::size_t position, std::size_t bytes);
    byte_t *buffer_;
    const SIZED_BLOCK *bound_;
    std::size_t position_ = 0;
    uint32_t block_size_ = 0;
};

// The numbers of 16 and 32 bits at p.
inline dbyte word_at(const byte_t *p) {
    return static_cast<dbyte>(p[0] << 8 | p[1]);
}
inline qbyte long_at(const byte_t *p) {
    return qbyte{p[0]} << 24 | qbyte{p[1]} << 16 | qbyte{p[2]} << 8 | qbyte{p[3]};
}
inline uint64_t quad_at(const byte_t *p) {
    return uint64_t{long_at(p)} << 32 | long_at(p + 4);
}

// How a reader meets its body: without a bound (a body measured before),
// measuring each value as it is read, or measuring and leaving texts and
// blocks in the body. The mode is a template argument, so that a message's
// decoder tests for it at compile time rather than at every value.
enum class reading { unbounded, within, in_place };

// What the readers of every mode share; out of line and static, so that a
// reader's fields can stay in registers.
struct ReaderBase {
    static int copy_out(const byte_t *from, void *target, std::size_t size);
    [[noreturn]] static void no_buffer();
    static constexpr byte_t nothing = 0;
};

// The reader's core: one letter and its target (NULL skips) at a time.
template <reading Mode> class Reader : ReaderBase {
    static constexpr bool bounded = Mode != reading::unbounded;

  public:
    explicit Reader(const byte_t *buffer) requires(!bounded) : position_(buffer) {
        if (buffer == NULL) no_buffer();
    }
    // A reader of the size bytes at buffer: each value is measured as it is
    // read, and one that passes the end fails. In place, text and block
    // targets point into the buffer, and nothing is allocated or copied.
    Reader(const byte_t *buffer, std::size_t size) requires(bounded)
        : position_(start(buffer, size)), end_(position_ + size),
          ends_with_nul_(size > 0 && position_[size - 1] == 0) {}
    // Reads letter L into the target: 0; -1 when an allocation failed or,
    // bounded, the value passes the end.
    template <char L> int get(void *target);

  private:
    // An empty body has nowhere to point: every value fails its room test.
    static const byte_t *start(const byte_t *buffer, std::size_t size) {
        if (buffer == NULL && size != 0) no_buffer();
        return buffer != NULL ? buffer : &nothing;
    }
    bool room(std::size_t bytes) const {
        if constexpr (bounded)
            return bytes <= static_cast<std::size_t>(end_ - position_);
        else
            return true;
    }
    // The bytes of the text at the reader's place with its NUL; 0 when a
    // bounded reader finds no NUL before its end.
    std::size_t text_size() const {
        if constexpr (bounded) {
            // In a body whose last byte is a NUL, a text that starts within
            // it ends within it too: it is measured without the bound.
            if (!ends_with_nul_) {
                const auto *nul = static_cast<const byte_t *>(
                    memchr(position_, 0, static_cast<std::size_t>(end_ - position_)));
                return nul != NULL ? static_cast<std::size_t>(nul - position_) + 1 : 0;
            }
            if (position_ >= end_) return 0;
        }
        // An empty text, common in a message, is its NUL alone.
        return *position_ == 0 ? 1 : strlen(reinterpret_cast<const char *>(position_)) + 1;
    }
    const byte_t *position_;
    const byte_t *end_ = nullptr; // bounded: the end of the body
    uint32_t block_size_ = 0;
    bool ends_with_nul_ = false; // bounded: the body's last byte is a NUL
};

// Inline: a message's decoder calls it once per value with a known letter.
template <reading Mode>
template <char L>
[[gnu::always_inline]] inline int Reader<Mode>::get(void *target) {
    if constexpr (is_byte_letter(L)) {
        if (!room(1)) return -1;
        if (target != NULL) *static_cast<byte_t *>(target) = position_[0];
        position_ += 1;
    } else if constexpr (is_word_letter(L) || L == 'm' || is_long_letter(L) || L == 'h') {
        constexpr bool wide = is_long_letter(L) || L == 'h';
        using number = std::conditional_t<wide, qbyte, dbyte>;
        if (!room(sizeof(number))) return -1;
        number value;
        if constexpr (wide)
            value = long_at(position_);
        else
            value = word_at(position_);
        if constexpr (L == 'm' || L == 'h') block_size_ = value;
        if (target != NULL) *static_cast<number *>(target) = value;
        position_ += sizeof(number);
    } else if constexpr (is_quad_letter(L)) {
        if (!room(8)) return -1;
        if (target != NULL) *static_cast<uint64_t *>(target) = quad_at(position_);
        position_ += 8;
    } else if constexpr (is_data_letter(L) || L == 's') {
        // A text's size is found within the end, a block's is tested against it.
        const std::size_t size = L == 's' ? text_size() : block_size_;
        if (L == 's' ? size == 0 : !room(size)) return -1;
        if constexpr (Mode == reading::in_place) {
            // The buffer was handed over writable: the const is the reader's own.
            if (target != NULL) *static_cast<byte_t **>(target) = const_cast<byte_t *>(position_);
        } else if (target != NULL && copy_out(position_, target, size) != 0)
            return -1;
        position_ += size;
    }
    return 0;
}

namespace detail {

template <class T> using bare_t = std::remove_cvref_t<T>;

template <class T>
concept small_integer = std::integral<bare_t<T>> && sizeof(bare_t<T>) <= 4;

template <class T>
concept any_integer = std::integral<bare_t<T>>;

template <class T>
concept text_value = std::convertible_to<T, const char *>;

template <class T>
concept data_value = std::is_null_pointer_v<bare_t<T>> ||
    (std::is_pointer_v<std::decay_t<T>> &&
     (std::is_void_v<std::remove_pointer_t<std::decay_t<T>>> ||
      sizeof(std::remove_pointer_t<std::decay_t<T>>) == 1));

// Whether a value of type T may stand for letter L.
template <char L, class T> constexpr bool fits_value() {
    if constexpr (is_data_letter(L))
        return data_value<T>;
    else if constexpr (L == 's')
        return text_value<T>;
    else if constexpr (is_quad_letter(L))
        return any_integer<T>;
    else
        return small_integer<T>;
}

template <class P, class T>
concept integer_target =
    std::is_pointer_v<bare_t<P>> && std::integral<std::remove_pointer_t<bare_t<P>>> &&
    !std::is_const_v<std::remove_pointer_t<bare_t<P>>> &&
    sizeof(std::remove_pointer_t<bare_t<P>>) == sizeof(T);

// A pointer to a (non-const) pointer to bytes or characters.
template <class P>
concept block_target =
    std::is_pointer_v<bare_t<P>> && std::is_pointer_v<std::remove_pointer_t<bare_t<P>>> &&
    !std::is_const_v<std::remove_pointer_t<bare_t<P>>> &&
    !std::is_const_v<std::remove_pointer_t<std::remove_pointer_t<bare_t<P>>>> &&
    sizeof(std::remove_pointer_t<std::remove_pointer_t<bare_t<P>>>) == 1;

// Whether a pointer of type P may receive letter L.
template <char L, class P> constexpr bool fits_target() {
    if constexpr (std::is_null_pointer_v<bare_t<P>>)
        return true;
    else if constexpr (is_byte_letter(L))
        return integer_target<P, byte_t>;
    else if constexpr (is_word_letter(L) || L == 'm')
        return integer_target<P, dbyte>;
    else if constexpr (is_long_letter(L) || L == 'h')
        return integer_target<P, qbyte>;
    else if constexpr (is_quad_letter(L))
        return integer_target<P, uint64_t>;
    else if constexpr (L == 's')
        return std::is_same_v<bare_t<P>, char **>;
    else if constexpr (is_data_letter(L))
        return block_target<P>;
    else
        return std::is_pointer_v<bare_t<P>>;
}

// The letters that take a value, in order.
template <format_string F> constexpr std::size_t value_count() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < F.length(); i++) n += is_value_letter(F.text[i]);
    return n;
}
template <format_string F> constexpr auto value_letters() {
    std::array<char, value_count<F>()> letters{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < F.length(); i++)
        if (is_value_letter(F.text[i])) letters[n++] = F.text[i];
    return letters;
}
template <format_string F> inline constexpr auto value_letters_v = value_letters<F>();

template <format_string F, class... A> constexpr bool values_fit() {
    if constexpr (sizeof...(A) != value_count<F>())
        return false;
    else
        return []<std::size_t... I>(std::index_sequence<I...>) {
            return (fits_value<value_letters_v<F>[I], A>() && ...);
        }
    (std::index_sequence_for<A...>{});
}

template <format_string F, class... P> constexpr bool targets_fit() {
    if constexpr (sizeof...(P) != F.length())
        return false;
    else
        return []<std::size_t... I>(std::index_sequence<I...>) {
            return (fits_target<F.text[I], P>() && ...);
        }
    (std::index_sequence_for<P...>{});
}

template <class P> void *address(P target) {
    return const_cast<void *>(static_cast<const void *>(target));
}

template <char L, class T> EXDR_INLINE inline void put(Writer &writer, const T &value) {
    if constexpr (is_byte_letter(L))
        writer.put_byte(static_cast<uint32_t>(value));
    else if constexpr (is_word_letter(L))
        writer.put_word(static_cast<uint32_t>(value));
    else if constexpr (is_long_letter(L))
        writer.put_long(static_cast<uint32_t>(value));
    else if constexpr (is_quad_letter(L))
        writer.put_quad(static_cast<uint64_t>(value));
    else if constexpr (L == 'm')
        // A negative size must fail the size check, not wrap to a small one.
        writer.put_msize(std::is_signed_v<T> && value < 0 ? UINT32_MAX
                                                          : static_cast<uint32_t>(value));
    else if constexpr (L == 'h')
        writer.put_hsize(static_cast<uint32_t>(value));
    else if constexpr (L == 's')
        writer.put_string(static_cast<const char *>(value));
    else
        writer.put_data(static_cast<const void *>(value));
}

template <format_string F, class... A> void put_all(Writer &writer, const A &...values) {
    [&]<std::size_t... I>(std::index_sequence<I...>) EXDR_INLINE {
        (put<value_letters_v<F>[I]>(writer, values), ...);
    }
    (std::index_sequence_for<A...>{});
}

// The texts among the values, and the place of value I's text among them.
template <format_string F> constexpr std::size_t text_count() {
    std::size_t n = 0;
    for (char letter : value_letters_v<F>) n += letter == 's';
    return n;
}
template <format_string F> constexpr std::size_t text_index(std::size_t value) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < value; i++) n += value_letters_v<F>[i] == 's';
    return n;
}

} // namespace detail

// write<"dqmMq">(buffer, timeout, socket, size, data, tag): as exdr_write.
template <format_string F, class... A>
requires(detail::values_fit<F, A...>()) int write(byte_t *buffer, const A &...values) {
    Writer writer(buffer);
    detail::put_all<F>(writer, values...);
    return writer.length();
}

// The lengths of a body's texts, counted once for the allocation and the
// write that follows it, so that no text is measured twice.
template <format_string F> struct measured {
    std::array<std::size_t, detail::text_count<F>()> texts{};
};

// measure<"sq">(counted, name, tag): the length write<"sq">(buffer, name,
// tag) would write, and the texts' lengths kept in counted. Inlined, like the
// write that follows it, into a message's sender, so that the values go
// straight from its parameters.
template <format_string F, class... A>
requires(detail::values_fit<F, A...>()) EXDR_INLINE
    inline int measure(measured<F> &counted, const A &...values) {
    Writer writer(NULL);
    [&]<std::size_t... I>(std::index_sequence<I...>) EXDR_INLINE {
        auto count = [&]<std::size_t V>(const auto &value) EXDR_INLINE {
            constexpr char L = detail::value_letters_v<F>[V];
            if constexpr (L == 's') {
                const char *text = static_cast<const char *>(value);
                std::size_t &length = counted.texts[detail::text_index<F>(V)];
                length = Writer::text_length(text);
                writer.put_text(text, length);
            } else
                detail::put<L>(writer, value);
        };
        (count.template operator()<I>(values), ...);
    }
    (std::index_sequence_for<A...>{});
    return writer.length();
}

// As write, for the same values as measured, into a buffer (never NULL) of
// the measured length.
template <format_string F, class... A>
requires(detail::values_fit<F, A...>()) EXDR_INLINE
    inline int write(byte_t *buffer, const measured<F> &counted, const A &...values) {
    // Known to be there, the buffer is not tested again at every value.
    if (buffer == NULL) Writer::no_buffer();
    Writer writer(buffer);
    [&]<std::size_t... I>(std::index_sequence<I...>) EXDR_INLINE {
        auto put = [&]<std::size_t V>(const auto &value) EXDR_INLINE {
            constexpr char L = detail::value_letters_v<F>[V];
            if constexpr (L == 's')
                writer.put_text(static_cast<const char *>(value),
                                counted.texts[detail::text_index<F>(V)]);
            else
                detail::put<L>(writer, value);
        };
        (put.template operator()<I>(values), ...);
    }
    (std::index_sequence_for<A...>{});
    return writer.length();
}

// As exdr_writed.
template <format_string F, class... A>
requires(detail::values_fit<F, A...>()) int writed(SIZED_BLOCK *block, const A &...values) {
    Writer writer = Writer::into(block);
    detail::put_all<F>(writer, values...);
    return writer.length();
}

// read<"dqmMq">(body, &timeout, &socket, &size, &data, &tag): as exdr_read,
// one pointer per letter, nullptr to skip. The readers are inlined into a
// message's decoder, where its record's fields are known to be there.
template <format_string F, class... P>
requires(detail::targets_fit<F, P...>()) EXDR_INLINE
    inline int read(const byte_t *buffer, P... targets) {
    Reader<reading::unbounded> reader(buffer);
    // Stops at the first failed allocation; later targets stay untouched.
    bool read_all = [&]<std::size_t... I>(std::index_sequence<I...>) EXDR_INLINE {
        return (... && (reader.get<F.text[I]>(detail::address(targets)) == 0));
    }
    (std::index_sequence_for<P...>{});
    return read_all ? 0 : -1;
}

// read_within<"dqmMq">(body, size, &timeout, ...): as read, measuring the
// size bytes of the body as they are read, in one pass: -1 too when they do
// not hold every value as exdr_fits would find; what was read before the
// value that did not fit stays in its target and belongs to the caller.
template <format_string F, class... P>
requires(detail::targets_fit<F, P...>()) EXDR_INLINE
    inline int read_within(const byte_t *buffer, std::size_t size, P... targets) {
    Reader<reading::within> reader(buffer, size);
    bool read_all = [&]<std::size_t... I>(std::index_sequence<I...>) EXDR_INLINE {
        return (... && (reader.get<F.text[I]>(detail::address(targets)) == 0));
    }
    (std::index_sequence_for<P...>{});
    return read_all ? 0 : -1;
}

// view<"dqmMq">(body, size, &timeout, &socket, &size, &data, &tag): as read,
// but every text and block target points into the body, which must outlive
// it, and nothing is allocated. The body is measured as it is read, in one
// pass: FALSE when its size bytes do not hold every value as exdr_fits
// would find, and the targets are then partly set.
template <format_string F, class... P>
requires(detail::targets_fit<F, P...>()) EXDR_INLINE
    inline bool view(byte_t *buffer, std::size_t size, P... targets) {
    Reader<reading::in_place> reader(buffer, size);
    return [&]<std::size_t... I>(std::index_sequence<I...>) EXDR_INLINE {
        return (... && (reader.get<F.text[I]>(detail::address(targets)) == 0));
    }
    (std::index_sequence_for<P...>{});
}

} // namespace utl::exdr

#undef EXDR_INLINE
