// SPDX-License-Identifier: LGPL-2.1-or-later
// goniosim --listen: the simulated controller behind a raw TCP port, talked
// to as a host on the network would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/ser2net_fixture.h"

namespace {

// A goniosim process with its standard output and error on pipes.
class Goniosim {
  public:
    explicit Goniosim(const std::vector<std::string> &args) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            std::string prog = goniosim_program();
            std::vector<char *> argv{prog.data()};
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(prog.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Goniosim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    // The next line of standard output or error ("" at end or after 10 s).
    std::string out_line() { return line(out_); }
    std::string err_line() { return line(err_); }
    int stop() {
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

  private:
    static std::string line(int fd) {
        std::string s;
        char c;
        pollfd p = {fd, POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') s += c;
        return s;
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

// Connects to "HOST:PORT" as printed by goniosim; -1 when it cannot.
int connect_to(const std::string &address) {
    const size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *ai = nullptr;
    if (::getaddrinfo(host.c_str(), address.substr(colon + 1).c_str(), &hints, &ai) != 0)
        return -1;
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

bool ipv6_loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

const std::string kAtRest = "    0.000    0.000    0.000    0.000     0     0\r";

TEST(GoniosimListen, ServesOneClientAtATimeAndTheNextAfterADisconnect) {
    if (goniosim_program().empty()) GTEST_SKIP() << "goniosim not built";
    std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
    if (ipv6_loopback()) hosts.push_back("[::1]");
    for (const std::string &host : hosts) {
        SCOPED_TRACE(host);
        Goniosim sim({"--listen", host + ":0", "--time-scale", "0"});
        const std::string address = sim.out_line();
        ASSERT_FALSE(address.empty()) << sim.err_line();
        EXPECT_NE(address.find(':'), std::string::npos);
        EXPECT_NE(sim.err_line().find("controller on TCP " + address), std::string::npos);

        const int first = connect_to(address);
        ASSERT_GE(first, 0);
        EXPECT_EQ(ask(first, "U0,0.0\r"), kAtRest);
        EXPECT_NE(sim.err_line().find("connected"), std::string::npos);

        // A second client while the first is served: closed at once.
        const int second = connect_to(address);
        ASSERT_GE(second, 0);
        EXPECT_EQ(ask(second, "U0,0.0\r"), "");
        ::close(second);
        EXPECT_NE(sim.err_line().find("in use"), std::string::npos);

        // The first one leaves; the next one gets the same controller.
        ::close(first);
        EXPECT_NE(sim.err_line().find("client gone"), std::string::npos);
        const int next = connect_to(address);
        ASSERT_GE(next, 0);
        EXPECT_EQ(ask(next, "W+4,U0,0.0\r"), "    0.000    0.000    0.000    0.000 32768     0\r");
        ::close(next);
        EXPECT_EQ(sim.stop(), 0);
    }
}

TEST(GoniosimListen, WrongAddressesAreUsageErrors) {
    if (goniosim_program().empty()) GTEST_SKIP() << "goniosim not built";
    for (const char *bad : {"localhost", ":5000", "::1:5000", "[::1]5000", "host:port", "h:70000"}) {
        SCOPED_TRACE(bad);
        Goniosim sim({"--listen", bad});
        EXPECT_EQ(sim.out_line(), "");
        EXPECT_EQ(sim.stop(), 2);
    }
}

}  // namespace
