// SPDX-License-Identifier: LGPL-2.1-or-later
// The network transports end to end against real servers: goniosim --listen,
// and ser2net in raw and telnet(rfc2217) mode bridging the simulator's
// pseudo-terminal. First a client built on the transport modules alone
// (parse the setting, connect, negotiate, then lines out and records in),
// then the library's own port through its entry points: why an open fails,
// a server that never answers, a connection dropped while a call waits,
// IAC bytes in data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "base/session.h"
#include "gonioctl.h"
#include "protocol/line.h"
#include "support/blocked_in_poll.h"
#include "support/loopback.h"
#include "support/ser2net_fixture.h"
#include "support/sim_fixture.h"
#include "transport/rfc2217.h"
#include "transport/tcp.h"
#include "transport/url.h"

namespace gonioctl {
namespace {

using Clock = std::chrono::steady_clock;

class NetClient {
  public:
    ~NetClient() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Connects to a socket:// or rfc2217:// setting; for rfc2217 also runs
    // the opening. Returns 0 or the errno value of the failure.
    int open(const std::string &setting, int negotiation_ms = kRfc2217NegotiationTimeoutMs) {
        PortAddress address;
        if (const int err = parse_port_address(setting, address); err != 0) return err;
        if (address.scheme == PortScheme::Device) return EINVAL;
        telnet_ = address.scheme == PortScheme::Rfc2217;
        if (const int err = tcp_connect(address.host, address.port, kTcpConnectTimeoutMs, fd_);
            err != 0)
            return err;
        if (!telnet_) return 0;
        char early[256];
        size_t n = 0;
        const int err = rfc2217_negotiate(fd_, session_, LineSettings{}, negotiation_ms, early,
                                          sizeof early, n);
        pending_.assign(early, n);
        return err;
    }

    // Sends bytes whole (escaped on a Telnet connection).
    bool send(std::string_view bytes) {
        std::string wire(bytes);
        if (telnet_) {
            wire.resize(2 * bytes.size());
            size_t consumed = 0;
            wire.resize(
                rfc2217_escape(bytes.data(), bytes.size(), wire.data(), wire.size(), consumed));
        }
        return tcp_send(fd_, wire.data(), wire.size()) == static_cast<ssize_t>(wire.size());
    }

    // The next record, up to and including its CR; what came before the end
    // of file or the time-out otherwise.
    std::string record(int timeout_ms = 10000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (const size_t cr = pending_.find('\r'); cr != std::string::npos) {
                std::string rec = pending_.substr(0, cr + 1);
                pending_.erase(0, cr + 1);
                return rec;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd_, kTcpPollEvents, 0};
            if (eof_ || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                eof_ = n == 0 || errno == ECONNRESET;
                if (!eof_ && errno != EAGAIN && errno != EINTR) break;
                continue;
            }
            size_t kept = static_cast<size_t>(n);
            if (telnet_) {
                kept = session_.filter(buf, kept);
                if (rfc2217_send_outbox(fd_, session_, 1000) != 0) eof_ = true;
            }
            pending_.append(buf, kept);
        }
        std::string rest;
        rest.swap(pending_);
        return rest;
    }

    bool eof() const { return eof_; }
    const Rfc2217Session &session() const { return session_; }

  private:
    int fd_ = -1;
    bool telnet_ = false;
    bool eof_ = false;
    std::string pending_;
    Rfc2217Session session_;
};

const std::string kAtRest = "    0.000    0.000    0.000    0.000     0     0\r";
const std::string kSet = "   10.000   20.000   30.000    0.000     0     0\r";

// The simulated controller in-process, reached through ser2net; or the
// standalone goniosim serving its own TCP port.
class NetworkLink : public SimTest {
  protected:
    enum class Server { GoniosimListen, Ser2netRaw, Ser2netTelnet };

    static const char *name(Server s) {
        return s == Server::GoniosimListen ? "goniosim --listen"
               : s == Server::Ser2netRaw   ? "ser2net raw"
                                           : "ser2net telnet(rfc2217)";
    }

    // How a connection is dropped: by the server killed, or by ser2net
    // losing its device. The device's hang-up comes last: the simulator
    // does not come back.
    struct DropCase {
        Server server;
        bool device_gone;  // else the server is killed
    };
    static constexpr DropCase kDrops[] = {{Server::GoniosimListen, false},
                                          {Server::Ser2netRaw, false},
                                          {Server::Ser2netTelnet, false},
                                          {Server::Ser2netTelnet, true}};

    // Starts the server, in place of the one before; the URL to connect to,
    // "" after a failure.
    std::string serve(Server s, const std::vector<std::string> &goniosim_options = {},
                      const std::string &host = "127.0.0.1") {
        goniosim_.stop();
        ser2net_.stop();
        if (s == Server::GoniosimListen) {
            const std::string prog = goniosim_program();
            if (prog.empty()) {
                ADD_FAILURE() << "goniosim not built";
                return {};
            }
            const std::string address =
                host.find(':') != std::string::npos ? "[" + host + "]" : host;
            std::vector<std::string> argv = {prog, "--listen", address + ":0", "--time-scale", "0"};
            argv.insert(argv.end(), goniosim_options.begin(), goniosim_options.end());
            EXPECT_TRUE(goniosim_.start(argv));
            const std::string listening = goniosim_.read_line();
            EXPECT_FALSE(listening.empty()) << goniosim_.log();
            return listening.empty() ? listening : "socket://" + listening;
        }
        if (Ser2net::program().empty()) {
            ADD_FAILURE() << "ser2net is not installed (scripts/deps.sh installs it)";
            return {};
        }
        const auto mode = s == Server::Ser2netRaw ? Ser2net::Mode::Raw : Ser2net::Mode::Rfc2217;
        if (!ser2net_.start(mode, sim().slave_path(), host)) {
            ADD_FAILURE() << ser2net_.why();
            return {};
        }
        return ser2net_.url();
    }

    // Ends the server as a crash does: the system closes its connections.
    void kill(Server s) {
        if (s == Server::GoniosimListen)
            goniosim_.kill();
        else
            ser2net_.kill();
    }

    ChildProcess goniosim_;
    Ser2net ser2net_;
};

TEST_F(NetworkLink, AnglesAnsweredOverEveryTransport) {
    set_angles(10, 20, 30, 0);
    struct Case {
        Server server;
        const char *host;
    };
    std::vector<Case> cases = {{Server::GoniosimListen, "127.0.0.1"},
                               {Server::Ser2netRaw, "127.0.0.1"},
                               {Server::Ser2netTelnet, "127.0.0.1"}};
    if (ipv6_loopback()) {
        cases.push_back({Server::GoniosimListen, "::1"});
        cases.push_back({Server::Ser2netTelnet, "::1"});
    }
    for (const auto [s, host] : cases) {
        SCOPED_TRACE(std::string(name(s)) + " on " + host);
        const std::string url = serve(s, {}, host);
        ASSERT_FALSE(url.empty());
        NetClient client;
        ASSERT_EQ(client.open(url), 0) << url;
        ASSERT_TRUE(client.send("U0,0.0\r"));
        if (s == Server::GoniosimListen) {
            EXPECT_EQ(show(client.record()), show(kAtRest));
            continue;
        }
        EXPECT_EQ(show(client.record()), show(kSet));
        // Nothing of the Telnet protocol reaches the controller.
        EXPECT_EQ(show(sent_bytes()), show("U0,0.0\r"));
        clear_sent();
        if (s != Server::Ser2netTelnet) continue;

        // The server took the settings, and its port is programmed so.
        const ServerLine &line = client.session().server();
        EXPECT_EQ(line.baud, 9600u);
        EXPECT_EQ(line.data_size, 8);
        EXPECT_EQ(line.parity, 1);
        EXPECT_EQ(line.stop_size, 1);
        EXPECT_EQ(line.flow_out, com_port::kFlowOutXonXoff);
        const int tty = ::open(sim().slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(tty, 0) << std::strerror(errno);
        termios t{};
        ASSERT_EQ(::tcgetattr(tty, &t), 0);
        ::close(tty);
        EXPECT_EQ(::cfgetospeed(&t), B9600);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t{IXON | IXOFF});
    }
}

TEST_F(NetworkLink, IacBytesCrossIntactBothWays) {
    for (Server s : {Server::Ser2netRaw, Server::Ser2netTelnet}) {
        SCOPED_TRACE(name(s));
        const std::string url = serve(s);
        ASSERT_FALSE(url.empty());
        NetClient client;
        ASSERT_EQ(client.open(url), 0) << url;
        sim().queue_reply(
            "A\xff"
            "B\xff\xff\r");
        ASSERT_TRUE(client.send("X\xffY\r"));
        EXPECT_EQ(show(client.record()), show("A\xff"
                                              "B\xff\xff\r"));
        EXPECT_EQ(show(sent_bytes()), show("X\xffY\r"));
        clear_sent();
    }
}

// A server that accepts and never answers: the wait for a reply ends by its
// time-out with the connection still up, and an opening that gets no Telnet
// answer (a port in raw mode) ends with ETIMEDOUT.
TEST_F(NetworkLink, AServerThatNeverAnswers) {
    sim().set_fault(goniosim::Fault::Silence);
    for (Server s : {Server::GoniosimListen, Server::Ser2netRaw}) {
        SCOPED_TRACE(name(s));
        const std::string url = serve(s, {"--silence"});
        ASSERT_FALSE(url.empty());
        NetClient client;
        ASSERT_EQ(client.open(url), 0);
        ASSERT_TRUE(client.send("U0,0.0\r"));
        EXPECT_EQ(show(client.record(300)), "");
        EXPECT_FALSE(client.eof());
    }

    const std::string url = serve(Server::Ser2netRaw);
    ASSERT_FALSE(url.empty());
    NetClient client;
    EXPECT_EQ(client.open("rfc2217" + url.substr(url.find(':')), 300), ETIMEDOUT);
    EXPECT_EQ(client.session().com_port(), Rfc2217Session::Option::Asked);
}

// A server that ends, or loses the device it serves (ser2net then closes
// the connection): the client's wait ends at once with end of file.
TEST_F(NetworkLink, AConnectionDroppedByTheServerIsEndOfFile) {
    for (const DropCase &c : kDrops) {
        SCOPED_TRACE(std::string(name(c.server)) + (c.device_gone ? ", device gone" : ", killed"));
        const std::string url = serve(c.server);
        ASSERT_FALSE(url.empty());
        NetClient client;
        ASSERT_EQ(client.open(url), 0) << url;
        ASSERT_TRUE(client.send("U0,0.0\r"));
        ASSERT_NE(client.record(), "");
        if (c.device_gone)
            sim().hang_up();
        else
            kill(c.server);
        EXPECT_EQ(client.record(), "");
        EXPECT_TRUE(client.eof()) << "the wait ran into its time-out instead";
    }
}

// The library's port on these servers.

int32_t open_link_on(const std::string &setting) {
    ::setenv("GONIOCTL_COM1", setting.c_str(), 1);
    int32_t ier = -1;
    gcsetport(1, &ier);
    gcopen(&ier);
    return ier;
}

TEST_F(NetworkLink, AnOpenThatFailsSaysWhyAndLeavesTheLinkClosed) {
    const Loopback nobody(AF_INET, /*listening=*/false);
    const std::string port = std::to_string(nobody.port());
    const struct Case {
        std::string setting;
        int32_t ier;
    } cases[] = {
        {"socket://127.0.0.1:" + port, GC_OS_CONNECTION_REFUSED},
        {"rfc2217://127.0.0.1:" + port, GC_OS_CONNECTION_REFUSED},
        {"telnet://127.0.0.1:" + port, GC_OS_INVALID_NAME},
        {"socket://127.0.0.1", GC_OS_INVALID_NAME},
        {"rfc2217://[::1:5000", GC_OS_INVALID_NAME},
        {"/dev/" + std::string(5000, 'x'), GC_OS_NAME_TOO_LONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting.substr(0, 40));
        EXPECT_EQ(open_link_on(c.setting), c.ier);
        EXPECT_EQ(gc_is_open(), 0);
    }
    const int32_t unknown = open_link_on("socket://name.invalid:5000");
    if (unknown == GC_OS_HOST_LOOKUP_FAILED) GTEST_SKIP() << "no name server answers here";
    EXPECT_EQ(unknown, GC_OS_HOST_NOT_FOUND);
    EXPECT_EQ(gc_is_open(), 0);
}

// Trace level 3 names what gcopen opened, and where.
TEST_F(NetworkLink, TheTraceNamesThePortOpened) {
    ::setenv("KORU_DBGLEVEL", "3", 1);
    struct Case {
        const char *kind;
        bool server;
        Server which;
    };
    for (const Case &c :
         {Case{"terminal", false, Server::Ser2netRaw}, Case{"socket", true, Server::Ser2netRaw},
          Case{"rfc2217", true, Server::Ser2netTelnet}}) {
        SCOPED_TRACE(c.kind);
        const std::string setting = c.server ? serve(c.which) : sim().slave_path();
        ASSERT_FALSE(setting.empty());
        const std::string where =
            c.server ? "127.0.0.1 " + std::to_string(ser2net_.port()) : setting;
        testing::internal::CaptureStdout();
        const int32_t ier = open_link_on(setting);
        int32_t closed = 0;
        gcclose(&closed);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ier, 0);
        EXPECT_NE(out.find(std::string("COMOPEN ") + c.kind + " " + where + "\n"),
                  std::string::npos)
            << out;
    }
}

// Accepts and answers nothing: on a raw socket that is a silent controller
// (the open goes through and the first exchange times out); on rfc2217 the
// server does not speak Telnet, and the open fails.
TEST_F(NetworkLink, AServerThatAcceptsAndNeverAnswers) {
    g_hooks.timeout_scale = 0.01f;  // the handshake's and the opening's waits
    const std::string url = serve(Server::GoniosimListen, {"--silence"});
    ASSERT_FALSE(url.empty());
    ASSERT_EQ(open_link_on(url), 0);
    float angles[4];
    int32_t ier = -1;
    gcreada(angles, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);
    EXPECT_EQ(gc_is_open(), 1);
    gcclose(&ier);

    // A fresh server: the last one may still be serving the client just gone.
    const std::string again = serve(Server::GoniosimListen, {"--silence"});
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(open_link_on("rfc2217" + again.substr(again.find(':'))), GC_OS_NET_TIMED_OUT);
    EXPECT_EQ(gc_is_open(), 0);
}

// The server goes (killed, or ser2net losing its device) while gcdrscwait
// waits, without an interrupt callback: one long poll, which the end of the
// connection must end at once with the dropped connection's value, not the
// time-out. Later calls report it too.
TEST_F(NetworkLink, ADroppedConnectionEndsTheWaitAtOnce) {
    for (const DropCase &c : kDrops) {
        SCOPED_TRACE(std::string(name(c.server)) + (c.device_gone ? ", device gone" : ", killed"));
        const std::string url = serve(c.server);
        ASSERT_FALSE(url.empty());
        ASSERT_EQ(open_link_on(url), 0);
        std::thread dropper = testsupport::when_blocked_in_poll([&] {
            if (c.device_gone)
                sim().hang_up();
            else
                kill(c.server);
        });
        int32_t reading = 0, ier = -1;
        gcdrscwait(0, &reading, 60.0f, &ier);
        dropper.join();
        EXPECT_EQ(ier, GC_OS_CONNECTION_LOST);
        float angles[4];
        gcreada(angles, &ier);
        EXPECT_EQ(ier, GC_OS_CONNECTION_LOST);
        gcclose(&ier);
        EXPECT_EQ(ier, 0);
    }
}

// IAC (255) bytes cross both ways as single data bytes, and the receive
// count is the count of data bytes; the reader then clears their top bit.
TEST_F(NetworkLink, IacBytesInDataThroughTheLibrary) {
    for (Server s : {Server::Ser2netRaw, Server::Ser2netTelnet}) {
        SCOPED_TRACE(name(s));
        const std::string url = serve(s);
        ASSERT_FALSE(url.empty());
        ASSERT_EQ(open_link_on(url), 0);
        ASSERT_TRUE(sim().wait_idle());
        clear_sent();
        EXPECT_EQ(send_line("X\xffY\r"), 0);
        EXPECT_EQ(show(sent_bytes()), show("X\xffY\r"));

        sim().send(
            "A\xff"
            "B\xff\xff\r");
        int32_t waiting = 0;
        for (int looks = 0; looks < 2000 && (gcpoll(&waiting), waiting) < 6; ++looks)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(waiting, 6);
        char buf[16];
        int32_t count = 0;
        EXPECT_EQ(receive_record(buf, 2.0f, count), 0);
        EXPECT_EQ(show(std::string_view(buf, static_cast<size_t>(count))), show("A\x7f"
                                                                                "B\x7f\x7f\r"));
        int32_t ier = 0;
        gcclose(&ier);
        clear_sent();
    }
}

}  // namespace
}  // namespace gonioctl

namespace gonioctl {
namespace {

// Opening again at once, as a `with` block in a loop or a device server's
// Reset does: ser2net drops a connection that comes while it still closes the
// previous one. Every open succeeds and reads the angles.
TEST_F(NetworkLink, OpeningAgainAtOnceAlwaysSucceeds) {
    set_angles(10, 20, 30, 0);

    for (Server s : {Server::Ser2netRaw, Server::Ser2netTelnet}) {
        SCOPED_TRACE(name(s));
        const std::string url = serve(s);
        ASSERT_FALSE(url.empty());
        int32_t ier = -1;
        gcx_set_device(1, url.c_str(), &ier);
        ASSERT_EQ(ier, 0);
        gcsetport(1, &ier);
        int failures = 0;
        for (int cycle = 0; cycle < 100; ++cycle) {
            gcopen(&ier);
            float angles[4] = {};
            int32_t read = -1;
            // Every other cycle reads the angles; the others close at once,
            // which is when ser2net is still closing as the next one comes.
            if (ier == 0 && cycle % 2 == 0) gcreada(angles, &read);
            if (cycle % 2 == 1) read = 0, angles[1] = 20.0f;
            if (ier != 0 || read != 0 || angles[1] != 20.0f) {
                ++failures;
                ADD_FAILURE() << "cycle " << cycle << ": open " << ier << ", read " << read;
            }
            int32_t closed = 0;
            gcclose(&closed);
            if (failures > 3) break;
        }
        gcx_set_device(1, nullptr, &ier);
    }
}

// A device server that cannot open its serial device says so and closes
// the connection: the open reports that at once, and does not try again.
TEST_F(NetworkLink, ADeviceServerWithoutItsDeviceSaysSo) {
    for (Ser2net::Mode mode : {Ser2net::Mode::Raw, Ser2net::Mode::Rfc2217}) {
        Ser2net server;
        ASSERT_TRUE(server.start(mode, "/dev/gonioctl-no-such-device")) << server.why();
        int32_t ier = -1;
        gcx_set_device(1, server.url().c_str(), &ier);
        gcsetport(1, &ier);
        const auto t0 = std::chrono::steady_clock::now();
        gcopen(&ier);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(ier, GC_OS_NET_DEVICE_DOWN) << server.url();
        EXPECT_EQ(gc_is_open(), 0);
        EXPECT_LT(took, 1.0) << "no retries of a device that is not there";
        char text[96];
        gcx_status_text(ier, text, sizeof text);
        EXPECT_STREQ(text, "the device server cannot open its serial device");
        gcx_set_device(1, nullptr, &ier);
    }
}

// A device server whose port another client holds turns the library away
// ("Port already in use"): the open reports the port in use, as a second
// opener of a local device is told, once the short retry has not helped.
TEST_F(NetworkLink, APortHeldThroughADeviceServerIsReportedInUse) {
    for (Server s : {Server::Ser2netRaw, Server::Ser2netTelnet}) {
        SCOPED_TRACE(name(s));
        const std::string url = serve(s);
        ASSERT_FALSE(url.empty());
        NetClient holder;
        ASSERT_EQ(holder.open(url), 0);
        int32_t ier = -1;
        gcx_set_device(1, url.c_str(), &ier);
        gcsetport(1, &ier);
        gcopen(&ier);
        EXPECT_EQ(ier, GC_OS_ACCESS_DENIED);
        EXPECT_EQ(gc_is_open(), 0);
        gcx_set_device(1, nullptr, &ier);
    }
}

}  // namespace
}  // namespace gonioctl
