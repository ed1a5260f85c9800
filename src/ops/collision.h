// SPDX-License-Identifier: LGPL-2.1-or-later
// Collision and software-limit check of a requested angle set.
#pragma once

#include <cstdint>

namespace gonioctl {

// Most tests a limit check runs: 2-theta and omega (one side each), the
// coupled pair, chi and phi.
inline constexpr int32_t kLimitTests = 5;

// A limit pair as the check reads it: L <= H <= L + 360, the allowed arc
// running from L up to H. False (L, H unset) when the pair does not restrict
// its circle (bounds that coincide modulo 360) or is not finite.
bool normal_arc(float low, float high, float &L, float &H);
// 0 on the allowed arc low..high (or no restriction), +1 / -1 the half next to high / low.
int32_t arc_side(float x, float low, float high);
// The error values of every limit test that the angle set fails, in the
// order 2-theta, omega, coupled, chi, phi; nothing is reported. Returns
// their number. Runs whether the link is open or not.
int32_t limit_failures(const float angles[4], int32_t selector, int32_t failed[kLimitTests]);
// Checks an angle set against the limits (selector 0: the arc test of every
// pair; any other: the plain bound test of the omega pairs); with the link
// closed everything passes.
void check_limits(const float angles[4], int32_t selector, int32_t &ier);

// The display rule: each circle's angle in the 360-degree window that starts
// at its low limit as the check reads the pair (see normal_arc); an
// unrestricted circle from -180. display_limits gives each window's low and
// high bound (-180 and 180 for an unrestricted circle).
void display_angles(const float angles[4], float shown[4]);
void display_limits(float low[4], float high[4]);

}  // namespace gonioctl
