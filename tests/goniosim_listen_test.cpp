// SPDX-License-Identifier: LGPL-2.1-or-later
// goniosim --listen: the simulated controller behind a raw TCP port, talked
// to as a host on the network would.
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/ser2net_fixture.h"

namespace {

// goniosim with the options, its standard output and error on pipes.
bool start_goniosim(ChildProcess &sim, const std::vector<std::string> &options) {
    std::vector<std::string> argv = {goniosim_program()};
    argv.insert(argv.end(), options.begin(), options.end());
    return sim.start(argv, ChildProcess::Stream::Pipe, ChildProcess::Stream::Pipe);
}

// Connects to "HOST:PORT" as printed by goniosim; -1 when it cannot.
int connect_to(const std::string &address) {
    const size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *ai = nullptr;
    if (::getaddrinfo(host.c_str(), address.substr(colon + 1).c_str(), &hints, &ai) != 0) return -1;
    int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(ai);
    return fd;
}

// Sends line and reads one record (up to its CR); "" when the connection
// was closed.
std::string ask(int fd, const std::string &line) {
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return {};
    std::string got;
    char c;
    pollfd p = {fd, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fd, &c, 1) == 1) {
        got += c;
        if (c == '\r') break;
    }
    return got;
}

const std::string kAtRest = "    0.000    0.000    0.000    0.000     0     0\r";

TEST(GoniosimListen, ServesOneClientAtATimeAndTheNextAfterADisconnect) {
    if (goniosim_program().empty()) GTEST_SKIP() << "goniosim not built";
    std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
    if (ipv6_loopback()) hosts.push_back("[::1]");
    for (const std::string &host : hosts) {
        SCOPED_TRACE(host);
        ChildProcess sim;
        ASSERT_TRUE(start_goniosim(sim, {"--listen", host + ":0", "--time-scale", "0"}));
        const std::string address = sim.read_line();
        ASSERT_FALSE(address.empty()) << sim.read_error_line();
        EXPECT_NE(address.find(':'), std::string::npos);
        EXPECT_NE(sim.read_error_line().find("controller on TCP " + address), std::string::npos);

        const int first = connect_to(address);
        ASSERT_GE(first, 0);
        EXPECT_EQ(ask(first, "U0,0.0\r"), kAtRest);
        EXPECT_NE(sim.read_error_line().find("connected"), std::string::npos);

        // A second client while the first is served: closed at once.
        const int second = connect_to(address);
        ASSERT_GE(second, 0);
        EXPECT_EQ(ask(second, "U0,0.0\r"), "");
        ::close(second);
        EXPECT_NE(sim.read_error_line().find("in use"), std::string::npos);

        // The first one leaves; the next one gets the same controller.
        ::close(first);
        EXPECT_NE(sim.read_error_line().find("client gone"), std::string::npos);
        const int next = connect_to(address);
        ASSERT_GE(next, 0);
        EXPECT_EQ(ask(next, "W+4,U0,0.0\r"), "    0.000    0.000    0.000    0.000 32768     0\r");
        ::close(next);

        // A client that leaves and comes back at once, as a host closing
        // and reopening the link does, is served: its close may not have
        // been seen yet when it connects again.
        for (int round = 0; round < 50; ++round) {
            const int again = connect_to(address);
            ASSERT_GE(again, 0);
            ASSERT_EQ(ask(again, "U0,0.0\r"), "    0.000    0.000    0.000    0.000 32768     0\r")
                << "round " << round;
            ::close(again);
        }
        EXPECT_EQ(sim.stop(), 0);
    }
}

TEST(GoniosimListen, WrongAddressesAreUsageErrors) {
    if (goniosim_program().empty()) GTEST_SKIP() << "goniosim not built";
    for (const char *bad :
         {"localhost", ":5000", "::1:5000", "[::1]5000", "host:port", "h:70000"}) {
        SCOPED_TRACE(bad);
        ChildProcess sim;
        ASSERT_TRUE(start_goniosim(sim, {"--listen", bad}));
        EXPECT_EQ(sim.read_line(), "");
        EXPECT_EQ(sim.wait(), 2);
    }
}

}  // namespace
