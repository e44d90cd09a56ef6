// The FTP library: the data port a client names with PORT.
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>

#include "ftp/krnftpl.h"

static const char module_name[] = "krnftpl_port";

namespace {

enum { PORT_NUMBERS = 6, BYTE_MAX = 255 };

// The six decimal numbers "h1,h2,h3,h4,p1,p2", each 0 to 255, with
// nothing else around them.
bool read_numbers(const char *text, unsigned numbers[PORT_NUMBERS]) {
    const char *scan = text;
    for (int index = 0; index < PORT_NUMBERS; index++) {
        if (!isdigit(static_cast<unsigned char>(*scan))) return false;
        unsigned value = 0;
        while (isdigit(static_cast<unsigned char>(*scan))) {
            value = value * 10 + static_cast<unsigned>(*scan++ - '0');
            if (value > BYTE_MAX) return false;
        }
        numbers[index] = value;
        if (index < PORT_NUMBERS - 1 && *scan++ != ',') return false;
    }
    return *scan == '\0';
}

// The control connection's peer, host order; 0 when it has none.
qbyte peer_address(const FTP_CONNECTION *connection) {
    in_addr parsed{};
    return connection->socket > 0 && inet_pton(AF_INET, connection->client_address, &parsed) == 1
               ? ntohl(parsed.s_addr)
               : 0;
}

} // namespace

Bool ftpc_get_port(FTP_CONNECTION *connection) {
    sys_check(connection != NULL);
    unsigned numbers[PORT_NUMBERS];
    if (connection->argument == NULL || !read_numbers(connection->argument, numbers)) {
        connection->reply = FTP_REPLY_501;
        return FALSE;
    }
    const qbyte address = numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3];
    const dbyte data_port = static_cast<dbyte>(numbers[4] << 8 | numbers[5]);
    if (data_port == 0) {
        connection->reply = FTP_REPLY_501;
        return FALSE;
    }
    // Data goes to the client itself, never to a third host.
    if (address != peer_address(connection)) {
        connection->reply = FTP_REPLY_504;
        return FALSE;
    }
    connection->data_host = address;
    connection->data_port = data_port;
    connection->reply = FTP_REPLY_200;
    return TRUE;
}
