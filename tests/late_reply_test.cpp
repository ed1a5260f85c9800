// SPDX-License-Identifier: LGPL-2.1-or-later
// Replies that come after their reader has given up. The controller answers
// in the order it was asked, so a late reply must be taken before the next
// exchange sends anything: it is never read as the answer to a later
// request, and no angle record or reading of a drive is lost.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/session.h"
#include "gonioctl.h"
#include "protocol/line.h"
#include "support/host_callbacks.h"
#include "support/sim_fixture.h"
#include "support/stdout_capture.h"

namespace {

using testsupport::g_events;

const float kFast[4] = {10, 10, 10, 10};  // degrees per second

class LateReply : public StageSimTest {
  protected:
    // Opens the link with the circles at the given angles, updated, and
    // the host's callbacks recording angles and motion.
    void ready(float tth, float om, float phi = 0, float chi = 0) {
        set_angles(tth, om, phi, chi);
        open_link();
        gcset_needupdate(0);
        gc_callbacks(testsupport::on_angle_values, testsupport::on_motion, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // Lets the held answers go and waits until the host's side has them.
    void release() {
        sim().release_output();
        ASSERT_TRUE(sync_replies()) << "released answers did not arrive";
    }

    bool saw(const std::string &event) const {
        for (const auto &e : g_events)
            if (e == event) return true;
        return false;
    }
};

// The drive: the first drive's wait runs out while the circles still
// move (4 s at 10 degrees per second, the wait 0.5 s); the second drive then
// must neither take the first one's closing reply for its angle read nor
// its own wait end on a record that is not its own.
class LateDriveReply : public LateReply {
  protected:
    LateDriveReply() { sim_options.time_scale = 1.0; }
};

TEST_F(LateDriveReply, NextDriveIsNotEndedByThePreviousOne) {
    ready(0, 0);
    const float first[4] = {40, 20, 0, 0};
    int32_t ier = -1, reading = 0;
    gcdrsc(first, 0, 0.0f, kFast, GC_DRIVE_MOVE, 0, &ier);
    ASSERT_EQ(ier, 0);
    gcdrscwait(0, &reading, 0.5f, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);
    EXPECT_FALSE(saw("motion 0")) << "a wait that ran out must not report the end of the motion";

    const float second[4] = {0, 0, 0, 0};
    gcdrsc(second, 0, 0.0f, kFast, GC_DRIVE_MOVE, 0, &ier);
    ASSERT_EQ(ier, 0);
    // The first drive's end was taken, and reported, before the second started.
    EXPECT_TRUE(saw("angles 40 20 0 0"));
    gcdrscwait(0, &reading, 30.0f, &ier);
    EXPECT_EQ(ier, 0);
    float angles[4];
    gcgetangles(angles);
    EXPECT_FLOAT_EQ(angles[0], 0.0f);
    EXPECT_FLOAT_EQ(angles[1], 0.0f);
    // The wait ended with the second drive's own reply: the circles are there.
    const goniosim::Model m = model();
    EXPECT_FALSE(m.axes[1].moving || m.axes[2].moving);
    EXPECT_NEAR(m.axes[1].position, 0.0, 1e-6);
    EXPECT_EQ(g_events.back(), "motion 0");
}

// A reply owed behind a move is waited for until the move should have ended
// and a reply time-out more; one that does not come by then ends that call
// with a time-out, sends nothing and does not report the motion's end. The
// next call gives it only a short grace, then sends a marker, and while
// that is not answered either it fails without asking on its own.
TEST_F(LateReply, AReplyBehindAMoveThatNeverEndsCostsOneCall) {
    ready(10, 5);
    gonioctl::g_hooks.timeout_scale = 0.02f;  // the reply time-out becomes 0.3 s
    sim().hold_output(1);  // the drive's own angle read gets through
    const float target[4] = {20, 5, 0, 0};  // one second at 10 degrees per second
    int32_t ier = -1;
    gcdrsc(target, 0, 0.0f, kFast, GC_DRIVE_MOVE, 0, &ier);
    ASSERT_EQ(ier, 0);
    float planned = 0;
    gcx_planned_motion(nullptr, nullptr, nullptr, nullptr, nullptr, &planned);
    EXPECT_FLOAT_EQ(planned, 1.0f);

    clear_sent();
    float angles[4];
    gcreada(angles, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);
    EXPECT_TRUE(sent_bytes().empty()) << "nothing is sent behind a move still owed";
    EXPECT_FALSE(saw("motion 0")) << "a drive given up is not reported at rest";

    gcreada(angles, &ier);  // the grace, then a marker: still held
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);
    EXPECT_EQ(sent_lines(), (Lines{"W0\r", "W0\r"}));
    EXPECT_FALSE(saw("motion 0"));

    release();
    gcreada(angles, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_FLOAT_EQ(angles[0], 20.0f);
    EXPECT_TRUE(saw("motion 0")) << "an answer after the drive shows it was carried out";
}

// A counting drive whose readings and closing reply come only after the
// host's wait ran out: waiting again gets the drive's own readings and end.
TEST_F(LateReply, WaitingAgainAfterATimeOutCountsTheReadings) {
    ready(10, 5);
    sim().hold_output(1);  // the drive's own angle read gets through
    const float target[4] = {20, 5, 0, 0};
    int32_t ier = -1, reading = 0;
    gcdrsc(target, 3, 0.5f, kFast, GC_DRIVE_MOVE, GC_FLAG_COUNT, &ier);
    ASSERT_EQ(ier, 0);
    gcdrscwait(3, &reading, 0.3f, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);
    EXPECT_EQ(gonioctl::g_session.controller.readings_outstanding, -3)
        << "the readings are still to come";

    release();
    gcdrscwait(3, &reading, 5.0f, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(reading, 530);  // the third reading of a 0.5 s count
    EXPECT_EQ(gonioctl::g_session.controller.readings_received, 3);
    gcdrscwait(0, &reading, 5.0f, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(g_events.back(), "motion 0");
}

// The same drive, but the host reads the angles instead of waiting again:
// the angle read takes the drive's readings and end first, and the next
// wait reports them at once.
TEST_F(LateReply, AnAngleReadTakesTheDriveFirstAndTheWaitReportsIt) {
    ready(10, 5);
    sim().hold_output(1);
    const float target[4] = {20, 5, 0, 0};
    int32_t ier = -1, reading = 0;
    gcdrsc(target, 3, 0.5f, kFast, GC_DRIVE_MOVE, GC_FLAG_COUNT, &ier);
    ASSERT_EQ(ier, 0);
    gcdrscwait(3, &reading, 0.3f, &ier);
    ASSERT_EQ(ier, GC_ERR_TIMEOUT);

    release();
    float angles[4];
    gcreada(angles, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_FLOAT_EQ(angles[0], 20.0f);
    EXPECT_EQ(gonioctl::g_session.controller.readings_received, 3);
    EXPECT_TRUE(saw("motion 0"));

    clear_sent();
    gcdrscwait(3, &reading, 5.0f, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(reading, 530);
    EXPECT_TRUE(sent_bytes().empty());
}

// One late reply to each kind of request: the next request of the same kind
// reads its own answer, not the one behind it.
TEST_F(LateReply, GeneratorReplyAfterTheTimeOut) {
    ready(0, 0);
    int32_t ier = -1;
    gcset_generator(45.0f, 35.0f, &ier);
    ASSERT_EQ(ier, 0);
    gonioctl::g_hooks.timeout_scale = 0.02f;  // 15 s becomes 0.3 s
    sim().hold_output();
    float kv = 0, ma = 0;
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);

    release();
    for (int round = 0; round < 2; ++round) {
        kv = ma = 0;
        gcget_generator(&kv, &ma, &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_FLOAT_EQ(kv, 45.0f);
        EXPECT_FLOAT_EQ(ma, 35.0f);
    }
}

TEST_F(LateReply, StageReplyAfterTheTimeOut) {
    ready(0, 0);
    set_model([](goniosim::Model &m) { m.axes[5].position = 250.0; });
    gonioctl::g_hooks.timeout_scale = 0.03f;
    sim().hold_output();
    float distance = 0, low = 0, high = 0;
    int32_t ier = -1;
    gcgetdistlimits(&low, &high, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);

    release();
    gcgetdistance(&distance, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_FLOAT_EQ(distance, 25.0f);
}

TEST_F(LateReply, ReferenceReplyAfterTheTimeOut) {
    ready(0, 0);
    set_model([](goniosim::Model &m) {
        m.ref1 = 12;
        m.ref2 = -4;
    });
    gonioctl::g_hooks.timeout_scale = 0.05f;
    sim().hold_output();
    int32_t first = 0, second = 0, ier = -1;
    gcreadref(&first, &second, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);

    release();
    float angles[4];
    gcreada(angles, &ier);
    EXPECT_EQ(ier, 0) << "the reference reply was taken for the angles";
    gcreadref(&first, &second, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(first, 12);
    EXPECT_EQ(second, -4);
}

TEST_F(LateReply, HomingReplyAfterTheTimeOut) {
    ready(30, 20);
    gonioctl::g_hooks.timeout_scale = 0.02f;  // 12000 / 1000 + 15 s becomes 0.54 s
    sim().hold_output();
    int32_t ier = -1;
    gchome_axis(GC_CIRCLE_2THETA, 1000.0f, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);

    release();
    float angles[4];
    gcreada(angles, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_FLOAT_EQ(angles[0], 0.0f) << "2-theta stands at its home";
    EXPECT_FLOAT_EQ(angles[1], 20.0f);
}

// A request the controller drops: its own call reports the time-out; the
// next call of any kind gives the lost reply a short grace and then does
// its own work, and its answer is its own.
TEST_F(LateReply, ADroppedRequestCostsOnlyItsOwnCall) {
    set_model([](goniosim::Model &m) {
        m.ref1 = 12;
        m.ref2 = -4;
    });
    for (const char *next : {"gcreada", "gcdrsc", "gchome_axis", "gcreadref"}) {
        SCOPED_TRACE(next);
        ready(10, 5);
        gonioctl::g_hooks.timeout_scale = 0.02f;
        sim().set_fault(goniosim::Fault::Silence);
        int32_t first = 0, second = 0, ier = -1;
        gcreadref(&first, &second, &ier);
        EXPECT_EQ(ier, GC_ERR_TIMEOUT);
        ASSERT_TRUE(sim().wait_idle());
        sim().set_fault(goniosim::Fault::None);
        clear_sent();
        // The next call's own time-outs are long: it must not spend them.
        gonioctl::g_hooks.timeout_scale = 1.0f;

        const std::string call = next;
        float angles[4];
        if (call == "gcreada") {
            gcreada(angles, &ier);
            EXPECT_EQ(ier, 0);
            EXPECT_FLOAT_EQ(angles[1], 5.0f);
        } else if (call == "gcdrsc") {
            const float to[4] = {12, 5, 0, 0};
            gcdrsc(to, 0, 0.0f, kFast, GC_DRIVE_MOVE, 0, &ier);
            EXPECT_EQ(ier, 0);
            int32_t reading = 0;
            gcdrscwait(0, &reading, 5.0f, &ier);
            EXPECT_EQ(ier, 0);
        } else if (call == "gchome_axis") {
            gchome_axis(GC_CIRCLE_PHI, 1000.0f, &ier);
            EXPECT_EQ(ier, 0);
            // The lost reply settled by a marker, then the homing.
            EXPECT_EQ(sent_lines(), (Lines{"W0\r", "W0\r", "HM3,1000.0\r", "U0,0.0\r"}));
        } else {
            gcreadref(&first, &second, &ier);
            EXPECT_EQ(ier, 0);
            EXPECT_EQ(first, 12);
            EXPECT_EQ(second, -4);
        }
        int32_t closed = 0;
        gcclose(&closed);
        testsupport::g_events.clear();
    }
}

// Two generator reads, the first one's replies held past its time-out: the
// second cannot tell them from its own by their form, so it first settles
// the line with a marker; while that goes unanswered it fails at once
// rather than take the first read's reply for its own.
TEST_F(LateReply, GeneratorRepliesThatLookAlikeAreNotTakenForEachOther) {
    ready(0, 0);
    int32_t ier = -1;
    gcset_generator(45.0f, 35.0f, &ier);
    ASSERT_EQ(ier, 0);
    gonioctl::g_hooks.timeout_scale = 0.02f;
    sim().hold_output();
    float kv = 0, ma = 0;
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);

    set_model([](goniosim::Model &m) { m.generator.kv = 50; });
    clear_sent();
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);
    EXPECT_EQ(sent_lines(), (Lines{"W0\r", "W0\r"}))
        << "no generator request after the unanswered one";

    release();
    gcget_generator(&kv, &ma, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_FLOAT_EQ(kv, 50.0f) << "the voltage read now, not the one held";
    EXPECT_FLOAT_EQ(ma, 35.0f);
}

// The open's probes, unanswered: a controller that was off. Once it answers
// again, the first angle read gets its own answer at once, and later
// requests theirs.
TEST_F(LateReply, AnOpenToAControllerThatWasOff) {
    set_angles(10, 5, 0, 0);
    set_model([](goniosim::Model &m) {
        m.ref1 = 12;
        m.ref2 = -4;
    });
    sim().set_fault(goniosim::Fault::Silence);
    gonioctl::g_hooks.timeout_scale = 0.02f;
    int32_t ier = -1;
    gcsetport(1, &ier);
    gcopen(&ier);
    EXPECT_EQ(ier, 0) << "a silent controller still opens";
    ASSERT_TRUE(sim().wait_idle());
    sim().set_fault(goniosim::Fault::None);
    gonioctl::g_hooks.timeout_scale = 1.0f;

    float angles[4];
    gcreada(angles, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_FLOAT_EQ(angles[0], 10.0f);
    int32_t first = 0, second = 0;
    gcreadref(&first, &second, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(first, 12);
}

// Another user of the controller started a drive and went, its move still
// running, before this process opens the line: the controller answers the
// probes only once the move has ended, right after the other user's
// closing angle reply.
class OpenWhileBusy : public LateReply {
  protected:
    OpenWhileBusy() { sim_options.time_scale = 1.0; }

    // Sends the other user's drive of omega by `degrees` at 5 degrees per
    // second and leaves the line once the controller has read it.
    void another_user_drives(double degrees) {
        const int fd = ::open(sim().slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string lines = "S2 5.00000 A2 " + std::to_string(degrees) + "\rD\rU0,0.\r";
        const uint64_t before = sim().received_count();
        ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        ASSERT_TRUE(sim().wait_received(before + lines.size()));
        ::close(fd);
    }

    void open_now() {
        int32_t ier = -1;
        gcsetport(1, &ier);
        gcopen(&ier);
        ASSERT_EQ(ier, 0);
    }

    // The reference read after the open gets its own answer, not an angle
    // record left over from the busy controller.
    void expect_own_answers() {
        float angles[4];
        int32_t ier = -1;
        gcreada(angles, &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_NEAR(angles[1], 2.0f, 1e-3f) << "omega where the other user's drive took it";
        int32_t first = 0, second = 0;
        gcreadref(&first, &second, &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_EQ(first, 12);
        EXPECT_EQ(second, -4);
    }

    void SetUp() override {
        LateReply::SetUp();
        set_angles(0, 0, 0, 0);
        set_model([](goniosim::Model &m) {
            m.ref1 = 12;
            m.ref2 = -4;
        });
    }
};

TEST_F(OpenWhileBusy, TheProbeTakesTheLastAnswerAfterAnotherUsersMove) {
    another_user_drives(2.0);  // 0.4 s: ends while the probe waits
    open_now();
    expect_own_answers();
}

TEST_F(OpenWhileBusy, AnOpenThatGaveUpStillTellsTheAnswersApart) {
    another_user_drives(2.0);
    gonioctl::g_hooks.timeout_scale = 0.005f;  // probes of 75 ms: the move outlasts the open
    open_now();
    gonioctl::g_hooks.timeout_scale = 1.0f;
    expect_own_answers();
}

// A reset drops what the controller owed: the next exchange does not wait.
TEST_F(LateReply, AResetForgetsOwedReplies) {
    ready(10, 5);
    gonioctl::g_hooks.timeout_scale = 0.02f;
    sim().hold_output();
    float angles[4];
    int32_t ier = -1;
    gcreada(angles, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);
    sim().release_output();
    gcsoftreset(&ier);
    EXPECT_EQ(ier, 0);
    gcreada(angles, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_FLOAT_EQ(angles[1], 5.0f);
}
// At trace level 1 every error the library gives is reported on standard
// output, and nothing else: a drive's records, its readings and an owed
// reply taken late are no errors.
TEST_F(LateReply, OnlyTheErrorsGivenAreReportedAtTraceLevelOne) {
    ready(10, 5);
    ::setenv("KORU_DBGLEVEL", "1", 1);
    gonioctl::g_session.trace.level_read = false;
    gonioctl::testing::StdoutCapture out;

    const float target[4] = {20, 5, 0, 0};
    int32_t ier = -1, reading = 0;
    gcdrsc(target, 3, 0.5f, kFast, GC_DRIVE_MOVE, GC_FLAG_COUNT, &ier);
    ASSERT_EQ(ier, 0);
    gcdrscwait(3, &reading, 5.0f, &ier);
    ASSERT_EQ(ier, 0);
    gcdrscwait(0, &reading, 5.0f, &ier);
    ASSERT_EQ(ier, 0);
    EXPECT_EQ(out.take(), "") << "a drive that went well reports nothing";

    gonioctl::g_hooks.timeout_scale = 0.02f;
    sim().hold_output();
    float angles[4];
    gcreada(angles, &ier);
    EXPECT_EQ(ier, GC_ERR_TIMEOUT);
    const std::string timeout = out.take();
    EXPECT_NE(timeout.find("72155146"), std::string::npos) << timeout;

    release();
    gcreada(angles, &ier);  // takes the owed reply, then reads its own
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(out.take(), "") << "an owed reply taken is no error";
}

}  // namespace
