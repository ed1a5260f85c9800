// SPDX-License-Identifier: LGPL-2.1-or-later
// goniosim --listen: the simulated controller behind a raw TCP port, as a
// serial device server in raw mode serves an instrument.
#pragma once

#include <string>

#include "goniosim/simulator.h"

namespace goniosim {

// Splits "HOST:PORT" (an IPv6 address in brackets: "[::1]:5000"). False
// when the text has no port or an empty host.
bool split_host_port(const std::string &text, std::string &host, std::string &port);

// Listens on host:port and serves one client at a time on the simulator's
// terminal: the client's bytes go to the controller and the controller's
// bytes to the client, unchanged. A client that connects while another is
// served is closed at once; one that disconnects frees the controller for
// the next. Prints the address it listens on (the port filled in when 0 was
// asked for) as one line on standard output, then serves until stop_fd is
// readable. False, with a message on standard error, when it cannot listen.
bool serve_tcp(Simulator &sim, const std::string &host, const std::string &port, int stop_fd);

}  // namespace goniosim
