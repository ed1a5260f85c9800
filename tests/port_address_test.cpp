// SPDX-License-Identifier: LGPL-2.1-or-later
// The device setting of a COM port: a device path or a device server's URL.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "transport/url.h"

namespace gonioctl {
namespace {

// One row of the parsing table: the text, the code parse_port_address must return, and, for
// accepted texts only, the scheme, place and port expected. The defaults let a refused row give
// just its text and code, since the loop skips the fields of a refused row.
struct Case {
    std::string text;
    int err;
    PortScheme scheme = PortScheme::Device;
    // Compared with the parsed path for a device row and with the parsed host for a URL row;
    // brackets around an IPv6 host are not part of it.
    std::string where = "";  // the path, or the host
    uint16_t port = 0;
};

// Accepted rows cover device paths that contain colons and a bare "COM1:", and both schemes
// written in any letter case. Bracketed IPv6 hosts, a zone included, are also accepted. Unknown
// schemes give EPROTONOSUPPORT, while a known scheme with a malformed form gives EINVAL. Malformed
// forms include a missing "//", a missing, zero, padded, signed or out-of-range port, a trailing
// path or query, an unbracketed or broken IPv6 host, user info and spaces.
TEST(PortAddress, ParsesPathsAndUrlsAndRefusesTheRestClearly) {
    const Case cases[] = {
        {"/dev/ttyUSB0", 0, PortScheme::Device, "/dev/ttyUSB0"},
        // Colons in a path, and a name that looks like a scheme without "//".
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0", 0, PortScheme::Device,
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0"},
        {"COM1:", 0, PortScheme::Device, "COM1:"},
        {"socket://localhost:5000", 0, PortScheme::Socket, "localhost", 5000},
        {"rfc2217://192.168.1.20:4001", 0, PortScheme::Rfc2217, "192.168.1.20", 4001},
        {"RFC2217://[::1]:7000", 0, PortScheme::Rfc2217, "::1", 7000},
        {"Socket://my-server_2.lab.example:1", 0, PortScheme::Socket, "my-server_2.lab.example", 1},
        {"socket://[fe80::1%eth0]:65535", 0, PortScheme::Socket, "fe80::1%eth0", 65535},
        {"socket://[::ffff:127.0.0.1]:23", 0, PortScheme::Socket, "::ffff:127.0.0.1", 23},

        {"", EINVAL},
        {std::string("/dev/tty\0S0", 11), EINVAL},
        {"tcp://localhost:5000", EPROTONOSUPPORT},
        {"telnet://localhost:23", EPROTONOSUPPORT},
        {"loop://", EPROTONOSUPPORT},
        {"socket:localhost:5000", EINVAL},
        {"rfc2217:/localhost:5000", EINVAL},
        {"socket://localhost", EINVAL},
        {"socket://localhost:", EINVAL},
        {"socket://:5000", EINVAL},
        {"socket://localhost:0", EINVAL},
        {"socket://localhost:65536", EINVAL},
        {"socket://localhost:000080", EINVAL},
        {"socket://localhost:+80", EINVAL},
        {"socket://localhost:80/", EINVAL},
        {"rfc2217://localhost:80?ign_set_control", EINVAL},
        {"socket://::1:5000", EINVAL},
        {"socket://[::1]5000", EINVAL},
        {"socket://[::1:5000", EINVAL},
        {"socket://[]:5000", EINVAL},
        {"socket://[localhost]:5000", EINVAL},
        {"socket://[fe80::1%]:5000", EINVAL},
        {"socket://user@host:5000", EINVAL},
        {"socket://my host:5000", EINVAL},
        {"socket://host/x:5000", EINVAL},
    };
    for (const Case &c : cases) {
        // The quotes make an empty text or one with a space or an embedded NUL visible in a
        // failure message.
        SCOPED_TRACE("\"" + c.text + "\"");
        PortAddress a;
        // ASSERT rather than EXPECT: a wrong code ends the test here, so the field checks below
        // never read a parse that took an unexpected branch.
        ASSERT_EQ(parse_port_address(c.text, a), c.err);
        if (c.err != 0) continue;
        EXPECT_EQ(a.scheme, c.scheme);
        // A device row has no host and a URL row has no path, so only the field its scheme fills
        // is compared.
        EXPECT_EQ(std::string(c.scheme == PortScheme::Device ? a.path : a.host), c.where);
        // Device rows leave port at its default 0, so this also checks that a path sets no port.
        EXPECT_EQ(a.port, c.port);
    }
}

// The longest host accepted is kHostCapacity - 1 characters, leaving one byte for the terminator
// that std::string(a.host) reads up to; one character more is ENAMETOOLONG, not a cut name.
TEST(PortAddress, FieldsHoldTheirCapacityAndNoMore) {
    PortAddress a;
    const std::string host(PortAddress::kHostCapacity - 1, 'h');
    ASSERT_EQ(parse_port_address("socket://" + host + ":1", a), 0);
    EXPECT_EQ(std::string(a.host), host);
    EXPECT_EQ(parse_port_address("socket://" + host + "h:1", a), ENAMETOOLONG);

    // The slash plus kPathCapacity - 2 letters makes a path of kPathCapacity - 1 characters, the
    // longest that still fits with its terminator.
    const std::string path = "/" + std::string(PortAddress::kPathCapacity - 2, 'p');
    ASSERT_EQ(parse_port_address(path, a), 0);
    EXPECT_EQ(std::string(a.path), path);
    EXPECT_EQ(parse_port_address(path + "p", a), ENAMETOOLONG);
}

// Each setting is parsed into the same object, so a refusal must not leave it half overwritten.
TEST(PortAddress, ARefusedSettingLeavesTheLastOneAsItWas) {
    PortAddress a;
    ASSERT_EQ(parse_port_address("rfc2217://server:4001", a), 0);
    // 99999 is above the 16-bit port range that ends at 65535.
    EXPECT_EQ(parse_port_address("rfc2217://server:99999", a), EINVAL);
    EXPECT_EQ(a.scheme, PortScheme::Rfc2217);
    EXPECT_STREQ(a.host, "server");
    EXPECT_EQ(a.port, 4001);
    // A path after a URL leaves no host or port behind.
    ASSERT_EQ(parse_port_address("/dev/ttyS1", a), 0);
    // After a URL, parsing a device path resets host to empty and port to 0 rather than keeping
    // the old values.
    EXPECT_STREQ(a.host, "");
    EXPECT_EQ(a.port, 0);
}

}  // namespace
}  // namespace gonioctl
