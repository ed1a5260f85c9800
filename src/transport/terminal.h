// SPDX-License-Identifier: LGPL-2.1-or-later
// A terminal device as the controller's line (POSIX termios): the only code
// that touches a serial device. Errors are errno values, or for the line
// settings the OS error numbers hosts read (os_error()).
#pragma once

#include <cstdint>

#include "transport/line_settings.h"

namespace gonioctl {

// Opens the device non-blocking and exclusively. Returns 0 and sets fd, or
// the errno value of the failure.
int open_terminal(const char *path, int &fd);

// Programs the line: 0, GC_OS_INVALID_PARAMETER for a rate or byte size the
// line cannot take (the line stays as it was), or the OS error number. Nothing happens (0) when
// the current settings cannot be read.
int32_t program_terminal(int fd, const LineSettings &line);

// Number of bytes the driver still holds for sending (0 when it cannot
// say, as pseudo-terminals cannot).
int output_pending(int fd);
// Discards what the driver still holds for sending.
void discard_output(int fd);

// Gives up exclusive use and closes the device. Returns 0 or the errno value.
int close_terminal(int fd);

}  // namespace gonioctl
