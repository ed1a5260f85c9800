// SPDX-License-Identifier: LGPL-2.1-or-later
// Software limits: the five limit pairs the collision check tests against.
#pragma once

#include <cstdint>

namespace gonioctl {

// Arrays of five values in the order 2-theta, omega, phi, chi, coupled.
void get_limits(float low[5], float high[5]);
// Stores the pairs first, then sends the axis and coupled limit commands. A
// pair with a bound that is not finite is neither stored nor sent.
void set_limits(const float low[5], const float high[5]);
void get_full_limits(float low[5], float high[5]);

}  // namespace gonioctl
