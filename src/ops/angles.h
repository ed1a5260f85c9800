// SPDX-License-Identifier: LGPL-2.1-or-later
// Angle read-out and the need-update flag.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/angle.h"
#include "ops/angle_reply.h"

namespace gonioctl {

// Reads the angles; a failed read leaves the stored angle set at its last good values.
void read_angles(float angles[4], int32_t &ier);
// As read_angles, also giving the two status words of the reply (0, 0
// unless a reply was read).
void read_angles_and_words(float angles[4], int32_t words[2], int32_t &ier);
// Copies the stored angle set.
void copy_stored_angles(float angles[4]);
// Clears the eleven system status words: nothing is asked of the controller.
void clear_status_words(int32_t words[11]);

}  // namespace gonioctl
