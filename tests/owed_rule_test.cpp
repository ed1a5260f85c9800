// SPDX-License-Identifier: LGPL-2.1-or-later
// The owed-reply rule where an estimate of the controller's timing used to
// decide: each fixture shows one case that went wrong before (a drive
// slower than its estimate, a lost reply behind manual mode, a late record
// crossing the grace, a pause between a late record and the answer, shutter
// lines behind an un-waited drive, absurd angles). None of them may give a
// status-0 answer that is not the request's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/session.h"
#include "gonioctl.h"
#include "support/host_callbacks.h"
#include "support/link_fixture.h"
#include "support/sim_fixture.h"

namespace {

using testsupport::g_events;

const float kFast[4] = {10, 10, 10, 10};  // degrees per second

int count_of(const std::string &event) {
    int n = 0;
    for (const auto &e : g_events) n += e == event ? 1 : 0;
    return n;
}

class OwedRule : public SimTest {
  protected:
    OwedRule() { sim_options.time_scale = 1.0; }

    void ready(float tth, float om) {
        set_angles(tth, om, 0, 0);
        open_link();
        gcset_needupdate(0);
        testsupport::reset_host_callbacks();
        gc_callbacks(testsupport::on_angle_values, testsupport::on_motion, testsupport::on_shutter,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        gonioctl::g_hooks.timeout_scale = 0.02f;  // a reply time-out of 0.3 s
        gonioctl::g_hooks.grace_seconds = 0.1;
    }
};

// A drive that takes far longer than the library expects: calls made
// meanwhile fail with a time-out, and the drive ends for the host the moment
// its closing record comes, whichever call reads it; a wait after that
// returns at once and does not report the end a second time.
TEST_F(OwedRule, ADriveSlowerThanItsEstimateEndsWhenItsRecordComes) {
    ready(10, 5);
    sim().hold_output(1);  // the drive's own angle read gets through, then nothing
    const float target[4] = {20, 5, 0, 0};
    int32_t ier = -1;
    gcdrsc(target, 0, 0.0f, kFast, GC_DRIVE_MOVE, 0, &ier);
    ASSERT_EQ(ier, 0);
    float angles[4];
    for (int call = 0; call < 3; ++call) {
        gcreada(angles, &ier);
        EXPECT_EQ(ier, GC_ERR_TIMEOUT) << call;
    }
    EXPECT_EQ(count_of("motion 0"), 0) << "the circles may still move";
    EXPECT_EQ(gcx_drive_result(nullptr, nullptr, nullptr, nullptr), GCX_DRIVE_RUNNING);

    sim().release_output();
    ASSERT_TRUE(sync_replies());
    gcreada(angles, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_FLOAT_EQ(angles[0], 20.0f);
    EXPECT_EQ(count_of("motion 0"), 1);
    EXPECT_EQ(gcx_drive_result(nullptr, nullptr, nullptr, nullptr), GCX_DRIVE_REACHED);

    const auto t0 = std::chrono::steady_clock::now();
    int32_t reading = 0;
    gcdrscwait(0, &reading, 0.0f, &ier);  // no time-out: must not wait at all
    EXPECT_EQ(ier, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(count_of("motion 0"), 1) << "the end is reported once";
}

// A reply lost behind work of no known end (manual mode, a stage move from
// an unknown place) is given up like any other once its grace has passed:
// the link comes back as soon as the controller answers again, and a flush
// that discards what is on the line clears what it discards.
TEST_F(OwedRule, ALostReplyBehindManualModeDoesNotLockTheLink) {
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "with a flush" : "without");
        ready(10, 5);
        const int32_t params[2] = {1, 1};
        const float speeds[5] = {1, 1, 1, 1, 1};
        int32_t ier = -1;
        gcmanual_mode(params, speeds, &ier);
        ASSERT_EQ(ier, 0);
        sim().set_fault(goniosim::Fault::Silence);
        float angles[4];
        gcreada(angles, &ier);  // its request is received and never answered
        EXPECT_EQ(ier, GC_ERR_TIMEOUT);
        ASSERT_TRUE(sim().wait_idle());
        sim().set_fault(goniosim::Fault::None);
        if (flush) gcflush();
        gcreada(angles, &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_FLOAT_EQ(angles[1], 5.0f);
        int32_t closed = 0;
        gcclose(&closed);
    }
}

// A controller the test plays: it answers what the scenario says, so that a
// late record can come exactly where the old rule was weak.
class OwedScript : public testsupport::RawLink {
  protected:
    void SetUp() override {
        RawLink::SetUp();
        gonioctl::g_hooks.timeout_scale = 0.02f;
        gonioctl::g_hooks.grace_seconds = 0.2;
        gcset_needupdate(0);
    }
    void TearDown() override {
        if (writer_.joinable()) writer_.join();
        RawLink::TearDown();
    }
    // Writes bytes one at a time, as a 9600-baud line does, after a delay.
    void send_paced(std::string bytes, double after) {
        writer_ = std::thread([this, bytes = std::move(bytes), after] {
            std::this_thread::sleep_for(std::chrono::duration<double>(after));
            for (char c : bytes) {
                peer.send(std::string_view(&c, 1));
                std::this_thread::sleep_for(std::chrono::microseconds(1042));
            }
        });
    }
    std::thread writer_;
};

const std::string kOld = "  10.000    5.000    0.000    0.000     0     0\r";
const std::string kNew = "  20.000    5.000    0.000    0.000     0     0\r";

// The answer to a read that ran out of time comes, paced at 9600 baud, just
// as the next read's grace ends: the next read either settles the line and
// gets its own answer, or says it had no answer; it never reports an
// unreadable record (the late record's tail) nor the old angles.
TEST_F(OwedScript, ALateRecordAcrossTheGraceEndIsNeverTakenForAnAnswer) {
    float angles[4];
    int32_t ier = -1;
    gcreada(angles, &ier);  // unanswered
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);
    peer.on_line([](const std::string &line) {
        if (line == "W0\r") return std::string();  // turns the echo on: answered below
        return std::string();
    });
    // The late record starts a little before the grace of the next call ends.
    send_paced(kOld, 0.17);
    gcreada(angles, &ier);
    if (ier == 0) {
        EXPECT_FLOAT_EQ(angles[0], 20.0f);
    } else {
        EXPECT_EQ(ier, GC_ERR_TIMEOUT);
    }
    writer_.join();
    // The controller answers again: a marker's echo, then angles.
    peer.on_line([](const std::string &line) {
        if (line == "W0\r") return std::string("W0\r");
        if (line == "U0,0.0\r") return kNew;
        return std::string();
    });
    gcreada(angles, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_FLOAT_EQ(angles[0], 20.0f);
}

// After a loss the next read settles the line with a marker; the late
// record comes first and the marker's echo a long pause after it (a device
// server on a busy network): the read still returns its own answer.
TEST_F(OwedScript, APauseAfterALateRecordDoesNotMakeItTheAnswer) {
    float angles[4];
    int32_t ier = -1;
    gcreada(angles, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);
    int w0 = 0;
    peer.on_line([&w0](const std::string &line) {
        if (line == "W0\r" && ++w0 == 2) {
            // The late answer of the first read, a pause, then the echo.
            std::string late = kOld;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return late + "W0\r";
        }
        if (line == "U0,0.0\r") return kNew;
        return std::string();
    });
    gonioctl::g_hooks.grace_seconds = 0.5;
    gcreada(angles, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_FLOAT_EQ(angles[0], 20.0f) << "its own answer, not the late one";
    EXPECT_EQ(peer.received().find("W0\rW0\rU0,0.0\r") != std::string::npos, true);
}

// Shutter lines sent while an un-waited drive runs are carried out after
// it: the host hears the drive's report first and the line's state last, so
// that at rest what it was told is what the controller holds, either way.
TEST_F(OwedRule, AShutterLineBehindADriveIsReportedWhenCarriedOut) {
    struct {
        int32_t drive_flags;
        int32_t shutter_mode;
        bool open_after;
    } cases[] = {
        {0, 1, true},                       // opened while the drive runs
        {GC_FLAG_SHUTTER_OPEN, 0, false},   // the drive opens it, the host closes it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shutter_mode);
        ready(10, 5);
        gonioctl::g_hooks.timeout_scale = 1.0f;
        const float target[4] = {14, 5, 0, 0};
        int32_t ier = -1;
        gcdrsc(target, 0, 0.0f, kFast, GC_DRIVE_MOVE, c.drive_flags, &ier);
        ASSERT_EQ(ier, 0);
        gcshutter(c.shutter_mode, &ier);
        ASSERT_EQ(ier, 0);
        EXPECT_EQ(count_of("shutter 1") + count_of("shutter 0"), 0)
            << "not carried out yet: the drive is still running";
        int32_t reading = 0;
        gcdrscwait(0, &reading, 10.0f, &ier);
        ASSERT_EQ(ier, 0);
        ASSERT_TRUE(sim().wait_idle());
        float angles[4];
        gcreada(angles, &ier);  // nothing owed: a plain read
        ASSERT_FALSE(g_events.empty());
        std::string last_shutter;
        for (const auto &e : g_events)
            if (e.rfind("shutter ", 0) == 0) last_shutter = e;
        EXPECT_EQ(last_shutter != "shutter 0", c.open_after) << last_shutter;
        EXPECT_EQ(model().outputs[3], c.open_after);
        gcshutter(0, &ier);
        int32_t closed = 0;
        gcclose(&closed);
    }
}

// An angle far beyond any turn would be reduced into a plausible one (a
// single-precision 1e38 reads as 128 degrees): refused before anything is
// sent, by the drive, the update and the checks alike.
TEST_F(OwedRule, AbsurdAnglesAreRefused) {
    ready(10, 5);
    gonioctl::g_hooks.timeout_scale = 1.0f;
    const float huge = 1e38f;
    const float speeds[4] = {1, 1, 1, 1};
    const std::vector<std::vector<float>> targets = {
        {huge, 5, 0, 0}, {10, 5, huge, 0}, {10, -3600.5f, 0, 0},
        {10, 5, std::numeric_limits<float>::infinity(), 0},
        {10, 5, 0, std::numeric_limits<float>::quiet_NaN()}};
    for (const auto &t : targets) {
        clear_sent();
        int32_t ier = -1;
        gcdrsc(t.data(), 0, 0.0f, speeds, GC_DRIVE_MOVE, 0, &ier);
        EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
        gcupdate(t.data(), nullptr, &ier);
        EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
        int32_t count = -1;
        gcx_check_target(t.data(), 0, nullptr, 0, &count, &ier);
        EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
        EXPECT_TRUE(sent_bytes().empty());
    }
    EXPECT_TRUE(g_events.empty()) << "no callback for a refused value";
    char why[64];
    int32_t ier = -1;
    gcx_check_value(GCX_VALUE_ANGLE, 3600.0, why, sizeof why, &ier);
    EXPECT_EQ(ier, 0) << "ten turns are still an angle";
    gcx_check_value(GCX_VALUE_ANGLE, -3600.01, why, sizeof why, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
    EXPECT_STREQ(why, "must be at least -3600");
}

}  // namespace
