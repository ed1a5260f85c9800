// SPDX-License-Identifier: LGPL-2.1-or-later
// Angle update and reference read.
#pragma once

#include <cstdint>

namespace gonioctl {

// Sets the controller's angles (three or four circles by goniometer type),
// refreshes the stored angle set and clears the need-update flag.
void update_angles(const float requested[4], float reported[4], int32_t &ier);
// Reads the two reference values.
void read_reference(int32_t &first, int32_t &second, int32_t &ier);

}  // namespace gonioctl
