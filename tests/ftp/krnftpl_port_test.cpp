// The FTP library's PORT: the data port a client names, on a real
// loopback connection whose peer is the client.
#include "ftp/krnftpl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/testkit.h"

namespace {

// A control connection accepted from a client at the given address: the
// server side's socket, the one a session holds.
class ControlConnection {
  public:
    explicit ControlConnection(const char *client_address) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size), 0);
        client_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, client_address, &from.sin_addr);
        EXPECT_EQ(bind(client_, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
        EXPECT_EQ(connect(client_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        server_ = accept(listener_, NULL, NULL);
        EXPECT_GT(server_, 0);
    }
    ~ControlConnection() {
        for (int handle : {server_, client_, listener_})
            if (handle >= 0) close(handle);
    }
    int server() const { return server_; }

  private:
    int listener_ = -1, client_ = -1, server_ = -1;
};

class FtpPort : public testkit::MemoryTest {};

TEST_F(FtpPort, NumbersHostAndPort) {
    const struct {
        const char *client;
        const char *argument; // nullptr: PORT alone
        dbyte reply;
        qbyte host; // after the command; 0x0A000001 stands for "unchanged"
        dbyte port;
    } cases[] = {
        {"127.0.0.1", "127,0,0,1,4,1", FTP_REPLY_200, 0x7F000001, 1025},
        {"127.0.0.1", "127,0,0,1,255,255", FTP_REPLY_200, 0x7F000001, 65535},
        {"127.0.0.2", "127,0,0,2,0,21", FTP_REPLY_200, 0x7F000002, 21},
        // Five numbers, seven, none, words, an empty one.
        {"127.0.0.1", "127,0,0,1,4", FTP_REPLY_501, 0x0A000001, 7},
        {"127.0.0.1", "127,0,0,1,4,1,2", FTP_REPLY_501, 0x0A000001, 7},
        {"127.0.0.1", nullptr, FTP_REPLY_501, 0x0A000001, 7},
        {"127.0.0.1", "a,b,c,d,e,f", FTP_REPLY_501, 0x0A000001, 7},
        {"127.0.0.1", "127,0,,1,4,1", FTP_REPLY_501, 0x0A000001, 7},
        {"127.0.0.1", "1,2,3", FTP_REPLY_501, 0x0A000001, 7},
        // Out of range: a byte above 255, a number with no end, port 0.
        {"127.0.0.1", "127,0,0,256,4,1", FTP_REPLY_501, 0x0A000001, 7},
        {"127.0.0.1", "127,0,0,1,4,99999999999999999999", FTP_REPLY_501, 0x0A000001, 7},
        {"127.0.0.1", "127,0,0,1,0,0", FTP_REPLY_501, 0x0A000001, 7},
        // Another address than the client's: nothing changes.
        {"127.0.0.1", "10,1,2,3,4,1", FTP_REPLY_504, 0x0A000001, 7},
        {"127.0.0.2", "127,0,0,1,4,1", FTP_REPLY_504, 0x0A000001, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.client) + " PORT " + (c.argument ? c.argument : "(none)"));
        ControlConnection control(c.client);
        FTP_CONNECTION connection{};
        ftpc_init_connection(&connection, control.server());
        connection.data_host = 0x0A000001;
        connection.data_port = 7;
        std::string argument = c.argument ? c.argument : "";
        connection.argument = c.argument ? argument.data() : nullptr;
        EXPECT_EQ(ftpc_get_port(&connection) != FALSE, c.reply == FTP_REPLY_200);
        EXPECT_EQ(connection.reply, c.reply);
        EXPECT_EQ(connection.data_host, c.host);
        EXPECT_EQ(connection.data_port, c.port);
        EXPECT_EQ(connection.passive, 0);
        ftpc_free_connection(&connection);
    }
}

} // namespace
