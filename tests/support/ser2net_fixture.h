// SPDX-License-Identifier: LGPL-2.1-or-later
// Real network servers for the tests: Debian's ser2net (version 4) bridging
// a loopback TCP port to a serial device such as the simulator's
// pseudo-terminal (the standalone goniosim with --listen is a ChildProcess).
//
//   Ser2net server;
//   ASSERT_TRUE(server.start(Ser2net::Mode::Rfc2217, sim().slave_path())) << server.why();
//   ... connect to server.url() ("rfc2217://127.0.0.1:PORT") ...
#pragma once

#include <cstdint>
#include <string>

#include "support/child_process.h"
#include "support/loopback.h"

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
