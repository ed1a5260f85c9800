// SPDX-License-Identifier: LGPL-2.1-or-later
// TCP connections to a serial device server.
//
// A connection the server closes reads as end of file (read(2) returns 0)
// and polls as POLLIN | POLLRDHUP; one it resets reads as ECONNRESET and
// polls as POLLERR | POLLHUP. Wait for kTcpPollEvents so that both end a
// wait at once, as a hang-up does on a terminal. Write with tcp_send: a
// plain write(2) on a connection the server has closed raises SIGPIPE,
// which would end the host program.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace gonioctl {

// How long tcp_connect waits for a server to answer, over all its addresses.
inline constexpr int kTcpConnectTimeoutMs = 5000;

// The events to wait for on a connection: data, or the server gone.
inline constexpr short kTcpPollEvents = POLLIN | POLLRDHUP;

// Connects to host:port. host is a name, an IPv4 address or an IPv6 address
// (without brackets); every address it stands for is tried in turn until one
// answers, all within timeout_ms (0 or less: only what connects at once).
// Returns 0 and sets fd to the connection: non-blocking, close-on-exec, with
// TCP_NODELAY (each command line leaves at once) and keep-alive probes (a
// server that vanishes without closing is noticed within about half a
// minute). Otherwise returns an errno value and
// sets fd to -1:
//   ENXIO         the host name is unknown (no such name, or no address)
//   EAGAIN        the name could not be looked up now (no name server
//                 answers)
//   ECONNREFUSED  nobody listens on that port
//   ETIMEDOUT     no address answered within timeout_ms
//   ENETUNREACH, EHOSTUNREACH   no route to the server
//   EINVAL        an empty host or port 0
//   or what socket(2) and connect(2) report (EMFILE, EACCES, ...).
// Of several addresses, the error of the last one tried is reported, except
// that an address family the machine cannot reach (EAFNOSUPPORT,
// EADDRNOTAVAIL, ENETUNREACH) never hides another address's error. Looking
// up a name is not bounded by timeout_ms: it takes what the resolver takes.
int tcp_connect(const char *host, uint16_t port, int timeout_ms, int &fd);

// write(2) on a connection without SIGPIPE: a connection the server has
// closed gives -1 with EPIPE (or ECONNRESET).
ssize_t tcp_send(int fd, const void *buf, size_t n);

}  // namespace gonioctl
