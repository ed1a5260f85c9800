// SPDX-License-Identifier: LGPL-2.1-or-later
// The port: the controller's line behind one interface, whatever carries it.
// The device setting of the selected COM port, read at every open, chooses:
//   a device path           a terminal device (termios)
//   socket://HOST:PORT      a raw TCP stream to a serial device server
//   rfc2217://HOST:PORT     Telnet with the COM-PORT-OPTION, which programs
//                           the server's serial line
// Received bytes are read into a buffer in as few system calls as the
// connection allows and handed out from there; a line goes out in one write.
// Statuses are the OS error numbers hosts read (os_error()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "transport/line_settings.h"
#include "transport/rfc2217.h"

namespace gonioctl {

enum class PortKind : uint8_t { Terminal, Socket, Rfc2217 };

// Received bytes the library holds: more than any reply, as much as a
// terminal's own input buffer.
inline constexpr size_t kReceiveBufferLen = 4096;

// The open connection, beside its descriptor (g_session.link.fd): what
// carries it, the Telnet state of an rfc2217 link, and the received data
// bytes not yet taken, received[head, tail). Constant-initialised; reset by
// every open and close.
struct Connection {
    PortKind kind = PortKind::Terminal;
    Rfc2217Session telnet;
    char received[kReceiveBufferLen] = {};
    uint32_t head = 0;
    uint32_t tail = 0;
    // The first data bytes a device server sent on the last connection,
    // kept past its close until the next open: a server that turns a client
    // away says why before it closes.
    char first[64] = {};
    uint32_t first_len = 0;
};

extern constinit Connection g_connection;

// Selects COM1..COM4 (index 0..3) for the next open: 0, or -1 for any other
// index (the selection stays).
int32_t select_port(int32_t index);

// The index (0..3) of the port selected for the next open.
int32_t selected_port();

// Sets the device of port index (0..3) for this process, over GONIOCTL_COMn:
// a device path or a device server's address, blanks around it ignored; an
// empty text clears it. Returns 0, or the OS error number of a text the open
// could not use (the setting then stays as it was).
int32_t set_port_device(int32_t index, std::string_view text);

// Where the device of a port comes from (GCX_DEVICE_...).
enum class DeviceSource : uint8_t { Set = 1, Environment = 2, Default = 3 };

// The device the next open of port index (0..3) will use, NUL-terminated in
// text, and where it comes from. Returns the length of the whole device text.
int32_t port_device(int32_t index, std::span<char> text, DeviceSource &source);

// Opens what the selected port's setting names: the device set for it by
// the host, else the value of GONIOCTL_COM1 .. GONIOCTL_COM4 when set and
// not blank (blanks around it ignored), otherwise /dev/ttyS0 .. /dev/ttyS3.
// A terminal device is held exclusively; a device server is connected to
// within a few seconds. Returns 0 or the OS error
// number (GC_OS_INVALID_NAME for a setting that is neither a path nor a
// network address).
int32_t open_port();

// Programs the line. On a terminal: 0, GC_OS_INVALID_PARAMETER for a rate or
// byte size the line cannot take, or the OS error number. A raw socket has no line of its own
// to program (the server's configuration sets it): 0. On rfc2217 the
// opening is negotiated and the server asked for the settings; when it does
// not take them, or answers nothing, the connection is closed and its OS
// error number returned.
int32_t set_line(const LineSettings &line);

// Number of received bytes waiting to be taken, all told: the buffer and
// what the connection still holds (on rfc2217 data bytes only, never the
// Telnet protocol among them). Brings what has arrived into the buffer; 0
// without an open port.
int32_t bytes_waiting();
// Number of received bytes ready to be taken at once: the buffer, filled
// first (one read, never waiting) when it is empty. For readers that take
// byte after byte.
int32_t bytes_ready();
// Takes received bytes, up to the buffer's size, never waiting; done is the
// number taken.
int32_t read_bytes(std::span<char> buffer, int32_t &done);
// Waits up to ms milliseconds (ms < 0: without limit) for received bytes.
// Returns 0 when bytes arrived or the time passed, or the OS error number
// when the connection has ended (hang-up, device error, end of file, a
// dropped connection) or no port is open.
int32_t wait_readable(int32_t ms);

// Writes the whole of the bytes, waiting while the far side holds the line
// (the controller's XOFF, a server's flow-control suspend, a connection that
// takes nothing more) up to the hooks' write hold; done is the number of
// bytes that reached the line. Returns once the driver has sent them where
// it can say so (a terminal), else once the connection has them.
int32_t write_bytes(std::string_view bytes, int32_t &done);

// Closes the port; the descriptor and the buffer are forgotten whatever the
// close says.
int32_t close_port();

// True when the last connection went to a device server and what it sent
// before it closed says its port is in use (ser2net writes "Port already in
// use" to a client it turns away while another holds, or has just left, the
// port).
bool server_said_in_use();
// True when what the device server sent says it could not open its serial
// device (ser2net writes "Device open failure" and closes the connection).
bool server_said_open_failure();
// True when the selected port's setting names a device server.
bool port_is_networked();

// Pauses the calling thread (rounded to milliseconds; nothing for a
// negative or NaN time).
void pause_for(float seconds);

// Status of a write that gave up because the far side held the line for
// longer than the hooks' write hold (the OS number of a serial operation
// ended by its time-out). Its count done is then the number of bytes that
// reached the line; what a terminal's driver still held is discarded.
inline constexpr int32_t kErrWriteTimeout = 1121;

}  // namespace gonioctl
