// SPDX-License-Identifier: LGPL-2.1-or-later
// TCP connections to a device server: connect errors by kind, the
// connection's properties, and a server that goes away.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "transport/tcp.h"

namespace gonioctl {
namespace {

// Waits (up to 5 s, the events come at once) for events on fd.
short wait_events(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, 5000) == 1 ? p.revents : 0;
}

TEST(TcpConnect, ErrorsSayWhatWentWrong) {
    int fd = 0;
    Loopback nobody(AF_INET, /*listening=*/false);
    ASSERT_TRUE(nobody.ok());
    EXPECT_EQ(tcp_connect("127.0.0.1", nobody.port(), 2000, fd), ECONNREFUSED);
    EXPECT_EQ(fd, -1);

    // A server whose queue of connections is full drops new ones unanswered.
    Loopback full(AF_INET, true, /*backlog=*/0);
    ASSERT_TRUE(full.ok());
    int queued = -1;
    ASSERT_EQ(tcp_connect("127.0.0.1", full.port(), 2000, queued), 0);
    EXPECT_EQ(tcp_connect("127.0.0.1", full.port(), 200, fd), ETIMEDOUT);
    EXPECT_EQ(fd, -1);
    ::close(queued);

    EXPECT_EQ(tcp_connect("", 5000, 2000, fd), EINVAL);
    EXPECT_EQ(tcp_connect(nullptr, 5000, 2000, fd), EINVAL);
    EXPECT_EQ(tcp_connect("127.0.0.1", 0, 2000, fd), EINVAL);
    EXPECT_EQ(tcp_connect("[::1]", 5000, 2000, fd), ENXIO) << "brackets belong to the URL only";

    const int unknown = tcp_connect("name.invalid", 5000, 2000, fd);
    if (unknown == EAGAIN) GTEST_SKIP() << "no name server answers on this machine";
    EXPECT_EQ(unknown, ENXIO);
}

TEST(TcpConnect, ConnectsByNameAndAddressWithTheLinksOptions) {
    Loopback v4;
    ASSERT_TRUE(v4.ok());
    Loopback v6(AF_INET6);
    struct Case {
        const char *host;
        Loopback *server;
    };
    std::vector<Case> cases = {{"127.0.0.1", &v4}, {"localhost", &v4}};
    if (v6.ok()) cases.push_back({"::1", &v6});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        int fd = -1;
        ASSERT_EQ(tcp_connect(c.host, c.server->port(), 2000, fd), 0);
        const int peer = c.server->accept();
        ASSERT_GE(peer, 0);

        EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        int on = 0;
        socklen_t len = sizeof on;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        EXPECT_NE(on, 0);

        ASSERT_EQ(tcp_send(fd, "U0,0.0\r", 7), 7);
        char buf[16] = {};
        ASSERT_EQ(::read(peer, buf, sizeof buf), 7);
        EXPECT_STREQ(buf, "U0,0.0\r");
        ::close(peer);
        ::close(fd);
    }
}

// A server that closes the connection (its process ended) or resets it:
// the client's wait ends at once and its reads and writes fail without
// raising SIGPIPE.
TEST(TcpConnect, AServerThatGoesAwayEndsTheWaitAtOnce) {
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL) << "SIGPIPE must be able to end the test";
    Loopback server;
    ASSERT_TRUE(server.ok());
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        int fd = -1;
        ASSERT_EQ(tcp_connect("127.0.0.1", server.port(), 2000, fd), 0);
        const int peer = server.accept();
        ASSERT_GE(peer, 0);
        ASSERT_EQ(::write(peer, "A\r", 2), 2);
        if (reset) {
            const linger abort{1, 0};
            ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
        }
        ::close(peer);

        // What arrived before the server went is read first.
        char buf[8];
        EXPECT_NE(wait_events(fd, kTcpPollEvents) & (reset ? POLLERR | POLLHUP : POLLRDHUP), 0);
        EXPECT_EQ(::read(fd, buf, sizeof buf), 2);
        if (!reset) {
            EXPECT_EQ(::read(fd, buf, sizeof buf), 0);
            // The first write after it still goes out; the server's answer
            // to it is a reset.
            EXPECT_EQ(tcp_send(fd, "U", 1), 1);
            EXPECT_NE(wait_events(fd, kTcpPollEvents) & (POLLERR | POLLHUP), 0);
        } else {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            EXPECT_TRUE(n == 0 || (n == -1 && errno == ECONNRESET)) << n;
        }
        for (int i = 0; i < 2; ++i) {
            errno = 0;
            EXPECT_EQ(tcp_send(fd, "U0,0.0\r", 7), -1);
            EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << std::strerror(errno);
        }
        ::close(fd);
    }
}

}  // namespace
}  // namespace gonioctl
