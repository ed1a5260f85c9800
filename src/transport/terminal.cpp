// SPDX-License-Identifier: LGPL-2.1-or-later
// The terminal device on POSIX termios.
//
// The device is opened non-blocking and held exclusively: an exclusive
// flock (which also stops a second opener running as root) and TIOCEXCL
// (which stops other openers of the tty that do not lock).
#include "transport/terminal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/trace.h"
#include "transport/os_error.h"

namespace gonioctl {

namespace {

speed_t baud_constant(int32_t baud, bool &ok) {
    ok = true;
    switch (baud) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            ok = false;
            return B9600;
    }
}

}  // namespace

int open_terminal(const char *path, int &fd) {
    // Non-blocking, so that neither the open nor a read can wait on the
    // modem lines; the controller terminal never becomes ours.
    fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    // The lock is taken before anything touches the line, so a second
    // opener (this process or another, root included) is turned away
    // without disturbing the holder's settings.
    int err = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        err = errno;
    } else if (::ioctl(fd, TIOCEXCL) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::close(fd);
        fd = -1;
    }
    // The driver's queues are sized by the kernel; termios has no call for
    // sizing them, and its buffers hold far more than any reply.
    return err;
}

int32_t program_terminal(int fd, const LineSettings &line) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return 0;

    bool baud_ok = false;
    speed_t speed = baud_constant(line.baud, baud_ok);
    tcflag_t size = 0;
    switch (line.data_bits) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            baud_ok = false;
            break;
    }
    if (!baud_ok) {
        // A rate or byte size the line cannot take: refused as an invalid
        // parameter, the line stays as it was.
        return GC_OS_INVALID_PARAMETER;
    }

    // Raw, transparent line: no echo, no line editing, no signals, no CR/NL
    // translation either way, no output processing, receiver on, modem
    // lines ignored. Reads never wait (the descriptor is non-blocking).
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXANY | IMAXBEL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;

    // Parity by its letter; any other leaves the line's parity.
    const tcflag_t parity_bits = PARENB | PARODD | CMSPAR;
    switch (line.parity) {
        case 'N':
            tio.c_cflag &= ~parity_bits;
            tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
            break;
        case 'O':
            tio.c_cflag = (tio.c_cflag & ~parity_bits) | PARENB | PARODD;
            break;
        case 'E':
            tio.c_cflag = (tio.c_cflag & ~parity_bits) | PARENB;
            break;
        case 'M':
            tio.c_cflag = (tio.c_cflag & ~parity_bits) | PARENB | PARODD | CMSPAR;
            break;
        case 'S':
            tio.c_cflag = (tio.c_cflag & ~parity_bits) | PARENB | CMSPAR;
            break;
        default:
            break;
    }

    // Stop bits: one, or two; one and a half is the two-stop-bit setting
    // (which UARTs send as one and a half with 5-bit bytes). Any other
    // value leaves the line's setting.
    if (line.stop_bits == 1.0f) {
        tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    } else if (line.stop_bits == 1.5f || line.stop_bits == 2.0f) {
        tio.c_cflag |= CSTOPB;
    }

    // Flow control by its letter, only ever adding flags:
    //  X  software flow control both ways (IXON and IXOFF);
    //  C  output held by CTS: termios has only the combined RTS/CTS
    //     handshake (CRTSCTS);
    //  H  DTR input handshake: termios has no DTR/DSR handshake; the
    //     nearest is the RTS/CTS handshake (CRTSCTS);
    //  D  output held by DSR: no termios equivalent, flags unchanged.
    switch (line.flow) {
        case 'X':
            tio.c_iflag |= IXON | IXOFF;
            break;
        case 'C':
        case 'H':
            tio.c_cflag |= CRTSCTS;
            break;
        default:
            break;
    }

    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int err = errno;
        if (tracing(3)) TraceLine("COMSETUP errno") << static_cast<int32_t>(err);
        return os_error(err);
    }
    return 0;
}

int output_pending(int fd) {
    int pending = 0;
    if (::ioctl(fd, TIOCOUTQ, &pending) != 0 || pending < 0) return 0;
    return pending;
}

void discard_output(int fd) {
    ::tcflush(fd, TCOFLUSH);
}

int close_terminal(int fd) {
    // Exclusive mode is a property of the terminal, not of the descriptor:
    // clear it so the next opener is not refused.
    ::ioctl(fd, TIOCNXCL);
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

}  // namespace gonioctl
