// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ops/route.h"

#include <cmath>

#include "base/angle.h"
#include "base/session.h"
#include "ops/collision.h"

namespace gonioctl {

float route_distance(float current, float target, float ref) {
    return reduce_angle(target - ref) - reduce_angle(current - ref);
}

void estimate_angles(const float start[4], const float travel[4], const float speed[4],
                     float seconds, float angles[4]) {
    const double t = seconds > 0.0f ? seconds : 0.0;
    for (int32_t k = 0; k < 4; ++k) {
        double gone = 0.0;
        if (speed[k] > 0.0f && std::isfinite(travel[k]))
            gone = std::copysign(std::fmin(std::fabs(travel[k]), t * speed[k]), travel[k]);
        angles[k] = reduce_angle(static_cast<float>(start[k] + gone));
    }
}

float move_threshold(int32_t type) {
    return type == 4 ? 0.001f : 0.01f;
}

bool circle_moves(int32_t k, float distance, int32_t type) {
    if (std::fabs(distance) <= move_threshold(type)) return false;
    return k != kChi || type == 3;  // no chi circle on the other types
}

void cut_references(const float current[4], int32_t type, float refs[4]) {
    // 2-theta never passes 180; omega neither on type 3, and takes the
    // shorter way on types 2 and 4; phi and chi take the shorter way round,
    // unless a chi of 180 is forbidden: then chi never passes it.
    refs[kTwoTheta] = 180.0f;
    refs[kOmega] = type == 3 ? 180.0f : reduce_angle(current[kOmega] + 180.0f);
    refs[kPhi] = reduce_angle(current[kPhi] + 180.0f);
    refs[kChi] = reduce_angle(current[kChi] + 180.0f);
    const LimitsBlock &b = g_session.limits;
    if (type == 3 && arc_side(180.0f, b.chi_low, b.chi_high) != 0) refs[kChi] = 180.0f;
}

void route(const float current[4], const float targets[4], int32_t type, float travel[4]) {
    float refs[4];
    cut_references(current, type, refs);
    for (int32_t k = 0; k < 4; ++k)
        travel[k] = route_distance(current[k], reduce_angle(targets[k]), refs[k]);
}

}  // namespace gonioctl
