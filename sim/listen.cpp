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
#include <chrono>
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
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                ai->ai_protocol);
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

// Bytes on their way to one descriptor that is not taking them all at once.
struct Pending {
    std::string bytes;
    size_t head = 0;  // bytes before head have gone out

    size_t size() const { return bytes.size() - head; }
    bool empty() const { return size() == 0; }
    void add(const char *p, size_t n) {
        if (head > 0 && head == bytes.size()) {
            bytes.clear();
            head = 0;
        }
        bytes.append(p, n);
    }
    // Writes what the descriptor takes now. False when it failed (not when
    // it is merely full).
    bool flush(int fd, bool socket) {
        while (!empty()) {
            const char *p = bytes.data() + head;
            const ssize_t w = socket ? ::send(fd, p, size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                                     : ::write(fd, p, size());
            if (w > 0) {
                head += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return false;
        }
        if (head >= bytes.size()) {
            bytes.clear();
            head = 0;
        } else if (head > (64u << 10) && head * 2 > bytes.size()) {
            bytes.erase(0, head);
            head = 0;
        }
        return true;
    }
};

// The client being served: its socket, the controller's line opened for it,
// and what is on its way each way.
struct Session {
    int sock = -1;
    int line = -1;
    std::string who;
    Pending to_line;    // from the client; the client is not read while any waits
    Pending to_client;  // from the controller; the client is dropped past kMaxUnread
    bool warned = false;

    bool active() const { return sock >= 0; }
};

// Waits up to timeout_ms for fd to take bytes; false when stop_fd became
// readable first or the time ran out.
bool wait_writable(int fd, int stop_fd, int timeout_ms) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
    const int rc = ::poll(p, 2, timeout_ms);
    return rc > 0 && !p[1].revents;
}

// A client that has closed its side may have sent bytes that were not read
// yet: they go on to the controller, as they would have on a serial line.
// The controller takes them at once; this gives up after a second of it not
// doing so, or at once when stop_fd becomes readable.
void pass_on_last_bytes(Session &s, int stop_fd) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        if (!s.to_line.flush(s.line, false)) return;
        if (!s.to_line.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0 || !wait_writable(s.line, stop_fd, static_cast<int>(left))) return;
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(s.sock, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.to_line.add(buf, static_cast<size_t>(n));
    }
}

void end_session(Session &s, const std::string &why) {
    std::fprintf(stderr, "goniosim: client gone (%s)\n", why.c_str());
    ::close(s.sock);
    ::close(s.line);
    s = Session{};
}

// Takes a connection waiting on listener: the new client when none is
// served, refused otherwise.
void accept_client(int listener, Session &s, Simulator &sim, int stop_fd) {
    sockaddr_storage peer = {};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;  // gone again before it was taken
    const std::string who = address_text(reinterpret_cast<sockaddr *>(&peer));
    // A client that closed and connected again at once comes in before its
    // close is seen: what it sent before leaving goes on to the controller,
    // and the line is free again.
    if (s.active() && client_left(s.sock)) {
        pass_on_last_bytes(s, stop_fd);
        end_session(s, "disconnected");
    }
    if (s.active()) {
        // One client at a time, as on a serial line.
        std::fprintf(stderr, "goniosim: %s refused: the controller is in use\n", who.c_str());
        ::close(fd);
        return;
    }
    const int line = open_line(sim.slave_path());
    if (line < 0) {
        std::fprintf(stderr, "goniosim: %s refused: cannot open %s: %s\n", who.c_str(),
                     sim.slave_path().c_str(), std::strerror(errno));
        ::close(fd);
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A small kernel buffer, so that what a client leaves unread piles up
    // where it is counted (to_client) and not in the kernel, which would
    // otherwise take up to a few MiB.
    const int sndbuf = static_cast<int>(kSocketSendBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    s.sock = fd;
    s.line = line;
    s.who = who;
    std::fprintf(stderr, "goniosim: client %s connected\n", who.c_str());
}

// Moves bytes between the client and the line as poll reported them ready.
// Ends the session when either side fails or the client leaves, or when the
// client has left more than kMaxUnread bytes unread.
void relay(Session &s, short client_events, short line_events, int stop_fd) {
    char buf[4096];
    if ((client_events & POLLOUT) && !s.to_client.flush(s.sock, true))
        return end_session(s, "disconnected");
    if ((line_events & POLLOUT) && !s.to_line.flush(s.line, false))
        return end_session(s, "controller line failed");
    // Gone while the line had yet to take some of what it sent (it is read
    // below otherwise, to its end).
    if ((client_events & (POLLHUP | POLLERR)) && !s.to_line.empty()) {
        pass_on_last_bytes(s, stop_fd);
        return end_session(s, "disconnected");
    }
    if ((client_events & (POLLIN | POLLHUP | POLLERR)) && s.to_line.empty()) {
        const ssize_t n = ::read(s.sock, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return end_session(s, "disconnected");
        if (n > 0) {
            s.to_line.add(buf, static_cast<size_t>(n));
            if (!s.to_line.flush(s.line, false)) return end_session(s, "controller line failed");
        }
    }
    if (line_events & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(s.line, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return end_session(s, "controller line closed");
        if (n > 0) {
            s.to_client.add(buf, static_cast<size_t>(n));
            if (!s.to_client.flush(s.sock, true)) return end_session(s, "disconnected");
        }
    }
    const size_t unread = s.to_client.size();
    if (unread > kMaxUnread)
        return end_session(
            s, "not reading: more than " + std::to_string(kMaxUnread >> 10) + " KiB unread");
    if (unread >= kSlowReaderWarning && !s.warned) {
        s.warned = true;
        std::fprintf(stderr,
                     "goniosim: client %s is not reading: %zu KiB unread, dropped past %zu KiB\n",
                     s.who.c_str(), kSlowReaderWarning >> 10, kMaxUnread >> 10);
    }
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

    // Everything is non-blocking and waited for in this one poll, the stop
    // descriptor with it: a client that does not read, or a controller that
    // does not take bytes, holds nothing up.
    Session s;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stop_fd, POLLIN, 0});
        for (int fd : listeners) fds.push_back({fd, POLLIN, 0});
        const size_t at = fds.size();
        if (s.active()) {
            const short to_client = s.to_client.empty() ? 0 : POLLOUT;
            const short to_line = s.to_line.empty() ? 0 : POLLOUT;
            // The client is not read while the line has yet to take what it
            // sent: its own buffers then hold what it sends next.
            fds.push_back({s.sock, static_cast<short>((to_line ? 0 : POLLIN) | to_client), 0});
            fds.push_back({s.line, static_cast<short>(POLLIN | to_line), 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "goniosim: poll: %s\n", std::strerror(errno));
            break;
        }
        if (fds[0].revents) break;
        // The client served so far first: a close seen in this round frees
        // the controller for a connection that came with it.
        if (fds.size() > at) relay(s, fds[at].revents, fds[at + 1].revents, stop_fd);
        for (size_t i = 1; i < at; ++i)
            if (fds[i].revents & POLLIN) accept_client(fds[i].fd, s, sim, stop_fd);
    }
    if (s.active()) end_session(s, "simulator stopped");
    for (int fd : listeners) ::close(fd);
    return true;
}

}  // namespace goniosim
