// SPDX-License-Identifier: LGPL-2.1-or-later
// The device setting of a COM port: a terminal device path, or the address
// of a serial device server reached over TCP:
//   socket://HOST:PORT    raw bytes both ways (a device server's raw mode)
//   rfc2217://HOST:PORT   Telnet with the COM-PORT-OPTION, which also
//                         programs the server's serial line
// HOST is a host name, an IPv4 address, or an IPv6 address in brackets
// ("[::1]", "[fe80::1%eth0]"); PORT is 1 to 65535. Scheme names are matched
// regardless of case, as in URLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gonioctl {

enum class PortScheme : uint8_t { Device, Socket, Rfc2217 };

struct PortAddress {
    // A device path and a host, each with its terminating NUL. A DNS name
    // has at most 253 characters.
    static constexpr size_t kPathCapacity = 4096;
    static constexpr size_t kHostCapacity = 256;

    PortScheme scheme = PortScheme::Device;
    char path[kPathCapacity] = {};  // Device: the path
    char host[kHostCapacity] = {};  // Socket, Rfc2217: name or address, no brackets
    uint16_t port = 0;              // Socket, Rfc2217: 1 to 65535
};

// Parses a device setting (blanks around it already removed). Returns 0 and
// fills out, or returns an errno value and leaves out as it was:
//   EPROTONOSUPPORT  a scheme ("name://...") other than socket and rfc2217
//   EINVAL           an empty setting, a NUL byte in it, or a malformed
//                    network address: no "//" after a known scheme, no host,
//                    a character no host name or address has, an IPv6
//                    address without brackets, no port, a port outside
//                    1 to 65535, or anything after the port
//   ENAMETOOLONG     a path or host longer than its field
int parse_port_address(std::string_view text, PortAddress &out);

}  // namespace gonioctl
