// SPDX-License-Identifier: LGPL-2.1-or-later
// Sample XYZ stage: this library drives no such stage, so each entry point
// answers at once with fixed values, without touching the link.
#pragma once

#include <cstdint>

namespace gonioctl {

// Position 0, 0, 0 and status -1.
void xyz_position(float position[3], int32_t &ier);
// Status -1: nothing can be set.
void set_xyz(int32_t &ier);
// Limits 0, 0, 0 and 0, 0, 0.
void xyz_limits(float low[3], float high[3]);
// Status 0: the limits are taken and ignored.
void set_xyz_limits(int32_t &ier);
// Status -1: nothing can be updated.
void update_xyz(int32_t &ier);

}  // namespace gonioctl
