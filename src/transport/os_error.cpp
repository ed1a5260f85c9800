// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transport/os_error.h"

#include <cerrno>

namespace gonioctl {

namespace {

// Called only from os_error after 0, EBADF and ENAMETOOLONG are handled, so those never arrive
// here; a busy or would-block device counts as access denied.
int32_t device_error(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return GC_OS_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EBUSY:
        case EWOULDBLOCK:
            return GC_OS_ACCESS_DENIED;
        case ENOTTY:
            return GC_OS_INVALID_FUNCTION;
        default:
            return GC_OS_GEN_FAILURE;
    }
}

// EACCES and EPERM land here as network access denied, while the same values from a terminal open
// map to GC_OS_ACCESS_DENIED in device_error.
int32_t network_error(int err) {
    switch (err) {
        case ENXIO:
            return GC_OS_HOST_NOT_FOUND;
        case EAGAIN:
            return GC_OS_HOST_LOOKUP_FAILED;
        case ECONNREFUSED:
            return GC_OS_CONNECTION_REFUSED;
        case ETIMEDOUT:
            return GC_OS_NET_TIMED_OUT;
        case ENETUNREACH:
        case ENETDOWN:
            return GC_OS_NET_UNREACHABLE;
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return GC_OS_HOST_UNREACHABLE;
        case ECONNRESET:
        case EPIPE:
        case ECONNABORTED:
            return GC_OS_CONNECTION_LOST;
        case EPROTONOSUPPORT:
            return GC_OS_NET_OPTION_REFUSED;
        case ENOTSUP:
            return GC_OS_NET_SETTINGS_REFUSED;
        case ENOBUFS:
            return GC_OS_NET_NO_BUFFERS;
        case EACCES:
        case EPERM:
            return GC_OS_NET_ACCESS_DENIED;
        default:
            return GC_OS_GEN_FAILURE;
    }
}

// Any errno besides the two named ones falls to the general failure.
int32_t setting_error(int err) {
    return err == EINVAL || err == EPROTONOSUPPORT ? GC_OS_INVALID_NAME : GC_OS_GEN_FAILURE;
}

}  // namespace

// The checks before the switch hold at every site. For example, EBADF from a socket read gives
// GC_OS_INVALID_HANDLE, not a network code. A 0 status passes straight through.
int32_t os_error(int err, ErrorSite site) {
    if (err == 0) return 0;
    if (err == EBADF) return GC_OS_INVALID_HANDLE;
    if (err == ENAMETOOLONG) return GC_OS_NAME_TOO_LONG;
    switch (site) {
        case ErrorSite::Device:
            return device_error(err);
        case ErrorSite::Network:
            return network_error(err);
        case ErrorSite::Setting:
            return setting_error(err);
    }
    // Reached only by a site value outside the three enumerators, since every case returns.
    return GC_OS_GEN_FAILURE;
}

}  // namespace gonioctl
