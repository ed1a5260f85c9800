// SPDX-License-Identifier: LGPL-2.1-or-later
// Software limits: the block's load values, storing and reading back, and
// the full-range view of unrestricted circles.
#include "ops/limits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "base/session.h"
#include "gonioctl.h"
#include "support/link_fixture.h"
#include "support/sim_fixture.h"
#include "support/stdout_capture.h"

namespace gonioctl {
namespace {

TEST(Limits, LoadValuesInEntryPointOrder) {
    float low[5], high[5];
    ::gcgetlimits(low, high);
    const float want_low[5] = {-110.0f, -57.5f, 0.0f, 0.0f, -58.0f};
    const float want_high[5] = {110.0f, 57.5f, 0.0f, 0.0f, 58.0f};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(low[k], want_low[k]) << k;
        EXPECT_EQ(high[k], want_high[k]) << k;
    }
}

TEST(Limits, SetWithLinkClosedStoresEveryPairForTheCheck) {
    g_session.controller.gonio_type = 2;  // chi is stored even without a chi circle
    const float low[5] = {-100.0f, -50.0f, -10.0f, -20.0f, -40.0f};
    const float high[5] = {100.0f, 50.0f, 10.0f, 20.0f, 40.0f};
    ::gcsetlimits(low, high);
    float got_low[5], got_high[5];
    ::gcgetlimits(got_low, got_high);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(got_low[k], low[k]) << k;
        EXPECT_EQ(got_high[k], high[k]) << k;
    }
    // The collision check sees the new pairs at its next call.
    int32_t ier = 0;
    {
        testsupport::OpenPort port;
        ASSERT_EQ(port.status, 0);
        const float angles[4] = {0.0f, 0.0f, 15.0f, 0.0f};
        ::gcchklimits(angles, 0, &ier);
    }
    EXPECT_NE(ier, 0);
}

TEST(Limits, FullLimitsShowUnrestrictedCirclesAsFullTurn) {
    const float low[5] = {-110.0f, -57.5f, 0.0f, -10.0f, 0.0f};
    const float high[5] = {110.0f, 57.5f, 0.0f, 0.0f, 0.0f};
    ::gcsetlimits(low, high);
    float got_low[5], got_high[5];
    ::gcgetfulllimits(got_low, got_high);
    EXPECT_EQ(got_low[2], -360.0f);  // phi 0/0
    EXPECT_EQ(got_high[2], 360.0f);
    EXPECT_EQ(got_low[3], -10.0f);  // chi -10/0 stays
    EXPECT_EQ(got_high[3], 0.0f);
    EXPECT_EQ(got_low[4], 0.0f);  // the coupled pair is shown as stored
    EXPECT_EQ(got_high[4], 0.0f);
    EXPECT_EQ(got_low[0], -110.0f);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Trace level 1, set before the library first looks at it.
class LimitsTraced : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("KORU$DBGLEVEL");
        setenv("KORU_DBGLEVEL", "1", 1);
    }
};

TEST_F(LimitsTraced, KeptPairIsReportedWithTheReason) {
    const float low[5] = {-100.0f, -50.0f, -10.0f, -20.0f, -kInf};
    const float high[5] = {kNaN, 50.0f, 10.0f, 20.0f, 40.0f};
    testing::StdoutCapture capture;
    ::gcsetlimits(low, high);
    const std::string out = capture.take();
    EXPECT_NE(out.find("GCSETLIMITS: 2THETA limit not finite, previous pair kept"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("GCSETLIMITS: OMEGA-2THETA limit not finite, previous pair kept"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("087 ERROR_INVALID_PARAMETER"), std::string::npos) << out;
}

class LimitCommands : public SimTest {};

TEST_F(LimitCommands, LoadValuesGoOutAsAxisAndCoupledCommands) {
    open_link();
    float low[5], high[5];
    ::gcgetlimits(low, high);
    ::gcsetlimits(low, high);
    EXPECT_EQ(sent_lines(),
              (Lines{"B1,-110.000 110.000\r", "B2, -57.500  57.500\r", "B3,   0.000   0.000\r",
                     "B4,   0.000   0.000\r", "L  -58.000  58.000\r"}))
        << show(sent_lines());
    wait_idle();
    const goniosim::Model m = model();
    EXPECT_EQ(m.axes[1].low, -110.0);
    EXPECT_EQ(m.axes[2].high, 57.5);
    EXPECT_EQ(m.coupled_low, -58.0);
    EXPECT_EQ(m.coupled_high, 58.0);
}

TEST_F(LimitCommands, NoChiCommandWithoutChiAndStarsForABoundThatDoesNotFit) {
    open_link();
    int32_t type = 2;
    ::gcset_goniometer(&type);
    const float low[5] = {-1000.0f, -50.0f, -10.0f, -20.0f, -40.0f};
    const float high[5] = {110.0f, 50.0f, 10.0f, 20.0f, 40.0f};
    ::gcsetlimits(low, high);
    EXPECT_EQ(sent_lines(), (Lines{"B1,******** 110.000\r", "B2, -50.000  50.000\r",
                                   "B3, -10.000  10.000\r", "L  -40.000  40.000\r"}))
        << show(sent_lines());
    float got_low[5], got_high[5];
    ::gcgetlimits(got_low, got_high);
    EXPECT_EQ(got_low[3], -20.0f);  // chi stored all the same
    EXPECT_EQ(got_high[3], 20.0f);
}

// A bound that is not a number would go out as a field of '*' and, stored,
// refuse every later move: its pair keeps its previous values and is not
// sent; the other pairs are stored and sent as usual.
TEST_F(LimitCommands, NonFiniteBoundKeepsThePreviousPair) {
    open_link();
    const float low[5] = {-100.0f, -50.0f, -10.0f, kNaN, -kInf};
    const float high[5] = {kNaN, 50.0f, 10.0f, 20.0f, 40.0f};
    ::gcsetlimits(low, high);
    int32_t ier = -1;
    ::gcenable_det(&ier);  // the next command, to know that the limits are through
    const Lines sent = sent_lines(3);
    EXPECT_EQ(sent, (Lines{"B2, -50.000  50.000\r", "B3, -10.000  10.000\r", "W+7\r"}))
        << show(sent);
    float got_low[5], got_high[5];
    ::gcgetlimits(got_low, got_high);
    const float want_low[5] = {-110.0f, -50.0f, -10.0f, 0.0f, -58.0f};
    const float want_high[5] = {110.0f, 50.0f, 10.0f, 0.0f, 58.0f};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(got_low[k], want_low[k]) << k;
        EXPECT_EQ(got_high[k], want_high[k]) << k;
    }
    // The kept pairs still let an allowed move through.
    const float angles[4] = {100.0f, 45.0f, 0.0f, 0.0f};
    ier = -1;
    ::gcchklimits(angles, 0, &ier);
    EXPECT_EQ(ier, 0);
}

}  // namespace
}  // namespace gonioctl
