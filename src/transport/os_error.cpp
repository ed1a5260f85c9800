// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transport/os_error.h"

#include <cerrno>

namespace gonioctl {

namespace {

// The Windows numbers hosts know.
constexpr int32_t kInvalidFunction = 1;
constexpr int32_t kFileNotFound = 2;
constexpr int32_t kAccessDenied = 5;
constexpr int32_t kInvalidHandle = 6;
constexpr int32_t kGenFailure = 31;
constexpr int32_t kInvalidName = 123;
constexpr int32_t kFilenameTooLong = 206;
constexpr int32_t kNetAccessDenied = 10013;
constexpr int32_t kProtocolNotSupported = 10043;
constexpr int32_t kOperationNotSupported = 10045;
constexpr int32_t kNetUnreachable = 10051;
constexpr int32_t kConnectionReset = 10054;
constexpr int32_t kNoBuffers = 10055;
constexpr int32_t kTimedOut = 10060;
constexpr int32_t kConnectionRefused = 10061;
constexpr int32_t kHostUnreachable = 10065;
constexpr int32_t kHostNotFound = 11001;
constexpr int32_t kTryAgain = 11002;

int32_t device_error(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return kFileNotFound;
        case EACCES:
        case EPERM:
        case EBUSY:
        case EWOULDBLOCK:
            return kAccessDenied;
        case ENOTTY:
            return kInvalidFunction;
        default:
            return kGenFailure;
    }
}

int32_t network_error(int err) {
    switch (err) {
        case ENXIO:
            return kHostNotFound;
        case EAGAIN:
            return kTryAgain;
        case ECONNREFUSED:
            return kConnectionRefused;
        case ETIMEDOUT:
            return kTimedOut;
        case ENETUNREACH:
        case ENETDOWN:
            return kNetUnreachable;
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return kHostUnreachable;
        case ECONNRESET:
        case EPIPE:
        case ECONNABORTED:
            return kConnectionReset;
        case EPROTONOSUPPORT:
            return kProtocolNotSupported;
        case ENOTSUP:
            return kOperationNotSupported;
        case ENOBUFS:
            return kNoBuffers;
        case EACCES:
        case EPERM:
            return kNetAccessDenied;
        default:
            return kGenFailure;
    }
}

int32_t setting_error(int err) {
    return err == EINVAL || err == EPROTONOSUPPORT ? kInvalidName : kGenFailure;
}

}  // namespace

int32_t os_error(int err, ErrorSite site) {
    if (err == 0) return 0;
    if (err == EBADF) return kInvalidHandle;
    if (err == ENAMETOOLONG) return kFilenameTooLong;
    switch (site) {
        case ErrorSite::Device:
            return device_error(err);
        case ErrorSite::Network:
            return network_error(err);
        case ErrorSite::Setting:
            return setting_error(err);
    }
    return kGenFailure;
}

}  // namespace gonioctl
