// SPDX-License-Identifier: LGPL-2.1-or-later
// Collision and software-limit check of a requested angle set.
#pragma once

#include <cstdint>

namespace gonioctl {

// 0 on the allowed arc low..high (or no restriction), +1 / -1 the half next to high / low.
int32_t arc_side(float x, float low, float high);
// Checks an angle set against the limits (selector 0: the arc test of every
// pair; any other: the plain bound test of the omega pairs); with the link
// closed everything passes.
void check_limits(const float angles[4], int32_t selector, int32_t &ier);

}  // namespace gonioctl
