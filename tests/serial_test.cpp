// SPDX-License-Identifier: LGPL-2.1-or-later
// The serial port layer on a pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "base/session.h"
#include "gonioctl.h"
#include "support/blocked_in_poll.h"
#include "support/link_fixture.h"
#include "transport/os_error.h"
#include "transport/port.h"

using namespace gonioctl;

namespace {
double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

TEST(Serial, SelectNamesComPorts) {
    struct Case {
        int32_t index;
        int32_t status;
        const char *name;
    } cases[] = {
        {3, 0, "COM4:"}, {0, 0, "COM1:"}, {4, -1, "COM1:"}, {2, 0, "COM3:"}, {-1, -1, "COM3:"}};
    for (const auto &c : cases) {
        EXPECT_EQ(select_port(c.index), c.status) << c.index;
        EXPECT_STREQ(g_session.link.port_name, c.name) << c.index;
    }
}

TEST(Serial, OsErrorTable) {
    struct Case {
        int err;
        int32_t value;
    } cases[] = {
        {0, 0},
        {ENOENT, GC_OS_FILE_NOT_FOUND},
        {ENODEV, GC_OS_FILE_NOT_FOUND},
        {ENXIO, GC_OS_FILE_NOT_FOUND},
        {EACCES, GC_OS_ACCESS_DENIED},
        {EPERM, GC_OS_ACCESS_DENIED},
        {EBUSY, GC_OS_ACCESS_DENIED},
        {EWOULDBLOCK, GC_OS_ACCESS_DENIED},
        {EBADF, GC_OS_INVALID_HANDLE},
        {ENOTTY, GC_OS_INVALID_FUNCTION},
        {EIO, GC_OS_GEN_FAILURE},
        {ETIMEDOUT, GC_OS_GEN_FAILURE},
        {EINVAL, GC_OS_GEN_FAILURE},
    };
    for (const auto &c : cases) EXPECT_EQ(os_error(c.err), c.value) << c.err;
}

TEST(Serial, OperationsOnAClosedPortReportBadHandle) {
    char b = 'x';
    int32_t done = -1;
    EXPECT_EQ(write_bytes({&b, 1}, done), GC_OS_INVALID_HANDLE);
    EXPECT_EQ(read_bytes({&b, 1}, done), GC_OS_INVALID_HANDLE);
    EXPECT_EQ(bytes_waiting(), 0);
    EXPECT_EQ(close_port(), GC_OS_INVALID_HANDLE);
    EXPECT_EQ(wait_readable(5), GC_OS_INVALID_HANDLE);
}

TEST(Serial, SleepRoundsToMilliseconds) {
    double t0 = now_s();
    pause_for(-1.0f);
    pause_for(0.0004f);
    EXPECT_LT(now_s() - t0, 0.05);
    t0 = now_s();
    pause_for(0.1f);
    double took = now_s() - t0;
    EXPECT_GE(took, 0.099);
    EXPECT_LT(took, 0.5);
}

using SerialLine = testsupport::RawLink;

TEST_F(SerialLine, SetupMapsParityStopBitsAndFlowControl) {
    struct Case {
        char parity;
        float stop;
        char flow;
        tcflag_t cflag_set, cflag_clear, iflag_set;
    } cases[] = {
        {'E', 1.0f, 'X', 0, PARODD | CMSPAR | CSTOPB, IXON | IXOFF},
        {'O', 2.0f, 'N', PARODD | CSTOPB, CMSPAR, 0},
        {'M', 1.0f, 'C', PARODD | CMSPAR | CRTSCTS, CSTOPB, 0},
        {'S', 1.5f, 'H', CMSPAR | CSTOPB | CRTSCTS, PARODD, 0},
        {'N', 1.0f, 'D', 0, PARODD | CMSPAR | CSTOPB | CRTSCTS, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.parity);
        // Start every case from a plain line.
        termios base{};
        tcgetattr(peer.slave_fd(), &base);
        cfmakeraw(&base);
        base.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        tcsetattr(peer.slave_fd(), TCSANOW, &base);

        EXPECT_EQ(set_line({.baud = 19200,
                            .data_bits = 8,
                            .parity = c.parity,
                            .stop_bits = c.stop,
                            .flow = c.flow}),
                  0);
        termios tio{};
        tcgetattr(peer.slave_fd(), &tio);
        // A pseudo-terminal always reports 8 bits without parity enable, so
        // the parity kind is seen in PARODD and CMSPAR.
        EXPECT_EQ(cfgetospeed(&tio), B19200);
        EXPECT_EQ(tio.c_cflag & c.cflag_set, c.cflag_set);
        EXPECT_EQ(tio.c_cflag & c.cflag_clear, 0u);
        EXPECT_EQ(tio.c_iflag & c.iflag_set, c.iflag_set);
    }
}

TEST_F(SerialLine, SetupLeavesUnknownSettingsAlone) {
    termios base{};
    tcgetattr(peer.slave_fd(), &base);
    base.c_cflag |= PARODD | CSTOPB;
    base.c_iflag |= IXON;
    tcsetattr(peer.slave_fd(), TCSANOW, &base);

    // Lower-case parity, stop bits 1.25 and no flow control keep what the line had.
    EXPECT_EQ(set_line({.parity = 'e', .stop_bits = 1.25f, .flow = 'N'}), 0);
    termios tio{};
    tcgetattr(peer.slave_fd(), &tio);
    EXPECT_EQ(tio.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD | CSTOPB));
    EXPECT_EQ(tio.c_iflag & IXON, static_cast<tcflag_t>(IXON));
    EXPECT_EQ(cfgetospeed(&tio), B9600);  // the other settings are still written

    // A rate or byte size the line cannot take is refused; the line stays.
    EXPECT_EQ(set_line({.baud = 12345, .flow = 'N'}), GC_OS_INVALID_PARAMETER);
    EXPECT_EQ(set_line({.data_bits = 9, .flow = 'N'}), GC_OS_INVALID_PARAMETER);
    tcgetattr(peer.slave_fd(), &tio);
    EXPECT_EQ(tio.c_cflag & PARODD, static_cast<tcflag_t>(PARODD));
}

namespace {

// The controller sends XON or XOFF, and a byte after it; once that byte is in
// the receive queue the line has taken the flow character before it. The
// byte is then read away.
void controller_flow(testsupport::PtyPeer &peer, const char *flow) {
    peer.send(std::string(flow) + "M");
    int32_t q = 0;
    for (int i = 0; i < 2000 && (q = bytes_waiting()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(q, 1) << "the line never took the flow character";
    char m = 0;
    int32_t done = 0;
    read_bytes({&m, 1}, done);
}

}  // namespace

TEST_F(SerialLine, WriteWaitsForXonAndGivesUpAfterTheHoldLimit) {
    ASSERT_EQ(set_line({.flow = 'X'}), 0);

    // Held for a while: the write waits and goes through at XON, which the
    // controller sends once the writer waits for room.
    controller_flow(peer, "\x13");
    std::atomic<bool> xon_sent{false};
    std::thread releaser = testsupport::when_blocked_in_poll([this, &xon_sent] {
        xon_sent = true;
        peer.send("\x11");
    });
    char b = 'A';
    int32_t done = 0;
    int32_t st = write_bytes({&b, 1}, done);
    EXPECT_TRUE(xon_sent) << "the write returned while the line was held";
    releaser.join();
    EXPECT_EQ(st, 0);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(peer.wait_for_suffix("A"));

    // Held for good: the first write gives up after the hold limit, the
    // next ones at once (not after the much longer limit set then); XON
    // lets writes through again.
    g_hooks.write_hold_seconds = 0.2f;
    controller_flow(peer, "\x13");
    b = 'B';
    double t0 = now_s();
    st = write_bytes({&b, 1}, done);
    const double took = now_s() - t0;
    EXPECT_EQ(st, kErrWriteTimeout);
    EXPECT_EQ(done, 0) << "nothing reached the line";
    EXPECT_GE(took, 0.19);
    EXPECT_LT(took, 5.0);  // not the default limit of 10 s
    g_hooks.write_hold_seconds = 60.0f;
    t0 = now_s();
    EXPECT_EQ(write_bytes({&b, 1}, done), kErrWriteTimeout);
    EXPECT_LT(now_s() - t0, 30.0);
    controller_flow(peer, "\x11");
    b = 'C';
    EXPECT_EQ(write_bytes({&b, 1}, done), 0);
    EXPECT_TRUE(peer.wait_for_suffix("C"));
}
