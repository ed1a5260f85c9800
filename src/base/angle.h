// SPDX-License-Identifier: LGPL-2.1-or-later
// Angles modulo 360 degrees.
#pragma once

namespace gonioctl {

// Reduction into [0, 360): the remainder with the sign of x, plus 360 when
// negative.
float reduce_angle(float x);

}  // namespace gonioctl
