// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening, closing and identifying the link.
#pragma once

#include <cstdint>

namespace gonioctl {

// Chooses COM1..COM4 for the next open (a number outside 1..4 is taken as
// the nearest).
void set_port(int32_t port, int32_t &ier);
// Opens the port, programs the line, makes sure the controller does not
// echo and sends the opening commands. Only a failing port or device is
// reported; a silent controller shows itself at the next exchange.
void open_link(int32_t &ier);
void close_link(int32_t &ier);
// Brings the controller's command echo to the state wanted ("W0" toggles it).
int32_t echo_handshake(bool echo_wanted);
// Stores the goniometer type (held to 2..4); returns the previous one.
int32_t set_goniometer_type(int32_t type);
int32_t goniometer_type();
// The controller type: always 1.
int32_t controller_type();
// Stores the host's override value while the link is open (0 otherwise).
void set_override(int32_t value);

}  // namespace gonioctl
