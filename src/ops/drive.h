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

// The route of a drive. Distance below which a circle stands at its target;
// whether a circle at that signed distance moves (chi only on type 3); the
// angles a move of each circle must not pass through (2-theta, and omega on
// type 3, never pass 180; phi, chi and omega on types 2 and 4 take the
// shorter way, chi never through 180 when its limits forbid 180); and the
// signed travel of each circle from current to targets along that route.
float move_threshold(int32_t type);
bool circle_moves(int32_t k, float distance, int32_t type);
void cut_references(const float current[4], const float targets[4], int32_t type,
                    float refs[4]);
void route(const float current[4], const float targets[4], int32_t type, float travel[4]);

}  // namespace gonioctl
