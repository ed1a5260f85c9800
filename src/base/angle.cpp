// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/angle.h"

#include <cmath>

namespace gonioctl {

float reduce_angle(float x) {
    // For example, -30 gives fmod -30 and then 330, while 725 gives 5.
    float r = std::fmod(x, 360.0f);
    if (r < 0.0f) r = r + 360.0f;
    return r;
}

}  // namespace gonioctl
