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

#include "base/errors.h"
#include "base/session.h"
#include "ops/angles.h"
#include "ops/limits.h"

namespace gonioctl {

namespace {

// Signed form of an angle: into [-180, 180).
float signed_angle(float x) {
    return reduce_angle(x - 180.0f) - 180.0f;
}

}  // namespace

int32_t arc_side(float x, float low, float high) {
    // An unknown target or an unknown arc is never allowed: a non-finite high
    // bound (or target) counts as beyond high, a non-finite low bound as
    // beyond low.
    if (!std::isfinite(x) || !std::isfinite(high)) return 1;
    if (!std::isfinite(low)) return -1;

    // Bounds that coincide modulo 360 do not restrict the circle.
    if (std::fabs(reduce_angle(low) - reduce_angle(high)) < 0.0001f) return 0;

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
    const float L = static_cast<float>(l);
    const float H = static_cast<float>(h);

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

void check_limits(const float angles[4], int32_t selector, int32_t &ier) {
    ier = 0;
    if (!link_open()) return;

    const LimitsBlock &b = g_session.limits;
    const float a0 = angles[0], a1 = angles[1], a2 = angles[2], a3 = angles[3];
    const int32_t type = g_session.controller.gonio_type;

    // Each failing test overwrites ier: the last failure in the order
    // 2-theta, omega, coupled, chi, phi is the one reported.
    if (selector == 0) {
        int32_t r = arc_side(a0, b.tth_low, b.tth_high);
        if (r > 0) ier = raise_error(GC_ERR_2THETA_POSITIVE_LIMIT);
        if (r < 0) ier = raise_error(GC_ERR_2THETA_NEGATIVE_LIMIT);
        r = arc_side(a1, b.omega_low, b.omega_high);
        if (r > 0) ier = raise_error(GC_ERR_OMEGA_POSITIVE_LIMIT);
        if (r < 0) ier = raise_error(GC_ERR_OMEGA_NEGATIVE_LIMIT);
        const float d = signed_angle(a1) - signed_angle(a0);
        if (arc_side(d, b.coupled_low, b.coupled_high) != 0)
            ier = raise_error(GC_ERR_OMEGA_2THETA_LIMIT);
    } else {
        // Written as "not inside" so that a non-finite angle or bound fails.
        if (!(signed_angle(a0) < signed_angle(b.omega_high)))
            ier = raise_error(GC_ERR_OMEGA_NEGATIVE_LIMIT);
        if (!(signed_angle(a1) > signed_angle(b.omega_low)))
            ier = raise_error(GC_ERR_OMEGA_POSITIVE_LIMIT);
        if (!(signed_angle(a1) - signed_angle(a0) < b.coupled_high))
            ier = raise_error(GC_ERR_OMEGA_2THETA_LIMIT);
    }
    if (type == 3 && arc_side(a3, b.chi_low, b.chi_high) != 0) ier = raise_error(GC_ERR_CHI_LIMIT);
    if (arc_side(a2, b.phi_low, b.phi_high) != 0) ier = raise_error(GC_ERR_PHI_LIMIT);
}

}  // namespace gonioctl
