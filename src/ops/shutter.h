// Shutter and attenuator: output lines 1 (shutter), 3 (switched on before
// the shutter or attenuator opens) and 4 (attenuator) of the controller.
#pragma once

#include <cstdint>

namespace gonioctl {

// Opens (any mode but 0 and -9999) or closes (0, -9999) the shutter.
void gcshutter(int32_t mode, int32_t &ier);
// As gcshutter, the controller waiting delay milliseconds first.
void gcshutter_delayed(int32_t mode, int32_t delay, int32_t &ier);
// Shutter-open flag and seconds open (minus the delay, never negative).
void gcshut_status(int32_t &state, float &seconds);
// Opens the shutter and puts the attenuator in.
void gcinat(int32_t &ier);
// Attenuator flag while the link is open, else 0.
void gcattn_status(int32_t &state);
// Delayed attenuated opening or delayed closing; keeps no state.
void gcatten_delayed(int32_t mode, int32_t delay, int32_t &ier);
// Stores the attenuator flag while the link is open.
void set_attenuator_flag(int32_t value);

}  // namespace gonioctl
