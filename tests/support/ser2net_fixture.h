// SPDX-License-Identifier: LGPL-2.1-or-later
// Real network servers for the tests: Debian's ser2net (version 4) bridging
// a loopback TCP port to a serial device such as the simulator's
// pseudo-terminal, and the standalone goniosim with --listen.
//
//   Ser2net server;
//   ASSERT_TRUE(server.start(Ser2net::Mode::Rfc2217, sim().slave_path())) << server.why();
//   ... connect to server.url() ("rfc2217://127.0.0.1:PORT") ...
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A program run by a test. Its standard output comes through a pipe
// (read_line) or goes to its log file with its standard error (log). It is
// killed when the test process ends, however that happens.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts argv[0] (a path) with the arguments. False when it could not be
    // started.
    bool start(const std::vector<std::string> &argv, bool pipe_output = true);
    // The next line of its standard output, without the newline; "" when
    // it closed its output or printed nothing for timeout_ms.
    std::string read_line(int timeout_ms = 10000);
    // SIGTERM, then SIGKILL if it has not ended within 5 s. Returns its exit
    // status as a shell shows it (128 + N after signal N); -1 when it was
    // not running.
    int stop();
    // SIGKILL at once: it ends without closing anything itself, as a crash.
    void kill();
    // True while it has not ended.
    bool running();
    pid_t pid() const { return pid_; }
    // What it wrote to its log.
    std::string log() const;

  private:
    int wait_for_end(int timeout_ms);
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string log_path_;
};

// Debian's ser2net serving one device on a loopback port, in raw mode (the
// bytes pass unchanged) or telnet(rfc2217) mode. Its configuration is
// generated:
//   connection: &gonio
//     accepter: tcp,127.0.0.1,0                (raw)
//     accepter: telnet(rfc2217),tcp,127.0.0.1,0 (rfc2217)
//     connector: serialdev,DEVICE,9600n81,local
// Port 0 lets it pick a free port; start() finds which and returns once the
// port accepts connections. ser2net opens the device only while a client is
// connected and closes it when the client leaves.
class Ser2net {
  public:
    Ser2net() = default;
    ~Ser2net();
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    enum class Mode { Raw, Rfc2217 };

    // Where ser2net is installed; "" when it is not.
    static std::string program();

    // host is an address of this machine ("127.0.0.1", "::1").
    bool start(Mode mode, const std::string &device, const std::string &host = "127.0.0.1");
    uint16_t port() const { return port_; }
    const std::string &host() const { return host_; }
    // "socket://HOST:PORT" or "rfc2217://HOST:PORT" (an IPv6 host in brackets).
    std::string url() const;
    // Why start() failed, with ser2net's own messages.
    const std::string &why() const { return why_; }
    void stop() { process_.stop(); }
    void kill() { process_.kill(); }

  private:
    uint16_t listening_port();
    ChildProcess process_;
    Mode mode_ = Mode::Raw;
    std::string host_;
    std::string config_;
    uint16_t port_ = 0;
    std::string why_;
};

// The goniosim program of this build; "" when it was not built.
std::string goniosim_program();
