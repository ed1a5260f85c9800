// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transport/tcp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/clock.h"

namespace gonioctl {

namespace {

// The errno value for a failed name lookup.
int lookup_error(int rc) {
    switch (rc) {
        case EAI_NONAME:
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
        case EAI_SERVICE:
            return ENXIO;
        case EAI_AGAIN:
        case EAI_FAIL:
            return EAGAIN;
        case EAI_MEMORY:
            return ENOMEM;
        case EAI_SYSTEM:
            return errno != 0 ? errno : EIO;
        default:
            return EINVAL;
    }
}

// Errors that say only that this machine cannot use an address of that
// family (no IPv6 configured, no route of that kind).
bool family_unusable(int err) {
    return err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == ENETUNREACH;
}

// Waits for a non-blocking connect to finish. Returns 0 when connected, or
// the errno value of the failure (ETIMEDOUT once the deadline has passed).
int wait_connected(int fd, int64_t deadline) {
    for (;;) {
        const int ms = ms_until(deadline);
        if (ms == 0) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno != EINTR) return errno;
        if (r <= 0) continue;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        return err;
    }
}

// Socket options of a connection to a device server. Failures are ignored:
// each only tunes a connection that works without it.
void tune(int fd) {
    const int on = 1;
    // A command line is one small write that the controller waits for:
    // send it at once instead of waiting for more to fill a segment.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A server that loses power or its network sends nothing: probe an idle
    // connection after 10 s, every 5 s, 3 times, and give up on data left
    // unacknowledged for 30 s, so that a long drive wait ends with an error
    // instead of running into its own time-out.
    const int idle = 10, interval = 5, count = 3;
    const unsigned user_timeout_ms = 30000;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

int connect_one(const addrinfo *ai, int64_t deadline, int &fd) {
    const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           ai->ai_protocol);
    if (s < 0) return errno;
    int err = 0;
    if (::connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
        err = errno;
        // A connect interrupted by a signal goes on in the background, like
        // one in progress.
        if (err == EINPROGRESS || err == EINTR) err = wait_connected(s, deadline);
    }
    if (err != 0) {
        ::close(s);
        return err;
    }
    tune(s);
    fd = s;
    return 0;
}

}  // namespace

int tcp_connect(const char *host, uint16_t port, int timeout_ms, int &fd) {
    fd = -1;
    if (host == nullptr || host[0] == '\0' || port == 0) return EINVAL;
    const int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);

    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    errno = 0;
    const int rc = ::getaddrinfo(host, service, &hints, &found);
    if (rc != 0) return lookup_error(rc);

    int result = ENXIO;  // a lookup that succeeds without any address
    bool tried = false;
    for (const addrinfo *ai = found; ai != nullptr; ai = ai->ai_next) {
        const int err = connect_one(ai, deadline, fd);
        if (err == 0) {
            result = 0;
            break;
        }
        if (!tried || !family_unusable(err)) result = err;
        tried = true;
    }
    ::freeaddrinfo(found);
    return result;
}

ssize_t tcp_send(int fd, const void *buf, size_t n) {
    return ::send(fd, buf, n, MSG_NOSIGNAL);
}

}  // namespace gonioctl
