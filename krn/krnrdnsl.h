// The resolver's DNS library: the process-wide table of name servers, the
// look-up request record, PTR and A queries, the completeness test and the
// reading of an answer into a result or into requests to the servers it
// refers to, compressed names, the debug trace of every record, and the
// texts of response codes, record types and classes. It sends nothing: the
// resolver agent moves the bytes through the socket agent.
#pragma once

#include <netinet/in.h>

#include "utl/utllist.h"
#include "utl/utlsymb.h"
#include "utl/utlsyst.h"

enum {
    RDNS_BLOCK_SIZE = 1536, // a query block, reused for nothing else
    RDNS_VIEW_SIZE = 512,   // names are decoded within this many bytes of an answer
    RDNS_NAME_MAX = 255,    // characters of a name kept in a results slot
    RDNS_MAX_SERVERS = 3,
    RDNS_PORT = 53,
    RDNS_RECORD_MIN = 11 // the smallest record: root owner, type, class, TTL, length
};

// Look-up kinds, of requests and of the resolver's look-ups.
enum : byte_t { RDNS_HOST_NAME = 1, RDNS_HOST_IP = 2 };

// Up to three name servers: address (network order) and port 53 (network
// order) in each socket address, a count, and whether to ask each one for
// recursion. Filled by the first rdns_init; the log agent and dvxlat
// rewrite entries afterwards.
struct SERVER_LIST {
    struct sockaddr_in ns_addr[RDNS_MAX_SERVERS];
    dbyte count;
    Bool recursive[RDNS_MAX_SERVERS];
};

extern SERVER_LIST server_list;
// The recursion flag of entries rdns_init loads and of every new request.
extern Bool dns_recursive;
// Prints the trace of queries and answers on the console.
extern Bool dns_debug_mode;
// The last name taken from a record whose data is a name, or NULL; cleared
// at the start of every answer check and reading.
extern const char *cname;

// One question to one name server. A request ring's head is a request
// record of kind 0, which no search matches.
struct RDNS_REQUEST {
    RDNS_REQUEST *next, *prev;
    char *host_name;      // asked for (kind 2) or found (kind 1); tracked or NULL
    char *dotted_address; // asked for (kind 1) or found (kind 2); tracked or NULL
    qbyte address;        // network order
    char *server_name;    // the server's name when a referral named it
    qbyte server_address; // network order; 0: none
    dbyte port;           // network order
    byte_t kind;          // RDNS_HOST_NAME, RDNS_HOST_IP, or 0
    qbyte ttl;            // of the record that gave the result
    Bool recursive;
    Bool from_table;    // built from an entry of server_list
    byte_t table_index; // that entry
};

// One slot of the results an answer is read into; all zero when empty.
struct RDNS_RESULT {
    char name[RDNS_NAME_MAX + 1];
    qbyte address; // network order; 0: none
    qbyte ttl;
};

// Fills the table from the resolver file on the first call of the process; 0.
int rdns_init(SERVER_LIST *list);

// A new request (its links point to itself, port 53, recursion flag
// dns_recursive). Kind 1 takes the address and a copy of the dotted text,
// kind 2 a copy of the host name; NULL when that text is missing or memory
// runs out. Another kind stores neither and leaves the kind 0.
RDNS_REQUEST *rdns_request_alloc(qbyte address, const char *dotted_address, const char *host_name,
                                 byte_t kind);
// Unlinks the request and releases it with its texts.
void rdns_request_free(RDNS_REQUEST *request);
// Whether the ring of the current request (which counts) holds a request of
// the kind for that host name, or to that server address.
Bool is_request_host_exist(const RDNS_REQUEST *current, const char *name, byte_t kind);
Bool is_request_ns_exist(const RDNS_REQUEST *current, qbyte server_address, byte_t kind);

// A new query block of RDNS_BLOCK_SIZE bytes for the PTR question of a
// dotted address, or the A question of a host name, with the low 16 bits of
// the identifier and the recursion-desired bit; its length goes to *length.
// NULL without memory (*length 0) or, for an A query, for a host name that
// cannot be encoded (*length -1): nothing is to be sent then.
byte_t *rdns_make_query(const char *dotted_address, qbyte identifier, int *length, Bool recursive);
byte_t *rdns_make_ip_query(const char *host_name, qbyte identifier, int *length, Bool recursive);

// Whether the length bytes received form a whole answer.
Bool rdns_check_answer_size(const byte_t *answer, int length);
// Whether the answer asks the question of the query: the same identifier
// and one question of the same name, type and class.
Bool rdns_same_question(const byte_t *query, int query_length, const byte_t *answer, int length);
// The results slots the answer needs: the answer count, or when that is 0
// the larger of the authority and additional counts.
int rdns_get_nbr_rr_result(const byte_t *answer);
// The answer's recursion-available bit.
int rdns_is_recursive(const byte_t *answer);
// The answer's response code (RDNS_NAME_ERROR: the name does not exist).
enum { RDNS_NAME_ERROR = 3 };
int rdns_answer_code(const byte_t *answer);
// Reads the answer for the current request: 1 when it gave the request its
// result (stored in the request); 0 otherwise, after queueing behind the
// current request the requests to the servers the answer refers to. The
// tried names (or NULL) are host names of servers already asked.
int rdns_read_answer(const byte_t *answer, int length, RDNS_REQUEST *request,
                     const SYMBOL_TABLE *tried_names, RDNS_RESULT *results, int slots);

// Texts of response codes (-4 to 5), record types and classes; unknown
// values give "BAD ERROR VALUE" and empty texts.
const char *ns_strerror(int code);
const char *ns_strtype(int type);
const char *ns_strclass(int class_value);
