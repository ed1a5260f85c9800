// SPDX-License-Identifier: LGPL-2.1-or-later
// Sample XYZ stage: fixed answers, no state, no controller traffic.
#include "ops/xyz.h"

namespace gonioctl {

void xyz_position(float position[3], int32_t &ier) {
    for (int k = 0; k < 3; ++k) position[k] = 0.0f;
    ier = -1;
}

void set_xyz(int32_t &ier) {
    ier = -1;
}

void xyz_limits(float low[3], float high[3]) {
    for (int k = 0; k < 3; ++k) low[k] = high[k] = 0.0f;
}

void set_xyz_limits(int32_t &ier) {
    ier = 0;
}

void update_xyz(int32_t &ier) {
    ier = -1;
}

}  // namespace gonioctl
