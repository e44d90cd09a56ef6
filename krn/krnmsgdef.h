// The message codecs, one table per codec module, and the macros that turn
// a table into records, functions and event names.
//
// A codec row is
//   CODEC(name, NAME, format, ((letter, field), ...), (EVENT, event), ...)
// name and NAME: the codec's name in lower and upper case (the record is
// NAME_RECORD, the functions put_name, get_name, decode_name, view_name and
// free_name);
// format: its exdr format; then its fields in format order, each typed by its
// letter (utl::exdr::target_t in the record, utl::exdr::value_t as a parameter);
// then every event sent through it, by name and by the lower-case suffix of
// its sending function lsend_event. A signal row is SIGNAL(EVENT, event): an
// event sent without a body. The expansions check at compile time that each
// row's letters spell its format and that the names agree in case.
#pragma once

#include <cstddef>
#include <type_traits>

#include "utl/utlexdr.h"

// clang-format off
#define KRN_MSG_CODECS(CODEC)                                                                      \
    CODEC(krn_oper_log, KRN_OPER_LOG, "ss", ((s, agent_name), (s, thread_name)),                  \
          (SET_LOG, set_log))                                                                      \
    CODEC(krn_sock_read, KRN_SOCK_READ, "dqddq",                                                   \
          ((d, timeout), (q, socket), (d, max_size), (d, min_size), (q, tag)),                     \
          (READ, read), (READR, readr))                                                            \
    CODEC(krn_sock_write, KRN_SOCK_WRITE, "dqmMq",                                                 \
          ((d, timeout), (q, socket), (m, size), (M, data), (q, tag)),                             \
          (WRITE, write))                                                                          \
    CODEC(krn_sock_readh, KRN_SOCK_READH, "dqqqq",                                                 \
          ((d, timeout), (q, socket), (q, max_size), (q, min_size), (q, tag)),                     \
          (READH, readh), (READRH, readrh))                                                        \
    CODEC(krn_sock_writeh, KRN_SOCK_WRITEH, "dqhHq",                                               \
          ((d, timeout), (q, socket), (h, size), (H, data), (q, tag)),                             \
          (WRITEH, writeh))                                                                        \
    CODEC(krn_sock_input, KRN_SOCK_INPUT, "dqq", ((d, timeout), (q, socket), (q, tag)),           \
          (INPUT, input), (INPUTR, inputr))                                                        \
    CODEC(krn_sock_output, KRN_SOCK_OUTPUT, "dqq", ((d, timeout), (q, socket), (q, tag)),         \
          (OUTPUT, output))                                                                        \
    CODEC(krn_sock_connect, KRN_SOCK_CONNECT, "dsssdqq",                                           \
          ((d, timeout), (s, type), (s, host), (s, service), (d, port), (q, address), (q, tag)),   \
          (CONNECT, connect))                                                                      \
    CODEC(krn_sock_flush, KRN_SOCK_FLUSH, "q", ((q, socket)),                                      \
          (FLUSH, flush))                                                                          \
    CODEC(krn_sock_read_ok, KRN_SOCK_READ_OK, "dqmMq",                                             \
          ((d, timeout), (q, socket), (m, size), (M, data), (q, tag)),                             \
          (SOCK_READ_OK, sock_read_ok), (SOCK_CLOSED, sock_closed),                                \
          (SOCK_TIMEOUT, sock_timeout))                                                            \
    CODEC(krn_sock_readh_ok, KRN_SOCK_READH_OK, "dqhHq",                                           \
          ((d, timeout), (q, socket), (h, size), (H, data), (q, tag)),                             \
          (SOCK_READH_OK, sock_readh_ok))                                                          \
    CODEC(krn_sock_ok, KRN_SOCK_OK, "qq", ((q, socket), (q, tag)),                                 \
          (SOCK_WRITE_OK, sock_write_ok), (SOCK_WRITEH_OK, sock_writeh_ok),                        \
          (SOCK_INPUT_OK, sock_input_ok), (SOCK_OUTPUT_OK, sock_output_ok))                        \
    CODEC(krn_sock_error, KRN_SOCK_ERROR, "sqq", ((s, message), (q, socket), (q, tag)),           \
          (SOCK_ERROR, sock_error))                                                                \
    CODEC(krn_time_alarm, KRN_TIME_ALARM, "qqmM",                                                  \
          ((q, days), (q, csecs), (m, tag_size), (M, tag_data)),                                   \
          (ALARM, alarm))                                                                          \
    CODEC(krn_time_clock, KRN_TIME_CLOCK, "qqwmM",                                                 \
          ((q, days), (q, csecs), (w, cycles), (m, tag_size), (M, tag_data)),                      \
          (CLOCK, clock))                                                                          \
    CODEC(krn_time_reply, KRN_TIME_REPLY, "mM", ((m, tag_size), (M, tag_data)),                    \
          (TIME_REPLY, time_reply))                                                                \
    CODEC(krn_slot_spec, KRN_SLOT_SPEC, "s", ((s, specification)),                                 \
          (SPECIFY, specify))                                                                      \
    CODEC(krn_tran_putb, KRN_TRAN_PUTB, "qmMs", ((q, socket), (m, size), (M, data), (s, pipe)),    \
          (PUT_BLOCK, put_block))                                                                  \
    CODEC(krn_tran_getb, KRN_TRAN_GETB, "qs", ((q, socket), (s, pipe)),                            \
          (GET_BLOCK, get_block))                                                                  \
    CODEC(krn_tran_puth, KRN_TRAN_PUTH, "qhHs", ((q, socket), (h, size), (H, data), (s, pipe)),    \
          (PUT_HUGE, put_huge))                                                                    \
    CODEC(krn_tran_geth, KRN_TRAN_GETH, "qs", ((q, socket), (s, pipe)),                            \
          (GET_HUGE, get_huge))                                                                    \
    CODEC(krn_tran_putf, KRN_TRAN_PUTF, "qsdqqs",                                                  \
          ((q, socket), (s, file_name), (d, filetype), (q, start), (q, end), (s, pipe)),           \
          (PUT_FILE, put_file))                                                                    \
    CODEC(krn_tran_getf, KRN_TRAN_GETF, "qsdqqBqs",                                                \
          ((q, socket), (s, file_name), (d, filetype), (q, start), (q, end), (B, append),          \
           (q, maxsize), (s, pipe)),                                                               \
          (GET_FILE, get_file))                                                                    \
    CODEC(krn_tran_putb_ok, KRN_TRAN_PUTB_OK, "d", ((d, size)),                                    \
          (TRAN_PUTB_OK, tran_putb_ok))                                                            \
    CODEC(krn_tran_getb_ok, KRN_TRAN_GETB_OK, "mM", ((m, size), (M, data)),                        \
          (TRAN_GETB_OK, tran_getb_ok))                                                            \
    CODEC(krn_tran_puth_ok, KRN_TRAN_PUTH_OK, "q", ((q, size)),                                    \
          (TRAN_PUTH_OK, tran_puth_ok))                                                            \
    CODEC(krn_tran_geth_ok, KRN_TRAN_GETH_OK, "hH", ((h, size), (H, data)),                        \
          (TRAN_GETH_OK, tran_geth_ok))                                                            \
    CODEC(krn_tran_putf_ok, KRN_TRAN_PUTF_OK, "q", ((q, size)),                                    \
          (TRAN_PUTF_OK, tran_putf_ok))                                                            \
    CODEC(krn_tran_getf_ok, KRN_TRAN_GETF_OK, "q", ((q, size)),                                    \
          (TRAN_GETF_OK, tran_getf_ok))                                                            \
    CODEC(krn_pipe_create, KRN_PIPE_CREATE, "sqq",                                                 \
          ((s, name), (q, input_rate), (q, output_rate)),                                          \
          (PIPE_CREATE, pipe_create))                                                              \
    CODEC(krn_tran_error, KRN_TRAN_ERROR, "s", ((s, message)),                                     \
          (TRAN_ERROR, tran_error))                                                                \
    CODEC(krn_ftpd_putf, KRN_FTPD_PUTF, "qddsqqds",                                                \
          ((q, control_id), (d, passive), (d, filetype), (s, file_name), (q, offset), (q, host),   \
           (d, port), (s, pipe)),                                                                  \
          (FTPD_PUT_FILE, ftpd_put_file))                                                          \
    CODEC(krn_ftpd_getf, KRN_FTPD_GETF, "qddsqqdqs",                                               \
          ((q, control_id), (d, passive), (d, filetype), (s, file_name), (q, offset), (q, host),   \
           (d, port), (q, maxsize), (s, pipe)),                                                    \
          (FTPD_GET_FILE, ftpd_get_file))                                                          \
    CODEC(krn_ftpd_append, KRN_FTPD_APPEND, "qddsqdqs",                                            \
          ((q, control_id), (d, passive), (d, filetype), (s, file_name), (q, host), (d, port),     \
           (q, maxsize), (s, pipe)),                                                               \
          (FTPD_APPEND_FILE, ftpd_append_file))                                                    \
    CODEC(krn_ftpd_passive, KRN_FTPD_PASSIVE, "qdqqq",                                             \
          ((q, control_id), (d, port), (q, host), (q, client), (q, local)),                        \
          (FTPD_PASSIVE, ftpd_passive))                                                            \
    CODEC(krn_ftpd_abort, KRN_FTPD_ABORT, "q", ((q, control_id)),                                  \
          (FTPD_ABORT, ftpd_abort))                                                                \
    CODEC(krn_ftpd_closectrl, KRN_FTPD_CLOSECTRL, "q", ((q, control_id)),                          \
          (FTPD_CLOSECTRL, ftpd_closectrl))                                                        \
    CODEC(krn_ftpd_pass_ok, KRN_FTPD_PASS_OK, "qd", ((q, host), (d, port)),                        \
          (FTPD_PASS_OK, ftpd_pass_ok))                                                            \
    CODEC(krn_wsx_install, KRN_WSX_INSTALL, "sss", ((s, virtual_host), (s, path), (s, agent)),    \
          (WSX_INSTALL, wsx_install))                                                              \
    CODEC(krn_wsx_cancel, KRN_WSX_CANCEL, "ss", ((s, virtual_host), (s, path)),                    \
          (WSX_CANCEL, wsx_cancel))                                                                \
    CODEC(krn_wsx_request, KRN_WSX_REQUEST, "sssssmMmM",                                           \
          ((s, request_url), (s, arguments), (s, virtual_host), (s, file_name), (s, post_data),    \
           (m, symbols_size), (M, symbols_data), (m, config_size), (M, config_data)),              \
          (WSX_REQUEST, wsx_request))                                                              \
    CODEC(krn_wsx_reqbin, KRN_WSX_REQBIN, "sssmsMmMmM",                                            \
          ((s, request_url), (s, arguments), (s, virtual_host), (m, post_size), (s, file_name),    \
           (M, post_data), (m, symbols_size), (M, symbols_data), (m, config_size),                 \
           (M, config_data)),                                                                      \
          (WSX_REQBIN, wsx_reqbin))                                                                \
    CODEC(krn_wsx_ok, KRN_WSX_OK, "s", ((s, text)),                                                \
          (WSX_OK, wsx_ok))                                                                        \
    CODEC(krn_wsx_bin, KRN_WSX_BIN, "hM", ((h, size), (M, data)),                                  \
          (WSX_BIN, wsx_bin))                                                                      \
    CODEC(krn_wsx_multipart, KRN_WSX_MULTIPART, "s", ((s, text)),                                  \
          (WSX_MULTIPART, wsx_multipart))                                                          \
    CODEC(krn_wsx_mbin, KRN_WSX_MBIN, "hM", ((h, size), (M, data)),                                \
          (WSX_MBIN, wsx_mbin))                                                                    \
    CODEC(krn_wsx_restart, KRN_WSX_RESTART, "s", ((s, text)),                                      \
          (WSX_RESTART, wsx_restart))                                                              \
    CODEC(krn_wsx_kill, KRN_WSX_KILL, "s", ((s, text)),                                            \
          (WSX_KILL, wsx_kill))                                                                    \
    CODEC(krn_wsx_error, KRN_WSX_ERROR, "d", ((d, status)),                                        \
          (WSX_ERROR, wsx_error))                                                                  \
    CODEC(krn_wsx_redirect, KRN_WSX_REDIRECT, "s", ((s, url)),                                     \
          (WSX_REDIRECT, wsx_redirect))                                                            \
    CODEC(krn_get_host_name, KRN_GET_HOST_NAME, "qsq",                                             \
          ((q, address), (s, dotted_address), (q, tag)),                                           \
          (GET_HOST_NAME, get_host_name))                                                          \
    CODEC(krn_get_host_ip, KRN_GET_HOST_IP, "sq", ((s, host_name), (q, tag)),                      \
          (GET_HOST_IP, get_host_ip))                                                              \
    CODEC(krn_host_name, KRN_HOST_NAME, "qsq", ((q, address), (s, host_name), (q, tag)),          \
          (HOST_NAME, host_name))                                                                  \
    CODEC(krn_host_ip, KRN_HOST_IP, "qsq", ((q, address), (s, host_name), (q, tag)),              \
          (HOST_IP, host_ip))

// Rows for events that have no body, and so no format and no record. SIGNAL stands for the macro
// applied to each row: KRN_MSG_DECLARE_SIGNAL makes the name constant and the prototype,
// KRN_MSG_DEFINE_SIGNAL the function, so one new row here serves both. Rows stand side by side
// without commas, because each expands to complete declarations or definitions.
#define KRN_MSG_SIGNALS(SIGNAL)                                                                    \
    SIGNAL(CLEAR_PIPES, clear_pipes)                                                               \
    SIGNAL(TRAN_COMMIT, tran_commit)                                                               \
    SIGNAL(TRAN_CLOSED, tran_closed)

// A second table in the same row form, apart from KRN_MSG_CODECS so that a module can expand
// either one alone. A codec and its event may share a name, as ssl_open does: the row yields
// SSL_OPEN_RECORD, put_ssl_open and the other codec functions, and for the event the constant
// SSL_OPEN and lsend_ssl_open, which do not collide. The order of the fields is the order in the
// body, so moving a field changes the format for sender and receiver alike, and its letter must
// move with it.
#define SSL_MSG_CODECS(CODEC)                                                                      \
    CODEC(ssl_open, SSL_OPEN, "s", ((s, config_file)),                                             \
          (SSL_OPEN, ssl_open))                                                                    \
    CODEC(ssl_open_ok, SSL_OPEN_OK, "d", ((d, port)),                                              \
          (SSL_OPEN_OK, ssl_open_ok))                                                              \
    CODEC(ssl_accepted, SSL_ACCEPTED, "qssd",                                                      \
          ((q, socket), (s, user), (s, extra_text), (d, extra_value)),                             \
          (SSL_ACCEPTED, ssl_accepted))                                                            \
    CODEC(ssl_read_request, SSL_READ_REQUEST, "q", ((q, size)),                                    \
          (SSL_READ_REQUEST, ssl_read_request))                                                    \
    CODEC(ssl_write_request, SSL_WRITE_REQUEST, "dqmMq",                                           \
          ((d, timeout), (q, socket), (m, size), (M, data), (q, tag)),                             \
          (SSL_WRITE_REQUEST, ssl_write_request))                                                  \
    CODEC(ssl_put_slice, SSL_PUT_SLICE, "qsqq",                                                    \
          ((q, socket), (s, file_name), (q, start), (q, end)),                                     \
          (SSL_PUT_SLICE, ssl_put_slice))                                                          \
    CODEC(ssl_error, SSL_ERROR, "q", ((q, value)),                                                 \
          (SSL_ERROR, ssl_error))                                                                  \
    CODEC(ssl_write_ok, SSL_WRITE_OK, "qq", ((q, socket), (q, tag)),                               \
          (SSL_WRITE_OK, ssl_write_ok))                                                            \
    CODEC(ssl_read_ok, SSL_READ_OK, "mM", ((m, size), (M, data)),                                  \
          (SSL_READ_OK, ssl_read_ok))                                                              \
    CODEC(ssl_put_slice_ok, SSL_PUT_SLICE_OK, "q", ((q, value)),                                   \
          (SSL_PUT_SLICE_OK, ssl_put_slice_ok))

// The signals that go with SSL_MSG_CODECS. An event name may stand in one row only among the
// tables a module expands together, whether as a signal or in a codec row: each mention defines
// the constant of that name, and a second definition would not compile.
#define SSL_MSG_SIGNALS(SIGNAL)                                                                    \
    SIGNAL(SSL_CLOSE, ssl_close)                                                                   \
    SIGNAL(SSL_RESTART, ssl_restart)
// clang-format on

// ---------------------------------------------------------------------------
// Expansion machinery.

#define KRN_MSG_UNPAREN(...)     __VA_ARGS__
// Stands between an AGAIN macro and its arguments to put the call off. While a scan reads AGAIN,
// the next token is this name and not an opening parenthesis, so AGAIN is left alone. This name
// then turns into the parentheses, and the next scan finds a proper call.
#define KRN_MSG_PARENS           ()
// Lets arguments that still have to lose their parentheses be counted correctly. Written as
// macro(KRN_MSG_UNPAREN codec, KRN_MSG_UNPAREN event), the call would be split at its commas
// before the tuples open, giving two arguments. Here the variadic part is expanded first, and
// macro is called on the rescan with the six arguments that come out.
#define KRN_MSG_CALL(macro, ...) macro(__VA_ARGS__)

// KRN_MSG_FOR_FIELDS(F, (L, field), ...): F(L, field) for each field.
#define KRN_MSG_FOR_FIELDS(macro, ...)                                                             \
    __VA_OPT__(KRN_MSG_FSCAN(KRN_MSG_FIELDS_STEP(macro, __VA_ARGS__)))
// Handles one field and leaves the rest for a later scan. The field still has its parentheses, so
// writing macro in front of it makes the call. With F and the fields (q, socket), (q, tag), the
// first step gives F(q, socket) followed by a put-off call for (q, tag). The next scan turns that
// into F(q, tag), and as no field remains, __VA_OPT__ drops the tail and the chain ends.
#define KRN_MSG_FIELDS_STEP(macro, field, ...)                                                     \
    macro field __VA_OPT__(KRN_MSG_FIELDS_AGAIN KRN_MSG_PARENS(macro, __VA_ARGS__))
// Returns the step's name instead of calling it. The preprocessor does not expand a macro again
// inside its own expansion, so a step that named itself directly would stay in the output as plain
// text. Reached through here on a later scan, the name is free to expand again.
#define KRN_MSG_FIELDS_AGAIN() KRN_MSG_FIELDS_STEP
// Supplies the scans that drive the put-off steps, each scan taking one more field. Three nested
// calls on each of three levels make 3 x 3 x 3 = 27 uses of KRN_MSG_FSCAN1, and so at least 27
// scans. The longest row, krn_wsx_reqbin, has 10 fields. In a row too long for the scans, an
// unexpanded KRN_MSG_FIELDS_AGAIN would be left in the output and the compilation would fail.
#define KRN_MSG_FSCAN(...)     KRN_MSG_FSCAN3(KRN_MSG_FSCAN3(KRN_MSG_FSCAN3(__VA_ARGS__)))
// The middle level: one use makes 3 x 3 = 9 uses of KRN_MSG_FSCAN1. The levels need names of their
// own, since a macro cannot expand again within itself.
#define KRN_MSG_FSCAN3(...)    KRN_MSG_FSCAN2(KRN_MSG_FSCAN2(KRN_MSG_FSCAN2(__VA_ARGS__)))
// The lowest level that multiplies: three scans for one use. The innermost call is expanded first,
// as an argument, and its result is then scanned again by the calls around it.
#define KRN_MSG_FSCAN2(...)    KRN_MSG_FSCAN1(KRN_MSG_FSCAN1(KRN_MSG_FSCAN1(__VA_ARGS__)))
// Changes nothing in its text. Its whole effect is that the arguments are expanded on the way in
// and the result is scanned once more on the way out.
#define KRN_MSG_FSCAN1(...)    __VA_ARGS__

// KRN_MSG_FOR_EVENTS(E, (name, NAME, format, fields), (EVENT, event), ...):
// E(name, NAME, format, fields, EVENT, event) for each event.
#define KRN_MSG_FOR_EVENTS(macro, codec, ...)                                                      \
    __VA_OPT__(KRN_MSG_ESCAN(KRN_MSG_EVENTS_STEP(macro, codec, __VA_ARGS__)))
// Handles one event of a codec and puts off the others, as KRN_MSG_FIELDS_STEP does for fields.
// The codec tuple is passed on whole to each step, because every event's function needs the field
// list again. Opening it gives four arguments and opening the event gives two. The fields keep
// their own outer parentheses, so they still count as one argument. For krn_sock_read the macro is
// called twice, with READ, read and then with READR, readr.
#define KRN_MSG_EVENTS_STEP(macro, codec, event, ...)                                              \
    KRN_MSG_CALL(macro, KRN_MSG_UNPAREN codec, KRN_MSG_UNPAREN event)                              \
    __VA_OPT__(KRN_MSG_EVENTS_AGAIN KRN_MSG_PARENS(macro, codec, __VA_ARGS__))
// The events' counterpart of KRN_MSG_FIELDS_AGAIN. It has to be a separate macro, because the
// expansion for an event walks the codec's fields while the walk over the events is still going
// on.
#define KRN_MSG_EVENTS_AGAIN() KRN_MSG_EVENTS_STEP
// Scans for the walk over the events: 3 x 3 = 9 uses of KRN_MSG_ESCAN1, against at most 4 events
// in a row of the tables here (krn_sock_ok). The field scans cannot be shared:
// KRN_MSG_DECLARE_EVENT and KRN_MSG_DEFINE_EVENT expand KRN_MSG_FOR_FIELDS inside these scans, and
// a KRN_MSG_FSCAN already being expanded would not expand a second time.
#define KRN_MSG_ESCAN(...)     KRN_MSG_ESCAN2(KRN_MSG_ESCAN2(KRN_MSG_ESCAN2(__VA_ARGS__)))
// One use gives three scans. A codec with more events than the scans can reach needs another level
// here, in the manner of the field scans.
#define KRN_MSG_ESCAN2(...)    KRN_MSG_ESCAN1(KRN_MSG_ESCAN1(KRN_MSG_ESCAN1(__VA_ARGS__)))
// Passes its text through for the sake of the extra scan, like KRN_MSG_FSCAN1.
#define KRN_MSG_ESCAN1(...)    __VA_ARGS__

// One field in each role. The letter becomes a char through "L"[0].
#define KRN_MSG_F_LETTER(L, field)  #L
// A member of the record, with its own semicolon, so the members need no separator and stand in
// the row's order. For (q, socket) it gives a qbyte named socket, for (M, data) a byte_t pointer
// named data.
#define KRN_MSG_F_MEMBER(L, field)  utl::exdr::target_t<#L[0]> field;
// A parameter led by a comma, which lets the list follow a fixed first parameter without special
// treatment of the first or last field. It can therefore not open a parameter list. The type is
// the sender's view of the field: where the record has a byte_t pointer for M, the parameter
// points to const bytes.
#define KRN_MSG_F_PARAM(L, field)   , utl::exdr::value_t<#L[0]> field
// The same list as call arguments, again led by commas. It is used for both measure and write, so
// that the two get the same values in the same order.
#define KRN_MSG_F_ARG(L, field)     , field
// Where a decoder stores the field, in the functions that are given the address of the caller's
// record pointer (get_ and decode_). The record must already be allocated and *record set when
// this is evaluated.
#define KRN_MSG_F_TARGET(L, field)  , &(*record)->field
// As KRN_MSG_F_TARGET, but for view_, which is given the record itself and allocates none.
// Pointers stored through it lead into the body, so such a record must not go to the free_
// function, which would release them as blocks of their own.
#define KRN_MSG_F_VIEW(L, field)    , &record->field
// A statement for each field, whatever its type. codec_release decides from the member's type: a
// number compiles to nothing, and a pointer is released unless it is NULL. A record that was only
// partly filled can therefore be released by the same list.
#define KRN_MSG_F_RELEASE(L, field) codec_release((*record)->field);

// The parameters that open each sending function, before the codec's fields. The event's own
// time-out is called event_timeout because several codecs have a field named timeout, as
// krn_sock_read does: the first limits the life of the event, the second is data for the receiver.
// For the same reason a field may not be called to, from, accept, reject, expire or event_timeout.
#define KRN_MSG_EVENT_PARAMS                                                                       \
    const QUEUE_ID *to, const QUEUE_ID *from, const char *accept, const char *reject,              \
        const char *expire, dbyte event_timeout

namespace krn::msg {
// A codec's decode_ and free_ functions, for code that serves several codecs alike.
template <class Record> using decoder = int (*)(const byte_t *body, size_t size, Record **record);
// Takes the address of the pointer, as free_ does, so that the caller's pointer is NULL
// afterwards. The decoder and the releaser used on a record must come from the same codec. The
// get_ functions do not fit decoder, as they take no size.
template <class Record> using releaser = void (*)(Record **record);

// A comparison that can run at compile time, for the check of a row's letters against its format.
// The letters arrive as adjacent literals, which the compiler joins: "" "q" "q" becomes "qq". The
// empty literal in front keeps the expression valid for a row without fields.
constexpr bool same_text(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    // The loop stops at the first difference or at the end of a, so equality here means that both
    // texts ended together. For "dq" against "dqq" it compares the NUL with q and gives false.
    return *a == *b;
}
// Whether upper is lower with a-z in capitals.
constexpr bool upper_of(const char *upper, const char *lower) {
    // Stops at the end of the shorter text. Whether the other one ends there too is left to the
    // return.
    for (; *upper && *lower; upper++, lower++) {
        // Only a to z are changed, by their distance from a, so s becomes S. Underscores and
        // digits are compared as they are, which lets ssl_open match SSL_OPEN. The cast is needed
        // because the arithmetic is done in int.
        char c = *lower >= 'a' && *lower <= 'z' ? static_cast<char>(*lower - 'a' + 'A') : *lower;
        // One differing character is enough to fail the static_assert that called this, which
        // stops a misspelt row at compile time.
        if (*upper != c) return false;
    }
    // True only when both are at their NUL. WRITEH against write leaves the loop with H on one
    // side and the NUL on the other, and so fails.
    return *upper == *lower;
}
} // namespace krn::msg

// Declarations: the record, put, get, decode and free, then per event its name
// constant and sending function.
#define KRN_MSG_DECLARE_CODEC(name, NAME, format, fields, ...)                                     \
    struct NAME##_RECORD {                                                                         \
        KRN_MSG_FOR_FIELDS(KRN_MSG_F_MEMBER, KRN_MSG_UNPAREN fields)                               \
    };                                                                                             \
    static_assert(krn::msg::same_text(                                                             \
                      "" KRN_MSG_FOR_FIELDS(KRN_MSG_F_LETTER, KRN_MSG_UNPAREN fields), format),    \
                  #name ": the field letters do not spell the format");                            \
    static_assert(krn::msg::upper_of(#NAME, #name), #NAME ": not the codec name in capitals");     \
    int put_##name(byte_t **body KRN_MSG_FOR_FIELDS(KRN_MSG_F_PARAM, KRN_MSG_UNPAREN fields));     \
    int get_##name(const byte_t *body, NAME##_RECORD **record);                                    \
    int decode_##name(const byte_t *body, size_t size, NAME##_RECORD **record);                    \
    int view_##name(byte_t *body, size_t size, NAME##_RECORD *record);                             \
    void free_##name(NAME##_RECORD **record);                                                      \
    KRN_MSG_FOR_EVENTS(KRN_MSG_DECLARE_EVENT, (name, NAME, format, fields), __VA_ARGS__)

// Takes the same six arguments as KRN_MSG_DEFINE_EVENT, since KRN_MSG_FOR_EVENTS passes them to
// either, and uses only the fields and the two event names. The constant is inline so that all
// translation units share one array and hence one address: agents remember a matched method by
// that address. The check on the names also keeps the rule of EVENT_NAME that the text is in
// capitals.
#define KRN_MSG_DECLARE_EVENT(name, NAME, format, fields, EVENT, event)                            \
    inline constexpr char EVENT[] = #EVENT;                                                        \
    static_assert(krn::msg::upper_of(#EVENT, #event),                                              \
                  #event ": not the event name in lower case");                                    \
    int lsend_##event(                                                                             \
        KRN_MSG_EVENT_PARAMS KRN_MSG_FOR_FIELDS(KRN_MSG_F_PARAM, KRN_MSG_UNPAREN fields));

// As KRN_MSG_DECLARE_EVENT, for an event without fields: the function has just the common
// parameters. The constant gets its address and its capitals under the same rules, because signals
// too are sent with an EVENT_NAME.
#define KRN_MSG_DECLARE_SIGNAL(EVENT, event)                                                       \
    inline constexpr char EVENT[] = #EVENT;                                                        \
    static_assert(krn::msg::upper_of(#EVENT, #event),                                              \
                  #event ": not the event name in lower case");                                    \
    int lsend_##event(KRN_MSG_EVENT_PARAMS);

// Definitions. The including module defines module_name and then, through
// KRN_MSG_DEFINE_HELPERS, the helpers the definitions call, so that tracked
// blocks carry that module's name:
//   template <class T> void codec_release(T &field): releases a string or block field.
// A sending function writes its body straight into the event.
#define KRN_MSG_DEFINE_HELPERS                                                                     \
    template <class T> static void codec_release(T &field) {                                       \
        if constexpr (std::is_pointer_v<T>)                                                        \
            if (field != NULL) mem_free(field);                                                    \
    }

// Needs the declarations of KRN_MSG_DECLARE_CODEC first, since decode_ calls free_ before its
// definition. put_ measures, allocates exactly that length and hands the same measured to write.
// get_ and decode_ clear the record before reading, so after a failure the pointers not yet filled
// are NULL and free_ can release the rest. decode_ does this itself, whereas after a failed get_
// it is left to the caller. The two checked readers report differently: read_within gives 0 for
// success, view gives true. When view fails, the record is cleared again so that no pointer into
// the body remains.
#define KRN_MSG_DEFINE_CODEC(name, NAME, format, fields, ...)                                      \
    int put_##name(byte_t **body KRN_MSG_FOR_FIELDS(KRN_MSG_F_PARAM, KRN_MSG_UNPAREN fields)) {    \
        sys_check(body != NULL);                                                                   \
        utl::exdr::measured<format> measured;                                                      \
        int body_length = utl::exdr::measure<format>(                                              \
            measured KRN_MSG_FOR_FIELDS(KRN_MSG_F_ARG, KRN_MSG_UNPAREN fields));                   \
        *body = static_cast<byte_t *>(mem_alloc(static_cast<size_t>(body_length)));                \
        if (*body == NULL) return 0;                                                               \
        return utl::exdr::write<format>(                                                           \
            *body, measured KRN_MSG_FOR_FIELDS(KRN_MSG_F_ARG, KRN_MSG_UNPAREN fields));            \
    }                                                                                              \
    int get_##name(const byte_t *body, NAME##_RECORD **record) {                                   \
        sys_check(record != NULL);                                                                 \
        *record = static_cast<NAME##_RECORD *>(mem_alloc(sizeof(NAME##_RECORD)));                  \
        if (*record == NULL) return -1;                                                            \
        **record = NAME##_RECORD{};                                                                \
        return utl::exdr::read<format>(                                                            \
            body KRN_MSG_FOR_FIELDS(KRN_MSG_F_TARGET, KRN_MSG_UNPAREN fields));                    \
    }                                                                                              \
    int decode_##name(const byte_t *body, size_t size, NAME##_RECORD **record) {                   \
        sys_check(record != NULL);                                                                 \
        *record = static_cast<NAME##_RECORD *>(mem_alloc(sizeof(NAME##_RECORD)));                  \
        if (*record == NULL) return -1;                                                            \
        **record = NAME##_RECORD{};                                                                \
        if (utl::exdr::read_within<format>(                                                        \
                body, size KRN_MSG_FOR_FIELDS(KRN_MSG_F_TARGET, KRN_MSG_UNPAREN fields)) == 0)     \
            return 0;                                                                              \
        free_##name(record);                                                                       \
        return -1;                                                                                 \
    }                                                                                              \
    int view_##name(byte_t *body, size_t size, NAME##_RECORD *record) {                            \
        sys_check(record != NULL);                                                                 \
        *record = NAME##_RECORD{};                                                                 \
        if (utl::exdr::view<format>(                                                               \
                body, size KRN_MSG_FOR_FIELDS(KRN_MSG_F_VIEW, KRN_MSG_UNPAREN fields)))            \
            return 0;                                                                              \
        *record = NAME##_RECORD{};                                                                 \
        return -1;                                                                                 \
    }                                                                                              \
    void free_##name(NAME##_RECORD **record) {                                                     \
        sys_check(record != NULL);                                                                 \
        if (*record == NULL) return;                                                               \
        KRN_MSG_FOR_FIELDS(KRN_MSG_F_RELEASE, KRN_MSG_UNPAREN fields)                              \
        mem_free(*record);                                                                         \
        *record = NULL;                                                                            \
    }                                                                                              \
    KRN_MSG_FOR_EVENTS(KRN_MSG_DEFINE_EVENT, (name, NAME, format, fields), __VA_ARGS__)

// The body is measured first, because event_send_filled needs its size to make the event.
// write_body holds references to the parameters and to measured, and its address travels as the
// untyped context. The small lambda without captures can become an EVENT_FILL and turns the
// context back into write_body's type. This relies on the fill running before event_send_filled
// returns, while those locals still exist. The name's length leaves out the NUL: for WRITE, 6 - 1
// = 5. A field may not be called measured, event_body_size, write_body or event_body, which are
// names used here.
#define KRN_MSG_DEFINE_EVENT(name, NAME, format, fields, EVENT, event)                             \
    int lsend_##event(                                                                             \
        KRN_MSG_EVENT_PARAMS KRN_MSG_FOR_FIELDS(KRN_MSG_F_PARAM, KRN_MSG_UNPAREN fields)) {        \
        utl::exdr::measured<format> measured;                                                      \
        const int event_body_size = utl::exdr::measure<format>(                                    \
            measured KRN_MSG_FOR_FIELDS(KRN_MSG_F_ARG, KRN_MSG_UNPAREN fields));                   \
        auto write_body = [&](byte_t *event_body) {                                                \
            utl::exdr::write<format>(                                                              \
                event_body, measured KRN_MSG_FOR_FIELDS(KRN_MSG_F_ARG, KRN_MSG_UNPAREN fields));   \
        };                                                                                         \
        return event_send_filled(                                                                  \
            to, from, EVENT_NAME{EVENT, sizeof EVENT - 1}, static_cast<size_t>(event_body_size),   \
            [](byte_t *event_body, void *writer) {                                                 \
                (*static_cast<decltype(write_body) *>(writer))(event_body);                        \
            },                                                                                     \
            &write_body, accept, reject, expire, event_timeout);                                   \
    }

// Body size 0 goes with no fill function and no context. The event's body is then NULL, so a
// receiver must not read it. This differs from send_signal, whose events have a body of one NUL
// byte. The reply events and the time-out work as for an event with a body.
#define KRN_MSG_DEFINE_SIGNAL(EVENT, event)                                                        \
    int lsend_##event(KRN_MSG_EVENT_PARAMS) {                                                      \
        return event_send_filled(to, from, EVENT_NAME{EVENT, sizeof EVENT - 1}, 0, NULL, NULL,    \
                                 accept, reject, expire, event_timeout);                          \
    }
