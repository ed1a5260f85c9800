// SPDX-License-Identifier: LGPL-2.1-or-later
// X-ray generator, reached through the goniometer controller.
#pragma once

#include <cstdint>

namespace gonioctl {

// Time-out for each generator reply, seconds.
inline constexpr float kGeneratorTimeout = 15.0f;

void set_generator(float voltage, float current, int32_t &ier);
void read_generator(float &voltage, float &current, int32_t &ier);

}  // namespace gonioctl
