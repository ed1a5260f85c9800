// SPDX-License-Identifier: LGPL-2.1-or-later
// goniosim --listen: the simulated controller behind a raw TCP port, as a
// serial device server in raw mode serves an instrument.
#pragma once

#include <cstddef>
#include <string>

#include "goniosim/simulator.h"

namespace goniosim {

// Splits "HOST:PORT" (an IPv6 address in brackets: "[::1]:5000"). False
// when the text has no port or an empty host.
bool split_host_port(const std::string &text, std::string &host, std::string &port);

// What the controller sent that a client has not taken yet is kept for it
// up to kMaxUnread bytes; past that the client is dropped as one that does
// not read. 256 KiB is some 5000 angle replies, or over 20 s of the
// controller talking without a pause on a 115200 baud line (4.5 minutes at
// 9600): a host that falls that far behind has stopped reading, while one
// that reads at all never comes near it. A warning goes to standard error
// once kSlowReaderWarning bytes wait.
inline constexpr size_t kMaxUnread = 256u << 10;
inline constexpr size_t kSlowReaderWarning = 64u << 10;
// The kernel's send buffer of a client's socket (SO_SNDBUF; Linux books
// twice this). Left to itself the kernel grows it to a few MiB, which would
// make the bound above meaningless; at serial-line speeds a small one
// costs nothing.
inline constexpr size_t kSocketSendBuffer = 16u << 10;

// Listens on host:port and serves one client at a time on the simulator's
// terminal: the client's bytes go to the controller and the controller's
// bytes to the client, unchanged. A client that connects while another is
// served is closed at once; one that disconnects frees the controller for
// the next, as does one dropped for leaving more than kMaxUnread bytes
// unread. Prints the address it listens on (the port filled in when 0 was
// asked for) as one line on standard output, then serves until stop_fd is
// readable, which it watches together with the sockets: nothing it does
// waits on a client. False, with a message on standard error, when it
// cannot listen.
bool serve_tcp(Simulator &sim, const std::string &host, const std::string &port, int stop_fd);

}  // namespace goniosim
