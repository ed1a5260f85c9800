// SPDX-License-Identifier: LGPL-2.1-or-later
// Drive request: speed, move, oscillation, rotation and counting commands.
#pragma once

#include <cstdint>
#include <string_view>

namespace gonioctl {

// Sends the drive now (queued = false) or keeps its closing line for the
// queue flush (queued = true). mode is one of the GC_DRIVE_ modes (any value
// other than GC_DRIVE_NO_MOTION, GC_DRIVE_OSCILLATE and GC_DRIVE_ROTATE_PHI
// is a plain move); flags are the GC_FLAG_ bits.
void drive_request(const float angles[4], int32_t nreadings, float cvalue, const float speeds[4],
                   int32_t mode, int32_t flags, bool queued, int32_t &ier);
// True when a drive line asks for the angles at its end: the controller then
// owes the angle reply that ends the drive.
bool asks_for_angles(std::string_view line);

}  // namespace gonioctl
