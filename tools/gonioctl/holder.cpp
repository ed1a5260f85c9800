// SPDX-License-Identifier: LGPL-2.1-or-later
#include "holder.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace gonioctl::cli {

namespace {

// A client that has sent no whole request by then is dropped.
constexpr double kRequestSeconds = 2.0;

// Uses the steady clock, so deadlines and client ages do not jump when the wall clock is changed.
double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Zeroes the address first and rejects a path as long as sun_path, so at least one zero byte is
// always left after the path as its terminator.
bool make_address(const std::string &path, sockaddr_un &a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    return true;
}

// The process at the other end when it runs as this user, else -1.
long same_user_peer(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED reports the connecting process's credentials; a peer of another uid is treated
    // like a failed lookup.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return cred.uid == ::getuid() ? static_cast<long>(cred.pid) : -1;
}

void send_text(int fd, const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The answers are short: a full buffer means a client that does
            // not read, which gets what fitted.
            pollfd p{fd, POLLOUT, 0};
            // Waits at most 100 ms for room; a timeout or poll error abandons the rest of the
            // text.
            if (::poll(&p, 1, 100) <= 0) return;
        } else {
            return;
        }
    }
}

// Connects to the holder; -1 when nobody (of this user) listens there.
int connect_holder(const std::string &path, long &run) {
    sockaddr_un a;
    if (!make_address(path, a)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The socket is blocking, so connect either succeeds or fails at once on a local socket with
    // no listener.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // A listener run by another user counts as nobody, and run receives the listener's pid.
    run = same_user_peer(fd);
    if (run < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads into text until done(text), the end of the stream, deadline, or
// keep_waiting answers false. True when done(text).
bool read_until(int fd, std::string &text, double deadline,
                const std::function<bool(const std::string &)> &done,
                const std::function<bool()> &keep_waiting) {
    char buf[1024];
    // done is tested before each read, so text that is already complete returns at once without
    // reading.
    while (!done(text)) {
        const double left = deadline - now_s();
        if (left <= 0 || (keep_waiting && !keep_waiting())) return false;
        pollfd p{fd, POLLIN, 0};
        // Waits at most about 0.1 s at a time so keep_waiting is polled often; for example, 0.03 s
        // left gives a 31 ms poll, and 5 s left gives 101 ms.
        const int r = ::poll(&p, 1, static_cast<int>(std::min(left, 0.1) * 1000.0) + 1);
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // At end of stream the outcome depends only on whether what arrived is complete.
        if (n == 0) return done(text);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return true;
}

bool has_blank_line(const std::string &t) {
    // An empty line ends a reply; a reply of a lone newline counts as complete too.
    return t.find("\n\n") != std::string::npos || t == "\n";
}

}  // namespace

PortHolder::~PortHolder() {
    close();
}

bool PortHolder::listen(const std::string &path, std::string &why) {
    // Drops any earlier socket and clients, so calling listen again starts fresh.
    close();
    sockaddr_un a;
    if (!make_address(path, a)) {
        why = "the socket path " + path + " is too long";
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    // A path in use is either a live holder of this user, which is refused, or a leftover, which
    // is removed and bound again.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno == EADDRINUSE) {
        // Left by a run that ended without removing it, or another run's.
        long run = 0;
        const int other = connect_holder(path, run);
        if (other >= 0) {
            ::close(other);
            ::close(fd);
            why = "run " + std::to_string(run) + " listens there";
            return false;
        }
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            why = std::strerror(errno);
            ::close(fd);
            return false;
        }
    }
    struct stat st;
    // The inode recorded here lets close tell whether the path still names this socket.
    if (::stat(path.c_str(), &st) != 0 || ::listen(fd, 16) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::chmod(path.c_str(), 0600);
    listen_fd_ = fd;
    path_ = path;
    inode_ = st.st_ino;
    return true;
}

void PortHolder::close() {
    wanted_ = false;
    while (!clients_.empty()) drop(clients_.size() - 1);
    if (listen_fd_ < 0) return;
    ::close(listen_fd_);
    listen_fd_ = -1;
    // Removed only while it is still this run's.
    struct stat st;
    // Another run may have replaced the path since, so its file is only removed when the inode
    // still matches.
    if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
}

void PortHolder::drop(size_t i) {
    ::close(clients_[i].fd);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
}

// Only the first line is read. Returns true just for stop, whose client stays connected for its
// answer; every other line, unknown ones included, is answered at most once and the caller drops
// the client.
bool PortHolder::handle(Client &c) {
    const size_t nl = c.in.find('\n');
    const std::string line = c.in.substr(0, nl);
    if (line == "status") {
        send_text(c.fd, fields_text(status_) + "\n");
        return false;
    }
    if (line == "yield") {
        wanted_ = true;
        return false;
    }
    if (line.rfind("stop", 0) == 0) {
        c.stop = true;
        // Parses the pid after "stop"; strtol skips the space, so "stop 1234" gives 1234, and a
        // bare "stop" gives 0.
        c.pid = std::strtol(line.c_str() + 4, nullptr, 10);
        send_text(c.fd, "ack\n");
        return true;
    }
    return false;
}

bool PortHolder::serve() {
    if (listen_fd_ < 0) return false;
    for (;;) {
        // The listening socket is non-blocking, so this loop accepts every waiting client and ends
        // when accept4 reports there are no more.
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (same_user_peer(fd) < 0) {
            ::close(fd);
            continue;
        }
        clients_.push_back({fd, {}, false, 0, now_s()});
    }
    bool stop = false;
    const double now = now_s();
    // Walks backwards so drop(i) can erase entries without skipping any.
    for (size_t i = clients_.size(); i-- > 0;) {
        Client &c = clients_[i];
        if (c.stop) continue;  // answered when the motion has stopped
        char buf[256];
        ssize_t n;
        while ((n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) c.in.append(buf, static_cast<size_t>(n));
        if (c.in.find('\n') != std::string::npos) {
            const bool asked_stop = handle(c);
            stop = stop || asked_stop;
            // A stop client stays in the list untouched until answer_stops sends the result.
            if (!asked_stop) drop(i);
        } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) ||
                   now - c.since > kRequestSeconds) {
            drop(i);
        }
    }
    // True when any client asked to stop during this call.
    return stop;
}

void PortHolder::add_poll_fds(std::vector<pollfd> &fds) const {
    // Stop clients are left out, since nothing more is read from them.
    if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
    for (const Client &c : clients_)
        if (!c.stop) fds.push_back({c.fd, POLLIN, 0});
}

bool PortHolder::stop_waiting() const {
    for (const Client &c : clients_)
        if (c.stop) return true;
    return false;
}

long PortHolder::stop_requester() const {
    // Gives the pid of the first waiting stop client, or 0 when there is none.
    for (const Client &c : clients_)
        if (c.stop) return c.pid;
    return 0;
}

void PortHolder::answer_stops(const Fields &result) {
    const std::string text = fields_text(result) + "\n";
    // Each stop client gets the same result text and is then dropped, from the back.
    for (size_t i = clients_.size(); i-- > 0;) {
        if (!clients_[i].stop) continue;
        send_text(clients_[i].fd, text);
        drop(i);
    }
}

HolderReply ask_holder_status(const std::string &path, double timeout) {
    HolderReply r;
    const int fd = connect_holder(path, r.run);
    if (fd < 0) return r;
    send_text(fd, "status\n");
    std::string text;
    // Answered needs a complete, non-empty reply before the timeout; a holder that connects but
    // does not reply in time is Silent.
    r.state = read_until(fd, text, now_s() + timeout, has_blank_line, nullptr) && !text.empty()
                  ? HolderReply::State::Answered
                  : HolderReply::State::Silent;
    if (r.state == HolderReply::State::Answered) r.fields = fields_from(text);
    ::close(fd);
    return r;
}

void ask_holder_to_yield(const std::string &path) {
    long run = 0;
    const int fd = connect_holder(path, run);
    if (fd < 0) return;
    send_text(fd, "yield\n");
    ::close(fd);
}

HolderReply ask_holder_stop(const std::string &path, double ack_timeout, double done_timeout,
                            const std::function<void(long run)> &acknowledged,
                            const std::function<bool()> &keep_waiting) {
    HolderReply r;
    const int fd = connect_holder(path, r.run);
    if (fd < 0) return r;
    send_text(fd, "stop " + std::to_string(::getpid()) + "\n");
    std::string text;
    // The acknowledgement is complete at its first newline and must start with "ack\n".
    const auto acked = [](const std::string &t) { return t.find('\n') != std::string::npos; };
    if (!read_until(fd, text, now_s() + ack_timeout, acked, nullptr) || text.rfind("ack\n", 0) != 0) {
        r.state = HolderReply::State::Silent;
        ::close(fd);
        return r;
    }
    if (acknowledged) acknowledged(r.run);
    // Removes the four acknowledgement bytes so that only the result remains to be parsed.
    text.erase(0, 4);
    // The result, or the end of the stream when the holder went away first
    // (then fields has no result).
    read_until(fd, text, now_s() + done_timeout, has_blank_line, keep_waiting);
    // Answered even when the result never came; fields are filled only when a complete reply
    // arrived.
    r.state = HolderReply::State::Answered;
    if (has_blank_line(text)) r.fields = fields_from(text);
    ::close(fd);
    return r;
}

}  // namespace gonioctl::cli
