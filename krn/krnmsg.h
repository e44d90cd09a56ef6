// Message codecs of the service agents, the FTP data agent and the
// web-server extension protocol, and the names of the events they exchange.
//
// For each codec of the table in krn/krnmsgdef.h (krn_sock_write shown):
//   struct KRN_SOCK_WRITE_RECORD { dbyte timeout; qbyte socket; dbyte size;
//                                  byte_t *data; qbyte tag; };
//   int put_krn_sock_write(byte_t **body, dbyte timeout, qbyte socket,
//                          dbyte size, const byte_t *data, qbyte tag);
//       a new tracked body of exactly the returned length; NULL and 0 without memory
//   int get_krn_sock_write(const byte_t *body, KRN_SOCK_WRITE_RECORD **record);
//       a new record (NULL without memory) with its own strings and blocks;
//       0, or -1 without memory, after which the record is freed all the same;
//       it trusts the body to hold the format
//   int decode_krn_sock_write(const byte_t *body, size_t size,
//                             KRN_SOCK_WRITE_RECORD **record);
//       as get_, for a body of size bytes from another agent: -1 and a NULL
//       record when the body does not hold the format (nothing past it is
//       read) or memory runs out
//   int view_krn_sock_write(byte_t *body, size_t size, KRN_SOCK_WRITE_RECORD *record);
//       as decode_, into the caller's record, whose strings and blocks point
//       into the body (which must outlive them); allocates nothing and is
//       never freed. -1 (the record emptied) when the body does not hold the format
//   void free_krn_sock_write(KRN_SOCK_WRITE_RECORD **record);
//       releases the record and what it holds, and sets the pointer to NULL
//   int lsend_write(const QUEUE_ID *to, const QUEUE_ID *from, const char *accept,
//                   const char *reject, const char *expire, dbyte event_timeout,
//                   dbyte timeout, qbyte socket, dbyte size, const byte_t *data, qbyte tag);
//       sends "WRITE" with the body; event_send's result, or -1 without memory
// A NULL string is sent as an empty one; a block of size 0 decodes as NULL.
// Field-less events have only a sending function, which sends no body.
#pragma once

#include "krn/krnlib.h"
#include "krn/krnmsgdef.h"

KRN_MSG_CODECS(KRN_MSG_DECLARE_CODEC)
KRN_MSG_SIGNALS(KRN_MSG_DECLARE_SIGNAL)

// Events whose bodies the agents build by hand (or that carry none).
inline constexpr char ERROR[] = "ERROR"; // operator texts
inline constexpr char WARNING[] = "WARNING";
inline constexpr char INFO[] = "INFO";
inline constexpr char DISABLE[] = "DISABLE"; // server log off / on
inline constexpr char ENABLE[] = "ENABLE";
inline constexpr char PUT[] = "PUT"; // console line to the log thread
inline constexpr char WAKEUP[] = "WAKEUP";
inline constexpr char TIME_ALARM[] = "TIME_ALARM"; // body as krn_time_reply
inline constexpr char TIME_ERROR[] = "TIME_ERROR";
inline constexpr char FTPD_CONNECTED[] = "FTPD_CONNECTED";
inline constexpr char FTPD_END[] = "FTPD_END";
inline constexpr char FTPD_ERROR[] = "FTPD_ERROR";
inline constexpr char FTPD_ABORTED[] = "FTPD_ABORTED";
inline constexpr char HOST_END[] = "HOST_END";
inline constexpr char HOST_ERROR[] = "HOST_ERROR";
inline constexpr char HOST_TIMEOUT[] = "HOST_TIMEOUT";
inline constexpr char SHUTDOWN[] = "SHUTDOWN"; // "w": the cause
inline constexpr char TIMER[] = "TIMER";
inline constexpr char RELOAD[] = "RELOAD";
inline constexpr char RESTART[] = "RESTART";
inline constexpr char CLOSE[] = "CLOSE";
inline constexpr char CYCLE[] = "CYCLE";
inline constexpr char CLEAR[] = "CLEAR";
