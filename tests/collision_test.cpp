// SPDX-License-Identifier: LGPL-2.1-or-later
// Collision and limit check: the arc geometry and the order in which the
// tests report. Pure arithmetic on the limits block; the link is open on a
// terminal that nothing answers, and nothing is sent.
#include "ops/collision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/session.h"
#include "gonioctl.h"
#include "ops/limits.h"
#include "ops/link.h"
#include "support/link_fixture.h"

namespace gonioctl {
namespace {

struct ArcCase {
    float x, low, high;
    int32_t side;
};

TEST(ArcSide, SplitsTheExcludedArcAtItsMiddle) {
    const ArcCase cases[] = {
        // Allowed arc -110..110, excluded 110..250 split at 180.
        {110.0f, -110.0f, 110.0f, 0},
        {-110.0f, -110.0f, 110.0f, 0},
        {0.0f, -110.0f, 110.0f, 0},
        {110.01f, -110.0f, 110.0f, 1},
        {179.9f, -110.0f, 110.0f, 1},
        {180.0f, -110.0f, 110.0f, -1},
        {249.99f, -110.0f, 110.0f, -1},
        {-110.01f, -110.0f, 110.0f, -1},
        {470.0f, -110.0f, 110.0f, 0},  // any turn of an allowed angle
        // Closer to a bound than single precision resolves at 360 degrees:
        // on the bound.
        {110.00001f, -110.0f, 110.0f, 0},
        {-0.000001f, 0.0f, 10.0f, 0},
        // Allowed arc from 300 through 0 to 20, split point 160.
        {350.0f, 300.0f, 20.0f, 0},
        {21.0f, 300.0f, 20.0f, 1},
        {159.0f, 300.0f, 20.0f, 1},
        {161.0f, 300.0f, 20.0f, -1},
        {299.0f, 300.0f, 20.0f, -1},
        {20.0f, 300.0f, 20.0f, 0},
        // Bounds that coincide modulo 360 do not restrict.
        {123.0f, 0.0f, 0.0f, 0},
        {123.0f, -360.0f, 360.0f, 0},
        {123.0f, 45.0f, 405.0f, 0},
        // A pair wider than a turn is read as the arc ending at high.
        {5.0f, -400.0f, 10.0f, 0},
        {15.0f, -400.0f, 10.0f, 1},
        // Same arcs written a few turns away.
        {0.0f, -110.0f + 720.0f, 110.0f + 720.0f, 0},
        {180.0f, -110.0f - 1080.0f, 110.0f - 1080.0f, -1},
    };
    for (const ArcCase &c : cases) {
        EXPECT_EQ(arc_side(c.x, c.low, c.high), c.side)
            << "x=" << c.x << " low=" << c.low << " high=" << c.high;
    }
}

TEST(ArcSide, EndsAndRefusesForExtremeOrNonFiniteInput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Huge bounds, where adding a turn no longer changes a float, still end.
    for (float lo : {-3.0e38f, 3.0e38f, 1.0e20f}) {
        const int32_t side = arc_side(0.0f, lo, -lo * 0.5f);
        EXPECT_TRUE(side >= -1 && side <= 1) << lo;
    }
    // An unknown arc or target never passes.
    EXPECT_EQ(arc_side(0.0f, -10.0f, inf), 1);
    EXPECT_EQ(arc_side(0.0f, -10.0f, nan), 1);
    EXPECT_EQ(arc_side(0.0f, -inf, 10.0f), -1);
    EXPECT_EQ(arc_side(0.0f, nan, 10.0f), -1);
    EXPECT_NE(arc_side(nan, -10.0f, 10.0f), 0);
    EXPECT_NE(arc_side(inf, 0.0f, 0.0f), 0);
}

class ChkLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(port.status, 0);
        g_session.controller.gonio_type = 3;
    }
    testsupport::OpenPort port;

    static void set_pair(float &low, float &high, float lo, float hi) {
        low = lo;
        high = hi;
    }
    static int32_t check(float a0, float a1, float a2, float a3, int32_t selector = 0) {
        const float a[4] = {a0, a1, a2, a3};
        int32_t ier = -99;
        check_limits(a, selector, ier);
        return ier;
    }
};

struct ChkCase {
    float a[4];
    int32_t selector;
    int32_t ier;  // 0: passes
};

TEST_F(ChkLimits, LoadLimitsArcAndBoundTests) {
    const ChkCase cases[] = {
        {{110.0f, 57.5f, 0, 0}, 0, 0},  // both bounds inclusive
        {{110.00001f, 57.5f, 0, 0}, 0, 0},
        {{112.0f, 55.0f, 0, 0}, 0, GC_ERR_2THETA_POSITIVE_LIMIT},
        {{-112.0f, -55.0f, 0, 0}, 0, GC_ERR_2THETA_NEGATIVE_LIMIT},
        // The coupled test runs after the 2-theta one and hides it.
        {{110.5f, 0, 0, 0}, 0, GC_ERR_OMEGA_2THETA_LIMIT},
        {{60.0f, 60.0f, 0, 0}, 0, GC_ERR_OMEGA_POSITIVE_LIMIT},
        {{-60.0f, -60.0f, 0, 0}, 0, GC_ERR_OMEGA_NEGATIVE_LIMIT},
        {{0, 58.0f, 0, 0}, 0, GC_ERR_OMEGA_POSITIVE_LIMIT},
        {{0, 58.01f, 0, 0}, 0, GC_ERR_OMEGA_2THETA_LIMIT},
        {{350.0f, 355.0f, 0, 0}, 0, 0},  // modulo 360: -10 and -5
        // Bound tests.
        {{57.5f, 0, 0, 0}, 1, GC_ERR_OMEGA_NEGATIVE_LIMIT},
        {{57.4f, 0, 0, 0}, 1, 0},
        {{0, -57.5f, 0, 0}, 1, GC_ERR_OMEGA_POSITIVE_LIMIT},
        {{0, 58.0f, 0, 0}, 1, GC_ERR_OMEGA_2THETA_LIMIT},
        {{0, 57.9f, 0, 0}, 1, 0},
    };
    for (const ChkCase &c : cases) {
        EXPECT_EQ(check(c.a[0], c.a[1], c.a[2], c.a[3], c.selector), c.ier)
            << c.a[0] << " " << c.a[1] << " selector " << c.selector;
    }
}

TEST_F(ChkLimits, PhiAndChiArcsWithLastFailureWinning) {
    set_pair(g_session.limits.phi_low, g_session.limits.phi_high, -10.0f, 10.0f);
    set_pair(g_session.limits.chi_low, g_session.limits.chi_high, -10.0f, 10.0f);
    for (float phi : {10.0f, -10.0f, 350.0f}) EXPECT_EQ(check(0, 0, phi, 0), 0) << phi;
    for (float phi : {20.0f, 349.0f}) EXPECT_EQ(check(0, 0, phi, 0), GC_ERR_PHI_LIMIT) << phi;

    EXPECT_EQ(check(0, 0, 0, 20.0f), GC_ERR_CHI_LIMIT);
    // A phi violation hides every other one, chi included.
    EXPECT_EQ(check(112.0f, 60.0f, 20.0f, 20.0f), GC_ERR_PHI_LIMIT);

    g_session.controller.gonio_type = 2;  // no chi circle: chi is not tested
    EXPECT_EQ(check(0, 0, 0, 20.0f), 0);
}

TEST_F(ChkLimits, ClosedLinkPassesEverything) {
    int32_t closed = 0;
    close_link(closed);
    EXPECT_EQ(check(300.0f, 300.0f, 300.0f, 300.0f), 0);
}

TEST_F(ChkLimits, NonFiniteLimitOrAngleIsRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    g_session.limits.omega_high = std::numeric_limits<float>::infinity();
    EXPECT_EQ(check(0, 0, 0, 0), GC_ERR_OMEGA_POSITIVE_LIMIT);
    EXPECT_EQ(check(0, 0, 0, 0, 1),
              GC_ERR_OMEGA_NEGATIVE_LIMIT);  // bound test against the same pair
    g_session.limits.omega_high = 57.5f;
    EXPECT_EQ(check(0, 0, nan, 0), GC_ERR_PHI_LIMIT);  // phi unrestricted, angle unknown
    EXPECT_NE(check(nan, 0, 0, 0, 1), 0);
}

TEST_F(ChkLimits, ExportedEntryPointTakesSelectorByValue) {
    const float bad[4] = {112.0f, 55.0f, 0, 0};
    int32_t ier = 0;
    EXPECT_EQ(::gcchklimits(bad, 0, &ier), 0);
    EXPECT_EQ(ier, GC_ERR_2THETA_POSITIVE_LIMIT);
    EXPECT_EQ(::gcchklimits(nullptr, 0, &ier), 0);
    EXPECT_EQ(ier, GC_OS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace gonioctl
