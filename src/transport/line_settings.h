// SPDX-License-Identifier: LGPL-2.1-or-later
// The serial line settings the link programs: on a terminal device through
// termios, on a device server through the COM-PORT-OPTION.
#pragma once

#include <cstdint>

namespace gonioctl {

// The controller's line is 9600 baud, 8 data bits, no parity, one stop bit,
// XON/XOFF both ways. Parity and flow control are told by one letter:
// parity N none, O odd, E even, M mark or S space; flow control X (XON/XOFF
// both ways), C (output held by CTS), H (DTR handshake) or D (output held by
// DSR). Any other letter, and stop bits other than 1, 1.5 and 2, leave the
// line's setting as it is.
struct LineSettings {
    int32_t baud = 9600;
    int8_t data_bits = 8;  // 5 to 8
    char parity = 'N';
    float stop_bits = 1.0f;
    char flow = 'X';
};

}  // namespace gonioctl
