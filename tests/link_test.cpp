// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening, closing and identifying the link, against a pseudo-terminal
// that answers like the controller.
#include "ops/link.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/session.h"
#include "gonioctl.h"
#include "support/link_fixture.h"
#include "support/pty_peer.h"

using namespace gonioctl;
using testsupport::PtyPeer;

namespace {

// Answers the angle request; echoes every line while its echo is on, and
// "W0" toggles the echo.
struct Controller {
    // Starts off; each "W0\r" flips it, and because the reply is built before the flip, the W0
    // that turns echo off is itself echoed while the one that turns it on is not.
    bool echo = false;
    std::string operator()(const std::string &line) {
        std::string out = echo ? line : "";
        if (line == "W0\r") echo = !echo;
        // The reply to the angle request is four angle fields and two integer fields ending in CR,
        // appended after any echo of the request.
        if (line == "U0,0.0\r") out += "   10.000   20.000   30.000   40.000     0     0\r";
        return out;
    }
};

// Counts the entries of /proc/self/fd, which include the directory's own entries and its open
// handle, so only the difference between two counts means anything; an unreadable directory gives
// 0.
int open_descriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

class Link : public ::testing::Test {
  protected:
    // Every line the library writes goes to the controller member, so a test can change its echo
    // before calling gcopen.
    void SetUp() override {
        peer.select_port(2);
        peer.on_line([this](const std::string &line) { return controller(line); });
    }
    // Each test ends with the link closed, so the next one opens it from scratch; the status is
    // ignored.
    void TearDown() override {
        int32_t ier = 0;
        ::gcclose(&ier);
    }
    Controller controller;
    PtyPeer peer;
};

}  // namespace

TEST_F(Link, OpenSendsHandshakeAndOpeningCommands) {
    int32_t ier = -1;
    ::gcopen(&ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(::gc_is_open(), 1);
    // Waits for the last opening command before comparing the whole stream, so a stream still
    // arriving is not compared half-written.
    ASSERT_TRUE(peer.wait_for_suffix("DT1 W-7\r"));
    EXPECT_EQ(peer.received(), "U0,0.0\rDL0\rDT1 W-7\r");
}

// A second W0 would switch the echo back on, which the final check on controller.echo catches.
TEST_F(Link, EchoingControllerGetsExactlyOneW0) {
    controller.echo = true;
    int32_t ier = -1;
    ::gcopen(&ier);
    EXPECT_EQ(ier, 0);
    ASSERT_TRUE(peer.wait_for_suffix("DT1 W-7\r"));
    EXPECT_EQ(peer.received(), "U0,0.0\rW0\rDL0\rDT1 W-7\r");
    EXPECT_FALSE(controller.echo);
}

TEST_F(Link, FailedHandshakeIsTriedOnceMore) {
    // The first probe is answered with a signal character, the second properly.
    peer.on_line([this, probes = 0](const std::string &line) mutable {
        if (line == "U0,0.0\r" && ++probes == 1) return std::string("\a");
        return controller(line);
    });
    int32_t ier = -1;
    ::gcopen(&ier);
    EXPECT_EQ(ier, 0);
    ASSERT_TRUE(peer.wait_for_suffix("DT1 W-7\r"));
    EXPECT_EQ(peer.received(), "U0,0.0\rU0,0.0\rDL0\rDT1 W-7\r");
}

TEST_F(Link, OpenProgramsARawXonXoffLine) {
    int32_t ier = -1;
    ::gcopen(&ier);
    ASSERT_EQ(ier, 0);
    // Expected line: 9600 baud both ways, 8 data bits, no parity, one stop bit, no hardware flow
    // control, receiver on with modem lines ignored, XON/XOFF both ways, no CR or NL translation,
    // raw output and non-canonical input without echo or signals.
    termios tio{};
    ASSERT_EQ(tcgetattr(peer.slave_fd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(cfgetispeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST_F(Link, DeviceHeldByAnotherOpenerIsRefused) {
    // Another program holds the port.
    int other = open(peer.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    // The exclusive non-blocking lock stands in for another program; gcopen must report access
    // denied rather than wait for it.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    int32_t ier = -1;
    ::gcopen(&ier);
    EXPECT_EQ(ier, GC_OS_ACCESS_DENIED);
    EXPECT_EQ(::gc_is_open(), 0);
    close(other);

    // And while the library holds it, another opener is refused.
    ::gcopen(&ier);
    ASSERT_EQ(ier, 0);
    other = open(peer.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);  // root may open an exclusive terminal, but not lock it
    // The library's own lock makes this one fail at once.
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

TEST_F(Link, OpenFailuresGiveOsErrorNumbersAndLeaveTheLinkClosed) {
    struct Case {
        const char *device;
        int32_t ier;
    } cases[] = {
        {"/nonexistent/ttyXYZ", GC_OS_FILE_NOT_FOUND},
        {"/dev/null", GC_OS_INVALID_FUNCTION},  // not a terminal
    };
    for (const auto &c : cases) {
        setenv("GONIOCTL_COM2", c.device, 1);
        int32_t ier = -1;
        ::gcopen(&ier);
        EXPECT_EQ(ier, c.ier) << c.device;
        EXPECT_EQ(::gc_is_open(), 0);
        EXPECT_EQ(g_session.link.fd, -1);
    }
    // A blank setting falls back to the standard device name.
    setenv("GONIOCTL_COM2", "   ", 1);
    int32_t ier = -1;
    ::gcopen(&ier);
    // Only checked where /dev/ttyS1 is absent; where it exists the open may succeed or fail for
    // other reasons.
    if (access("/dev/ttyS1", F_OK) != 0) {
        EXPECT_EQ(ier, GC_OS_FILE_NOT_FOUND);
    }
    ::gcclose(&ier);
}

TEST_F(Link, ReopenWhileOpenClosesTheOldDescriptor) {
    int32_t ier = -1;
    ::gcopen(&ier);
    ASSERT_EQ(ier, 0);
    // Equal counts before and after the second gcopen show the first descriptor was closed rather
    // than leaked; the suffix shows a full second handshake and opening after the first.
    const int before = open_descriptors();
    ::gcopen(&ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(::gc_is_open(), 1);
    EXPECT_EQ(open_descriptors(), before);
    ASSERT_TRUE(peer.wait_for_suffix("DT1 W-7\rU0,0.0\rDL0\rDT1 W-7\r"));
}

TEST_F(Link, CloseReleasesThePort) {
    int32_t ier = -1;
    ::gcopen(&ier);
    ASSERT_EQ(ier, 0);
    ier = -1;
    ::gcclose(&ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(::gc_is_open(), 0);
    EXPECT_EQ(g_session.link.fd, -1);
    // Lock and exclusive mode are gone: another program can take the port.
    int other = open(peer.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    // Closing a closed link does nothing.
    ier = -1;
    ::gcclose(&ier);
    EXPECT_EQ(ier, 0);
}

// need_update is forced to 1 before each open, and only type 4 clears it; the earlier open is
// closed by the next gcopen.
TEST_F(Link, FineGoniometerClearsNeedUpdateAtOpen) {
    for (int32_t type : {2, 3, 4}) {
        ::gcset_goniometer(&type);
        g_session.controller.need_update = 1;
        int32_t ier = -1;
        ::gcopen(&ier);
        ASSERT_EQ(ier, 0);
        EXPECT_EQ(g_session.controller.need_update, type == 4 ? 0 : 1) << "type " << type;
    }
}

TEST(LinkIdentity, PortTypeOverrideAndFixedAnswers) {
    struct Port {
        int32_t given;
        const char *name;
    } ports[] = {{0, "COM1:"}, {-5, "COM1:"}, {2, "COM2:"}, {4, "COM4:"}, {9, "COM4:"}};
    for (const auto &p : ports) {
        int32_t ier = -1;
        ::gcsetport(p.given, &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_STREQ(g_session.link.port_name, p.name) << p.given;
    }
    ::gcsetport(3, nullptr);  // a missing ier is tolerated
    EXPECT_STREQ(g_session.link.port_name, "COM3:");

    // Out-of-range types are clamped, 1 to 2 and 7 to 4, and both calls return 3; a null pointer
    // changes nothing and returns the current type.
    int32_t t = 1;
    EXPECT_EQ(::gcset_goniometer(&t), 3);
    EXPECT_EQ(::gcget_goniometer(), 2);
    t = 3;
    ::gcset_goniometer(&t);
    t = 7;
    EXPECT_EQ(::gcset_goniometer(&t), 3);
    EXPECT_EQ(::gcget_goniometer(), 4);
    EXPECT_EQ(::gcset_goniometer(nullptr), 4);
    EXPECT_EQ(::gcget_goniometer(), 4);

    EXPECT_EQ(::gcget_controller_type(), 1);

    ::gcoverride(5);
    EXPECT_EQ(g_session.controller.override_value, 0);  // link closed
    {
        testsupport::OpenPort port;
        ASSERT_EQ(port.status, 0);
        ::gcoverride(5);
        EXPECT_EQ(g_session.controller.override_value, 5);
    }

    // The remaining entry points need no link and all report 0, with null arguments accepted.
    int32_t ier = -1;
    EXPECT_EQ(::gcsetman(&ier), 0);
    EXPECT_EQ(ier, 0);
    ier = -1;
    ::gcsetchi(nullptr, &ier);
    EXPECT_EQ(ier, 0);
    ier = -1;
    ::gcgetversion(nullptr, &ier);
    EXPECT_EQ(ier, 0);
    ier = -1;
    ::gcsetbypass(&ier);
    EXPECT_EQ(ier, 0);
    ier = -1;
    ::gcresetbypass(&ier);
    EXPECT_EQ(ier, 0);
}
