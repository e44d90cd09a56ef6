// Every message body the agents take from one another, through the codec
// tables' decoders: the first byte picks a codec row of the kernel's, the
// SSL agent's or the log agent's table, the rest is the body. A body that
// decodes, written again from its record, decodes again, and writing that
// record gives the same bytes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzzkit.h"
#include "krn/krnmsg.h"
#include "krn/krnsslm.h"
#include "server/dvxlogm.h"

static const char module_name[] = "fuzz_codecs";

namespace {

// The record's fields as put_ takes them.
#define FUZZ_FIELD_OF(L, field) , (record)->field

// Writes the record again: the new body and its size (0 without memory).
#define FUZZ_CODEC_ROW(name, NAME, format, fields, ...)                                            \
    {#name, [](const byte_t *body, size_t size) {                                                  \
         NAME##_RECORD *record = nullptr;                                                          \
         if (decode_##name(body, size, &record) != 0) return;                                      \
         byte_t *first = nullptr;                                                                  \
         const int first_size =                                                                    \
             put_##name(&first KRN_MSG_FOR_FIELDS(FUZZ_FIELD_OF, KRN_MSG_UNPAREN fields));         \
         free_##name(&record);                                                                     \
         if (first_size > 0) {                                                                     \
             const int decoded = decode_##name(first, static_cast<size_t>(first_size), &record);   \
             fuzzkit::require(decoded == 0, "a written body does not decode", #name);              \
             byte_t *second = nullptr;                                                             \
             const int second_size =                                                               \
                 put_##name(&second KRN_MSG_FOR_FIELDS(FUZZ_FIELD_OF, KRN_MSG_UNPAREN fields));    \
             free_##name(&record);                                                                 \
             if (second_size > 0)                                                                  \
                 fuzzkit::require(second_size == first_size &&                                     \
                                      memcmp(first, second, static_cast<size_t>(first_size)) == 0, \
                                  "a body written twice differs", #name);                          \
             mem_free(second);                                                                     \
         }                                                                                         \
         mem_free(first);                                                                          \
     }},

struct Codec {
    const char *name;
    void (*read)(const byte_t *body, size_t size);
};

const Codec codecs[] = {KRN_MSG_CODECS(FUZZ_CODEC_ROW) SSL_MSG_CODECS(FUZZ_CODEC_ROW)
                            DVXLOG_MSG_CODECS(FUZZ_CODEC_ROW)};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    fuzzkit::Balance balance;
    const Codec &codec = codecs[data[0] % std::size(codecs)];
    // Exactly the body's bytes, so that a read past them is caught.
    const size_t length = size - 1;
    auto *body = static_cast<byte_t *>(malloc(length ? length : 1));
    memcpy(body, data + 1, length);
    codec.read(body, length);
    free(body);
    return 0;
}
