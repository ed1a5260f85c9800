// SPDX-License-Identifier: LGPL-2.1-or-later
// The serial terminal: the only code that touches the serial device (POSIX
// termios). Statuses are OS error numbers in the Windows numbering that
// hosts read (see os_error()).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gonioctl {

// Selects COM1..COM4 (index 0..3) for the next open: 0, or -1 for any other
// index (the selection stays).
int32_t select_port(int32_t index);
// Opens the device configured for the selected port, exclusively.
int32_t open_port();

// Line settings. Parity and flow control are told by one letter: parity
// N, O, E, M or S; flow control X (XON/XOFF both ways), C or H (the RTS/CTS
// handshake) or D (no equivalent here). Any other letter, and stop bits
// other than 1, 1.5 and 2, leave the line's setting as it is.
struct LineSettings {
    int32_t baud = 9600;
    int8_t data_bits = 8;
    char parity = 'N';
    float stop_bits = 1.0f;
    char flow = 'X';
};
// Programs the line: 0, 87 for a rate or byte size the line cannot take
// (the line stays as it was), or the OS error number.
int32_t set_line(const LineSettings &line);

// Reads what is waiting, up to the buffer's size, never waiting itself;
// done is the number of bytes read.
int32_t read_bytes(std::span<char> buffer, int32_t &done);
// Writes the whole of the bytes, waiting while the controller holds the
// line with XOFF, up to the hooks' write hold; done is the number of bytes
// that reached the line.
int32_t write_bytes(std::string_view bytes, int32_t &done);
// Number of received bytes waiting to be read (0 without an open port).
int32_t bytes_waiting();
// Waits up to ms milliseconds (0..1000) for received bytes. Returns 0 when
// bytes arrived or the time passed, or the OS error number when the device
// has gone away (hang-up, device error) or is not open.
int32_t wait_readable(int32_t ms);
// Closes the port; the descriptor is forgotten whatever the close says.
int32_t close_port();
// Pauses the calling thread (rounded to milliseconds; nothing for a
// negative or NaN time).
void pause_for(float seconds);

// Translates an errno value into the OS error number reported to hosts.
int32_t os_error(int err);

// Status of a write that gave up because the controller held the line with
// XOFF for longer than the hooks' write hold (the OS number of a serial
// operation ended by its time-out). Its count done is then the number of
// bytes that reached the line; what the driver still held is discarded.
inline constexpr int32_t kErrWriteTimeout = 1121;

}  // namespace gonioctl
