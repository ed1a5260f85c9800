// SPDX-License-Identifier: LGPL-2.1-or-later
// goniosim --listen: the simulated controller behind a raw TCP port, talked
// to as a host on the network would.
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <memory>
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

// Connects to "HOST:PORT" as printed by goniosim; -1 when it cannot. A
// receive buffer size (SO_RCVBUF) other than 0 is set before connecting.
int connect_to(const std::string &address, int receive_buffer = 0) {
    const size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *ai = nullptr;
    if (::getaddrinfo(host.c_str(), address.substr(colon + 1).c_str(), &hints, &ai) != 0) return -1;
    int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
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

// Sends line and reads records until one is want, passing over what came
// before it; false when the connection closed or nothing came for 10 s
// first.
bool answered(int fd, const std::string &line, const std::string &want) {
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return false;
    std::string got;
    char buf[4096];
    pollfd p = {fd, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
        for (size_t end; (end = got.find('\r')) != std::string::npos; got.erase(0, end + 1))
            if (got.compare(0, end + 1, want) == 0) return true;
    }
    return false;
}

// The next line goniosim writes to standard error that contains what;
// "" when none comes. Lines before it are passed over.
std::string error_line_with(ChildProcess &sim, const std::string &what) {
    for (std::string line; !(line = sim.read_error_line()).empty();)
        if (line.find(what) != std::string::npos) return line;
    return {};
}

// A client that asks for much and reads nothing. Its receive buffer is
// small, so that nearly all the replies it asked for wait in goniosim, where
// they are counted (goniosim keeps the kernel's share on its side small).
// Every line of requests asks for 73 angle replies of 49 bytes (3577 bytes);
// fewer than the controller's 1000 pending lines are ever sent, so none is
// dropped and the bytes waiting are known.
struct NonReadingClient {
    int fd = -1;
    explicit NonReadingClient(const std::string &address) : fd(connect_to(address, 4096)) {
        // A failure guard only: sends that wait longer than this mean that
        // goniosim neither reads the client nor lets it go.
        const timeval guard = {30, 0};
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    }
    ~NonReadingClient() {
        if (fd >= 0) ::close(fd);
    }
    static constexpr size_t kRepliesPerLine = 73;
    // Sends lines of angle requests; false when the connection failed
    // before they were all sent (goniosim dropped it) or the guard ran out.
    bool ask_for_angles(int lines) {
        std::string line;
        for (size_t i = 0; i < kRepliesPerLine; ++i) line += i ? " U0,0.0" : "U0,0.0";
        line += '\r';
        for (int i = 0; i < lines; ++i)
            if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(line.size()))
                return false;
        return true;
    }
};

// goniosim keeps up to 256 KiB of replies for a client, warns once 64 KiB
// wait and drops the client past 256 KiB; the kernel holds a few tens of
// KiB more (its send buffer and the client's receive buffer).
constexpr size_t kKiB = 1024;
constexpr size_t kReplyBytes = NonReadingClient::kRepliesPerLine * 49;
// Enough that 64 KiB wait in goniosim even if the kernel held 128 KiB, and
// fewer than 256 KiB in all: the client is warned about, never dropped.
constexpr int kLinesToWarn = (192 * kKiB + kReplyBytes - 1) / kReplyBytes;
static_assert(kLinesToWarn * kReplyBytes >= (64 + 128) * kKiB);
static_assert(kLinesToWarn * kReplyBytes < 256 * kKiB);
// More than 256 KiB even if the kernel held 128 KiB: the client is dropped.
// Fewer than 512 KiB: what the controller still has to say once it is
// dropped (the rest beyond those 256 KiB) goes to the next client, which
// could otherwise be dropped in turn when it reads more slowly than the
// controller talks (with --time-scale 0 it talks as fast as it can).
constexpr int kLinesToDrop = 120;
static_assert(kLinesToDrop * kReplyBytes > (256 + 128) * kKiB);
static_assert(kLinesToDrop * kReplyBytes < 512 * kKiB);

// goniosim listening on a loopback port; "" when it did not start.
std::string listening(ChildProcess &sim) {
    if (!start_goniosim(sim, {"--listen", "127.0.0.1:0", "--time-scale", "0"})) return {};
    const std::string address = sim.read_line();
    if (address.empty() || error_line_with(sim, "controller on TCP").empty()) return {};
    return address;
}

// A client that stops reading is let go, by goniosim once too many replies
// wait for it or by itself, and the next client is served. While it is
// held, a second one is refused as usual.
TEST(GoniosimListen, AClientThatStopsReadingIsLetGoAndTheNextServed) {
    if (goniosim_program().empty()) GTEST_SKIP() << "goniosim not built";
    struct Case {
        const char *name;
        int lines;         // of angle requests it sends
        bool then_closes;  // it leaves by itself once goniosim warns
        const char *gone;  // why goniosim says it is gone
    };
    for (const Case &c : {Case{"dropped", kLinesToDrop, false, "client gone (not reading"},
                          Case{"leaves", kLinesToWarn, true, "client gone (disconnected)"}}) {
        SCOPED_TRACE(c.name);
        ChildProcess sim;
        const std::string address = listening(sim);
        ASSERT_FALSE(address.empty());
        auto hog = std::make_unique<NonReadingClient>(address);
        ASSERT_GE(hog->fd, 0);
        hog->ask_for_angles(c.lines);  // may fail part way: it is dropped
        EXPECT_NE(error_line_with(sim, "is not reading: 64 KiB unread, dropped past 256 KiB"), "");
        if (c.then_closes) {
            const int second = connect_to(address);
            ASSERT_GE(second, 0);
            EXPECT_EQ(ask(second, "U0,0.0\r"), "");
            ::close(second);
            EXPECT_NE(error_line_with(sim, "refused: the controller is in use"), "");
            hog.reset();  // with replies unread: the connection is reset
        }
        EXPECT_NE(error_line_with(sim, c.gone), "");
        // The next client is served. The controller may still be answering
        // what the first one asked: the next one gets the rest of that
        // first, as from a real controller behind a device server.
        const int next = connect_to(address);
        ASSERT_GE(next, 0);
        EXPECT_TRUE(
            answered(next, "W+4,U0,0.0\r", "    0.000    0.000    0.000    0.000 32768     0\r"));
        ::close(next);
        EXPECT_EQ(sim.stop(), 0);
    }
}

// SIGTERM or SIGINT ends goniosim while a client that does not read is
// connected and replies wait for it.
TEST(GoniosimListen, StopsOnASignalWhileAClientDoesNotRead) {
    if (goniosim_program().empty()) GTEST_SKIP() << "goniosim not built";
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ChildProcess sim;
        const std::string address = listening(sim);
        ASSERT_FALSE(address.empty());
        NonReadingClient hog(address);
        ASSERT_GE(hog.fd, 0);
        ASSERT_TRUE(hog.ask_for_angles(kLinesToWarn));
        ASSERT_NE(error_line_with(sim, "is not reading"), "");
        ASSERT_EQ(::kill(sim.pid(), sig), 0);
        EXPECT_EQ(sim.wait(10000), 0);  // a failure guard, not a measurement
        EXPECT_NE(error_line_with(sim, "client gone (simulator stopped)"), "");
    }
}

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
