// SPDX-License-Identifier: LGPL-2.1-or-later
// The route of a drive: which circles move, and by how much, so that no move
// passes through the angle it must not (a cable wrap, a forbidden chi).
#pragma once

#include <cstdint>

namespace gonioctl {

// Distance below which a circle stands at its target.
float move_threshold(int32_t type);
// Whether circle k (index 0..3) at that signed distance from its target
// moves: farther than the threshold, and chi only on type 3.
bool circle_moves(int32_t k, float distance, int32_t type);
// The angle a move of each circle must not pass through: 2-theta, and omega
// on type 3, never pass 180; phi, chi and omega on types 2 and 4 take the
// shorter way round; chi never passes 180 when its limits forbid 180.
void cut_references(const float current[4], int32_t type, float refs[4]);
// The signed travel of each circle from current to targets along that route.
void route(const float current[4], const float targets[4], int32_t type, float travel[4]);
// Signed distance from current to target that does not pass through ref.
float route_distance(float current, float target, float ref);
// Where circles stand seconds after they set out from start along travel at
// speed (degrees per second; 0 stays), none beyond its travel; 0..360.
void estimate_angles(const float start[4], const float travel[4], const float speed[4],
                     float seconds, float angles[4]);

}  // namespace gonioctl
