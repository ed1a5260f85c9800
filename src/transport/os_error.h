// SPDX-License-Identifier: LGPL-2.1-or-later
// OS error numbers reported to hosts. Hosts know the numbering of the serial
// and socket APIs of the other platform (Windows), so errno values are
// translated into it here, and only here.
#pragma once

#include <cstdint>

#include "gonioctl.h"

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
//   both sites  0 -> 0; EBADF -> GC_OS_INVALID_HANDLE (no port open);
//               ENAMETOOLONG -> GC_OS_NAME_TOO_LONG
//   Device      ENOENT, ENODEV, ENXIO -> GC_OS_FILE_NOT_FOUND;
//               EACCES, EPERM, EBUSY, EWOULDBLOCK -> GC_OS_ACCESS_DENIED;
//               ENOTTY -> GC_OS_INVALID_FUNCTION
//   Network     ENXIO -> GC_OS_HOST_NOT_FOUND;
//               EAGAIN -> GC_OS_HOST_LOOKUP_FAILED (name lookup failed for now);
//               ECONNREFUSED -> GC_OS_CONNECTION_REFUSED;
//               ETIMEDOUT -> GC_OS_NET_TIMED_OUT;
//               ENETUNREACH, ENETDOWN -> GC_OS_NET_UNREACHABLE;
//               EHOSTUNREACH, EHOSTDOWN -> GC_OS_HOST_UNREACHABLE;
//               ECONNRESET, EPIPE, ECONNABORTED -> GC_OS_CONNECTION_LOST;
//               EPROTONOSUPPORT -> GC_OS_NET_OPTION_REFUSED (the server
//               refused the COM-PORT-OPTION); ENOTSUP ->
//               GC_OS_NET_SETTINGS_REFUSED (it did not take the line
//               settings); ENOBUFS -> GC_OS_NET_NO_BUFFERS;
//               EACCES, EPERM -> GC_OS_NET_ACCESS_DENIED
//   Setting     EINVAL, EPROTONOSUPPORT -> GC_OS_INVALID_NAME (not a device
//               path or a network address the library knows)
// Any other value, at any site, is GC_OS_GEN_FAILURE (the device failed or
// went away).
int32_t os_error(int err, ErrorSite site = ErrorSite::Device);

}  // namespace gonioctl
