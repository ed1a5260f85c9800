// SPDX-License-Identifier: LGPL-2.1-or-later
// Homing, encoder set and manual mode.
#pragma once

#include <cstdint>

namespace gonioctl {

// Homes a circle (GC_CIRCLE_2THETA .. GC_CIRCLE_CHI) at speed and waits for
// the controller's angle reply.
void home_circle(int32_t circle, float speed, int32_t &ier);
// Sets the encoder of circle to value degrees.
void set_encoder(int32_t circle, float value, int32_t &ier);
// Sends the manual-mode speeds (four circles, the stage as GC_AXIS_STAGE
// when it is motorized) and the manual-mode command.
void manual_mode(const int32_t params[2], const float speeds[5], int32_t &ier);

}  // namespace gonioctl
