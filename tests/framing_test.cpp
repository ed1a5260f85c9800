// SPDX-License-Identifier: LGPL-2.1-or-later
// Command transmission and reply reception over a pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/callbacks.h"
#include "base/session.h"
#include "gonioctl.h"
#include "protocol/line.h"
#include "protocol/query.h"
#include "protocol/splitter.h"
#include "support/link_fixture.h"

using namespace gonioctl;
using testsupport::RawLink;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string padded(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

}  // namespace

using Framing = RawLink;

TEST_F(Framing, Put1SendsUpToTrimmedLengthOnly) {
    struct Case {
        std::string text;
        std::string sent;
    } cases[] = {
        {"W+3     ", "W+3"},
        {std::string("W\0+3", 4), "W"},
        {"      ", ""},
        {"W+3\r", "W+3\r"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(send_line(c.text), 0);
        EXPECT_EQ(sent_before_marker(), c.sent) << "text: " << c.text;
    }
}

TEST_F(Framing, RecordFramingCases) {
    struct Case {
        const char *what;
        std::string bytes;
        int32_t buflen;
        std::string buffer;  // expected start of the buffer (rest blank)
        int32_t count;
        int32_t status;
        int32_t left;  // bytes still queued afterwards
    } cases[] = {
        {"LF dropped", "AB\n\r", 16, "AB\r", 3, 0, 0},
        {"top bit cleared", "\xC1\r", 16, "A\r", 2, 0, 0},
        {"XOFF and XON dropped",
         "A\x13"
         "B\x11\r",
         16, "AB\r", 3, 0, 0},
        {"CR in the last position", "ABC\r", 4, "ABC\r", 4, 0, 0},
        {"one character too many", "ABCD\r", 4, "ABCD", 0, GC_ERR_OVERFLOW, 0},
        {"overflow drops the rest of the record", "ABCDEF\rNEXT\r", 4, "ABCD", 0, GC_ERR_OVERFLOW,
         5},
        {"BEL first empties the queue", "\aJUNK\rMORE\r", 16, "\a", 1, GC_ERR_INTERRUPTED, 0},
        {"ACK inside a record",
         "AB\x06"
         "CD\r",
         16,
         "\x06"
         "B",
         1, GC_ERR_INTERRUPTED, 0},
        {"EOT", "\x04\r", 16, "\x04", 1, GC_ERR_INTERRUPTED, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        queue(c.bytes);
        char buf[16];
        int32_t count = -7;
        const int32_t st = receive_record({buf, static_cast<std::size_t>(c.buflen)}, 2.0f, count);
        EXPECT_EQ(st, c.status);
        if (c.status != GC_ERR_OVERFLOW) {
            EXPECT_EQ(count, c.count);
        }
        EXPECT_EQ(std::string(buf, c.buflen), padded(c.buffer, c.buflen));
        EXPECT_EQ(waiting_count(), c.left);
        flush_input();
    }
}

TEST_F(Framing, QueuedRepliesAreReadOneAtATime) {
    queue("R1\rR2\r");
    char buf[8];
    int32_t count = 0;
    EXPECT_EQ(receive_record(buf, 2.0f, count), 0);
    EXPECT_EQ(std::string(buf, count), "R1\r");
    EXPECT_EQ(receive_record(buf, 2.0f, count), 0);
    EXPECT_EQ(std::string(buf, count), "R2\r");
}

// Both records arrive in one read: the second waits in the library's buffer,
// where the count sees it and the flush discards it.
TEST_F(Framing, BytesHeldByTheLibraryAreCountedAndFlushed) {
    queue("R1\rR2\r");
    char buf[8];
    int32_t count = 0;
    EXPECT_EQ(receive_record(buf, 2.0f, count), 0);
    EXPECT_EQ(waiting_count(), 3);
    int32_t polled = -1;
    gcpoll(&polled);
    EXPECT_EQ(polled, 3);
    gcflush();
    EXPECT_EQ(waiting_count(), 0);
    EXPECT_EQ(receive_record(buf, 0.05f, count), GC_ERR_TIMEOUT);
}

TEST_F(Framing, SilentControllerTimesOut) {
    queue("PART");
    char buf[16];
    int32_t count = 0;
    double t0 = now_s();
    const int32_t st = receive_record(buf, 0.3f, count);
    double took = now_s() - t0;
    EXPECT_EQ(st, GC_ERR_TIMEOUT);
    EXPECT_GE(took, 0.29);
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(std::string(buf, 6), "PART  ");  // the part received stays
}

// A line set to return at once without a byte (VMIN 0, as another program
// may leave it) reads nothing without having hung up.
TEST_F(Framing, ALineThatReturnsAtOnceIsNotTakenForAHangUp) {
    termios t{};
    ASSERT_EQ(tcgetattr(peer.slave_fd(), &t), 0);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(peer.slave_fd(), TCSANOW, &t), 0);
    char buf[8];
    int32_t count = 0;
    EXPECT_EQ(receive_record(buf, 0.1f, count), GC_ERR_TIMEOUT);
    queue("OK\r");
    EXPECT_EQ(receive_record(buf, 1.0f, count), 0);
    EXPECT_EQ(std::string(buf, count), "OK\r");
}

namespace {
// The device goes away while the reader waits: at its first look at the host.
testsupport::PtyPeer *g_to_unplug = nullptr;
int32_t unplug_while_waiting() {
    if (g_to_unplug != nullptr) g_to_unplug->hang_up();
    g_to_unplug = nullptr;
    return 0;
}
}  // namespace

TEST_F(Framing, FarEndClosingEndsTheWaitAtOnce) {
    queue("AB");
    g_to_unplug = &peer;
    g_session.callbacks.interrupt = unplug_while_waiting;
    char buf[16];
    int32_t count = 0;
    const int32_t st = receive_record(buf, 30.0f, count);
    g_session.callbacks.interrupt = nullptr;
    // The OS error at once, not the time-out.
    EXPECT_EQ(st, GC_OS_GEN_FAILURE);
    // Later waits end with it too, and never spin on the dead device until
    // their time-out.
    EXPECT_EQ(receive_record(buf, 30.0f, count), GC_OS_GEN_FAILURE);
}

TEST_F(Framing, LineThatNeverFallsQuietCannotHoldTheReader) {
    // Nothing but characters the reader drops: the time-out still ends the wait.
    char buf[16];
    int32_t count = 0;
    peer.start_flood("\n\x11\x13");
    double t0 = now_s();
    const int32_t st = receive_record(buf, 0.3f, count);
    double took = now_s() - t0;
    peer.stop_flood();
    EXPECT_EQ(st, GC_ERR_TIMEOUT);
    EXPECT_LT(took, 1.5);
}

TEST_F(Framing, LineThatNeverFallsQuietCannotHoldTheFlush) {
    // The flush gives up after its passes with bytes still waiting; the
    // next reader then meets them and reports them (here as an overflow).
    g_hooks.flush_passes = 3;
    peer.start_flood("x");
    for (int looks = 0; looks < 2000 && waiting_count() == 0; ++looks)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    flush_input();
    EXPECT_GT(waiting_count(), 0);
    char buf[16];
    int32_t count = 0;
    EXPECT_EQ(receive_record(buf, 0.3f, count), GC_ERR_OVERFLOW);
    peer.stop_flood();
}

namespace {
int g_interrupt_asks = 0;
int32_t interrupt_after_a_few() {
    return ++g_interrupt_asks >= 5 ? 1 : 0;
}
}  // namespace

TEST_F(Framing, InterruptEndsTheWaitWithStatusZeroAndPartialBuffer) {
    queue("AB");
    g_session.callbacks.interrupt = interrupt_after_a_few;
    char buf[8];
    int32_t count = -1;
    double t0 = now_s();
    EXPECT_EQ(receive_record(buf, 0.0f, count), 0);
    EXPECT_LT(now_s() - t0, 1.0);
    EXPECT_EQ(std::string(buf, 8), "AB      ");
    EXPECT_EQ(count, 1);  // the count done of the last single-byte read
    g_session.callbacks.interrupt = nullptr;
}

namespace {
int g_asks = 0;
int32_t count_asks() {
    ++g_asks;
    return 0;
}
}  // namespace

// On a slow line every byte comes on its own; the host is asked once a slice
// (10 ms), not once a byte. Whatever the machine's pace, the asks cannot
// outnumber the slices the read took.
TEST_F(Framing, TheHostIsAskedOnceASliceNotOnceAByte) {
    g_asks = 0;
    g_session.callbacks.interrupt = count_asks;
    std::thread slow_line([this] {
        for (char c : std::string(59, '7') + "\r") {
            peer.send(std::string_view(&c, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    char buf[64];
    int32_t count = 0;
    const double t0 = now_s();
    const int32_t st = receive_record(buf, 30.0f, count);
    const double took = now_s() - t0;
    slow_line.join();
    g_session.callbacks.interrupt = nullptr;
    EXPECT_EQ(st, 0);
    EXPECT_EQ(count, 60);
    EXPECT_GE(g_asks, 1);
    EXPECT_LE(g_asks, 1 + static_cast<int>(took / 0.010)) << "read took " << took << " s";
}

TEST_F(Framing, QueryDiscardsStaleInputAndReadsTheAnswer) {
    queue("STALE\r");
    peer.on_line(
        [](const std::string &line) { return line == "Q1\r" ? std::string("NEW\r") : ""; });
    char reply[10];
    EXPECT_EQ(query("Q1", reply, ReplyForm::Value), 0);
    EXPECT_EQ(std::string(reply, 10), "NEW\r      ");
}

TEST_F(Framing, ClosedLinkSendsAndReadsNothing) {
    queue("X\r");
    // The port stays open underneath, with the bytes still waiting on it.
    const int fd = std::exchange(g_session.link.fd, -1);
    int32_t count = -1;
    EXPECT_EQ(send_line("W+3\r"), 0);
    EXPECT_EQ(send_commands("W+3 W+4\r"), 0);
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(receive_record(buf, 1.0f, count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::string(buf, 4), "    ");
    EXPECT_EQ(waiting_count(), -1);
    g_session.link.fd = fd;
    EXPECT_EQ(waiting_count(), 2);  // nothing was read while closed
    EXPECT_EQ(sent_before_marker(), "");
}

namespace {
std::string g_trace_texts;
void collect_trace(const char *text, int32_t len) {
    g_trace_texts.append(text, len);
    g_trace_texts += '|';
}
}  // namespace

// The trace level is read once, at the first trace decision: set it first.
class FramingTraced : public RawLink {
  protected:
    void SetUp() override {
        setenv("KORU_DBGLEVEL", "4", 1);
        RawLink::SetUp();
    }
};

TEST_F(FramingTraced, TraceTextsAndEscapedTraceLines) {
    g_session.callbacks.trace = collect_trace;
    testing::internal::CaptureStdout();
    int32_t count = 0;
    send_line("W+3\r");
    ASSERT_TRUE(peer.wait_for_suffix("W+3\r"));
    char buf[8];
    queue("OK\r");
    receive_record(buf, 2.0f, count);
    std::string out = testing::internal::GetCapturedStdout();
    g_session.callbacks.trace = nullptr;

    EXPECT_EQ(g_trace_texts, padded(">W+3", 120) + "|" + padded("<OK\r", 120) + "|");
    // Trace lines on standard output carry no raw control characters.
    for (char c : out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << int(c);
    EXPECT_NE(out.find("W+3"), std::string::npos);
}

// At the byte levels every received byte has its trace lines, as if each had
// been read on its own, however many arrived together.
class FramingTracedBytes : public RawLink {
  protected:
    void SetUp() override {
        setenv("KORU_DBGLEVEL", "8", 1);
        RawLink::SetUp();
    }
};

TEST_F(FramingTracedBytes, EveryByteReceivedIsTracedOnItsOwn) {
    queue("A\nB\r");
    char buf[8];
    int32_t count = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(receive_record(buf, 2.0f, count), 0);
    queue("XY");
    flush_input();
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::vector<std::string> per_byte;
    for (std::string line; std::getline(out, line);) {
        for (const char *label : {"GCGETW IS:", "COMREAD", "GCGETW IC:", "Flush:"})
            if (line.starts_with(label)) per_byte.push_back(line);
    }
    EXPECT_EQ(per_byte, (std::vector<std::string>{
                            "GCGETW IS: 4", "COMREAD IC,NRET,IER: 65 1 0", "GCGETW IC: 65",
                            "GCGETW IS: 3", "COMREAD IC,NRET,IER: 10 1 0", "GCGETW IC: 10",
                            "GCGETW IS: 2", "COMREAD IC,NRET,IER: 66 1 0", "GCGETW IC: 66",
                            "GCGETW IS: 1", "COMREAD IC,NRET,IER: 13 1 0", "GCGETW IC: 13",
                            "Flush:  2 88 X", "Flush:  2 89 Y"}));
}
