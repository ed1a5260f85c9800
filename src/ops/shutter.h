// SPDX-License-Identifier: LGPL-2.1-or-later
// Shutter and attenuator: output lines 1 (shutter), 3 (switched on before
// the shutter or attenuator opens) and 4 (attenuator) of the controller.
#pragma once

#include <cstdint>

namespace gonioctl {

// Opens (any mode but 0 and -9999) or closes (0, -9999) the shutter.
void switch_shutter(int32_t mode, int32_t &ier);
// As switch_shutter, the controller waiting delay milliseconds first.
void switch_shutter_delayed(int32_t mode, int32_t delay, int32_t &ier);
// Shutter-open flag and seconds open (minus the delay, never negative).
void shutter_status(int32_t &state, float &seconds);
// Opens the shutter and puts the attenuator in.
void open_attenuated(int32_t &ier);
// Attenuator flag while the link is open, else 0.
void attenuator_status(int32_t &state);
// Delayed attenuated opening or delayed closing; keeps no state.
void switch_attenuator_delayed(int32_t mode, int32_t delay, int32_t &ier);

}  // namespace gonioctl
