// SPDX-License-Identifier: LGPL-2.1-or-later
// Collision and software-limit check of a requested angle set.
//
// Every angle is known only modulo 360 degrees. A limit pair low/high allows
// the arc from low upwards to high; the excluded rest of the circle is split
// at its middle, so an angle in the half next to high counts as a positive
// violation and one in the half next to low as a negative one.
#include "ops/collision.h"

#include <cmath>
#include <cstdint>

#include "base/angle.h"
#include "base/errors.h"
#include "base/session.h"
#include "ops/limits.h"

namespace gonioctl {

namespace {

// Signed form of an angle: into [-180, 180).
float signed_angle(float x) {
    return reduce_angle(x - 180.0f) - 180.0f;
}

}  // namespace

bool normal_arc(float low, float high, float &L, float &H) {
    if (!std::isfinite(low) || !std::isfinite(high)) return false;
    // Bounds that coincide modulo 360 do not restrict the circle.
    if (std::fabs(reduce_angle(low) - reduce_angle(high)) < 0.0001f) return false;

    // Bring the pair to L <= H <= L + 360: H moves up by the least number of
    // turns that puts it at or above L, then L moves up by the least number of
    // turns that leaves at most one turn between them. Computed in closed form
    // (in double, rounded to single once) so that bounds of any magnitude take
    // the same few steps. Where one turn is added (a pair written across 0)
    // this is exactly the single-precision sum; more turns round once instead
    // of once per turn.
    double l = low;
    double h = high;
    if (l > h) {
        h += 360.0 * std::ceil((l - h) / 360.0);
        if (h < l) h += 360.0;  // rounding of the quotient
    }
    if (h - l > 360.0) {
        l += 360.0 * std::ceil((h - l - 360.0) / 360.0);
        if (h - l > 360.0) l += 360.0;
    }
    L = static_cast<float>(l);
    H = static_cast<float>(h);
    return true;
}

int32_t arc_side(float x, float low, float high) {
    // An unknown target or an unknown arc is never allowed: a non-finite high
    // bound (or target) counts as beyond high, a non-finite low bound as
    // beyond low.
    if (!std::isfinite(x) || !std::isfinite(high)) return 1;
    if (!std::isfinite(low)) return -1;
    float L = 0.0f, H = 0.0f;
    if (!normal_arc(low, high, L, H)) return 0;

    // The rest is single precision, like the angles themselves: a target that
    // differs from a bound by less than a float resolves at 360 degrees is on
    // the bound. The sum of the bounds is taken in double only so that bounds
    // near the float range do not overflow; halved and rounded, it is the
    // single-precision midpoint for every other pair.
    const float mid = static_cast<float>((static_cast<double>(L) + H) * 0.5);
    const float c = reduce_angle(mid + 180.0f);  // middle of the excluded arc
    const float xr = reduce_angle(x - c);
    const float Lr = reduce_angle(L - c);
    const float Hr = reduce_angle(H - c);

    int32_t side = 0;
    if (xr - Lr < 0.0f) side = -1;
    if (xr - Hr > 0.0f) side = 1;
    return side;
}

int32_t limit_failures(const float angles[4], int32_t selector, int32_t failed[kLimitTests]) {
    int32_t n = 0;
    auto fail = [&](int32_t value) { failed[n++] = value; };
    const LimitsBlock &b = g_session.limits;
    const float a0 = angles[0], a1 = angles[1], a2 = angles[2], a3 = angles[3];
    const int32_t type = g_session.controller.gonio_type;

    if (selector == 0) {
        int32_t r = arc_side(a0, b.tth_low, b.tth_high);
        if (r > 0) fail(GC_ERR_2THETA_POSITIVE_LIMIT);
        if (r < 0) fail(GC_ERR_2THETA_NEGATIVE_LIMIT);
        r = arc_side(a1, b.omega_low, b.omega_high);
        if (r > 0) fail(GC_ERR_OMEGA_POSITIVE_LIMIT);
        if (r < 0) fail(GC_ERR_OMEGA_NEGATIVE_LIMIT);
        const float d = signed_angle(a1) - signed_angle(a0);
        if (arc_side(d, b.coupled_low, b.coupled_high) != 0) fail(GC_ERR_OMEGA_2THETA_LIMIT);
    } else {
        // Written as "not inside" so that a non-finite angle or bound fails.
        if (!(signed_angle(a0) < signed_angle(b.omega_high))) fail(GC_ERR_OMEGA_NEGATIVE_LIMIT);
        if (!(signed_angle(a1) > signed_angle(b.omega_low))) fail(GC_ERR_OMEGA_POSITIVE_LIMIT);
        if (!(signed_angle(a1) - signed_angle(a0) < b.coupled_high)) fail(GC_ERR_OMEGA_2THETA_LIMIT);
    }
    if (type == 3 && arc_side(a3, b.chi_low, b.chi_high) != 0) fail(GC_ERR_CHI_LIMIT);
    if (arc_side(a2, b.phi_low, b.phi_high) != 0) fail(GC_ERR_PHI_LIMIT);
    return n;
}

void check_limits(const float angles[4], int32_t selector, int32_t &ier) {
    ier = 0;
    if (!link_open()) return;
    // Every failing test is reported; the last one, in the order 2-theta,
    // omega, coupled, chi, phi, is the one the host gets.
    int32_t failed[kLimitTests];
    const int32_t n = limit_failures(angles, selector, failed);
    for (int32_t k = 0; k < n; ++k) ier = raise_error(failed[k]);
}

void display_limits(float low[4], float high[4]) {
    const LimitsBlock &b = g_session.limits;
    const float lo[4] = {b.tth_low, b.omega_low, b.phi_low, b.chi_low};
    const float hi[4] = {b.tth_high, b.omega_high, b.phi_high, b.chi_high};
    for (int32_t k = 0; k < 4; ++k) {
        if (!normal_arc(lo[k], hi[k], low[k], high[k])) {
            low[k] = -180.0f;
            high[k] = 180.0f;
        }
    }
}

void display_angles(const float angles[4], float shown[4]) {
    float low[4], high[4];
    display_limits(low, high);
    for (int32_t k = 0; k < 4; ++k) {
        float v = low[k] + reduce_angle(angles[k] - low[k]);
        // A float sum may land a hair past the window's end: that is its start.
        if (v >= low[k] + 360.0f) v = low[k];
        shown[k] = v;
    }
}

}  // namespace gonioctl
