// SPDX-License-Identifier: LGPL-2.1-or-later
// Homing, encoder set and manual mode: command bytes, the homing status in
// the last field of the reply, and the interrupted homing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "base/session.h"
#include "gonioctl.h"
#include "support/host_callbacks.h"
#include "support/sim_fixture.h"

namespace {

using namespace testsupport;

const std::string kAngles = "  10.000   20.000   30.000   40.000";

class HomingTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        reset_host_callbacks();
        open_link();
        gcset_needupdate(0);
    }

    // Homes with the reply scripted as the controller's answer to the angle
    // request after the homing command (the homing command itself scripted
    // to do nothing), so the exact record is the one read.
    int32_t home_with_reply(int32_t circle, float speed, const std::string &reply) {
        wait_idle();
        gcflush();
        clear_sent();
        sim().queue_reply("");
        sim().queue_reply(reply);
        int32_t ier = -99;
        gchome_axis(circle, speed, &ier);
        return ier;
    }
};

TEST_F(HomingTest, HomingCommandThenAngleRequest) {
    struct {
        int32_t circle;
        float speed;
        const char *line;
    } cases[] = {
        {GC_CIRCLE_PHI, 10.0f, "HM3,  10.0\r"},
        {GC_CIRCLE_OMEGA, 5.0f, "HM2,   5.0\r"},
        {GC_CIRCLE_2THETA, 1000.0f, "HM1,1000.0\r"},
        {GC_CIRCLE_CHI, 0.05f, "HM4,   0.1\r"},  // the slowest speed that reads above 0.0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(home_with_reply(c.circle, c.speed, kAngles + "     0     0\r"), 0);
        EXPECT_EQ(show(sent_lines()), show(Lines{c.line, "U0,0.0\r"}));
    }
}

// Only circles 1 to 4 and a positive speed that its field can hold go out:
// anything else is refused before anything is sent. A speed of 0 or below
// would also have left the wait for the reply without a time-out.
TEST_F(HomingTest, CircleOrSpeedTheControllerWouldNotGetIsRefused) {
    struct {
        int32_t circle;
        float speed;
    } cases[] = {
        {GC_CIRCLE_2THETA, 123456.0f},
        {GC_CIRCLE_2THETA, std::numeric_limits<float>::infinity()},
        {GC_CIRCLE_2THETA, std::numeric_limits<float>::quiet_NaN()},
        {GC_CIRCLE_2THETA, 0.0f},
        {GC_CIRCLE_2THETA, -10.0f},
        {GC_CIRCLE_2THETA, 0.04f},  // would go out as 0.0
        {0, 5.0f},
        {GC_AXIS_STAGE, 5.0f},
        {9, 5.0f},
        {10, 5.0f},
        {-1, 5.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.circle) + " at " + std::to_string(c.speed));
        EXPECT_EQ(home_with_reply(c.circle, c.speed, kAngles + "     0     0\r"),
                  GC_OS_INVALID_PARAMETER);
    }
    // The next command is the first the controller sees.
    int32_t ier = -1;
    gcencoder_set(GC_CIRCLE_2THETA, 0.0f, &ier);
    EXPECT_EQ(show(sent_lines(1)), show(Lines{"EZ1,  0.0000\r"}));
}

TEST_F(HomingTest, LastFieldOfTheReplyIsTheHomingStatus) {
    struct {
        std::string reply;
        int32_t ier;
    } cases[] = {
        {kAngles + "     0     0\r", 0},
        {kAngles + "     0    64\r", 0},
        {kAngles + "     0   128\r", GC_ERR_BEYOND_LIMITS},
        {kAngles + "     0   384\r", GC_ERR_BEYOND_LIMITS},
        {"128\r", GC_ERR_BEYOND_LIMITS},     // no blank: the whole text is the field
        {kAngles + "     0     0 \r", -1},   // empty field
        {"\r", -1},                          // empty reply
        {kAngles + " ,\r", -1},              // a lone comma is no status either
        {kAngles + "     0  12.5\r", 2064},  // not an integer
        {kAngles + "     0   abc\r", 2064},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(show(c.reply));
        EXPECT_EQ(home_with_reply(GC_CIRCLE_PHI, 10.0f, c.reply), c.ier);
    }
}

TEST_F(HomingTest, NeedUpdateRefusesAndSendsNothing) {
    gcset_needupdate(1);
    int32_t ier = -1;
    gchome_axis(GC_CIRCLE_OMEGA, 5.0f, &ier);
    EXPECT_EQ(ier, GC_ERR_NEED_UPDATE);
    EXPECT_EQ(sent_bytes(), "");
}

TEST_F(HomingTest, InterruptedHomingResetsAndLosesTheAngles) {
    gc_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, on_interrupt, nullptr,
                 on_set_interrupt, nullptr);
    g_host_interrupt = 1;
    int32_t ier = -1;
    gchome_axis(GC_CIRCLE_PHI, 10.0f, &ier);
    EXPECT_EQ(ier, GC_ERR_HOME_LOST);
    const std::string bytes = sent_bytes();
    EXPECT_EQ(show(bytes.substr(0, 19)), show("HM3,  10.0\rU0,0.0\r\x07"));
    EXPECT_EQ(g_host_interrupt.load(), 1);  // the reset held it off and gave it back
    int32_t flag = 0;
    gc_needupdate(&flag);
    EXPECT_EQ(flag, 1);

    // No drive and no further homing until the angles are updated: not
    // even after an angle read finds circles away from zero, which would
    // otherwise count as angles that were set.
    g_host_interrupt = 0;
    set_angles(20.0, 30.0, 40.0, 0.0);
    float angles[4];
    gcreada(angles, &ier);
    ASSERT_EQ(ier, 0);
    gc_needupdate(&flag);
    EXPECT_EQ(flag, 1) << "the circle's angle is lost until the angles are updated";
    clear_sent();
    gchome_axis(GC_CIRCLE_PHI, 10.0f, &ier);
    EXPECT_EQ(ier, GC_ERR_NEED_UPDATE);
    EXPECT_EQ(sent_bytes(), "");

    const float where[4] = {20, 30, 40, 0};
    gcupdate(where, angles, &ier);
    ASSERT_EQ(ier, 0);
    gc_needupdate(&flag);
    EXPECT_EQ(flag, 0);
}

TEST_F(HomingTest, SimulatedHomingEndToEnd) {
    set_angles(10.0, 20.0, 30.0, 40.0);
    float before[4];
    gcgetangles(before);
    int32_t ier = -1;
    gchome_axis(GC_CIRCLE_PHI, 10.0f, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_DOUBLE_EQ(model().axes[3].position, 0.0);
    // Homing reads no angles into the stored set.
    float after[4];
    gcgetangles(after);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(after[k], before[k]);
}

TEST_F(HomingTest, EncoderSetCommand) {
    // A circle other than 1 to 4, or a value that its field cannot hold, is
    // refused and nothing is sent.
    struct {
        int32_t circle;
        float value;
        const char *line;  // nullptr: refused
    } cases[] = {
        {GC_CIRCLE_2THETA, 12.5f, "EZ1, 12.5000\r"},
        {GC_CIRCLE_PHI, 1000.0f, nullptr},
        {GC_CIRCLE_PHI, -180.0f, nullptr},
        {GC_CIRCLE_PHI, std::numeric_limits<float>::quiet_NaN(), nullptr},
        {0, 1.0f, nullptr},  // circles only: not the stage, nothing else
        {GC_AXIS_STAGE, 1.0f, nullptr},
        {7, 1.0f, nullptr},
        {12, 1.0f, nullptr},
        {GC_CIRCLE_CHI, -5.25f, "EZ4, -5.2500\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line ? c.line : "refused");
        clear_sent();
        int32_t ier = -1;
        gcencoder_set(c.circle, c.value, &ier);
        EXPECT_EQ(ier, c.line ? 0 : GC_OS_INVALID_PARAMETER);
        EXPECT_EQ(show(sent_lines()), show(c.line ? Lines{c.line} : Lines{}));
    }
    wait_idle();
    EXPECT_DOUBLE_EQ(model().axes[4].position, -5.25);
}

TEST_F(HomingTest, ManualModeClampsSpeedsAndParameters) {
    const int32_t params[2] = {0, 40000};
    const float speeds[5] = {0.0f, 5000.0f, 2.5f, 1.0f, 3.0f};
    int32_t ier = -1;
    gcmanual_mode(params, speeds, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(show(sent_lines()), show(Lines{"S1    0.00100\r", "S2 3600.00000\r",
                                             "S3    2.50000\r", "S4    1.00000\r", "M    1\r"}));
    wait_idle();
    EXPECT_TRUE(model().manual_mode);
}

TEST_F(HomingTest, ManualModeRefusesNullArrays) {
    const float speeds[5] = {1, 1, 1, 1, 1};
    int32_t ier = -1;
    gcmanual_mode(nullptr, speeds, &ier);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
    EXPECT_EQ(sent_bytes(), "");
}

// The stage setting is decided once per session, so it is put in place
// before anything asks for it.
class StageHomingTest : public HomingTest {
  protected:
    void SetUp() override {
        setenv("VESK_STAGE", "1", 1);
        HomingTest::SetUp();
    }
};

TEST_F(StageHomingTest, ManualModeWithAMotorizedStage) {
    const int32_t params[2] = {0, 40000};
    const float speeds[5] = {0.0f, 5000.0f, 2.5f, 1.0f, 3.0f};
    int32_t ier = -1;
    gcmanual_mode(params, speeds, &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(show(sent_lines()),
              show(Lines{"S1    0.00100\r", "S2 3600.00000\r", "S3    2.50000\r", "S4    1.00000\r",
                         "S5    3.00000\r", "M    132767\r"}));
}

}  // namespace
