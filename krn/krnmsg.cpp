#include "krn/krnmsg.h"

#include <type_traits>

static const char module_name[] = "krnmsg";

template <class T> static void codec_release(T &field) {
    if constexpr (std::is_pointer_v<T>)
        if (field != NULL) mem_free(field);
}

static int codec_send(const QUEUE_ID *to, const QUEUE_ID *from, const char *name, byte_t *body,
                      int body_size, const char *accept, const char *reject, const char *expire,
                      dbyte timeout) {
    if (body == NULL) return -1;
    int result = event_send(to, from, name, body, static_cast<size_t>(body_size), accept, reject,
                            expire, timeout);
    mem_free(body);
    return result;
}

KRN_MSG_CODECS(KRN_MSG_DEFINE_CODEC)
KRN_MSG_SIGNALS(KRN_MSG_DEFINE_SIGNAL)
