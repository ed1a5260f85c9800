// SPDX-License-Identifier: LGPL-2.1-or-later
// Drives carried out by the simulated controller from request to wait: the
// circles end at their targets, the flag lines are switched around the scan,
// readings come back, and the controller's refusals reach the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/session.h"
#include "gonioctl.h"
#include "ops/angles.h"
#include "protocol/line.h"
#include "support/sim_fixture.h"

namespace {

// Each mask motion_cb reports, in order; ready clears it, and the tests expect the start mask
// followed by 0 when the drive ends.
std::vector<int32_t> g_masks;
std::vector<int32_t> g_shutter;
void record_motion(const int32_t *mask) {
    g_masks.push_back(*mask);
}
// Each state shutter_cb reports; only the oscillation test expects an entry.
void record_shutter(const int32_t *state) {
    g_shutter.push_back(*state);
}

class DriveEndToEnd : public SimTest {
  protected:
    // The simulated type and angles are set before open_link so the open's probe reads them; the
    // library is then told the same type, and need-update is cleared so drives are not refused
    // with GC_ERR_NEED_UPDATE.
    void ready(int32_t type, double tth, double om, double phi, double chi) {
        set_model([&](goniosim::Model &m) { m.gonio_type = type; });
        set_angles(tth, om, phi, chi);
        open_link();
        ::gcset_goniometer(&type);
        gonioctl::set_need_update(0);
        g_masks.clear();
        g_shutter.clear();
        ::gc_callbacks(nullptr, record_motion, record_shutter, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr);
    }

    // Returns only the request's status; the outcome of the drive comes from wait. ier starts at
    // -1 so a status that was never written shows.
    int32_t drive(std::vector<float> to, std::vector<float> speeds, int32_t mode, int32_t flags,
                  int32_t nreadings = 0, float cvalue = 0.0f) {
        int32_t ier = -1;
        ::gcdrsc(to.data(), nreadings, cvalue, speeds.data(), mode, flags, &ier);
        return ier;
    }

    // Waits up to 10 seconds. With nwait 0 it waits for the end of the drive, and reading is left
    // untouched when no reading arrives.
    int32_t wait(int32_t nwait, int32_t &reading) {
        int32_t ier = -1;
        ::gcdrscwait(nwait, &reading, 10.0f, &ier);
        return ier;
    }

    // The library's stored angles, filled from the controller's replies, not the simulator's own
    // positions.
    static std::vector<float> stored() {
        const float *a = gonioctl::g_session.controller.angles;
        return {a[0], a[1], a[2], a[3]};
    }
};

TEST_F(DriveEndToEnd, PlainMoveEndsAtTheTargets) {
    ready(3, 10, 5, 350, 0);
    ASSERT_EQ(drive({20, -5, 30, 40}, {2, 2, 2, 2}, GC_DRIVE_MOVE, 0), 0);
    int32_t reading = -7;
    EXPECT_EQ(wait(0, reading), 0);
    // Omega at -5 is stored as 355; phi goes from 350 up to 30.
    EXPECT_EQ(stored(), (std::vector<float>{20, 355, 30, 40}));
    // 15 is 1+2+4+8: all four circles moved, then 0 at the end.
    EXPECT_EQ(g_masks, (std::vector<int32_t>{15, 0}));
    EXPECT_EQ(reading, -7);
}

TEST_F(DriveEndToEnd, OscillationWithGateAndShutter) {
    ready(2, 0, 0, 0, 0);
    const int32_t lead = 20, trail = 30;
    ::gcaddflags_set_delay(&lead, &trail);
    ASSERT_EQ(drive({0, -20, 0, 0}, {2, 2, 2, 2}, GC_DRIVE_OSCILLATE,
                    GC_FLAG_DETECTOR_GATE | GC_FLAG_SHUTTER_CLOSE | GC_FLAG_SHUTTER_OPEN, 500),
              0);
    int32_t reading = 0;
    EXPECT_EQ(wait(0, reading), 0);
    // The -20 omega target is stored as 340.
    EXPECT_FLOAT_EQ(stored()[1], 340.0f);
    // An oscillation moves omega alone, mask 2.
    EXPECT_EQ(g_masks, (std::vector<int32_t>{2, 0}));
    const goniosim::Model m = model();
    EXPECT_FALSE(m.outputs[1]);  // shutter closed again
    EXPECT_FALSE(m.outputs[7]);  // detector gate off
    EXPECT_TRUE(m.outputs[3]);
    EXPECT_EQ(g_shutter, std::vector<int32_t>{2});
    EXPECT_TRUE(sim().unrecognised().empty());
}

TEST_F(DriveEndToEnd, RewindBringsTheScanCircleBack) {
    ready(3, 0, 0, 0, 0);
    // Only phi has a speed; with GC_FLAG_REWIND it ends at 0, where it began.
    ASSERT_EQ(drive({0, 0, 15, 0}, {0, 0, 5, 0}, GC_DRIVE_MOVE, GC_FLAG_REWIND), 0);
    int32_t reading = 0;
    EXPECT_EQ(wait(0, reading), 0);
    EXPECT_FLOAT_EQ(stored()[2], 0.0f);
    EXPECT_TRUE(sim().unrecognised().empty());
}

TEST_F(DriveEndToEnd, PhiRotationTurnsOnceAndReports) {
    ready(3, 10, 5, 45, 0);
    // The targets equal the start, yet phi turns once and reports mask 4.
    ASSERT_EQ(drive({10, 5, 45, 0}, {2, 2, 2, 2}, GC_DRIVE_ROTATE_PHI, 0), 0);
    int32_t reading = 0;
    EXPECT_EQ(wait(0, reading), 0);
    EXPECT_EQ(stored(), (std::vector<float>{10, 5, 45, 0}));
    EXPECT_EQ(g_masks, (std::vector<int32_t>{4, 0}));
    EXPECT_FALSE(model().outputs[7]);
    EXPECT_TRUE(sim().unrecognised().empty());
}

TEST_F(DriveEndToEnd, CountingDuringAMoveDeliversEveryReading) {
    ready(3, 0, 0, 0, 0);
    ASSERT_EQ(drive({10, 0, 0, 0}, {2, 0, 0, 0}, GC_DRIVE_MOVE, GC_FLAG_COUNT, 3, 0.5f), 0);
    int32_t reading = 0;
    EXPECT_EQ(wait(3, reading), 0);
    EXPECT_EQ(reading, 530);  // 1000 * 0.5 + 10 * 3
    EXPECT_EQ(gonioctl::g_session.controller.readings_received, 3);
    EXPECT_EQ(gonioctl::g_session.controller.readings_outstanding, 0);

    // Then the angle reply of the closing line ends the drive.
    EXPECT_EQ(wait(0, reading), 0);
    EXPECT_FLOAT_EQ(stored()[0], 10.0f);
    EXPECT_EQ(g_masks.back(), 0);

    // The controller's mean of the count, rounded: once the drive has
    // ended, a wait reads a value already on the line.
    gonioctl::send_line("ST\r");
    // Waiting for the simulator first means the reply is already on the line when the wait reads
    // it.
    wait_idle();
    EXPECT_EQ(wait(0, reading), 0);
    EXPECT_EQ(reading, 520);
    EXPECT_TRUE(sim().unrecognised().empty());
}

TEST_F(DriveEndToEnd, ControllerLimitRefusalReachesTheHost) {
    ready(3, 0, 0, 0, 0);
    // Axis 1 is 2-theta. A target of 30 passes the library's limits but not the controller's, so
    // the request returns 0 and the refusal appears only at the wait.
    set_model([](goniosim::Model &m) {
        m.axes[1].low = -20.0;
        m.axes[1].high = 20.0;
    });
    ASSERT_EQ(drive({30, 0, 0, 0}, {2, 2, 2, 2}, GC_DRIVE_MOVE, 0), 0);
    int32_t reading = 0;
    EXPECT_EQ(wait(0, reading), GC_ERR_BEYOND_LIMITS);
    EXPECT_FLOAT_EQ(stored()[0], 0.0f);
}

TEST_F(DriveEndToEnd, CollisionReachesTheHost) {
    ready(3, 0, 0, 0, 0);
    // The fault is set before the drive: the request is accepted and only the wait reports the
    // collision.
    sim().set_fault(goniosim::Fault::Collision);
    ASSERT_EQ(drive({10, 0, 0, 0}, {2, 2, 2, 2}, GC_DRIVE_MOVE, 0), 0);
    int32_t reading = 0;
    EXPECT_EQ(wait(0, reading), GC_ERR_COLLISION);
}

}  // namespace
