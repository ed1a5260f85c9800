// SPDX-License-Identifier: LGPL-2.1-or-later
// OS error numbers reported to hosts. Hosts know the numbering of the serial
// and socket APIs of the other platform (Windows), so errno values are
// translated into it here, and only here.
#pragma once

#include <cstdint>

namespace gonioctl {

// Where an errno value came from. The same errno value means different
// things at different places: ENXIO is a missing device on a terminal but an
// unknown host name from a connect; EINVAL from the parser is a malformed
// port setting.
enum class ErrorSite : uint8_t {
    Device,   // the terminal device: open, line settings, reads and writes
    Network,  // a connection to a device server: connect, opening, reads and writes
    Setting,  // the port setting itself (GONIOCTL_COMn)
};

// Translates an errno value into the OS error number reported to hosts:
//   both sites  0 -> 0, EBADF -> 6 (no port open), ENAMETOOLONG -> 206
//   Device      ENOENT, ENODEV, ENXIO -> 2; EACCES, EPERM, EBUSY,
//               EWOULDBLOCK -> 5; ENOTTY -> 1; anything else -> 31 (the
//               device failed or went away)
//   Network     ENXIO -> 11001 (unknown host); EAGAIN -> 11002 (name lookup
//               failed for now); ECONNREFUSED -> 10061; ETIMEDOUT -> 10060;
//               ENETUNREACH, ENETDOWN -> 10051; EHOSTUNREACH, EHOSTDOWN ->
//               10065; ECONNRESET, EPIPE, ECONNABORTED -> 10054 (the
//               connection was dropped); EPROTONOSUPPORT -> 10043 (the server
//               refused the COM-PORT-OPTION); ENOTSUP -> 10045 (the server did
//               not take the line settings); ENOBUFS -> 10055; EACCES, EPERM
//               -> 10013; anything else -> 31
//   Setting     EINVAL, EPROTONOSUPPORT -> 123 (not a device path or a
//               network address the library knows); anything else -> 31
int32_t os_error(int err, ErrorSite site = ErrorSite::Device);

}  // namespace gonioctl
