// SPDX-License-Identifier: LGPL-2.1-or-later
// Sockets on this machine's loopback address for the network tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// A socket bound to a free loopback port: listening (a server that accepts
// when asked) or not (a port nobody listens on, reserved for the test).
class Loopback {
  public:
    explicit Loopback(int family = AF_INET, bool listening = true, int backlog = 4) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (family == AF_INET6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&ss), len) == 0 &&
              (!listening || ::listen(fd_, backlog) == 0) &&
              ::getsockname(fd_, reinterpret_cast<sockaddr *>(&ss), &len) == 0;
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                         : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    }
    ~Loopback() {
        if (fd_ >= 0) ::close(fd_);
    }
    Loopback(const Loopback &) = delete;
    Loopback &operator=(const Loopback &) = delete;

    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

  private:
    int fd_ = -1;
    bool ok_ = false;
    uint16_t port_ = 0;
};

// Whether this machine has the IPv6 loopback address (a socket binds to it).
inline bool ipv6_loopback() {
    return Loopback(AF_INET6, /*listening=*/false).ok();
}
