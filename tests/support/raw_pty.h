// SPDX-License-Identifier: LGPL-2.1-or-later
// A fresh pseudo-terminal set up like a raw serial line, and the library's
// port opened on it without the opening handshake, for the programs whose
// far side plays the controller (tests, benchmarks, fuzz targets).
#pragma once

#include <pty.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/port.h"

namespace testsupport {

// Opens a pseudo-terminal and makes its device side raw (no echo, no line
// editing, no output processing), keeping the terminal's default control
// characters (DC1 and DC3 as XON and XOFF). The device path goes to name.
// False, with nothing left open, when no terminal could be had.
inline bool open_raw_pty(int &master, int &slave, char *name) {
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    return true;
}

// Opens COM1 of the library on the device as gcopen does, but without its
// handshake: nothing is exchanged, and the caller plays the controller.
// flow 'X' lets the line act on XON and XOFF; 'N' hands them to the reader.
// Returns 0 or the status of the failed step.
inline int32_t open_port_without_handshake(const char *device, char flow) {
    setenv("GONIOCTL_COM1", device, 1);
    gonioctl::select_port(0);
    if (const int32_t status = gonioctl::open_port(); status != 0) return status;
    return gonioctl::set_line({.flow = flow});
}

}  // namespace testsupport
