// SPDX-License-Identifier: LGPL-2.1-or-later
#include "listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace goniosim {

namespace {

// The numeric form of a socket's address: "127.0.0.1:5000", "[::1]:5000".
std::string address_text(const sockaddr *sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (sa->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    const auto *in4 = reinterpret_cast<const sockaddr_in *>(sa);
    ::inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
    port = ntohs(in4->sin_port);
    return std::string(host) + ":" + std::to_string(port);
}

std::string local_address(int fd) {
    sockaddr_storage ss = {};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return "?";
    return address_text(reinterpret_cast<sockaddr *>(&ss));
}

// Every address the host name stands for gets a listening socket, except
// that with port 0 only the first does (each would get a port of its own).
std::vector<int> open_listeners(const std::string &host, const std::string &port) {
    std::vector<int> fds;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        std::fprintf(stderr, "goniosim: --listen %s:%s: %s\n", host.c_str(), port.c_str(),
                     ::gai_strerror(rc));
        return fds;
    }
    int last_errno = 0;
    for (addrinfo *ai = found; ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // An IPv6 socket serves IPv6 only, so that "::" and "0.0.0.0" can
        // both be bound.
        if (ai->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
            last_errno = errno;
            ::close(fd);
            continue;
        }
        fds.push_back(fd);
        if (port == "0") break;
    }
    ::freeaddrinfo(found);
    if (fds.empty())
        std::fprintf(stderr, "goniosim: cannot listen on %s:%s: %s\n", host.c_str(), port.c_str(),
                     std::strerror(last_errno ? last_errno : EADDRNOTAVAIL));
    return fds;
}

// Writes all of bytes, waiting while the far side is not taking them.
bool write_all(int fd, const char *bytes, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, bytes, n);
        if (w > 0) {
            bytes += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        return false;
    }
    return true;
}

// The simulator's terminal as the client's line: raw, nothing changed on
// the way.
int open_line(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t;
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// True once the client has closed its side (or the connection failed):
// reads then return what it left and end of file, never block.
bool client_left(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

bool split_host_port(const std::string &text, std::string &host, std::string &port) {
    size_t colon;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        host = text.substr(0, colon);
        if (host.find(':') != std::string::npos) return false;  // IPv6 needs brackets
    }
    port = text.substr(colon + 1);
    if (host.empty() || port.empty()) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return port.size() <= 5 && std::stoi(port) <= 65535;
}

bool serve_tcp(Simulator &sim, const std::string &host, const std::string &port, int stop_fd) {
    const std::vector<int> listeners = open_listeners(host, port);
    if (listeners.empty()) return false;
    std::printf("%s\n", local_address(listeners.front()).c_str());
    std::fflush(stdout);
    for (int fd : listeners)
        std::fprintf(stderr, "goniosim: controller on TCP %s; Ctrl-C to stop\n",
                     local_address(fd).c_str());

    int client = -1, line = -1;
    auto drop_client = [&](const char *why) {
        std::fprintf(stderr, "goniosim: client gone (%s)\n", why);
        ::close(client);
        ::close(line);
        client = line = -1;
    };
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({stop_fd, POLLIN, 0});
        for (int fd : listeners) fds.push_back({fd, POLLIN, 0});
        if (client >= 0) {
            fds.push_back({client, POLLIN, 0});
            fds.push_back({line, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        for (size_t i = 1; i <= listeners.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            sockaddr_storage peer = {};
            socklen_t len = sizeof peer;
            const int fd =
                ::accept4(fds[i].fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const std::string who = address_text(reinterpret_cast<sockaddr *>(&peer));
            // A client that closed and connected again at once comes in
            // before its close is seen: what it sent before leaving goes on
            // to the controller, and the line is free again.
            if (client >= 0 && client_left(client)) {
                char buf[4096];
                ssize_t n;
                while ((n = ::read(client, buf, sizeof buf)) > 0 &&
                       write_all(line, buf, static_cast<size_t>(n))) {
                }
                drop_client("disconnected");
            }
            if (client >= 0) {
                // One client at a time, as on a serial line.
                std::fprintf(stderr, "goniosim: %s refused: the controller is in use\n",
                             who.c_str());
                ::close(fd);
                continue;
            }
            line = open_line(sim.slave_path());
            if (line < 0) {
                std::fprintf(stderr, "goniosim: %s refused: cannot open %s: %s\n", who.c_str(),
                             sim.slave_path().c_str(), std::strerror(errno));
                ::close(fd);
                continue;
            }
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            client = fd;
            std::fprintf(stderr, "goniosim: client %s connected\n", who.c_str());
        }
        if (client < 0 || fds.size() < listeners.size() + 3) continue;
        const pollfd &from_client = fds[listeners.size() + 1];
        const pollfd &from_line = fds[listeners.size() + 2];
        char buf[4096];
        if (from_client.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                drop_client("disconnected");
                continue;
            }
            if (!write_all(line, buf, static_cast<size_t>(n))) {
                drop_client("controller line failed");
                continue;
            }
        }
        if (from_line.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(line, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                drop_client("controller line closed");
                continue;
            }
            if (!write_all(client, buf, static_cast<size_t>(n))) drop_client("write failed");
        }
    }
    if (client >= 0) drop_client("simulator stopped");
    for (int fd : listeners) ::close(fd);
    return true;
}

}  // namespace goniosim
