// SPDX-License-Identifier: LGPL-2.1-or-later
// The port over a terminal device, a raw TCP stream or an rfc2217 link.
//
// Every descriptor is non-blocking. Reception reads whatever has arrived
// into the connection's buffer (on rfc2217 the Telnet protocol is taken out
// there, so that only data bytes are ever counted or handed out) and the
// readers take their bytes from it. A write hands the whole line to the
// connection at once and waits only while the far side holds the line.
#include "transport/port.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/clock.h"
#include "base/session.h"
#include "base/text.h"
#include "base/trace.h"
#include "transport/os_error.h"
#include "transport/tcp.h"
#include "transport/terminal.h"
#include "transport/url.h"

namespace gonioctl {

constinit Connection g_connection{};

namespace {

// Status of the internal write steps when the hold ran out (never an OS
// error number).
constexpr int32_t kHoldRanOut = -1;

// A descriptor that polls readable with nothing to read is not waited on
// again for longer than this: the wait lets the time pass instead of
// spinning.
constexpr int kSpinGuardMs = 10;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool networked() {
    return g_connection.kind != PortKind::Terminal;
}

ErrorSite site() {
    return networked() ? ErrorSite::Network : ErrorSite::Device;
}

// The errno value of a connection that has ended: a terminal that hung up,
// a server that closed or reset its connection.
int ended() {
    return networked() ? ECONNRESET : EIO;
}

const char *kind_name(PortKind kind) {
    switch (kind) {
        case PortKind::Terminal:
            return "terminal";
        case PortKind::Socket:
            return "socket";
        case PortKind::Rfc2217:
            return "rfc2217";
    }
    return "?";
}

void forget_connection() {
    g_connection.kind = PortKind::Terminal;
    g_connection.telnet = Rfc2217Session();
    g_connection.head = 0;
    g_connection.tail = 0;
}

// Blanks and tabs around a setting are not part of it.
std::string_view trim_setting(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The device setting of port index (0..3): the host's, else the
// environment's, else the default device. default_device holds the latter's
// text when it is used.
std::string_view device_setting(int32_t index, std::span<char> default_device,
                                DeviceSource &source) {
    const char *set = g_session.link.devices[index];
    if (set[0] != '\0') {
        source = DeviceSource::Set;
        return set;
    }
    char var[] = "GONIOCTL_COM1";
    var[sizeof(var) - 2] = static_cast<char>('1' + index);
    if (const char *value = std::getenv(var); value != nullptr) {
        const std::string_view text = trim_setting(value);
        if (!text.empty()) {
            source = DeviceSource::Environment;
            return text;
        }
    }
    source = DeviceSource::Default;
    char fallback[] = "/dev/ttyS0";
    fallback[sizeof(fallback) - 2] = static_cast<char>('0' + index);
    put_c_text(fallback, default_device);
    return std::string_view(default_device.data());
}

// The setting of the selected port, parsed. Returns 0 or the OS error number.
int32_t port_address(PortAddress &address) {
    char fallback[16];
    DeviceSource source = DeviceSource::Default;
    const std::string_view text = device_setting(selected_port(), fallback, source);
    return os_error(parse_port_address(text, address), ErrorSite::Setting);
}

bool hung_up(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

uint32_t buffered() {
    return g_connection.tail - g_connection.head;
}

// Keeps the first data bytes of a connection to a device server.
void keep_first(const char *data, uint32_t n) {
    Connection &c = g_connection;
    if (c.kind == PortKind::Terminal) return;
    const uint32_t room = static_cast<uint32_t>(sizeof c.first) - c.first_len;
    const uint32_t take = n < room ? n : room;
    std::memcpy(c.first + c.first_len, data, take);
    c.first_len += take;
}

// Reads what the connection has received into the buffer's free room,
// never waiting. On rfc2217 the Telnet protocol is taken out and the
// server's requests are answered. Returns 0, or the OS error number
// when the connection has ended or failed; arrived (when given) is set when
// the connection gave any bytes at all, data or not.
int32_t fill(bool *arrived = nullptr) {
    Connection &c = g_connection;
    if (c.head == c.tail) {
        c.head = c.tail = 0;
    } else if (c.tail == kReceiveBufferLen && c.head > 0) {
        std::memmove(c.received, c.received + c.head, c.tail - c.head);
        c.tail -= c.head;
        c.head = 0;
    }
    const size_t room = kReceiveBufferLen - c.tail;
    if (room == 0) return 0;
    const int fd = g_session.link.fd;
    const ssize_t n = ::read(fd, c.received + c.tail, room);
    // End of file: the server has closed, or the terminal has hung up. A
    // terminal whose line returns at once without a byte (VMIN 0, left so
    // by another program when its settings could not be written) reads 0
    // too, and then only its hang-up means it has gone.
    if (n == 0) {
        if (c.kind == PortKind::Terminal && !hung_up(fd)) return 0;
        return os_error(ended(), site());
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        return os_error(errno, site());
    }
    if (arrived != nullptr) *arrived = true;
    if (c.kind != PortKind::Rfc2217) {
        keep_first(c.received + c.tail, static_cast<uint32_t>(n));
        c.tail += static_cast<uint32_t>(n);
        return 0;
    }
    const auto data =
        static_cast<uint32_t>(c.telnet.filter(c.received + c.tail, static_cast<size_t>(n)));
    keep_first(c.received + c.tail, data);
    c.tail += data;
    if (c.telnet.outbox().empty()) return 0;
    // Answers go out now if the connection takes them without waiting;
    // what it does not take goes out ahead of the next write.
    const int err = rfc2217_send_outbox(fd, c.telnet, 0);
    return err == ETIMEDOUT ? 0 : os_error(err, ErrorSite::Network);
}

// How long a write may wait for the far side to take its bytes: the hooks'
// write hold, or not at all after a write that gave up, until one goes
// through again.
class WriteHold {
  public:
    WriteHold()
        : deadline_(monotonic_seconds() + (g_session.link.write_stalled
                                               ? 0.0
                                               : static_cast<double>(g_hooks.write_hold_seconds))) {}
    // Milliseconds left, rounded up; 0 once the hold has run out.
    int remaining_ms() const {
        const double left = deadline_ - monotonic_seconds();
        if (!(left > 0.0)) return 0;
        return left >= INT_MAX / 1000 ? INT_MAX : static_cast<int>(left * 1000.0) + 1;
    }

  private:
    double deadline_;
};

// Hands n bytes to the connection, waiting for room while the hold lasts;
// sent counts the bytes taken. Returns 0, kHoldRanOut, or the OS error
// number of the failure.
int32_t send_all(const char *bytes, size_t n, size_t &sent, const WriteHold &hold) {
    const int fd = g_session.link.fd;
    while (sent < n) {
        // Never write(2) to a socket: a connection the server has closed
        // would raise SIGPIPE in the host.
        const ssize_t k = networked() ? tcp_send(fd, bytes + sent, n - sent)
                                      : ::write(fd, bytes + sent, n - sent);
        if (k > 0) {
            sent += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return os_error(errno, site());
        }
        const int ms = hold.remaining_ms();
        if (ms == 0) return kHoldRanOut;
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, ms) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return os_error(ended(), site());
        }
    }
    return 0;
}

// Number of data bytes carried whole by the first `sent` bytes of an
// IAC-escaped text (half a doubled IAC carries none).
size_t data_bytes_sent(const char *wire, size_t sent) {
    size_t data = 0;
    for (size_t i = 0; i < sent; ++i, ++data) {
        if (static_cast<unsigned char>(wire[i]) == telnet::kIac) {
            if (i + 1 >= sent) break;
            ++i;
        }
    }
    return data;
}

// A write on an rfc2217 link: the server's pause honoured like an XOFF,
// answers it is owed sent first, then the data with every IAC doubled.
int32_t send_telnet(std::string_view bytes, size_t &done, const WriteHold &hold) {
    Connection &c = g_connection;
    const int fd = g_session.link.fd;
    while (c.telnet.server().suspended) {
        const int ms = hold.remaining_ms();
        if (ms == 0) return kHoldRanOut;
        pollfd pfd{fd, kTcpPollEvents, 0};
        bool arrived = false;
        if (::poll(&pfd, 1, ms) > 0) {
            if (const int32_t status = fill(&arrived); status != 0) return status;
        }
        // Nothing taken in (a full buffer cannot take more): do not spin.
        if (!arrived) pause_for(0.001f);
    }
    if (!c.telnet.outbox().empty()) {
        const int err = rfc2217_send_outbox(fd, c.telnet, hold.remaining_ms());
        if (err == ETIMEDOUT) return kHoldRanOut;
        if (err != 0) return os_error(err, ErrorSite::Network);
    }
    // A command line escapes into one piece: it leaves in one write.
    char wire[512];
    while (done < bytes.size()) {
        size_t consumed = 0;
        const size_t n =
            rfc2217_escape(bytes.data() + done, bytes.size() - done, wire, sizeof wire, consumed);
        size_t sent = 0;
        if (const int32_t status = send_all(wire, n, sent, hold); status != 0) {
            done += data_bytes_sent(wire, sent);
            return status;
        }
        done += consumed;
    }
    return 0;
}

// The hold ran out. What a terminal's driver has not sent yet is discarded,
// so that it cannot go out later behind the host's back, and the count done
// becomes what reached the line; a connection's socket cannot take back
// what it has. Later writes try once without waiting until one goes through.
int32_t give_up(int32_t &done) {
    if (g_connection.kind == PortKind::Terminal) {
        const int fd = g_session.link.fd;
        const int pending = output_pending(fd);
        discard_output(fd);
        done = pending < done ? done - pending : 0;
    }
    g_session.link.write_stalled = true;
    return kErrWriteTimeout;
}

}  // namespace

int32_t selected_port() {
    const char digit = g_session.link.port_name[3];
    return digit >= '1' && digit <= '4' ? digit - '1' : 0;
}

int32_t set_port_device(int32_t index, std::string_view text) {
    if (index < 0 || index > 3) return GC_OS_INVALID_PARAMETER;
    text = trim_setting(text);
    char *setting = g_session.link.devices[index];
    if (!text.empty()) {
        // The setting is checked as the open will read it; the parsed
        // address itself is not kept (the open parses it again).
        PortAddress address;
        if (const int err = parse_port_address(text, address); err != 0)
            return os_error(err, ErrorSite::Setting);
        if (text.size() >= static_cast<std::size_t>(kDeviceSettingLen))
            return GC_OS_NAME_TOO_LONG;
    }
    put_c_text(text, {setting, static_cast<std::size_t>(kDeviceSettingLen)});
    return 0;
}

int32_t port_device(int32_t index, std::span<char> text, DeviceSource &source) {
    char fallback[16];
    return put_c_text(device_setting(index, fallback, source), text);
}

int32_t select_port(int32_t index) {
    if (index < 0 || index > 3) return -1;
    std::memcpy(g_session.link.port_name, "COM1:", 6);
    g_session.link.port_name[3] = static_cast<char>('1' + index);
    return 0;
}

int32_t open_port() {
    g_session.link.fd = -1;
    g_session.link.write_stalled = false;
    forget_connection();
    g_connection.first_len = 0;

    PortAddress address;
    if (const int32_t status = port_address(address); status != 0) {
        if (tracing(3)) TraceLine("COMOPEN setting refused, status") << status;
        return status;
    }
    int fd = -1;
    int err = 0;
    if (address.scheme == PortScheme::Device) {
        err = open_terminal(address.path, fd);
    } else {
        g_connection.kind =
            address.scheme == PortScheme::Socket ? PortKind::Socket : PortKind::Rfc2217;
        err = tcp_connect(address.host, address.port, kTcpConnectTimeoutMs, fd);
    }
    if (tracing(3)) {
        TraceLine line("COMOPEN");
        line << kind_name(g_connection.kind);
        if (networked()) {
            line << address.host << static_cast<int32_t>(address.port);
        } else {
            line << address.path;
        }
        if (err != 0) line << "errno" << static_cast<int32_t>(err);
    }
    if (err != 0) return os_error(err, site());
    g_session.link.fd = fd;
    return 0;
}

int32_t set_line(const LineSettings &line) {
    if (!link_open()) return 0;
    switch (g_connection.kind) {
        case PortKind::Terminal:
            return program_terminal(g_session.link.fd, line);
        case PortKind::Socket:
            return 0;
        case PortKind::Rfc2217:
            break;
    }
    Connection &c = g_connection;
    const int timeout_ms =
        static_cast<int>(static_cast<float>(kRfc2217NegotiationTimeoutMs) * g_hooks.timeout_scale);
    size_t len = 0;
    const int err = rfc2217_negotiate(g_session.link.fd, c.telnet, line, timeout_ms, c.received,
                                      sizeof c.received, len);
    // Data that came during the opening is the controller's.
    c.head = 0;
    c.tail = static_cast<uint32_t>(len);
    keep_first(c.received, c.tail);
    if (err == 0) return 0;
    // Without the option the server would take the Telnet protocol for data,
    // and without the settings the controller cannot understand the line:
    // the link is not opened.
    if (tracing(3)) TraceLine("COMSETUP rfc2217 errno") << static_cast<int32_t>(err);
    close_port();
    return err == EINVAL ? GC_OS_INVALID_PARAMETER : os_error(err, ErrorSite::Network);
}

int32_t bytes_waiting() {
    if (!link_open()) return 0;
    // A connection that has ended shows here as nothing more to come; the
    // next wait reports it.
    fill();
    int64_t n = buffered();
    // What did not fit into the buffer is still with the kernel. On rfc2217
    // the kernel's count would include Telnet bytes: only the buffer counts.
    if (g_connection.tail == kReceiveBufferLen && g_connection.kind != PortKind::Rfc2217) {
        int more = 0;
        if (::ioctl(g_session.link.fd, FIONREAD, &more) == 0 && more > 0) n += more;
    }
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

int32_t bytes_ready() {
    if (!link_open()) return 0;
    if (buffered() == 0) fill();
    return static_cast<int32_t>(buffered());
}

int32_t read_bytes(std::span<char> buffer, int32_t &done) {
    done = 0;
    if (buffer.empty()) return 0;
    if (!link_open()) return os_error(EBADF);
    const int32_t status = buffered() == 0 ? fill() : 0;
    if (buffered() == 0) return status;
    Connection &c = g_connection;
    const uint32_t n = std::min(static_cast<uint32_t>(std::min<size_t>(buffer.size(), INT32_MAX)),
                                buffered());
    std::memcpy(buffer.data(), c.received + c.head, n);
    c.head += n;
    done = static_cast<int32_t>(n);
    g_session.link.bytes_read += n;
    return 0;
}

int32_t wait_readable(int32_t ms) {
    if (!link_open()) return os_error(EBADF);
    if (buffered() > 0) return 0;
    const int fd = g_session.link.fd;
    pollfd pfd{fd, networked() ? kTcpPollEvents : static_cast<short>(POLLIN), 0};
    if (::poll(&pfd, 1, ms < 0 ? -1 : ms) <= 0) return 0;  // time passed, or a signal
    if ((pfd.revents & POLLNVAL) != 0) return os_error(EBADF);
    // Data still waiting is read first.
    bool arrived = false;
    if (const int32_t status = fill(&arrived); status != 0 || arrived) return status;
    // A hang-up or an error with nothing left to read: the connection has ended.
    if ((pfd.revents & (POLLHUP | POLLERR)) != 0) return os_error(ended(), site());
    // Readable yet nothing there: let a slice pass rather than spin.
    const int pause_ms = ms < 0 || ms > kSpinGuardMs ? kSpinGuardMs : ms;
    pause_for(static_cast<float>(pause_ms) / 1000.0f);
    return 0;
}

int32_t write_bytes(std::string_view bytes, int32_t &done) {
    done = 0;
    if (bytes.empty()) return 0;
    if (!link_open()) return os_error(EBADF);
    const WriteHold hold;
    size_t sent = 0;
    int32_t status = g_connection.kind == PortKind::Rfc2217
                         ? send_telnet(bytes, sent, hold)
                         : send_all(bytes.data(), bytes.size(), sent, hold);
    done = static_cast<int32_t>(sent);
    g_session.link.bytes_written += sent;
    // Synchronous like the call hosts know: return once a terminal's driver
    // has sent the bytes. Drivers that cannot count their output queue
    // (pseudo-terminals), and sockets, have nothing pending here.
    if (status == 0 && g_connection.kind == PortKind::Terminal) {
        while (output_pending(g_session.link.fd) > 0) {
            if (hold.remaining_ms() == 0) {
                status = kHoldRanOut;
                break;
            }
            timespec pause{0, 200000};  // a fifth of a byte time at 9600 baud
            ::nanosleep(&pause, nullptr);
        }
    }
    if (status == kHoldRanOut) return give_up(done);
    if (status != 0) return status;
    g_session.link.write_stalled = false;
    return 0;
}

namespace {

// True when the first bytes of the last connection hold the words.
bool server_said(std::string_view words) {
    const std::string_view said(g_connection.first, g_connection.first_len);
    for (std::size_t i = 0; i + words.size() <= said.size(); ++i)
        if (compare_nocase(said.substr(i), words, words.size()) == 0) return true;
    return false;
}

}  // namespace

bool server_said_in_use() {
    return server_said("in use");
}

bool server_said_open_failure() {
    return server_said("open failure");
}

bool port_is_networked() {
    PortAddress address;
    return port_address(address) == 0 && address.scheme != PortScheme::Device;
}

int32_t close_port() {
    const int fd = g_session.link.fd;
    const bool terminal = g_connection.kind == PortKind::Terminal;
    const ErrorSite where = site();
    // The descriptor is forgotten first, so a stale number is never used
    // again, whatever the close says.
    g_session.link.fd = -1;
    forget_connection();
    if (fd < 0) return os_error(EBADF);
    int err = 0;
    if (terminal) {
        err = close_terminal(fd);
    } else if (::close(fd) != 0 && errno != EINTR) {
        err = errno;
    }
    return os_error(err, where);
}

void pause_for(float seconds) {
    if (!(seconds >= 0.0f)) return;
    // Keeps the millisecond count in range; no pause of the link is longer.
    constexpr float kLongestPause = 86400.0f;
    if (seconds > kLongestPause) seconds = kLongestPause;
    auto ms = static_cast<int64_t>(static_cast<double>(seconds) * 1000.0 + 0.5);
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    timespec rem{};
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace gonioctl
